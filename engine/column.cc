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

#include "blockpool.h"
#include "persist.h"
#include "store.h"

namespace {

int Min(int a, int b) { return a < b ? a : b; }

}  // namespace

c4_Column::c4_Column(c4_StoreManager* manager)
    : _position(0),
      _size(0),
      _manager(manager),
      _gapStart(0),
      _gapLength(0),
      _dirty(false),
      _storedPosition(0),
      _storedSize(0),
      _populatedStart(0),
      _populatedEnd(0) {}

c4_Column::~c4_Column() { FreeAllSegments(); }

c4_Strategy& c4_Column::Strategy() const {
  assert(_manager != nullptr);
  return _manager->Strategy();
}

const t4_byte* c4_Column::Segment(int index) const { return SegmentAt(index); }

// ---------------------------------------------------------------------------
// Placement and the window

void c4_Column::PointAt(int position, int size) {
  FreeAllSegments();
  _position = position;
  _size = size;
  _dirty = position == 0;
  if (position > 0) {
    _storedPosition = position;
    _storedSize = size;
  }
}

bool c4_Column::ReadPlacement(const t4_byte*& cursor, const t4_byte* limit) {
  const t4_byte* p = cursor;
  int size = 0, position = 0;
  if (!ReadVarint(p, limit, size) || size < 0) return false;
  if (size > 0) {
    if (!ReadVarint(p, limit, position) || position == 0 || _manager == nullptr)
      return false;
    if (position > 0) {
      c4_Strategy& store = Strategy();
      int64_t end = int64_t(position) + size;
      // The window covers the store when it is mapped; only a range beyond
      // it asks the store for its real length.
      if (store._mapStart == nullptr || end > store._mapLength) {
        int64_t length = store.FileLength();
        if (length < 0 || end > length - store._dataStart) return false;
      }
    } else if (_manager->DiffBase(~position) < 0) {
      return false;
    }
  }
  if (IsLoaded()) FreeAllSegments();
  _size = size;
  _position = position;
  if (position > 0) {
    _manager->MarkSpaceUsed(position, size);
    _storedPosition = position;
    _storedSize = size;
  }
  _dirty = false;
  cursor = p;
  return true;
}

bool c4_Column::DataInMapping() const {
  if (_position <= 1 || _manager == nullptr) return false;
  const c4_Strategy& store = Strategy();
  return store._mapStart != nullptr && int64_t(_position) + _size <= store._mapLength;
}

bool c4_Column::PointsIntoMapping(const void* p) const {
  if (_manager == nullptr) return false;
  const c4_Strategy& store = Strategy();
  if (store._mapStart == nullptr || store._mapLength <= 0) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(store._mapStart);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  return at >= start && at - start < uint64_t(store._mapLength);
}

bool c4_Column::AnySegmentMapped() const {
  for (int i = 0; i < _segments.GetSize(); ++i)
    if (PointsIntoMapping(SegmentAt(i))) return true;
  return false;
}

void c4_Column::DetachFromMapping() {
  for (int i = 0; i < _segments.GetSize(); ++i) PrivatizeSegment(i);
}

void c4_Column::PopulateRange(int offset, int length) {
  if (_manager == nullptr || length <= 0 || Strategy()._mapStart == nullptr) return;
  LoadIfNeeded();
  int from = offset;
  int to = offset + length;
  if (_populatedStart < _populatedEnd) {
    // Only the part beyond what was asked for before is new.
    if (_populatedStart <= from && from <= _populatedEnd) from = _populatedEnd;
    if (_populatedStart <= to && to <= _populatedEnd) to = _populatedStart;
    // A column read in pieces one after the other: one request per piece
    // would cost as much as the page touches it saves, so each continuation
    // reaches as far ahead as the run has come, within the column.
    if (from == _populatedEnd && to > from) {
      const int64_t ahead = int64_t(from) + (_populatedEnd - _populatedStart);
      if (ahead > to) to = int(ahead < _size ? ahead : _size);
    }
  }
  if (to - from < kSegmentSize) return;
  if (to >= _populatedStart && from <= _populatedEnd) {
    _populatedStart = Min(_populatedStart, from);
    _populatedEnd = to > _populatedEnd ? to : _populatedEnd;
  } else {
    _populatedStart = from;
    _populatedEnd = to;
  }
  c4_Strategy& store = Strategy();
  // An unchanged column still lies in the window as one stretch.
  if (!_dirty && _gapLength == 0 && DataInMapping() &&
      SegmentAt(0) == store._mapStart + _position) {
    store.PopulateWindow(int64_t(_position) + from, to - from);
    return;
  }
  c4_ColumnWalker walker(*this, from, to);
  while (walker.Next()) {
    const t4_byte* piece = walker.Contents();
    if (PointsIntoMapping(piece))
      store.PopulateWindow(piece - store._mapStart, walker.Size());
  }
}

