// The free space of one database: a sorted list of free ranges [start, end)
// kept as pairs of bounds in one integer vector. Pair 0 is (0, 0); the last
// pair (used end, 0x7FFFFFFF) says that everything from the used end on is
// free. Ranges between are ascending, disjoint and never touching.
#ifndef ENGINE_SPACEMAP_H_
#define ENGINE_SPACEMAP_H_

#include <cstdint>

#include "values.h"

class c4_SpaceMap {
 public:
  // The open end of the last pair; no position reaches it.
  static constexpr int kOpenEnd = 0x7FFFFFFF;
  // Beyond this many ints the map gives up its smallest holes.
  static constexpr int kShrinkAbove = 7500;

  // A fresh map: (0, 0) and (1, kOpenEnd), so position 0 is never handed out.
  c4_SpaceMap();
  c4_SpaceMap(const c4_SpaceMap&) = delete;
  c4_SpaceMap& operator=(const c4_SpaceMap&) = delete;

  // Forgets all ranges: (0, 0) and (first, kOpenEnd).
  // REQUIRES: 0 < first < kOpenEnd.
  void Reset(int first);
  // Becomes a copy of other; false (this map then counts everything from 1
  // on as used) when the copy cannot get memory.
  bool CopyFrom(const c4_SpaceMap& other);

  // First fit: the lowest free position with length bytes behind it, now
  // used; 0 when nothing fits (or length <= 0, or the map could not grow).
  int AllocateRange(int64_t length);
  // Every byte of [position, position + length) becomes used, however the
  // range overlaps free and used space. Nothing for length <= 0.
  void MarkUsed(int64_t position, int64_t length);
  // Every byte of [position, position + length) becomes free, merging with
  // free ranges it overlaps or touches. Nothing for length <= 0.
  void MarkFree(int64_t position, int64_t length);

  // The first byte after all used space.
  int UsedEnd() const;
  // Whether every byte of [position, position + length) is free.
  bool IsFree(int64_t position, int64_t length) const;

  // Number of ints (twice the number of pairs) and int i of the map, as
  // listed by the binding's space report.
  int Count() const { return bounds_.GetSize(); }
  int At(int index) const { return bounds_.GetAt(index); }

  // True once an insertion could not get memory; the map then counts more
  // space as used than it should, never less.
  bool Failed() const { return failed_; }

  // Drops free ranges of pairs 1 .. k-2 whose length is at most
  // UsedEnd() >> shift, for shift = highest down to lowest, until fewer than
  // keep ints remain in front of the last pair. Returns the bytes given up.
  int64_t DropSmallFragments(int keep, int highest, int lowest);

 private:
  int Pairs() const { return bounds_.GetSize() / 2; }
  int StartOf(int pair) const { return bounds_.GetAt(2 * pair); }
  int EndOf(int pair) const { return bounds_.GetAt(2 * pair + 1); }
  void SetPair(int pair, int start, int end);
  // Index of the first pair (from 1 on) whose end is not below position.
  int FirstPairEndingAtOrAfter(int64_t position) const;
  void InsertRange(int pair, int start, int end);
  void RemovePairs(int pair, int count);

  c4_IntVector bounds_;
  bool failed_;
};

#endif  // ENGINE_SPACEMAP_H_
