// The persistence manager: loading, committing, rolling back, streams and
// the aside log. Nothing read from a store or a stream is trusted: a tail,
// a table of contents, a length or an aside entry that does not fit what is
// really there fails the load, and a manager whose database is damaged
// refuses every commit, so none can treat the old bytes as free space.
#include "persist.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "asidelog.h"
#include "column.h"
#include "commit.h"
#include "description.h"
#include "fileformat.h"
#include "oldreader.h"
#include "spacemap.h"
#include "store.h"
#include "stored_sequence.h"
#include "view.h"

namespace {

// The smallest stream form: header, the walk of an empty root, the tail.
const int64_t kMinStreamLength = kHeaderSize + 3 + kTailSize;

}  // namespace

c4_StoreManager::c4_StoreManager(c4_Strategy& store, bool ownsStore, int mode)
    : store_(&store),
      root_(nullptr),
      diffLog_(nullptr),
      autoCommit_(false),
      mode_(mode),
      ownsStore_(ownsStore),
      loadFailed_(false),
      treeMarked_(false),
      placementEnd_(-1),
      loadedRows_(0),
      loadedWalkBytes_(0),
      readsEveryValue_(false) {
  // Without a map of the free space commits append, which is always safe.
  if (mode == 1) state_.spaceMap = new (std::nothrow) c4_SpaceMap;
}

c4_StoreManager::~c4_StoreManager() {
  delete diffLog_;
  if (ownsStore_) {
    if (root_ != nullptr) ReleaseMappedColumns(*root_);
    delete store_;
  }
}

bool c4_StoreManager::EnableAutoCommit(bool flag) {
  bool previous = autoCommit_;
  autoCommit_ = flag;
  return previous;
}

void c4_StoreManager::RunAutoCommit() {
  if (autoCommit_) CommitChanges(false);
}

void c4_StoreManager::MarkSpaceUsed(int position, int length) {
  if (position <= 0 || length <= 0) return;
  // Columns lie between the header and the tail; one that does not was
  // read from a damaged database, which must not be committed over.
  if (placementEnd_ >= 0 &&
      (position < kHeaderSize || int64_t(position) + length > placementEnd_)) {
    loadFailed_ = true;
    return;
  }
  if (state_.spaceMap != nullptr) state_.spaceMap->MarkUsed(position, length);
  try {
    state_.placements.emplace(length, position);
    state_.places.insert(PlaceKey(position, length));
  } catch (const std::bad_alloc&) {
    // What the next commit would know of its places is incomplete.
    loadFailed_ = true;
  }
}

// ---- commit and rollback ----

bool c4_StoreManager::CommitChanges(bool full) {
  store_->ClearError();
  // A file cut short under this storage no longer holds the state the
  // commit would build on; only a rollback can tell what it holds now.
  if (!store_->CheckWindow()) return false;
  // Nothing is known about the free space of a damaged database.
  if (!store_->IsOpen() || root_ == nullptr || loadFailed_) return false;
  c4_AsideLog* log = full ? nullptr : diffLog_;
  if (mode_ == 0 && log == nullptr) return false;
  if (mode_ == 1) root_->DropHandlers(false);
  if (log == nullptr && mode_ == 1) {
    // Before anything is allocated, every column of the state on file must
    // be marked used, those of subviews never loaded included.
    if (!treeMarked_) {
      LoadEveryNestedSequence(*root_);
      treeMarked_ = true;
    }
    // A subview parsed only now may show the database damaged.
    if (store_->Failed() || loadFailed_) return false;
  }
  const bool pastLog = log == nullptr && diffLog_ != nullptr;
  const c4_Bytes walkBefore = pastLog ? state_.rootWalk : c4_Bytes();
  c4_CommitWriter writer(*store_, false, mode_, log, this);
  bool ok = writer.CommitAll(*root_, &state_) && !store_->Failed();
  if (ok && log == nullptr && state_.databaseEnd > 0)
    placementEnd_ = state_.databaseEnd - kTailSize;
  // A load through the log takes the log's last root walk over the file's:
  // a commit that went to the file past the log must become that walk, or
  // a rollback would bring back the older logged state, whose file columns
  // this commit may have overwritten.
  if (ok && pastLog && state_.rootWalk != walkBefore) ok = RecordRootInLog();
  return ok;
}

