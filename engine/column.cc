// Segmented columns with one movable gap, and variable-length integers.
//
// Raw space: data offset o lies at raw position o below the gap start, else
// at o + gap length; raw position r lies in segment r >> 12 at byte r & 0xFFF.
// Invariants of a loaded column (raw end = size + gap length):
//  - the vector has (raw end >> 12) + 1 entries; every entry but the last
//    covers 4096 raw positions, the last covers raw end & 0xFFF and is null
//    when that is 0;
//  - every segment but the last is a full 4096-byte block (owned) or points
//    into the store's window; the last may be an owned block just as long as
//    the raw positions it covers. Short blocks are only ever last, and raw
//    end only grows by whole segments inserted before the last one, so no
//    raw position below raw end lies outside its segment's memory;
//  - the gap is below 4096 bytes after every public operation.
#include "column.h"

#include <cassert>
#include <cstring>
#include <new>

#include "blockpool.h"
#include "store.h"

namespace {

int Min(int a, int b) { return a < b ? a : b; }

// What an unreadable column reads: zeros, a segment's worth.
const t4_byte kZeroSegment[kSegmentSize] = {};
// Where writes go that no memory could be had for: nobody reads it.
t4_byte lostWrites[kSegmentSize];

}  // namespace

// A handful of segments, each read once and kept: more than that and the
// column is read through the window like any other.
struct c4_Column::ColdBlocks {
  static const int kCount = 4;
  t4_byte* block[kCount];
  int index[kCount];
  int count = 0;
};

c4_Column::c4_Column(c4_ColumnOwner* manager)
    : cold_(nullptr),
      window_(nullptr),
      position_(0),
      size_(0),
      manager_(manager),
      gapStart_(0),
      gapLength_(0),
      dirty_(false),
      unreadable_(false),
      windowSegments_(false),
      storedPosition_(0),
      storedSize_(0),
      populatedStart_(0),
      populatedEnd_(0) {}

c4_Column::~c4_Column() { FreeAllSegments(); }

c4_Strategy& c4_Column::Strategy() const {
  assert(manager_ != nullptr);
  return manager_->Strategy();
}

const t4_byte* c4_Column::Segment(int index) const { return SegmentAt(index); }

// ---------------------------------------------------------------------------
// Placement and the window

void c4_Column::PointAt(int position, int size) {
  FreeAllSegments();
  position_ = position;
  size_ = size;
  dirty_ = position == 0;
  if (position > 0) {
    storedPosition_ = position;
    storedSize_ = size;
  }
}

bool c4_Column::ReadPlacement(const t4_byte*& cursor, const t4_byte* limit) {
  const t4_byte* p = cursor;
  int size = 0, position = 0;
  if (!ReadVarint(p, limit, size) || size < 0) return false;
  if (size > 0) {
    if (!ReadVarint(p, limit, position) || position == 0 || manager_ == nullptr)
      return false;
    if (position > 0) {
      c4_Strategy& store = Strategy();
      int64_t end = int64_t(position) + size;
      // The window covers the store when it is mapped; only a range beyond
      // it asks the store for its real length.
      if (!store.HasWindow() || end > store.MapLength()) {
        int64_t length = store.FileLength();
        if (length < 0 || end > length - store.DataStart()) return false;
      }
    } else if (manager_->DiffBase(~position) < 0) {
      return false;
    }
  }
  if (IsLoaded() || unreadable_) FreeAllSegments();
  DropColdBlocks();
  window_ = nullptr;
  size_ = size;
  position_ = position;
  if (position > 0) {
    manager_->MarkSpaceUsed(position, size);
    storedPosition_ = position;
    storedSize_ = size;
  }
  dirty_ = false;
  cursor = p;
  return true;
}

bool c4_Column::DataInMapping() const {
  if (position_ <= 1 || manager_ == nullptr) return false;
  const c4_Strategy& store = Strategy();
  return store.HasWindow() && int64_t(position_) + size_ <= store.MapLength();
}

bool c4_Column::PointsIntoMapping(const void* p) const {
  if (manager_ == nullptr) return false;
  const c4_Strategy& store = Strategy();
  if (store.MappedStart() == nullptr || store.MapLength() <= 0) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(store.MappedStart());
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return at >= start && at - start < uint64_t(store.MapLength());
}