void c4_Column::CopyRange(int offset, int length, t4_byte* out) {
  c4_ColumnWalker walker(*this, offset, offset + length);
  while (walker.Next()) {
    t4_byte* to = out + (walker.Offset() - offset);
    const t4_byte* piece = walker.Contents();
    if (PointsIntoMapping(piece) && PointsIntoMapping(piece + walker.Size() - 1)) {
      c4_Strategy& store = Strategy();
      store.CopyFromWindow(piece - store._mapStart, to, walker.Size());
    } else {
      memcpy(to, piece, size_t(walker.Size()));
    }
  }
}

// ---------------------------------------------------------------------------
// Segments

void c4_Column::FreeSegment(int index) {
  t4_byte* block = SegmentAt(index);
  if (block != nullptr && !PointsIntoMapping(block)) DeleteBlock(block);
}

void c4_Column::FreeAllSegments() {
  for (int i = 0; i < _segments.GetSize(); ++i) FreeSegment(i);
  _segments.SetSize(0);
  _gapStart = 0;
  _gapLength = 0;
  _populatedStart = _populatedEnd = 0;
  if (_size == 0) _position = 0;
  _dirty = false;
}

void c4_Column::ReadSegment(t4_byte* block, int64_t position, int length) {
  c4_Strategy& store = Strategy();
  int got = store.ReadAt(position, block, length);
  // Stores zero-fill short reads themselves; a store that does not still
  // leaves no uninitialised byte here, and the failure is on record.
  if (got < length) {
    memset(block + (got > 0 ? got : 0), 0, size_t(length - (got > 0 ? got : 0)));
    if (store._error == 0) store._error = 1;
  }
}

bool c4_Column::LoadSegments() {
  assert(_segments.GetSize() == 0 && _gapLength == 0);
  int count = _size >> kSegmentBits;
  if (!_segments.SetSize(count + 1)) return false;
  bool replay = false;
  int diff = 0;
  bool ok = true;
  if (_position < 0) {
    diff = ~_position;
    int base = _manager != nullptr ? _manager->DiffBase(diff) : -1;
    if (base < 0) {
      // An aside reference nobody can resolve: the bytes read as zero.
      if (_manager != nullptr) Strategy()._error += 1;
      ok = false;
      base = 0;
    } else {
      replay = true;
    }
    _position = base;
  }
  int tail = _size & kSegmentMask;
  if (DataInMapping()) {
    // A file cut short since it was mapped reads as zeros past its new end
    // (and raises the error field) instead of faulting.
    Strategy().CheckWindow();
    const t4_byte* start = Strategy()._mapStart + _position;
    for (int i = 0; i < count + (tail != 0); ++i)
      _segments.SetAt(i, const_cast<t4_byte*>(start) + int64_t(i) * kSegmentSize);
  } else {
    for (int i = 0; i < count + (tail != 0); ++i) {
      int length = i < count ? kSegmentSize : tail;
      t4_byte* block = NewBlock(length);
      if (_position > 0 && _manager != nullptr)
        ReadSegment(block, int64_t(_position) + int64_t(i) * kSegmentSize, length);
      else
        memset(block, 0, size_t(length));
      _segments.SetAt(i, block);
    }
  }
  if (replay && !_manager->ReplayDiff(diff, *this)) {
    Strategy()._error += 1;
    ok = false;
  }
  return ok;
}