bool c4_StoreManager::RecordRootInLog() {
  const int size = state_.rootWalk.Size();
  c4_Column walk(nullptr);
  if (!walk.InsertBytes(0, size, false)) return false;
  walk.WriteRange(0, state_.rootWalk);
  const int number = diffLog_->NewId();
  if (number < 0) return false;
  diffLog_->RecordColumn(number, walk);
  return true;
}

void c4_StoreManager::ForgetCommittedState() {
  state_.rootWalk = c4_Bytes();
  state_.databaseEnd = 0;
  state_.placements.clear();
  state_.places.clear();
  state_.growthRoom.clear();
  state_.turns.clear();
  state_.headerLength = 0;
  placementEnd_ = -1;
  if (state_.spaceMap != nullptr) state_.spaceMap->Reset(1);
  treeMarked_ = false;
  state_.diffOf.clear();
}

bool c4_StoreManager::ReplaceRoot() {
  c4_HandlerSeq* fresh = new (std::nothrow) c4_HandlerSeq(this);
  if (fresh == nullptr) return false;
  fresh->MakeRoot();
  if (root_ != nullptr) {
    // Views that still hold the old root keep an empty, free-standing
    // sequence; it no longer commits or deletes this manager. A root that
    // no view ever took (one made by a load that failed) goes now.
    c4_HandlerSeq* old = root_;
    // Whatever comes next forgets the places of the old tree.
    old->LeaveUnparsed();
    old->DetachStructure();
    old->DropHandlers(true);
    if (old->RefCount() == 0) {
      old->IncRef();
      old->DecRef();
    }
  }
  root_ = fresh;
  return true;
}

bool c4_StoreManager::Revert(bool full) {
  // Letting go of the old root reads its subview columns through the
  // window: a file cut short under it must not fault there, and the window
  // over the old length must go before the load trusts it.
  const bool cut = !store_->CheckWindow();
  if (!ReplaceRoot()) {
    // The old root stays, changes and all, refusing commits until a
    // rollback finds the memory to reload.
    loadFailed_ = true;
    return false;
  }
  if (cut) store_->RemapFile();
  store_->ClearError();
  if (full) {
    delete diffLog_;
    diffLog_ = nullptr;
  }
  LoadTree();
  // Copied first: following may end a log, which then removes itself.
  const std::vector<c4_AsideLog*> followers = followers_;
  for (c4_AsideLog* log : followers) log->FollowRoot(root_);
  return !store_->Failed() && !loadFailed_;
}

void c4_StoreManager::AddFollower(c4_AsideLog* log) {
  followers_.push_back(log);
}

void c4_StoreManager::RemoveFollower(c4_AsideLog* log) {
  followers_.erase(std::remove(followers_.begin(), followers_.end(), log),
                   followers_.end());
}

bool c4_StoreManager::MayLogInto(c4_StoreManager& aside) {
  for (c4_StoreManager* keeper = &aside; keeper != nullptr;
       keeper = keeper->DiffLog() != nullptr ? keeper->DiffLog()->AsideManager()
                                             : nullptr) {
    if (keeper == this) return false;
  }
  return true;
}

void c4_StoreManager::StartDiffLog(c4_AsideLog* log) {
  delete diffLog_;
  diffLog_ = log;
  Revert(false);
}

// ---- loading ----

void c4_StoreManager::MarkDamaged() {
  // Without memory for an empty root the one that failed to load stays;
  // marked damaged, it is an open that failed (see c4_Storage::IsDamaged).
  ReplaceRoot();
  ForgetCommittedState();
  loadFailed_ = true;
}

