// The two-pass commit. A commit cut at any instant leaves the store holding
// exactly the previous state or exactly the new one:
// - new bytes go only where the previous state has none (its live columns,
//   its table of contents and its tail stay marked used while it is written);
// - when the tail moves, a skip record pointing back at the old tail (or,
//   in a first commit, at the data start) goes to the new end first, so
//   until the commit record replaces it a reader still finds the old tail
//   (or none); it is synced with the bytes, since a power cut that leaves
//   it torn or missing leaves the old tail in place, found through the
//   segment headers (c4_Strategy::LocateKeptCommit);
// - one sync makes the bytes durable before the commit record, the one
//   write that commits, is written and synced;
// - only then are columns re-pointed and the walk copy and space map
//   replaced, so a failed commit keeps every change in memory for a retry.
#include "commit.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "asidelog.h"
#include "column.h"
#include "description.h"
#include "fileformat.h"
#include "spacemap.h"
#include "store.h"
#include "stored_sequence.h"

c4_CommittedState::c4_CommittedState()
    : spaceMap(nullptr), headerLength(0), databaseEnd(0) {}

c4_CommittedState::~c4_CommittedState() { delete spaceMap; }

namespace {

// Visits, depth first and children before their parent, every nested
// sequence held in any subview column of sequence (described or not),
// parsing subview columns not parsed yet.
void VisitNested(c4_HandlerSeq& sequence, void (*visit)(c4_HandlerSeq&)) {
  const int rows = sequence.RowCount();
  for (int c = 0; c < sequence.HandlerCount(); ++c) {
    if (!sequence.IsNestedColumn(c)) continue;
    c4_Handler* handler = sequence.HandlerAt(c);
    for (int r = 0; r < rows; ++r) {
      if (!handler->SubviewLoaded(r)) continue;
      c4_HandlerSeq* nested = sequence.SubviewAt(c, r);
      if (nested == nullptr) continue;
      VisitNested(*nested, visit);
      visit(*nested);
    }
  }
}

// Runs add, which adds to a container of the writer's or of the state;
// false when that found no memory (the container is then as before), so
// the commit fails by result instead of by an exception.
template <class Add>
bool Added(Add add) {
  try {
    add();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ReleaseHandlers(c4_HandlerSeq& sequence) {
  for (int c = 0; c < sequence.HandlerCount(); ++c)
    sequence.HandlerAt(c)->ReleaseColumns();
}

}  // namespace

void LoadEveryNestedSequence(c4_HandlerSeq& sequence) {
  VisitNested(sequence, [](c4_HandlerSeq&) {});
}

void ReleaseMappedColumns(c4_HandlerSeq& sequence) {
  // Children first: releasing a subview column may drop empty subviews.
  VisitNested(sequence, ReleaseHandlers);
  ReleaseHandlers(sequence);
}

c4_CommitWriter::c4_CommitWriter(c4_Strategy& store, bool fullScan, int mode,
                                 c4_AsideLog* log, c4_ColumnOwner* owner)
    : store_(store),
      walkColumn_(nullptr),
      log_(log),
      owner_(owner),
      oldMap_(nullptr),
      newMap_(nullptr),
      ownsOldMap_(true),
      firstPass_(true),
      loadedRows_(0),
      fullScan_(fullScan),
      failed_(false),
      mode_(mode),
      state_(nullptr),
      nextDecision_(0),
      storeEnd_(0),
      windowStart_(buffer_),
      windowCursor_(buffer_),
      windowLimit_(buffer_ + sizeof buffer_) {}

c4_CommitWriter::~c4_CommitWriter() {
  if (newMap_ != oldMap_) delete newMap_;
  if (ownsOldMap_) delete oldMap_;
}

bool c4_CommitWriter::Fail() {
  failed_ = true;
  store_.MarkFailed();
  return false;
}

void c4_CommitWriter::Reserve(int64_t position, int64_t length) {
  oldMap_->MarkUsed(position, length);
  if (newMap_ != oldMap_) newMap_->MarkUsed(position, length);
}

void c4_CommitWriter::WriteRecord(int64_t position, const t4_byte* record) {
  if (!store_.Failed()) store_.WriteAt(position, record, kRecordSize);
}

bool c4_CommitWriter::Sync() {
  if (!store_.Failed()) store_.Flush(0);
  return !store_.Failed();
}

void c4_CommitWriter::GiveBackGrownEnd(int64_t fileEnd, int64_t databaseEnd) {
  const int64_t end = store_.FileLength() - store_.DataStart();
  if (end <= fileEnd) return;
  // The old end holds the previous tail (or a skip record to it) again.
  if (store_.Truncate(store_.DataStart() + fileEnd)) {
    store_.Flush(0);
    return;
  }
  // Overwriting the last bytes needs no more room than the store has. A
  // first database has no tail to lead back to.
  if (databaseEnd <= 0 || end - kRecordSize <= databaseEnd) return;
  t4_byte record[kRecordSize];
  MakeTailMarker(record, end - kRecordSize - databaseEnd, 0);
  store_.WriteAt(end - kRecordSize, record, kRecordSize);
  store_.Flush(0);
}

// ---- the walk ----

void c4_CommitWriter::Drain() {
  int n = int(windowCursor_ - windowStart_);
  if (walkColumn_ != nullptr && n > 0) {
    int at = walkColumn_->ColSize();
    if (walkColumn_->InsertBytes(at, n, false))
      walkColumn_->WriteRange(at, c4_Bytes(windowStart_, n));
    else
      Fail();
  }
  windowStart_ = windowCursor_ = buffer_;
  windowLimit_ = buffer_ + sizeof buffer_;
}

void c4_CommitWriter::PutNumber(int value) {
  if (walkColumn_ == nullptr) return;
  if (windowLimit_ - windowCursor_ <= 10) Drain();
  WriteVarint(windowCursor_, value);
}

void c4_CommitWriter::PutBytes(const void* data, int length) {
  if (walkColumn_ == nullptr || length <= 0) return;
  if (windowLimit_ - windowCursor_ >= length) {
    memcpy(windowCursor_, data, size_t(length));
    windowCursor_ += length;
    return;
  }
  Drain();
  int at = walkColumn_->ColSize();
  if (walkColumn_->InsertBytes(at, length, false))
    walkColumn_->WriteRange(at, c4_Bytes(data, length));
  else
    Fail();
}

c4_Column* c4_CommitWriter::SwapWalkColumn(c4_Column* column) {
  Drain();
  c4_Column* previous = walkColumn_;
  walkColumn_ = column;
  return previous;
}

void c4_CommitWriter::WriteSequence(c4_HandlerSeq& sequence,
                                    bool withStructure) {
  PutNumber(0);
  if (withStructure) {
    const char* text = sequence.StructureText();
    int length = text != nullptr ? int(strlen(text)) : 0;
    PutNumber(length);
    PutBytes(text, length);
  }
  const int rows = sequence.RowCount();
  PutNumber(rows);
  if (rows < 1) return;
  const int fields = std::min(sequence.FieldCount(), sequence.HandlerCount());
  if (firstPass_) {
    int nested = 0;
    for (int i = 0; i < sequence.FieldCount(); ++i)
      if (sequence.IsNestedColumn(i)) ++nested;
    loadedRows_ += c4_TreeOwner::RowsCounted(rows, sequence.FieldCount(),
                                             nested, fullScan_);
  }
  for (int i = 0; i < fields; ++i) {
    c4_Handler* handler = sequence.HandlerAt(i);
    const c4_FieldDesc& item = *sequence.FieldAt(i);
    const char letter = item.Type() == 'M' ? 'B' : item.Type();
    if (handler->Type() == letter) {
      handler->WriteColumns(*this);
      continue;
    }
    // A column kept through a restructuring under an item that another
    // sequence sharing it settled on another letter (a "^" item and its
    // enclosing one): the file holds what the description says, this
    // column's rows as empty values of that letter, and the column's own
    // values stay in memory.
    std::unique_ptr<c4_Handler>& standIn = standIns_[{&sequence, i}];
    if (standIn == nullptr) {
      standIn.reset(sequence.MakeHandler(c4_Property(letter, item.Name())));
      if (standIn != nullptr && !standIn->ReadLayout(rows, nullptr, nullptr))
        standIn.reset();
    }
    // Without it the walk would lack the column: the commit fails whole.
    if (standIn == nullptr) {
      Fail();
      continue;
    }
    standIn->WriteColumns(*this);
  }
}

bool c4_CommitWriter::SameBytes(c4_Column& column, int position) {
  const int size = column.ColSize();
  if (position < kHeaderSize ||
      int64_t(position) + size > store_.FileLength() - store_.DataStart())
    return false;
  c4_Column stored(owner_);
  stored.PointAt(position, size);
  // Piece by piece: a changed column differs early, and a column of many
  // segments is not copied whole into fresh memory to be compared.
  c4_ColumnWalker mine(column, 0, size);
  c4_Bytes theirs;
  while (mine.Next()) {
    const t4_byte* b = stored.ReadRange(mine.Offset(), mine.Size(), theirs);
    if (b == nullptr || store_.Failed() ||
        memcmp(mine.Contents(), b, size_t(mine.Size())) != 0)
      return false;
  }
  return !store_.Failed();
}

int c4_CommitWriter::StoredCopyOf(c4_Column& column) {
  if (state_ == nullptr || owner_ == nullptr) return 0;
  // Few candidates are tried: this only spares rewriting bytes that a
  // format rebuilt unchanged, it is never needed for correctness.
  const int kMaxTries = 8;
  // A column rebuilt unchanged keeps its own place first: the lowest equal
  // copy below may be another field's, which would move it at a commit
  // without change.
  const size_t turn = decisions_.size();
  if (turn < state_->turns.size()) {
    const int own = state_->turns[turn];
    if (state_->places.count(PlaceKey(own, column.ColSize())) != 0 &&
        SameBytes(column, own)) {
      // Not noted, the place could be kept twice: the column is written.
      return Added([&] { keptPlaces_.insert(own); }) ? own : 0;
    }
  }
  auto range = state_->placements.equal_range(column.ColSize());
  // Equal copies may lie in several places (fields holding the same
  // values): the lowest one that no column has kept in this commit is
  // taken, so columns keep the places they had and a commit without change
  // moves none onto another's copy.
  int free = 0, taken = 0;
  int tries = 0;
  for (auto it = range.first; it != range.second && tries < kMaxTries;
       ++it, ++tries) {
    const int position = it->second;
    if (!SameBytes(column, position)) continue;
    int& best = keptPlaces_.count(position) == 0 ? free : taken;
    if (best == 0 || position < best) best = position;
  }
  const int chosen = free != 0 ? free : taken;
  if (chosen != 0 && !Added([&] { keptPlaces_.insert(chosen); })) return 0;
  return chosen;
}

bool c4_CommitWriter::StartsWithStoredBytes(c4_Column& column, int position,
                                            int length) {
  if (position < kHeaderSize || int64_t(position) + length > storeEnd_)
    return false;
  const t4_byte* window = nullptr;
  // A window not mapped yet is not mapped for this: the bytes are read.
  if (store_.MappedStart() != nullptr &&
      int64_t(position) + length <= store_.MapLength())
    window = store_.MappedStart() + position;
  t4_byte buffer[kSegmentSize];
  c4_ColumnWalker walker(column, 0, length);
  while (window != nullptr ? walker.Next() : walker.Next(kSegmentSize)) {
    const t4_byte* mine = walker.Contents();
    const int n = walker.Size();
    const int offset = walker.Offset();
    const t4_byte* stored = buffer;
    if (window != nullptr) {
      stored = window + offset;
      // Bytes still read from the window at their own place are the
      // stored bytes: nothing to compare.
      if (mine == stored) continue;
    } else if (store_.ReadAt(position + offset, buffer, n) != n) {
      return false;
    }
    if (memcmp(mine, stored, size_t(n)) != 0) return false;
  }
  return !store_.Failed();
}

namespace {

// Room kept behind a column seen growing at its end: half its size, so a
// column growing steadily moves a number of times logarithmic in its
// growth, and a little more, so small ones need not move at every commit.
int GrowthRoomFor(int size) {
  const int kMaxRoom = 1 << 24;
  return std::min(size / 2 + 64, kMaxRoom);
}

}  // namespace

bool c4_CommitWriter::PlaceGrowth(c4_Column& column, Decision& decision,
                                  int& room) {
  room = 0;
  if (mode_ != 1 || state_ == nullptr || log_ != nullptr || fullScan_)
    return false;
  const int position = column.StoredPosition();
  const int stored = column.StoredSize();
  const int size = column.ColSize();
  // Only bytes behind the stored ones may be written: the state keeps
  // reading those in front until the commit lands.
  if (position <= 0 || stored <= 0 || size <= stored ||
      state_->places.count(PlaceKey(position, stored)) == 0 ||
      !StartsWithStoredBytes(column, position, stored))
    return false;
  const int extra = GrowthRoomFor(size);
  const int64_t from = int64_t(position) + stored;
  const int64_t to = int64_t(position) + size;
  auto own = room_.find(PlaceKey(position, stored));
  const int64_t ownEnd = own != room_.end() ? own->second : from;
  const int64_t freeFrom = std::max(from, ownEnd);
  if (to + kTailSize >= kMaxDatabaseLength ||
      (to > ownEnd && !oldMap_->IsFree(freeFrom, to - freeFrom))) {
    room = extra;
    return false;
  }
  if (own != room_.end()) room_.erase(own);
  oldMap_->MarkUsed(from, to - from);
  int64_t end = std::max(ownEnd, to);
  if (to > ownEnd && oldMap_->IsFree(to, extra) &&
      to + extra + kTailSize < kMaxDatabaseLength) {
    oldMap_->MarkUsed(to, extra);
    end = to + extra;
  }
  decision.position = position;
  decision.writeFrom = stored;
  decision.reserveEnd = end > to ? int(end) : 0;
  return true;
}

int c4_CommitWriter::TakeRoom(int position, int size) {
  auto it = room_.find(PlaceKey(position, size));
  if (it == room_.end()) return 0;
  const int end = it->second;
  room_.erase(it);
  return end;
}

void c4_CommitWriter::NotePlaces(c4_CommittedState& state) const {
  state.placements.clear();
  state.places.clear();
  state.growthRoom.clear();
  state.turns.clear();
  // The places only spare later commits writes and moves: without memory
  // for them the next commit writes every changed column afresh, and room
  // kept behind columns stays marked used in the space map.
  if (!Added([&] { NoteEveryPlace(state); })) {
    state.placements.clear();
    state.places.clear();
    state.growthRoom.clear();
    state.turns.clear();
  }
}

void c4_CommitWriter::NoteEveryPlace(c4_CommittedState& state) const {
  // Room lies behind the longest column at a place: a shorter one sharing
  // that place (equal leading bytes) must not take the longer one's bytes
  // for room of its own.
  std::unordered_map<int, int> longest;
  for (const Decision& d : decisions_) {
    state.turns.push_back(d.position);
    state.placements.emplace(d.size, d.position);
    state.places.insert(PlaceKey(d.position, d.size));
    int& size = longest[d.position];
    size = std::max(size, d.size);
  }
  for (const Decision& d : decisions_) {
    if (d.reserveEnd <= int64_t(d.position) + d.size ||
        longest[d.position] != d.size)
      continue;
    int& end = state.growthRoom[PlaceKey(d.position, d.size)];
    end = std::max(end, d.reserveEnd);
  }
}

bool c4_CommitWriter::WriteColumn(c4_Column& column) {
  const int size = column.ColSize();
  int position = column.Position();
  // A column without a stored place of its own (never written, or loaded
  // through the aside log) must be written to stay readable.
  const bool placeless =
      size > 0 && (log_ != nullptr ? position == 0 : position <= 0);
  bool changed = column.IsDirty() || fullScan_ || placeless;
  PutNumber(size);
  if (size <= 0) return changed;

  // A column that is dirty but holds exactly the bytes of a column of the
  // last committed state (a format rebuilt it unchanged, a value was set to
  // what it was) keeps that place: a commit without real change writes
  // nothing and records nothing.
  int kept = 0;
  if (changed && !fullScan_ && firstPass_ && !failed_) {
    int replayed = -1;
    if (log_ != nullptr && state_ != nullptr) {
      auto found = state_->diffOf.find(&column);
      if (found != state_->diffOf.end()) replayed = found->second;
    }
    if (replayed >= 0 && replayed < log_->Count() &&
        log_->Holds(replayed, column))
      kept = ~replayed;
    else
      kept = StoredCopyOf(column);
    if (kept != 0) changed = false;
  }

  if (log_ != nullptr) {
    if (kept != 0) {
      position = kept;
      column.PointAt(position, size);
    } else if (changed && !failed_) {
      int number = position < 0 ? ~position : log_->NewId();
      if (number < 0 || number >= log_->Count()) {
        Fail();
      } else {
        log_->RecordColumn(number, column);
        position = ~number;
        column.PointAt(position, size);
        if (state_ != nullptr) state_->diffOf[&column] = number;
      }
    }
  } else if (firstPass_) {
    Decision decision = {position, size, changed, changed || kept != 0, 0, 0};
    int room = 0;
    if (kept != 0) {
      decision.position = kept;
      decision.reserveEnd = TakeRoom(kept, size);
    } else if (!changed) {
      decision.reserveEnd = TakeRoom(position, size);
    } else if (!PlaceGrowth(column, decision, room)) {
      const int64_t length = int64_t(size) + room;
      decision.position = oldMap_->AllocateRange(length);
      if (decision.position <= 0 ||
          decision.position + length + kTailSize >= kMaxDatabaseLength) {
        Fail();
        decision.position = 0;
      } else if (room > 0) {
        decision.reserveEnd = int(decision.position + length);
      }
    }
    position = decision.position;
    newMap_->MarkUsed(
        position,
        std::max<int64_t>(size, int64_t(decision.reserveEnd) - position));
    if (!Added([&] { decisions_.push_back(decision); })) Fail();
  } else {
    // The second pass must hand over exactly what the first one placed.
    if (nextDecision_ >= decisions_.size() ||
        decisions_[nextDecision_].size != size) {
      Fail();
      return changed;
    }
    const Decision& decision = decisions_[nextDecision_++];
    position = decision.position;
    changed = decision.write;
    if (decision.write && !store_.Failed() && !failed_)
      column.WriteOut(store_, position, decision.writeFrom);
    if (decision.repoint && !fullScan_ && !Added([&] {
          written_.push_back({&column, position, size});
        }))
      Fail();
  }
  PutNumber(position);
  return changed;
}

// ---- the commit ----

bool c4_CommitWriter::CommitAll(c4_HandlerSeq& root, c4_CommittedState* state) {
  assert(fullScan_ || state != nullptr);
  state_ = state;
  const int64_t length = store_.FileLength();
  if (length < 0 || store_.Failed()) return Fail();
  const int64_t fileEnd = fullScan_ ? 0 : length - store_.DataStart();
  const int64_t databaseEnd = state != nullptr ? state->databaseEnd : 0;
  if (fileEnd < 0 || databaseEnd > fileEnd) return Fail();  // cut under us
  // Without a database the new one starts at the data start; bytes left
  // there by a commit that never landed belong to no one.
  const int64_t end0 = databaseEnd > 0 ? fileEnd : 0;
  storeEnd_ = fullScan_ ? 0 : fileEnd;

  if (log_ == nullptr) {
    // Kept room is marked used in the state's map whether or not that map
    // could be copied, so it is safe to grow into.
    if (mode_ == 1 && state != nullptr &&
        !Added([&] { room_ = state->growthRoom; }))
      return Fail();
    oldMap_ = new (std::nothrow) c4_SpaceMap;
    if (oldMap_ == nullptr) return Fail();
    bool known = mode_ == 1 && state != nullptr && state->spaceMap != nullptr &&
                 oldMap_->CopyFrom(*state->spaceMap);
    newMap_ = mode_ == 1 ? new (std::nothrow) c4_SpaceMap : oldMap_;
    if (newMap_ == nullptr) return Fail();
    // Without the free space of the state on file, only what lies behind
    // its end is free.
    if (!known && end0 > 0) Reserve(1, end0 - 1);
    // Another storage still reads the state on file, holes included (they
    // may be free only in this storage's newer states): place behind the
    // end, as an append-only commit does. The new map stays exact, so the
    // holes come back once the file is this storage's alone.
    else if (mode_ == 1 && end0 > 0 && store_.SharedWithReaders())
      oldMap_->MarkUsed(1, end0 - 1);
    Reserve(1, kHeaderSize - 1);
    // The previous tail, any bytes behind it, and room for a segment header.
    if (databaseEnd > 0)
      Reserve(databaseEnd - kTailSize,
              end0 + kHeaderSize - (databaseEnd - kTailSize));
  }

  // First pass: placement and the new walk.
  c4_Column walk(nullptr);
  SwapWalkColumn(&walk);
  WriteSequence(root, true);
  SwapWalkColumn(nullptr);
  c4_Bytes walkBytes;
  const int walkSize = walk.ColSize();
  walk.ReadRange(0, walkSize, walkBytes, true);
  walkBytes.TakePrivateCopy();
  if (failed_ || walkBytes.Size() != walkSize) return Fail();
  if (walkSize >= kMaxWalkLength) return Fail();

  const bool changed = fullScan_ || walkBytes != state->rootWalk;
  if (!changed) return true;

  if (log_ != nullptr) {
    // Decided only now, so a commit without change records nothing.
    int number = log_->NewId();
    if (number < 0) return Fail();
    log_->RecordColumn(number, walk);
    state->rootWalk = walkBytes;
    return true;
  }

  WriteColumn(walk);
  firstPass_ = false;
  if (failed_) return Fail();
  const int64_t usedEnd = newMap_->UsedEnd();
  if (usedEnd + kTailSize >= kMaxDatabaseLength) return Fail();
  // Rows that no byte backs are bounded at every load, and a commit that
  // reports success must leave a file (or stream) that loads: a few bytes
  // of many empty rows are refused here, before anything is written.
  const int64_t loadedLength =
      (fullScan_ ? 0 : store_.DataStart()) + usedEnd + kTailSize;
  if (loadedRows_ > c4_TreeOwner::RowAllowance(loadedLength)) return Fail();

  if (fullScan_) {
    t4_byte record[kRecordSize];
    MakeFileHeader(record, usedEnd + kTailSize, store_.SwapsBytes(), false);
    WriteRecord(0, record);
    WriteSequence(root, true);
    WriteColumn(walk);
    MakeTailMarker(record, usedEnd, 0);
    WriteRecord(usedEnd, record);
    MakeTailMarker(record, decisions_.back().position, walkSize);
    WriteRecord(usedEnd + kRecordSize, record);
    return !failed_ && !store_.Failed();
  }

  // An empty root on a store without a database: nothing to write.
  if (usedEnd <= kHeaderSize + 3) return true;
  return CommitToFile(root, *state, walk, walkBytes);
}

bool c4_CommitWriter::CommitToFile(c4_HandlerSeq& root,
                                   c4_CommittedState& state, c4_Column& walk,
                                   const c4_Bytes& walkBytes) {
  const int64_t fileEnd = store_.FileLength() - store_.DataStart();
  const int64_t databaseEnd = state.databaseEnd;
  const int64_t end0 = databaseEnd > 0 ? fileEnd : 0;
  const int64_t usedEnd = newMap_->UsedEnd();

  bool committed = false;
  // Set when the commit record is sent: from then on a failed commit may
  // still have landed.
  bool recordSent = false;
  auto finish = [&]() {
    if (committed) return true;
    if (recordSent) {
      // What it wrote stays used, in case it landed after all.
      if (mode_ == 1 && state.spaceMap != nullptr)
        std::swap(state.spaceMap, oldMap_);
    } else {
      // No state on file uses a byte of this attempt: the state's map never
      // saw its placement, and what it wrote behind the old end goes, so a
      // retry needs the room of one commit however often this one failed.
      GiveBackGrownEnd(fileEnd, databaseEnd);
    }
    return false;
  };

  const bool reuse =
      end0 > 0 && usedEnd == end0 + kHeaderSize && databaseEnd == fileEnd;
  int64_t tail;  // b: where the end record goes
  if (reuse) {
    oldMap_->MarkFree(end0, kHeaderSize);
    if (newMap_ != oldMap_) newMap_->MarkFree(end0, kHeaderSize);
    tail = end0 - kTailSize;
  } else {
    // The new tail must end the store, whatever lies behind the old data.
    tail = std::max(std::max(end0, usedEnd), end0 == 0 ? fileEnd : int64_t(0));
  }
  if (tail + kTailSize >= kMaxDatabaseLength) {
    Fail();
    return finish();
  }
  Reserve(tail, kTailSize);

  t4_byte record[kRecordSize];
  if (end0 > 0 && !reuse) {
    MakeTailMarker(record, tail + kRecordSize - databaseEnd, 0);
    WriteRecord(tail + kRecordSize, record);
    MakeFileHeader(record, tail + kTailSize - end0, store_.SwapsBytes(), true);
    WriteRecord(end0, record);
    MakeTailMarker(record, tail, 0);
    WriteRecord(tail, record);
  } else if (end0 == 0) {
    // Until its commit record lands a first database must read as none,
    // whatever an earlier attempt left: a skip record at the new end points
    // back at the data start, and the header carries the length 0 until
    // the commit record is synced. So a header without it is never part of
    // a cut first commit, and a reader that finds one with a tail of this
    // format can take it for damage; and a torn tail over a header of
    // length 0 is a first commit that never landed.
    MakeTailMarker(record, tail + kRecordSize, 0);
    WriteRecord(tail + kRecordSize, record);
    MakeFileHeader(record, 0, store_.SwapsBytes(), false);
    WriteRecord(0, record);
    MakeTailMarker(record, tail, 0);
    WriteRecord(tail, record);
  }

  // Second pass: the bytes.
  WriteSequence(root, true);
  WriteColumn(walk);
  if (failed_ || nextDecision_ != decisions_.size() || !Sync()) {
    Fail();
    return finish();
  }
  const int walkPosition = decisions_.back().position;
  MakeTailMarker(record, walkPosition, walkBytes.Size());
  recordSent = true;
  WriteRecord(tail + kRecordSize, record);
  if (!Sync()) return finish();
  if (end0 == 0) {
    // The header is what makes a first database found at all.
    MakeFileHeader(record, tail + kTailSize, store_.SwapsBytes(), false);
    WriteRecord(0, record);
    if (!Sync()) return finish();
  } else if (mode_ == 1 && state.headerLength != tail + kTailSize) {
    // The commit record has landed; the length in the header is only
    // informative (no reader relies on it), so it needs no sync of its own
    // and is not rewritten while it stays the same.
    MakeFileHeader(record, tail + kTailSize, store_.SwapsBytes(), false);
    WriteRecord(0, record);
    if (store_.Failed()) return finish();
  }
  committed = true;

  for (const Written& w : written_) w.column->PointAt(w.position, w.size);
  // A window that shows the writes as they land still covers a store that
  // did not grow (a commit into free space): rebuilding it would only make
  // every column let go of it and fault its pages in again.
  const int64_t storeLength = store_.FileLength();
  if (!store_.HasWindow() || !store_.WindowShowsWrites() || storeLength < 0 ||
      storeLength != store_.DataStart() + store_.MapLength()) {
    // Cold blocks are the columns' own: only a mapped window is let go of.
    if (store_.MappedStart() != nullptr) ReleaseMappedColumns(root);
    store_.RemapFile();
  }

  if (mode_ == 1) {
    delete state.spaceMap;
    state.spaceMap = newMap_;
    newMap_ = oldMap_;  // the destructor frees the old map only
  }
  NotePlaces(state);
  if (mode_ == 1 || end0 == 0) state.headerLength = tail + kTailSize;
  state.rootWalk = walkBytes;
  state.databaseEnd = tail + kTailSize;
  return finish();
}