bool c4_Column::AnySegmentMapped() const {
  for (int i = 0; i < segments_.GetSize(); ++i)
    if (PointsIntoMapping(SegmentAt(i))) return true;
  return false;
}

void c4_Column::DetachFromMapping() {
  // No segment may be left in the window that is about to go.
  for (int i = 0; i < segments_.GetSize(); ++i)
    if (PrivatizeSegment(i) == nullptr && SegmentAt(i) != nullptr) {
      BecomeUnreadable();
      return;
    }
  windowSegments_ = false;
}

void c4_Column::PopulateRange(int offset, int length) {
  if (manager_ == nullptr || length <= 0 || !Strategy().HasWindow()) return;
  const bool inWindow = WindowBytes() != nullptr;
  if (!inWindow) LoadIfNeeded();
  int from = offset;
  int to = offset + length;
  if (populatedStart_ < populatedEnd_) {
    // Only the part beyond what was asked for before is new.
    if (populatedStart_ <= from && from <= populatedEnd_) from = populatedEnd_;
    if (populatedStart_ <= to && to <= populatedEnd_) to = populatedStart_;
    // A column read in pieces one after the other: one request per piece
    // would cost as much as the page touches it saves, so each continuation
    // reaches as far ahead as the run has come, within the column.
    if (from == populatedEnd_ && to > from) {
      const int64_t ahead = int64_t(from) + (populatedEnd_ - populatedStart_);
      if (ahead > to) to = int(ahead < size_ ? ahead : size_);
    }
  }
  if (to - from < kSegmentSize) return;
  if (to >= populatedStart_ && from <= populatedEnd_) {
    populatedStart_ = Min(populatedStart_, from);
    populatedEnd_ = to > populatedEnd_ ? to : populatedEnd_;
  } else {
    populatedStart_ = from;
    populatedEnd_ = to;
  }
  c4_Strategy& store = Strategy();
  // An unchanged column still lies in the window as one stretch.
  if (inWindow || (!dirty_ && gapLength_ == 0 && DataInMapping() &&
                   store.MappedStart() != nullptr &&
                   SegmentAt(0) == store.MappedStart() + position_)) {
    store.PopulateWindow(int64_t(position_) + from, to - from);
    return;
  }
  c4_ColumnWalker walker(*this, from, to);
  while (walker.Next()) {
    const t4_byte* piece = walker.Contents();
    if (PointsIntoMapping(piece))
      store.PopulateWindow(piece - store.MapStart(), walker.Size());
  }
}

void c4_Column::CopyRange(int offset, int length, t4_byte* out) {
  // Through the file: a long run read before anything mapped the window
  // does not need the mapping (the store reads runs that continue one
  // another ahead, in few system calls).
  if (length >= kSegmentSize && window_ == nullptr && ReadsCold()) {
    Strategy().CopyFromWindow(int64_t(position_) + offset, out, length,
                              int64_t(position_) + size_);
    return;
  }
  c4_ColumnWalker walker(*this, offset, offset + length);
  while (walker.Next()) {
    t4_byte* to = out + (walker.Offset() - offset);
    const t4_byte* piece = walker.Contents();
    if (PointsIntoMapping(piece) &&
        PointsIntoMapping(piece + walker.Size() - 1)) {
      c4_Strategy& store = Strategy();
      // A column read straight from the window ends where its bytes do.
      store.CopyFromWindow(
          piece - store.MapStart(), to, walker.Size(),
          window_ != nullptr ? int64_t(position_) + size_ : -1);
    } else {
      memcpy(to, piece, size_t(walker.Size()));
    }
  }
}

// ---------------------------------------------------------------------------
// Segments

void c4_Column::FreeSegment(int index) {
  t4_byte* block = SegmentAt(index);
  if (block != nullptr && (!windowSegments_ || !PointsIntoMapping(block)))
    DeleteBlock(block);
}

void c4_Column::FreeAllSegments() {
  DropColdBlocks();
  window_ = nullptr;
  for (int i = 0; i < segments_.GetSize(); ++i) FreeSegment(i);
  segments_.SetSize(0);
  windowSegments_ = false;
  gapStart_ = 0;
  gapLength_ = 0;
  populatedStart_ = populatedEnd_ = 0;
  if (size_ == 0) position_ = 0;
  dirty_ = false;
  unreadable_ = false;
}

bool c4_Column::BecomeUnreadable() {
  FreeAllSegments();
  unreadable_ = true;
  NoteNoMemory();
  return false;
}