bool c4_StoreManager::LocateRoot(c4_Column& column) {
  const int64_t length = store_->FileLength();
  if (store_->Failed() || length < 0) {
    loadFailed_ = true;
    return false;
  }
  const int64_t entryStart = store_->DataStart();
  // Released when the load is over (LoadTree).
  store_->HoldEnd(length);
  int found = store_->LocateData(length);
  if (found < 0 && !store_->Failed()) {
    // A power cut before a commit's first sync (its skip record at the new
    // end, its segment header, end record and bytes, any of them landed or
    // not, at any length) or in its commit record leaves the newest tail
    // torn or zero; the commit before it is intact, since every commit
    // keeps that tail.
    const int kept = store_->LocateKeptCommit(length, false);
    if (kept == kLocateUncommitted && !store_->Failed()) return false;
    if (kept >= 0) found = kept;
  }
  if (store_->Failed()) {
    loadFailed_ = true;
    return false;
  }
  if (found < 0) {
    // A tail that names bytes outside the database, or a database header
    // whose tail is gone, is damage, not an empty store: treating it as one
    // would let the next commit overwrite the old data.
    t4_byte header[kHeaderSize];
    bool headed = length - entryStart >= kHeaderSize &&
                  store_->ReadAt(0, header, kHeaderSize) == kHeaderSize &&
                  IsFileHeader(header);
    if (found == kLocateDamaged || headed || store_->Failed()) {
      loadFailed_ = true;
      return false;
    }
    store_->SetDataStart(length);
    return false;
  }
  return UseLocated(column, found, length);
}

bool c4_StoreManager::UseLocated(c4_Column& column, int found, int64_t length) {
  state_.databaseEnd = found - store_->DataStart();
  placementEnd_ = store_->TocLength() >= 0 ? state_.databaseEnd - kTailSize
                                           : state_.databaseEnd;
  if (store_->TocLength() > 0)
    column.PointAt(int(store_->TocPosition()), int(store_->TocLength()));
  if (store_->HasWindow() && length > store_->MapLength() + store_->DataStart())
    store_->RemapFile();
  return true;
}

int64_t c4_StoreManager::LoadedLength() const {
  const int64_t length = store_->HasWindow()
                             ? store_->DataStart() + store_->MapLength()
                             : store_->FileLength();
  return std::max<int64_t>(length, 0);
}

bool c4_StoreManager::AdmitLoadedRows(int rows, int columns, int nested) {
  if (rows <= 0) return true;
  loadedRows_ += RowsCounted(rows, columns, nested, readsEveryValue_);
  if (loadedRows_ <= RowAllowance(LoadedLength())) return true;
  loadFailed_ = true;
  return false;
}

bool c4_StoreManager::AdmitLoadedWalk(int64_t bytes) {
  if (bytes <= 0) return true;
  int64_t length = LoadedLength();
  // Walks replayed from the aside log lie in the log's store.
  if (diffLog_ != nullptr && diffLog_->AsideManager() != nullptr)
    length += diffLog_->AsideManager()->LoadedLength();
  const int64_t allowance = (int64_t(1) << 16) + 8 * length;
  loadedWalkBytes_ += bytes;
  if (loadedWalkBytes_ <= allowance) return true;
  loadFailed_ = true;
  return false;
}

bool c4_StoreManager::LoadTree() {
  loadFailed_ = false;
  loadedRows_ = 0;
  loadedWalkBytes_ = 0;
  ForgetCommittedState();
  const int64_t entryStart = store_->DataStart();
  bool ok = true;
  bool located = false;
  {
    // The table of contents is read through the window: it must be gone
    // before a damaged store is let go.
    c4_Column toc(this);
    located = LocateRoot(toc);
    ok = located ? LoadFound(toc) : !loadFailed_;
  }
  if (!ok && located && store_->TocLength() >= 0) {
    // A commit record torn by a power cut can still look whole and name a
    // table of contents inside the database, which then does not load.
    // When its bytes show the skip record it was written over, the commit
    // before it is the one to load.
    MarkDamaged();
    loadFailed_ = false;
    loadedRows_ = 0;
    store_->ClearError();
    store_->SetDataStart(entryStart);
    const int64_t length = store_->FileLength();
    c4_Column toc(this);
    const int kept = length >= 0 ? store_->LocateKeptCommit(length, true) : -1;
    // A header of length 0 belongs to a first commit that never finished.
    ok = kept == kLocateUncommitted
             ? !store_->Failed()
             : kept >= 0 && !store_->Failed() &&
                   UseLocated(toc, kept, length) && LoadFound(toc);
  }
  store_->ReleaseEnd();
  if (!ok) MarkDamaged();
  return ok;
}

bool c4_StoreManager::LoadFound(c4_Column& toc) {
  return (store_->TocLength() < 0 ? LoadOldFormat() : LoadLocated(toc)) &&
         !store_->Failed();
}

