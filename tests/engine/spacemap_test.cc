/*
 * Exercises a map of free byte positions, which `Pairs` reads as a flat list of start/end entries:
 * a leading (0, 0) pair, the free ranges in order, and a last pair running from the used end to
 * `kOpenEnd`. The tests build maps with `Build`, then check `MarkUsed`, `MarkFree` and
 * `AllocateRange` against hand-worked ranges and against a per-byte model. They also check that a
 * map with many holes stays within `kShrinkAbove` entries while keeping its largest holes.
 */
#include "spacemap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The map's free ranges as (start, end) pairs, pair 0 and the last included.
std::vector<std::pair<int, int>> Pairs(const c4_SpaceMap& map) {
  std::vector<std::pair<int, int>> pairs;
  // Steps two entries at a time, so an odd trailing entry would be ignored.
  for (int i = 0; i + 1 < map.Count(); i += 2)
    pairs.emplace_back(map.At(i), map.At(i + 1));
  return pairs;
}

void ExpectWellFormed(const c4_SpaceMap& map) {
  auto pairs = Pairs(map);
  ASSERT_GE(pairs.size(), 2u);
  EXPECT_EQ(pairs.front(), std::make_pair(0, 0));
  EXPECT_EQ(pairs.back().second, c4_SpaceMap::kOpenEnd);
  // Only inner pairs are checked, since the leading (0, 0) pair is empty by design and the last
  // pair ends at the open end.
  for (size_t i = 1; i + 1 < pairs.size(); ++i) {
    EXPECT_LT(pairs[i].first, pairs[i].second) << "empty pair " << i;
    // Strictly less, so two free ranges that touch must have been merged into one.
    EXPECT_LT(pairs[i].second, pairs[i + 1].first) << "touching pair " << i;
  }
  EXPECT_GT(pairs[1].first, 0) << "position 0 must never be free";
}

using Ranges = std::vector<std::pair<int, int>>;

// A map holding exactly the given free ranges before its used end.
void Build(c4_SpaceMap& map, const Ranges& free, int usedEnd) {
  map.Reset(1);
  // Length usedEnd - 1 covers [1, usedEnd); for 50 that is bytes 1 to 49, which puts the open-end
  // pair at 50.
  map.MarkUsed(1, usedEnd - 1);
  for (auto& r : free) map.MarkFree(r.first, r.second - r.first);
}

TEST(SpaceMap, FreshMapHandsOutPositionOneFirstAndNeverZero) {
  c4_SpaceMap map;
  ExpectWellFormed(map);
  EXPECT_EQ(map.UsedEnd(), 1);
  // Allocating past the used end moves it: 7 bytes from 1 leave the used end at 8, which the next
  // call returns.
  EXPECT_EQ(map.AllocateRange(7), 1);
  EXPECT_EQ(map.AllocateRange(1), 8);
  map.MarkFree(0, 100);  // byte 0 stays used whatever the caller asks
  EXPECT_NE(map.AllocateRange(1), 0);
  ExpectWellFormed(map);
}

TEST(SpaceMap, MarkUsedCutsEveryOverlappedRange) {
  struct Case {
    const char* what;
    int position, length;
    Ranges expected;
  };
  // Free: [10, 20) and [30, 40), used end 50.
  const Case cases[] = {
      {"inside, splits", 12, 3, {{10, 12}, {15, 20}, {30, 40}}},
      {"up to the end", 15, 5, {{10, 15}, {30, 40}}},
      {"from the start", 10, 4, {{14, 20}, {30, 40}}},
      {"the whole range", 10, 10, {{30, 40}}},
      {"in used space only", 22, 5, {{10, 20}, {30, 40}}},
      {"past the end of a range", 15, 10, {{10, 15}, {30, 40}}},
      {"from used space into a range", 5, 10, {{15, 20}, {30, 40}}},
      {"across two ranges", 15, 20, {{10, 15}, {35, 40}}},
      {"over both ranges whole", 5, 40, {}},
  };
  for (const Case& c : cases) {
    c4_SpaceMap map;
    Build(map, {{10, 20}, {30, 40}}, 50);
    map.MarkUsed(c.position, c.length);
    Ranges expected = c.expected;
    // The edge pairs are added here so each case lists only its inner ranges.
    expected.insert(expected.begin(), {0, 0});
    expected.push_back({50, c4_SpaceMap::kOpenEnd});
    EXPECT_EQ(Pairs(map), expected) << c.what;
    ExpectWellFormed(map);
  }
}