void c4_Column::NoteNoMemory() {
  if (manager_ == nullptr) return;
  Strategy().NoteError();
  manager_->MarkFoundDamaged();
}

void c4_Column::ReadSegment(t4_byte* block, int64_t position, int length) {
  c4_Strategy& store = Strategy();
  int got = store.ReadAt(position, block, length);
  // Stores zero-fill short reads themselves; a store that does not still
  // leaves no uninitialised byte here, and the failure is on record.
  if (got < length) {
    memset(block + (got > 0 ? got : 0), 0,
           size_t(length - (got > 0 ? got : 0)));
    store.MarkFailed();
  }
}

bool c4_Column::LoadSegments() {
  assert(segments_.GetSize() == 0 && gapLength_ == 0);
  int count = size_ >> kSegmentBits;
  if (!segments_.SetSize(count + 1)) return BecomeUnreadable();
  bool replay = false;
  int diff = 0;
  bool ok = true;
  if (position_ < 0) {
    diff = ~position_;
    int base = manager_ != nullptr ? manager_->DiffBase(diff) : -1;
    if (base < 0) {
      // An aside reference nobody can resolve: the bytes read as zero.
      if (manager_ != nullptr) Strategy().NoteError();
      ok = false;
      base = 0;
    } else {
      replay = true;
    }
    position_ = base;
  }
  int tail = size_ & kSegmentMask;
  const t4_byte* window = nullptr;
  if (DataInMapping()) {
    // A file cut short since it was mapped reads as zeros past its new end
    // (and raises the error field) instead of faulting.
    Strategy().CheckWindow();
    window = Strategy().MapStart();
  }
  if (window != nullptr) {
    windowSegments_ = true;
    const t4_byte* start = window + position_;
    for (int i = 0; i < count + (tail != 0); ++i)
      segments_.SetAt(i,
                      const_cast<t4_byte*>(start) + int64_t(i) * kSegmentSize);
  } else {
    for (int i = 0; i < count + (tail != 0); ++i) {
      int length = i < count ? kSegmentSize : tail;
      t4_byte* block = NewBlock(length);
      if (block == nullptr) return BecomeUnreadable();
      if (position_ > 0 && manager_ != nullptr)
        ReadSegment(block, int64_t(position_) + int64_t(i) * kSegmentSize,
                    length);
      else
        memset(block, 0, size_t(length));
      segments_.SetAt(i, block);
    }
  }
  if (replay && !manager_->ReplayDiff(diff, *this)) {
    Strategy().NoteError();
    ok = false;
  }
  return ok;
}

t4_byte* c4_Column::PrivatizeSegment(int index) {
  t4_byte* block = SegmentAt(index);
  if (block == nullptr || !windowSegments_ || !PointsIntoMapping(block))
    return block;
  int rawEnd = size_ + gapLength_;
  int length = Min(kSegmentSize, rawEnd - index * kSegmentSize);
  t4_byte* copy = NewBlock(length);
  if (copy == nullptr) return nullptr;
  memcpy(copy, block, size_t(length));
  segments_.SetAt(index, copy);
  return copy;
}

const t4_byte* c4_Column::FindWindowBytes() {
  // A file cut short since it was mapped reads as zeros past its new end
  // (and raises the error field) instead of faulting; such a column builds
  // its table as before.
  if (!dirty_ && size_ > 0 && DataInMapping() && Strategy().CheckWindow()) {
    const t4_byte* start = Strategy().MapStart();
    if (start != nullptr) window_ = start + position_;
  }
  return window_;
}

bool c4_Column::ReadsCold() const {
  return segments_.GetSize() == 0 && !unreadable_ && !dirty_ && size_ > 0 &&
         DataInMapping() && Strategy().WindowDeferred();
}

const t4_byte* c4_Column::ColdBlock(int index) const {
  if (cold_ == nullptr) return nullptr;
  for (int i = 0; i < cold_->count; ++i)
    if (cold_->index[i] == index) return cold_->block[i];
  return nullptr;
}