bool c4_StoreManager::LoadLocated(c4_Column& toc) {
  const int size = toc.ColSize();
  c4_Bytes walk;
  toc.ReadRange(0, size, walk, true);
  walk.TakePrivateCopy();
  if (store_->Failed() || walk.Size() != size) return false;
  state_.rootWalk = walk;
  // The table of contents stays in use until a commit replaces it.
  MarkSpaceUsed(int(store_->TocPosition()), size);
  c4_Bytes latest;
  if (diffLog_ != nullptr && diffLog_->LatestRoot(latest)) {
    latest.TakePrivateCopy();
    state_.rootWalk = latest;
    // The file's own state is not the one loaded, so which of its bytes are
    // still live is unknown: a commit to the file must not reuse any.
    if (state_.spaceMap != nullptr)
      state_.spaceMap->MarkUsed(1, state_.databaseEnd);
  }
  const t4_byte* cursor = state_.rootWalk.Contents();
  const t4_byte* limit = cursor + state_.rootWalk.Size();
  if (!root_->LoadFromWalk(&cursor, limit, true)) return false;
  // The table of contents is exactly one walk: bytes beyond what it
  // describes mean it was overwritten (a walk of 0x80 bytes reads as an
  // empty root in its first three).
  if (cursor != limit) return false;
  // The top-level views' walks are parsed now, for the same reason: a
  // damaged one would otherwise read as an empty view until first used.
  if (root_->RowCount() > 0)
    for (int c = 0; c < root_->HandlerCount(); ++c)
      if (root_->IsNestedColumn(c)) root_->HandlerAt(c)->SubviewLoaded(0);
  // Subview columns that come from the log are replayed now, so a diff that
  // does not fit its column fails the load rather than a later access.
  if (diffLog_ != nullptr) LoadEveryNestedSequence(*root_);
  return !store_->Failed() && !loadFailed_;
}

bool c4_StoreManager::LoadOldFormat() {
  const int64_t length = store_->FileLength();
  c4_OldReader reader(*this, store_->TocPosition(), loadFailed_);
  reader.FetchNumber();
  const int n = reader.FetchNumber();
  if (loadFailed_ || n < 0 || n > length) return false;
  c4_Bytes text;
  t4_byte* into = text.Allocate(n);
  if (n > 0 && reader.ReadChunk(into, n) != n) return false;
  c4_FieldDesc* tree =
      c4_FieldDesc::Parse(reinterpret_cast<const char*>(text.Contents()), n);
  if (tree == nullptr) return false;
  if (!root_->Reshape(tree, false)) {
    delete tree;
    return false;
  }
  state_.databaseEnd = length - store_->DataStart();
  placementEnd_ = state_.databaseEnd;
  // Old files are read eagerly, every column of every level.
  const bool readsEveryValue = readsEveryValue_;
  readsEveryValue_ = true;
  root_->LoadOldLayout(reader);
  readsEveryValue_ = readsEveryValue;
  if (loadFailed_ || store_->Failed()) return false;
  // The next commit goes behind all old bytes: none of them is free.
  if (state_.spaceMap != nullptr) state_.spaceMap->MarkUsed(1, length);
  return true;
}

// ---- the aside log, for columns ----

int c4_StoreManager::DiffBase(int number) const {
  if (diffLog_ == nullptr || number < 0 || number >= diffLog_->Count())
    return -1;
  return diffLog_->BasePosition(number);
}

bool c4_StoreManager::ReplayDiff(int number, c4_Column& column) {
  if (diffLog_ == nullptr || number < 0 || number >= diffLog_->Count())
    return false;
  if (!diffLog_->ApplyTo(number, column)) return false;
  state_.diffOf[&column] = number;
  return true;
}

// ---- streams ----

