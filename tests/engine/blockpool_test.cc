// Block pool for column segments: blocks never overlap, keep their bytes
// while others come and go, and regions go back once empty.
#include "blockpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Held {
  t4_byte* block;
  int length;
  t4_byte fill;
};

bool Intact(const Held& h) {
  for (int i = 0; i < h.length; ++i)
    if (h.block[i] != h.fill) return false;
  return true;
}

// Random takes and frees of pooled and other lengths, across several
// regions: every held block keeps the bytes written into it.
TEST(BlockPool, BlocksKeepTheirBytesWhileOthersComeAndGo) {
  const int regionsBefore = PooledRegionCount();
  std::mt19937 random(5);
  std::vector<Held> held;
  for (int step = 0; step < 6000; ++step) {
    const bool take = held.empty() || random() % 5 < (step < 3000 ? 4u : 1u);
    if (take) {
      const int length =
          random() % 4 == 0 ? 1 + int(random() % 5000) : kPooledBlockLength;
      Held h{NewBlock(length), length, t4_byte(step)};
      ASSERT_NE(h.block, nullptr);
      memset(h.block, h.fill, size_t(length));
      held.push_back(h);
    } else {
      const size_t k = random() % held.size();
      ASSERT_TRUE(Intact(held[k])) << "step " << step;
      DeleteBlock(held[k].block);
      held[k] = held.back();
      held.pop_back();
    }
    if (step % 500 == 0) {
      for (const Held& h : held) ASSERT_TRUE(Intact(h)) << "step " << step;
    }
  }
  for (const Held& h : held) {
    ASSERT_TRUE(Intact(h));
    DeleteBlock(h.block);
  }
  EXPECT_EQ(PooledRegionCount(), regionsBefore);
}

// Enough blocks to fill more than one region; all are distinct, and the
// regions are given back when their last block is.
TEST(BlockPool, RegionsAreGivenBackWithTheirLastBlock) {
  const int regionsBefore = PooledRegionCount();
  std::vector<t4_byte*> blocks;
  for (int i = 0; i < 1300; ++i) {
    blocks.push_back(NewBlock(kPooledBlockLength));
    memset(blocks.back(), i & 0xFF, kPooledBlockLength);
  }
  std::vector<t4_byte*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i)
    ASSERT_GE(sorted[i] - sorted[i - 1], kPooledBlockLength) << i;
  const bool pooling = PooledRegionCount() > regionsBefore;
  if (pooling) {
    EXPECT_GE(PooledRegionCount(), regionsBefore + 3);
  }
  // Freed from the front: a region empties only when its last block goes.
  for (t4_byte* block : blocks) DeleteBlock(block);
  EXPECT_EQ(PooledRegionCount(), regionsBefore);
  DeleteBlock(nullptr);
}

}  // namespace