const t4_byte* c4_Column::ColdBytes(int offset) {
  if (offset >= size_) return nullptr;
  const int index = offset >> kSegmentBits;
  if (const t4_byte* block = ColdBlock(index))
    return block + (offset & kSegmentMask);
  if (cold_ == nullptr) cold_ = new (std::nothrow) ColdBlocks;
  if (cold_ == nullptr || cold_->count == ColdBlocks::kCount) return nullptr;
  const int start = index << kSegmentBits;
  const int length = Min(kSegmentSize, size_ - start);
  t4_byte* block = NewBlock(length);
  if (block == nullptr) return nullptr;
  ReadSegment(block, int64_t(position_) + start, length);
  cold_->block[cold_->count] = block;
  cold_->index[cold_->count++] = index;
  return block + (offset & kSegmentMask);
}

void c4_Column::DropColdBlocks() {
  if (cold_ == nullptr) return;
  for (int i = 0; i < cold_->count; ++i) DeleteBlock(cold_->block[i]);
  delete cold_;
  cold_ = nullptr;
}

int c4_Column::ContiguousFrom(int offset) {
  if (window_ == nullptr && ReadsCold() &&
      ColdBlock(offset >> kSegmentBits) != nullptr)
    return Min(kSegmentSize - (offset & kSegmentMask), size_ - offset);
  if (WindowBytes() != nullptr) return offset < size_ ? size_ - offset : 0;
  LoadIfNeeded();
  if (unreadable_)
    return Min(kSegmentSize - (offset & kSegmentMask), size_ - offset);
  int raw = RawOf(offset);
  int n = kSegmentSize - (raw & kSegmentMask);
  if (offset < gapStart_) n = Min(n, gapStart_ - offset);
  return Min(n, size_ - offset);
}

const t4_byte* c4_Column::LoadNow(int offset) {
  if (window_ == nullptr && ReadsCold()) {
    if (offset >= size_) return nullptr;
    if (const t4_byte* cold = ColdBytes(offset)) return cold;
  }
  if (const t4_byte* window = WindowBytes())
    return offset < size_ ? window + offset : nullptr;
  LoadIfNeeded();
  if (unreadable_) return kZeroSegment + (offset & kSegmentMask);
  int raw = RawOf(offset);
  const t4_byte* block = SegmentAt(raw >> kSegmentBits);
  return block != nullptr ? block + (raw & kSegmentMask) : nullptr;
}

const t4_byte* c4_Column::PeekAt(int offset) {
  if (offset < 0 || offset >= size_) return nullptr;
  if (const t4_byte* window = WindowBytes()) return window + offset;
  return IsLoaded() ? LoadNow(offset) : nullptr;
}

t4_byte* c4_Column::WritableAt(int offset) {
  assert(0 <= offset && offset < size_);
  dirty_ = true;
  LoadIfNeeded();
  int raw = RawOf(offset);
  t4_byte* block =
      unreadable_ ? nullptr : PrivatizeSegment(raw >> kSegmentBits);
  if (block == nullptr) {
    if (!unreadable_) NoteNoMemory();
    return lostWrites + (raw & kSegmentMask);
  }
  return block + (raw & kSegmentMask);
}

t4_byte* c4_Column::MoveWithin(int to, int from, int count) {
  t4_byte* block = PrivatizeSegment(to >> kSegmentBits);
  if (block == nullptr) {
    // The segment stays in the window, which it covers whole.
    NoteNoMemory();
    return lostWrites + (to & kSegmentMask);
  }
  t4_byte* target = block + (to & kSegmentMask);
  const t4_byte* source =
      SegmentAt(from >> kSegmentBits) + (from & kSegmentMask);
  memmove(target, source, size_t(count));
  return target;
}

// ---------------------------------------------------------------------------
// The gap

void c4_Column::ShiftGapUp(int dest) {
  while (gapStart_ < dest) {
    int end = Min(dest, (gapStart_ & ~kSegmentMask) + kSegmentSize);
    // Fill [gap start, end) from the data right behind the gap, in pieces
    // that do not cross a source segment boundary.
    while (gapStart_ < end) {
      int from = gapStart_ + gapLength_;
      int n = Min(end - gapStart_, kSegmentSize - (from & kSegmentMask));
      MoveWithin(gapStart_, from, n);
      gapStart_ += n;
    }
  }
}