TEST(SpaceMap, MarkFreeMergesWithNeighbours) {
  struct Case {
    const char* what;
    int position, length;
    Ranges expected;
    int usedEnd;
  };
  // Free: [10, 20) and [30, 40), used end 50.
  const Case cases[] = {
      {"apart from both", 24, 2, {{10, 20}, {24, 26}, {30, 40}}, 50},
      {"touching the next", 25, 5, {{10, 20}, {25, 40}}, 50},
      {"touching the previous", 20, 5, {{10, 25}, {30, 40}}, 50},
      {"touching both", 20, 10, {{10, 40}}, 50},
      {"overlapping both", 15, 20, {{10, 40}}, 50},
      {"touching the open end", 40, 10, {{10, 20}}, 30},
      {"already free", 12, 4, {{10, 20}, {30, 40}}, 50},
  };
  for (const Case& c : cases) {
    c4_SpaceMap map;
    Build(map, {{10, 20}, {30, 40}}, 50);
    map.MarkFree(c.position, c.length);
    Ranges expected = c.expected;
    expected.insert(expected.begin(), {0, 0});
    // The used end varies per case because a free range reaching the used end folds into the
    // open-end pair: freeing [40, 50) also joins [30, 40), so the tail starts at 30.
    expected.push_back({c.usedEnd, c4_SpaceMap::kOpenEnd});
    EXPECT_EQ(Pairs(map), expected) << c.what;
    ExpectWellFormed(map);
  }
}

TEST(SpaceMap, AllocateTakesTheLowestRangeThatFits) {
  c4_SpaceMap map;
  Build(map, {{10, 14}, {20, 30}, {40, 45}}, 60);
  EXPECT_EQ(map.AllocateRange(5), 20);  // [10, 14) is too short
  EXPECT_EQ(map.AllocateRange(4), 10);  // exact fit removes the pair
  EXPECT_EQ(map.AllocateRange(5), 25);
  // The only remaining hole, [40, 45), is one byte short, so the 6 bytes come from the used end
  // and move it to 66.
  EXPECT_EQ(map.AllocateRange(6), 60);  // nothing inside fits: the used end
  EXPECT_EQ(map.UsedEnd(), 66);
  EXPECT_EQ(Pairs(map),
            (Ranges{{0, 0}, {40, 45}, {66, c4_SpaceMap::kOpenEnd}}));
  // A zero length and a length of 2^31 both yield 0, a position never handed out.
  EXPECT_EQ(map.AllocateRange(0), 0);
  EXPECT_EQ(map.AllocateRange(int64_t(1) << 31), 0);
}

TEST(SpaceMap, RandomOperationsMatchAByteModel) {
  // The model: one flag per byte below kSize, everything above free.
  const int kSize = 3000;
  std::mt19937 random(4711);
  c4_SpaceMap map;
  // Spare bytes past kSize take marks that run up to 39 bytes beyond a position of at most kSize -
  // 1.
  std::vector<bool> used(kSize + 600, false);
  used[0] = true;
  for (int step = 0; step < 20000; ++step) {
    int op = random() % 3;
    int position = 1 + random() % (kSize - 1);
    int length = 1 + random() % 40;
    if (op == 0) {
      map.MarkUsed(position, length);
      for (int i = position; i < position + length; ++i) used[i] = true;
    } else if (op == 1) {
      map.MarkFree(position, length);
      for (int i = position; i < position + length; ++i) used[i] = false;
    } else {
      int expected = 0;
      // The model's answer is the lowest start from 1 with `length` free bytes in a row.
      for (int start = 1; start + length <= int(used.size()); ++start) {
        bool fits = true;
        for (int i = start; i < start + length && fits; ++i) fits = !used[i];
        if (fits) {
          expected = start;
          break;
        }
      }
      int got = map.AllocateRange(length);
      ASSERT_EQ(got, expected) << "step " << step;
      // Freeing an allocation at or past kSize returns it to the map, so the map stays free where
      // the model has no flags.
      if (got >= kSize) {
        map.MarkFree(got, length);  // keep the model within its bytes
      } else {
        for (int i = got; i < got + length; ++i) used[i] = true;
      }
    }
    if (step % 97 == 0 || step > 19900) {
      ExpectWellFormed(map);
      // Only bytes below kSize are compared, the part the model covers in full.
      for (int i = 0; i < kSize; ++i)
        ASSERT_EQ(map.IsFree(i, 1), !used[i])
            << "byte " << i << " step " << step;
    }
  }
  EXPECT_FALSE(map.Failed());
}

TEST(SpaceMap, ManyHolesShrinkByDroppingTheShortestFirst) {
  c4_SpaceMap map;
  map.MarkUsed(1, 10000000);
  // 4000 holes of lengths 1 to 4 bytes, and 100 holes of 5000 bytes.
  int position = 100;
  // Holes 10 apart never touch, so none merge: 4000 pairs of 1 to 4 bytes.
  for (int i = 0; i < 4000; ++i) {
    map.MarkFree(position, 1 + i % 4);
    position += 10;
  }
  for (int i = 0; i < 100; ++i) {
    map.MarkFree(position, 5000);
    position += 6000;
  }
  ExpectWellFormed(map);
  // Unshrunk, 4100 holes would need 8200 entries plus the edge pairs.
  EXPECT_LT(map.Count() - 2, 5000);
  EXPECT_LE(map.Count(), c4_SpaceMap::kShrinkAbove);
  // The large holes survive every shrink step.
  int large = 0;
  for (auto& pair : Pairs(map))
    if (pair.second - pair.first == 5000) ++large;
  // All 100 large holes remain, so the shrinking dropped only small ones.
  EXPECT_EQ(large, 100);
}

}  // namespace