t4_byte* c4_Column::PrivatizeSegment(int index) {
  t4_byte* block = SegmentAt(index);
  if (block == nullptr || !PointsIntoMapping(block)) return block;
  int rawEnd = _size + _gapLength;
  int length = Min(kSegmentSize, rawEnd - index * kSegmentSize);
  t4_byte* copy = NewBlock(length);
  memcpy(copy, block, size_t(length));
  _segments.SetAt(index, copy);
  return copy;
}

int c4_Column::ContiguousFrom(int offset) {
  LoadIfNeeded();
  int raw = RawOf(offset);
  int n = kSegmentSize - (raw & kSegmentMask);
  if (offset < _gapStart) n = Min(n, _gapStart - offset);
  return Min(n, _size - offset);
}

const t4_byte* c4_Column::LoadNow(int offset) {
  LoadIfNeeded();
  int raw = RawOf(offset);
  const t4_byte* block = SegmentAt(raw >> kSegmentBits);
  return block != nullptr ? block + (raw & kSegmentMask) : nullptr;
}

t4_byte* c4_Column::WritableAt(int offset) {
  assert(0 <= offset && offset < _size);
  _dirty = true;
  LoadIfNeeded();
  int raw = RawOf(offset);
  return PrivatizeSegment(raw >> kSegmentBits) + (raw & kSegmentMask);
}

t4_byte* c4_Column::MoveWithin(int to, int from, int count) {
  t4_byte* target = PrivatizeSegment(to >> kSegmentBits) + (to & kSegmentMask);
  const t4_byte* source = SegmentAt(from >> kSegmentBits) + (from & kSegmentMask);
  memmove(target, source, size_t(count));
  return target;
}

// ---------------------------------------------------------------------------
// The gap

void c4_Column::ShiftGapUp(int dest) {
  while (_gapStart < dest) {
    int end = Min(dest, (_gapStart & ~kSegmentMask) + kSegmentSize);
    // Fill [gap start, end) from the data right behind the gap, in pieces
    // that do not cross a source segment boundary.
    while (_gapStart < end) {
      int from = _gapStart + _gapLength;
      int n = Min(end - _gapStart, kSegmentSize - (from & kSegmentMask));
      MoveWithin(_gapStart, from, n);
      _gapStart += n;
    }
  }
}

void c4_Column::ShiftGapDown(int dest) {
  while (_gapStart > dest) {
    int gapEnd = _gapStart + _gapLength;
    int lowest = ((gapEnd - 1) & ~kSegmentMask);
    if (lowest < dest + _gapLength) lowest = dest + _gapLength;
    // Move the bytes right before the gap up so that they end at the gap
    // end, each piece inside one source segment.
    while (gapEnd > lowest) {
      int n = gapEnd - lowest;
      int sourceInSegment = _gapStart & kSegmentMask;
      if (sourceInSegment == 0) sourceInSegment = kSegmentSize;
      n = Min(n, sourceInSegment);
      MoveWithin(gapEnd - n, _gapStart - n, n);
      _gapStart -= n;
      gapEnd -= n;
    }
  }
}

void c4_Column::PlaceGap(int offset) {
  if (_gapLength == 0) {
    _gapStart = offset;
  } else if (_gapStart < offset) {
    ShiftGapUp(offset);
  } else if (_gapStart > offset) {
    // Shifting moves the bytes between; closing moves the tail behind the
    // gap and the head of the target segment: take the cheaper one.
    if (_gapStart - offset <= (_size - _gapStart) + (offset & kSegmentMask)) {
      ShiftGapDown(offset);
    } else {
      CloseGap();
      _gapStart = offset;
    }
  }
}