void c4_Column::ShiftGapDown(int dest) {
  while (gapStart_ > dest) {
    int gapEnd = gapStart_ + gapLength_;
    int lowest = ((gapEnd - 1) & ~kSegmentMask);
    if (lowest < dest + gapLength_) lowest = dest + gapLength_;
    // Move the bytes right before the gap up so that they end at the gap
    // end, each piece inside one source segment.
    while (gapEnd > lowest) {
      int n = gapEnd - lowest;
      int sourceInSegment = gapStart_ & kSegmentMask;
      if (sourceInSegment == 0) sourceInSegment = kSegmentSize;
      n = Min(n, sourceInSegment);
      MoveWithin(gapEnd - n, gapStart_ - n, n);
      gapStart_ -= n;
      gapEnd -= n;
    }
  }
}

void c4_Column::PlaceGap(int offset) {
  if (gapLength_ == 0) {
    gapStart_ = offset;
  } else if (gapStart_ < offset) {
    ShiftGapUp(offset);
  } else if (gapStart_ > offset) {
    // Shifting moves the bytes between; closing moves the tail behind the
    // gap and the head of the target segment: take the cheaper one.
    if (gapStart_ - offset <= (size_ - gapStart_) + (offset & kSegmentMask)) {
      ShiftGapDown(offset);
    } else {
      CloseGap();
      gapStart_ = offset;
    }
  }
}

void c4_Column::CloseGap() {
  if (gapLength_ == 0) return;
  ShiftGapUp(size_);
  int inSegment = gapStart_ & kSegmentMask;
  int segment = gapStart_ >> kSegmentBits;
  if (inSegment == 0) {
    FreeSegment(segment);
    segments_.SetAt(segment, nullptr);
  } else {
    if (inSegment + gapLength_ > kSegmentSize) FreeSegment(segment + 1);
    // Without memory for a shorter copy the whole block stays last.
    t4_byte* block = NewBlock(inSegment);
    if (block != nullptr) {
      memcpy(block, SegmentAt(segment), size_t(inSegment));
      FreeSegment(segment);
      segments_.SetAt(segment, block);
    }
    segments_.SetSize(segment + 1);
  }
  gapLength_ = 0;
  CheckGap();
}

void c4_Column::TrimTailSlack() {
  int gapEnd = gapStart_ + gapLength_;
  if ((gapEnd & kSegmentMask) != 0 || gapEnd < size_ + 500) return;
  int tail = size_ - gapStart_;
  if (tail > 0) MoveWithin(gapEnd - tail, gapEnd, tail);
  int segment = gapEnd >> kSegmentBits;
  FreeSegment(segment);
  segments_.SetAt(segment, nullptr);
  gapLength_ -= tail;
}

// ---------------------------------------------------------------------------
// Opening and closing space

void c4_Column::CheckGap() const {
  assert(0 <= gapStart_ && gapStart_ <= size_);
  assert(0 <= gapLength_ && gapLength_ < kSegmentSize);
  assert(!IsLoaded() ||
         segments_.GetSize() == ((size_ + gapLength_) >> kSegmentBits) + 1);
}

bool c4_Column::OpenSpace(int offset, int n) {
  assert(0 <= offset && offset <= size_ && n >= 0);
  if (!CanHold(int64_t(size_) + n)) return false;
  LoadIfNeeded();
  dirty_ = true;
  if (unreadable_) {
    size_ += n;
    return true;
  }
  PlaceGap(offset);
  int gap = gapLength_;
  if (gap < n) {
    int k = (n - gap + kSegmentMask) >> kSegmentBits;
    int index = gapStart_ >> kSegmentBits;
    bool moveHead = false;
    if (((gapStart_ + gap) >> kSegmentBits) > index) {
      ++index;
    } else {
      moveHead = (gapStart_ & kSegmentMask) != 0;
    }
    if (!segments_.InsertAt(index, nullptr, k)) return false;
    for (int i = 0; i < k; ++i) {
      t4_byte* block = NewBlock(kSegmentSize);
      if (block == nullptr) {
        for (int j = 0; j < i; ++j) FreeSegment(index + j);
        segments_.RemoveAt(index, k);
        return false;
      }
      segments_.SetAt(index + i, block);
    }
    gap += k * kSegmentSize;
    // The data before the gap in its old segment must stay at the same raw
    // positions, which now belong to the first new segment.
    if (moveHead)
      memcpy(SegmentAt(index), SegmentAt(index + k),
             size_t(gapStart_ & kSegmentMask));
  }
  gapStart_ += n;
  gapLength_ = gap - n;
  size_ += n;
  TrimTailSlack();
  CheckGap();
  return true;
}