namespace {

// Reads exactly length bytes; false when the stream ends or fails first.
bool ReadFully(c4_Stream& stream, t4_byte* buffer, int length) {
  while (length > 0) {
    int got = stream.Read(buffer, length);
    if (got <= 0 || got > length) return false;
    buffer += got;
    length -= got;
  }
  return true;
}

// Uses every column of the tree once, so that what a load leaves for a
// column's first use (the sizes of a large bytes or text column) is checked
// now and damage found there sets LoadFailed.
void UseEveryColumn(c4_HandlerSeq& sequence) {
  const int rows = sequence.RowCount();
  for (int c = 0; c < sequence.HandlerCount(); ++c) {
    if (!sequence.IsNestedColumn(c)) {
      if (rows > 0) sequence.HandlerAt(c)->ValueSize(0);
      continue;
    }
    // An empty subview holds no column to check (and asking for its
    // sequence would make one).
    c4_Handler* handler = sequence.HandlerAt(c);
    for (int r = 0; r < rows; ++r) {
      if (handler->ValueSize(r) == 0) continue;
      c4_HandlerSeq* nested = sequence.SubviewAt(c, r);
      if (nested != nullptr) UseEveryColumn(*nested);
    }
  }
}

}  // namespace

c4_HandlerSeq* c4_StoreManager::ReadStream(c4_Stream& stream) {
  t4_byte header[kHeaderSize];
  if (!ReadFully(stream, header, kHeaderSize) || !IsFileHeader(header))
    return nullptr;
  const int64_t length = HeaderValueBE(header);
  if (length < kMinStreamLength || length >= kMaxDatabaseLength) return nullptr;

  // The bytes are gathered before the buffer of the declared length is
  // made: a few bytes declaring a huge length cost no more than they are.
  std::vector<t4_byte> bytes;
  t4_byte chunk[4096];
  try {
    bytes.assign(header, header + kHeaderSize);
    while (int64_t(bytes.size()) < length) {
      const int want =
          int(std::min<int64_t>(sizeof chunk, length - int64_t(bytes.size())));
      if (!ReadFully(stream, chunk, want)) return nullptr;
      bytes.insert(bytes.end(), chunk, chunk + want);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;  // only the local copy is lost
  }
  c4_StreamStrategy* buffer = new (std::nothrow) c4_StreamStrategy(length);
  if (buffer == nullptr) return nullptr;
  if (buffer->Buffer() == nullptr || buffer->Failed()) {
    delete buffer;
    return nullptr;
  }
  buffer->SetSwapsBytes(header[0] != (HostIsLittleEndian() ? 0x4A : 0x4C));
  buffer->WriteAt(0, bytes.data(), int(length));
  std::vector<t4_byte>().swap(bytes);

  c4_StoreManager* manager =
      new (std::nothrow) c4_StoreManager(*buffer, true, 0);
  if (manager == nullptr) {
    delete buffer;
    return nullptr;
  }
  manager->ReadsEveryValue();
  c4_HandlerSeq* root = new (std::nothrow) c4_HandlerSeq(manager);
  if (root == nullptr) {
    delete manager;  // and the buffer it owns
    return nullptr;
  }
  root->MakeRoot();
  manager->SetRoot(root);
  bool ok;
  {
    c4_Column toc(manager);
    ok = manager->LocateRoot(toc) && buffer->TocLength() >= 0 &&
         manager->LoadLocated(toc);
    buffer->ReleaseEnd();
  }
  // A stream is read whole anyway: its columns are checked whole too, so
  // that no damage is left to be found while its values are copied.
  if (ok) {
    UseEveryColumn(*root);
    ok = !manager->LoadFailed();
  }
  if (!ok) {
    // The root owns the manager, which owns the buffer.
    root->IncRef();
    root->DecRef();
    return nullptr;
  }
  return root;
}

bool c4_StoreManager::WriteStream(c4_Stream& stream, c4_HandlerSeq& root) {
  c4_StreamStrategy out(&stream);
  c4_StoreManager* manager = static_cast<c4_StoreManager*>(root.Persister());
  if (manager != nullptr) out.SetSwapsBytes(manager->Strategy().SwapsBytes());
  c4_CommitWriter writer(out, true, 0, nullptr, nullptr);
  // Writing reads every column, so a column found damaged only now reads
  // empty in the stream: that save is no copy of the database.
  return writer.CommitAll(root, nullptr) && !out.Failed() &&
         (manager == nullptr || !manager->LoadFailed());
}

c4_View LoadView(c4_Stream* stream) {
  c4_HandlerSeq* root =
      stream != nullptr ? c4_StoreManager::ReadStream(*stream) : nullptr;
  return c4_View(root != nullptr ? static_cast<c4_Sequence*>(root)
                                 : new c4_HandlerSeq(nullptr));
}