void c4_Column::CloseGap() {
  if (_gapLength == 0) return;
  ShiftGapUp(_size);
  int inSegment = _gapStart & kSegmentMask;
  int segment = _gapStart >> kSegmentBits;
  if (inSegment == 0) {
    FreeSegment(segment);
    _segments.SetAt(segment, nullptr);
  } else {
    if (inSegment + _gapLength > kSegmentSize) FreeSegment(segment + 1);
    t4_byte* block = NewBlock(inSegment);
    memcpy(block, SegmentAt(segment), size_t(inSegment));
    FreeSegment(segment);
    _segments.SetAt(segment, block);
    _segments.SetSize(segment + 1);
  }
  _gapLength = 0;
}

void c4_Column::TrimTailSlack() {
  int gapEnd = _gapStart + _gapLength;
  if ((gapEnd & kSegmentMask) != 0 || gapEnd < _size + 500) return;
  int tail = _size - _gapStart;
  if (tail > 0) MoveWithin(gapEnd - tail, gapEnd, tail);
  int segment = gapEnd >> kSegmentBits;
  FreeSegment(segment);
  _segments.SetAt(segment, nullptr);
  _gapLength -= tail;
}

// ---------------------------------------------------------------------------
// Opening and closing space

bool c4_Column::OpenSpace(int offset, int n) {
  assert(0 <= offset && offset <= _size && n >= 0);
  if (int64_t(_size) + n + kSegmentSize >= kMaxBlockLength) return false;
  LoadIfNeeded();
  _dirty = true;
  PlaceGap(offset);
  int gap = _gapLength;
  if (gap < n) {
    int k = (n - gap + kSegmentMask) >> kSegmentBits;
    int index = _gapStart >> kSegmentBits;
    bool moveHead = false;
    if (((_gapStart + gap) >> kSegmentBits) > index) {
      ++index;
    } else {
      moveHead = (_gapStart & kSegmentMask) != 0;
    }
    if (!_segments.InsertAt(index, nullptr, k)) return false;
    for (int i = 0; i < k; ++i) _segments.SetAt(index + i, NewBlock(kSegmentSize));
    gap += k * kSegmentSize;
    // The data before the gap in its old segment must stay at the same raw
    // positions, which now belong to the first new segment.
    if (moveHead)
      memcpy(SegmentAt(index), SegmentAt(index + k), size_t(_gapStart & kSegmentMask));
  }
  _gapStart += n;
  _gapLength = gap - n;
  _size += n;
  TrimTailSlack();
  return true;
}

t4_byte* c4_Column::GrowInPlace(int n) {
  assert(n > 0);
  const int inSegment = _gapStart & kSegmentMask;
  if (_gapStart != _size || _gapLength < n || inSegment + n > kSegmentSize ||
      !IsLoaded() || int64_t(_size) + n + kSegmentSize >= kMaxBlockLength)
    return nullptr;
  // Raw positions below the raw end lie in their segment's memory.
  t4_byte* block = PrivatizeSegment(_gapStart >> kSegmentBits);
  if (block == nullptr) return nullptr;
  _dirty = true;
  t4_byte* opened = block + inSegment;
  _gapStart += n;
  _gapLength -= n;
  _size += n;
  return opened;
}