t4_byte* c4_Column::GrowInPlace(int n) {
  assert(n > 0);
  const int inSegment = gapStart_ & kSegmentMask;
  if (gapStart_ != size_ || gapLength_ < n || inSegment + n > kSegmentSize ||
      !IsLoaded() || !CanHold(int64_t(size_) + n))
    return nullptr;
  // Raw positions below the raw end lie in their segment's memory.
  t4_byte* block = PrivatizeSegment(gapStart_ >> kSegmentBits);
  if (block == nullptr) return nullptr;
  dirty_ = true;
  t4_byte* opened = block + inSegment;
  gapStart_ += n;
  gapLength_ -= n;
  size_ += n;
  CheckGap();
  return opened;
}

void c4_Column::CloseSpace(int offset, int n) {
  assert(0 <= offset && n >= 0 && offset + n <= size_);
  LoadIfNeeded();
  dirty_ = true;
  if (unreadable_) {
    size_ -= n;
    return;
  }
  if (gapLength_ > 0) {
    if (gapStart_ < offset)
      PlaceGap(offset);
    else if (offset + n < gapStart_)
      PlaceGap(offset + n);
  }
  int gap = gapLength_;
  gapStart_ = offset;
  gapLength_ = gap + n;
  size_ -= n;

  // Drop the segments that lie wholly inside the gap.
  int first = (offset + kSegmentMask) >> kSegmentBits;
  int last = (offset + gap + n) >> kSegmentBits;
  if (last > first) {
    for (int i = first; i < last; ++i) FreeSegment(i);
    segments_.RemoveAt(first, last - first);
    gapLength_ -= (last - first) * kSegmentSize;
  }

  // A gap at the end that reaches into the last segment: drop that segment.
  int gapEnd = gapStart_ + gapLength_;
  if (gapStart_ == size_ &&
      (gapEnd >> kSegmentBits) > (gapStart_ >> kSegmentBits)) {
    int segment = gapEnd >> kSegmentBits;
    FreeSegment(segment);
    segments_.SetAt(segment, nullptr);
    gapLength_ = segment * kSegmentSize - gapStart_;
  }

  // A gap still spanning into the next segment: move that segment's data
  // down behind the gap start and drop the segment.
  if (gapLength_ > kSegmentMask) {
    int end = gapStart_ + gapLength_;
    int inSegment = end & kSegmentMask;
    int moved = Min(kSegmentSize - inSegment, size_ - gapStart_);
    if (moved > 0) MoveWithin(gapStart_, end, moved);
    int segment = (gapStart_ + kSegmentMask) >> kSegmentBits;
    FreeSegment(segment);
    if (inSegment + moved >= kSegmentSize)
      segments_.RemoveAt(segment, 1);
    else
      segments_.SetAt(segment, nullptr);
    gapLength_ -= inSegment + moved;
    gapStart_ += moved;
  }

  if (size_ == 0 && gapLength_ > 0)
    PrivatizeSegment(gapLength_ >> kSegmentBits);
  TrimTailSlack();
  CheckGap();
}

bool c4_Column::InsertBytes(int offset, int count, bool clear) {
  if (count <= 0) return true;
  if (!OpenSpace(offset, count)) return false;
  if (clear) {
    c4_ColumnWalker walker(*this, offset, offset + count);
    while (walker.Next(count))
      memset(WritableAt(walker.Offset()), 0, size_t(walker.Size()));
  }
  return true;
}

void c4_Column::RemoveBytes(int offset, int count) {
  if (count > 0) CloseSpace(offset, count);
}

// ---------------------------------------------------------------------------
// Ranges

const t4_byte* c4_Column::ReadRange(int offset, int length, c4_Bytes& scratch,
                                    bool force) {
  if (length <= 0) return scratch.Allocate(0);
  // The common case, a short value in memory already, needs no walk.
  if (!force && length <= kSegmentSize)
    if (const t4_byte* together = LoadedRange(offset, length)) return together;
  c4_ColumnWalker walker(*this, offset, offset + length);
  walker.Next();
  if (!force && walker.Size() == length) return walker.Contents();
  t4_byte* copy = scratch.Allocate(length);
  if (copy == nullptr) {
    NoteNoMemory();
    return nullptr;
  }
  int done = 0;
  do {
    memcpy(copy + done, walker.Contents(), size_t(walker.Size()));
    done += walker.Size();
  } while (done < length && walker.Next());
  assert(done == length);
  return copy;
}

