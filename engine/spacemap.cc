// Free-range bookkeeping for the commit writer. Every change keeps the
// pairs sorted, disjoint and non-touching, and keeps pair 0 and the open
// last pair in place. When memory runs out the map errs towards "used",
// which can waste space but never hands out bytes a column still holds.
#include "spacemap.h"

#include <algorithm>
#include <cassert>

c4_SpaceMap::c4_SpaceMap() : failed_(false) { Reset(1); }

void c4_SpaceMap::Reset(int first) {
  assert(0 < first && first < kOpenEnd);
  failed_ = !bounds_.SetSize(4);
  if (failed_) return;
  SetPair(0, 0, 0);
  SetPair(1, first, kOpenEnd);
}

bool c4_SpaceMap::CopyFrom(const c4_SpaceMap& other) {
  if (this == &other) return true;
  if (!bounds_.SetSize(other.Count())) {
    Reset(1);
    MarkUsed(1, kOpenEnd);
    failed_ = true;
    return false;
  }
  for (int i = 0; i < other.Count(); ++i) bounds_.SetAt(i, other.At(i));
  failed_ = other.failed_;
  return true;
}

void c4_SpaceMap::SetPair(int pair, int start, int end) {
  bounds_.SetAt(2 * pair, start);
  bounds_.SetAt(2 * pair + 1, end);
}

int c4_SpaceMap::FirstPairEndingAtOrAfter(int64_t position) const {
  // Binary search over the pairs from 1 on; the last pair's end is the
  // largest bound, so the answer always exists.
  int low = 1;
  int high = Pairs() - 1;
  while (low < high) {
    int mid = (low + high) / 2;
    if (EndOf(mid) < position)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void c4_SpaceMap::InsertRange(int pair, int start, int end) {
  assert(start <= end);
  if (!bounds_.InsertAt(2 * pair, 0, 2)) {
    failed_ = true;
    return;
  }
  SetPair(pair, start, end);
  if (Count() > kShrinkAbove) DropSmallFragments(5000, 12, 6);
}

void c4_SpaceMap::RemovePairs(int pair, int count) {
  if (count > 0) bounds_.RemoveAt(2 * pair, 2 * count);
}

int c4_SpaceMap::AllocateRange(int64_t length) {
  if (length <= 0 || Pairs() < 2) return 0;
  int last = Pairs() - 1;
  for (int i = 1; i <= last; ++i) {
    int64_t start = StartOf(i);
    int64_t end = EndOf(i);
    if (end < start + length) continue;
    if (end > start + length || i == last)
      SetPair(i, int(start + length), int(end));
    else
      RemovePairs(i, 1);
    return int(start);
  }
  return 0;
}

void c4_SpaceMap::MarkUsed(int64_t position, int64_t length) {
  if (length <= 0 || Pairs() < 2) return;
  int64_t from = std::max<int64_t>(position, 0);
  int64_t to = std::min<int64_t>(position + length, kOpenEnd);
  if (from >= to) return;
  // Only pairs whose end lies beyond from can overlap the range.
  int i = FirstPairEndingAtOrAfter(from + 1);
  while (i < Pairs()) {
    int start = StartOf(i);
    int end = EndOf(i);
    if (start >= to) break;
    bool last = i == Pairs() - 1;
    bool keepLow = start < from;
    bool keepHigh = to < end;
    if (keepLow && keepHigh) {
      SetPair(i, start, int(from));
      InsertRange(i + 1, int(to), end);
      return;
    }
    if (keepHigh) {
      SetPair(i, int(to), end);
      return;
    }
    if (last) {
      // The range reaches the open end: the last pair stays, empty.
      if (keepLow) {
        SetPair(i, start, int(from));
        InsertRange(i + 1, kOpenEnd, kOpenEnd);
      } else {
        SetPair(i, kOpenEnd, kOpenEnd);
      }
      return;
    }
    if (keepLow) {
      SetPair(i, start, int(from));
      ++i;
    } else {
      RemovePairs(i, 1);
    }
  }
}

void c4_SpaceMap::MarkFree(int64_t position, int64_t length) {
  if (length <= 0 || Pairs() < 2) return;
  // Byte 0 stays used whatever the caller asks: no column may sit there.
  int64_t from = std::max<int64_t>(position, 1);
  int64_t to = std::min<int64_t>(position + length, kOpenEnd);
  if (from >= to) return;
  // Pairs that overlap or touch [from, to) melt into one.
  int first = FirstPairEndingAtOrAfter(from);
  int next = first;
  int64_t start = from;
  int64_t end = to;
  while (next < Pairs() && StartOf(next) <= to) {
    start = std::min<int64_t>(start, StartOf(next));
    end = std::max<int64_t>(end, EndOf(next));
    ++next;
  }
  if (next == first) {
    InsertRange(first, int(start), int(end));
    return;
  }
  SetPair(first, int(start), int(end));
  RemovePairs(first + 1, next - first - 1);
}

int c4_SpaceMap::UsedEnd() const {
  return Pairs() < 2 ? kOpenEnd : StartOf(Pairs() - 1);
}

bool c4_SpaceMap::IsFree(int64_t position, int64_t length) const {
  if (Pairs() < 2 || position < 0) return false;
  int i = FirstPairEndingAtOrAfter(position + 1);
  return StartOf(i) <= position && position + length <= EndOf(i);
}

int64_t c4_SpaceMap::DropSmallFragments(int keep, int highest, int lowest) {
  int64_t dropped = 0;
  for (int shift = highest; shift >= lowest; --shift) {
    int64_t threshold = int64_t(UsedEnd()) >> shift;
    if (threshold == 0) continue;
    int last = Pairs() - 1;
    int kept = 1;
    for (int i = 1; i < last; ++i) {
      int64_t size = int64_t(EndOf(i)) - StartOf(i);
      if (size <= threshold) {
        dropped += size;
        continue;
      }
      SetPair(kept++, StartOf(i), EndOf(i));
    }
    SetPair(kept, StartOf(last), EndOf(last));
    RemovePairs(kept + 1, last - kept);
    if (Count() - 2 < keep) break;
  }
  return dropped;
}