void c4_Column::CloseSpace(int offset, int n) {
  assert(0 <= offset && n >= 0 && offset + n <= _size);
  LoadIfNeeded();
  _dirty = true;
  if (_gapLength > 0) {
    if (_gapStart < offset)
      PlaceGap(offset);
    else if (offset + n < _gapStart)
      PlaceGap(offset + n);
  }
  int gap = _gapLength;
  _gapStart = offset;
  _gapLength = gap + n;
  _size -= n;

  // Drop the segments that lie wholly inside the gap.
  int first = (offset + kSegmentMask) >> kSegmentBits;
  int last = (offset + gap + n) >> kSegmentBits;
  if (last > first) {
    for (int i = first; i < last; ++i) FreeSegment(i);
    _segments.RemoveAt(first, last - first);
    _gapLength -= (last - first) * kSegmentSize;
  }

  // A gap at the end that reaches into the last segment: drop that segment.
  int gapEnd = _gapStart + _gapLength;
  if (_gapStart == _size && (gapEnd >> kSegmentBits) > (_gapStart >> kSegmentBits)) {
    int segment = gapEnd >> kSegmentBits;
    FreeSegment(segment);
    _segments.SetAt(segment, nullptr);
    _gapLength = segment * kSegmentSize - _gapStart;
  }

  // A gap still spanning into the next segment: move that segment's data
  // down behind the gap start and drop the segment.
  if (_gapLength > kSegmentMask) {
    int end = _gapStart + _gapLength;
    int inSegment = end & kSegmentMask;
    int moved = Min(kSegmentSize - inSegment, _size - _gapStart);
    if (moved > 0) MoveWithin(_gapStart, end, moved);
    int segment = (_gapStart + kSegmentMask) >> kSegmentBits;
    FreeSegment(segment);
    if (inSegment + moved >= kSegmentSize)
      _segments.RemoveAt(segment, 1);
    else
      _segments.SetAt(segment, nullptr);
    _gapLength -= inSegment + moved;
    _gapStart += moved;
  }

  if (_size == 0 && _gapLength > 0) PrivatizeSegment(_gapLength >> kSegmentBits);
  TrimTailSlack();
}

bool c4_Column::InsertBytes(int offset, int count, bool clear) {
  if (count <= 0) return true;
  if (!OpenSpace(offset, count)) return false;
  if (clear) {
    c4_ColumnWalker walker(*this, offset, offset + count);
    while (walker.Next(count)) memset(WritableAt(walker.Offset()), 0, size_t(walker.Size()));
  }
  return true;
}

void c4_Column::RemoveBytes(int offset, int count) {
  if (count > 0) CloseSpace(offset, count);
}

// ---------------------------------------------------------------------------
// Ranges

const t4_byte* c4_Column::ReadRange(int offset, int length, c4_Bytes& scratch, bool force) {
  if (length <= 0) return scratch.Allocate(0);
  c4_ColumnWalker walker(*this, offset, offset + length);
  walker.Next();
  if (!force && walker.Size() == length) return walker.Contents();
  t4_byte* copy = scratch.Allocate(length);
  if (copy == nullptr) return nullptr;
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
  c4_ColumnWalker walker(*this, offset, offset + size);
  while (walker.Next(size)) {
    memmove(WritableAt(walker.Offset()), source, size_t(walker.Size()));
    source += walker.Size();
  }
}

void c4_Column::WriteOut(c4_Strategy& store, int64_t position, int from) {
  assert(0 <= from && from <= _size);
  LoadIfNeeded();
  PopulateRange(from, _size - from);
  position += from;
  c4_ColumnWalker walker(*this, from, _size);
  while (walker.Next(kSegmentSize)) {
    store.WriteAt(position, walker.Contents(), walker.Size());
    position += walker.Size();
    if (store._error != 0) break;
  }
}

// ---------------------------------------------------------------------------
// c4_ColumnWalker

c4_ColumnWalker::c4_ColumnWalker(c4_Column& column, int offset, int limit)
    : _column(column), _limit(limit), _offset(offset), _length(0), _pointer(nullptr) {}

bool c4_ColumnWalker::Step() {
  _offset += _length;
  _length = 0;
  _pointer = nullptr;
  if (_offset >= _limit) return false;
  _pointer = _column.LoadNow(_offset);
  if (_pointer == nullptr) return false;
  _length = _column.ContiguousFrom(_offset);
  return _length > 0;
}

bool c4_ColumnWalker::Next() {
  if (!Step()) return false;
  for (;;) {
    int next = _offset + _length;
    if (next >= _limit) {
      _length = _limit - _offset;
      break;
    }
    // Consecutive segments of the window continue each other in memory.
    if (_column.LoadNow(next) != _pointer + _length) break;
    int more = _column.ContiguousFrom(next);
    if (more <= 0) break;
    _length += more;
  }
  return _length > 0;
}

bool c4_ColumnWalker::Next(int max) {
  if (!Step()) return false;
  _length = Min(_length, _limit - _offset);
  if (_length <= 0) return false;
  _length = Min(_length, max);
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