void c4_Column::WriteRange(int offset, const c4_Bytes& value) {
  int size = value.Size();
  if (size <= 0) return;
  const t4_byte* source = value.Contents();
  // The pieces are those of the segment table, which the writes need: not
  // the one stretch of a column read straight from the window.
  LoadIfNeeded();
  c4_ColumnWalker walker(*this, offset, offset + size);
  while (walker.Next(size)) {
    memmove(WritableAt(walker.Offset()), source, size_t(walker.Size()));
    source += walker.Size();
  }
}

void c4_Column::WriteOut(c4_Strategy& store, int64_t position, int from) {
  assert(0 <= from && from <= size_);
  LoadIfNeeded();
  PopulateRange(from, size_ - from);
  position += from;
  // The pieces go to the store many at a time: a column of many segments
  // is not thousands of system calls.
  const int kBatch = 1024;
  iovec batch[kBatch];
  int count = 0;
  int64_t batchLength = 0;
  c4_ColumnWalker walker(*this, from, size_);
  while (walker.Next(kSegmentSize)) {
    batch[count].iov_base = const_cast<t4_byte*>(walker.Contents());
    batch[count].iov_len = size_t(walker.Size());
    batchLength += walker.Size();
    if (++count < kBatch) continue;
    store.WriteGathered(position, batch, count);
    position += batchLength;
    count = 0;
    batchLength = 0;
    if (store.Failed()) return;
  }
  if (count > 0) store.WriteGathered(position, batch, count);
}

// ---------------------------------------------------------------------------
// c4_ColumnWalker

c4_ColumnWalker::c4_ColumnWalker(c4_Column& column, int offset, int limit)
    : column_(column),
      limit_(limit),
      offset_(offset),
      length_(0),
      pointer_(nullptr) {}

bool c4_ColumnWalker::Step() {
  offset_ += length_;
  length_ = 0;
  pointer_ = nullptr;
  if (offset_ >= limit_) return false;
  pointer_ = column_.LoadNow(offset_);
  if (pointer_ == nullptr) return false;
  length_ = column_.ContiguousFrom(offset_);
  return length_ > 0;
}

bool c4_ColumnWalker::Next() {
  if (!Step()) return false;
  for (;;) {
    int next = offset_ + length_;
    if (next >= limit_) {
      length_ = limit_ - offset_;
      break;
    }
    // Consecutive segments of the window continue each other in memory.
    if (column_.LoadNow(next) != pointer_ + length_) break;
    int more = column_.ContiguousFrom(next);
    if (more <= 0) break;
    length_ += more;
  }
  return length_ > 0;
}

bool c4_ColumnWalker::Next(int max) {
  if (!Step()) return false;
  length_ = Min(length_, limit_ - offset_);
  if (length_ <= 0) return false;
  length_ = Min(length_, max);
  return true;
}

// ---------------------------------------------------------------------------
// Variable-length integers

bool ReadVarint(const t4_byte*& cursor, const t4_byte* limit, int& value) {
  const t4_byte* p = cursor;
  if (p >= limit) return false;
  // A leading 0x00 marks a negative value stored as its one's complement.
  bool negative = *p == 0;
  uint64_t v = *p;
  t4_byte last = *p++;
  int groups = negative ? 0 : 1;
  while ((last & 0x80) == 0) {
    if (p >= limit || groups >= 5) return false;
    last = *p++;
    v = v * 128 + last;
    ++groups;
  }
  v -= 128;
  if (v > 0x7FFFFFFF) return false;
  value = negative ? ~int(v) : int(v);
  cursor = p;
  return true;
}

void WriteVarint(t4_byte*& cursor, int value) {
  uint32_t v = uint32_t(value);
  if (value < 0) {
    *cursor++ = 0;
    v = ~v;
  }
  int shift = 28;
  while (shift > 0 && (v >> shift) == 0) shift -= 7;
  for (; shift > 0; shift -= 7) *cursor++ = t4_byte((v >> shift) & 0x7F);
  *cursor++ = t4_byte((v & 0x7F) | 0x80);
}

int VarintLength(int value) {
  t4_byte buffer[kMaxVarintLength];
  t4_byte* end = buffer;
  WriteVarint(end, value);
  return int(end - buffer);
}
