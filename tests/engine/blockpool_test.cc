// Block pool for column segments: blocks never overlap, keep their bytes
// while others come and go, regions go back once empty, and emptied ones
// serve the next blocks up to a bound.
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

// Regions whose blocks were all given back stay mapped for the blocks that
// follow (a storage built and dropped again does not fault its memory in
// anew), keep what is written into them, and are kept only up to 64 MB.
TEST(BlockPool, EmptiedRegionsServeTheNextBlocksUpToABound) {
  const int regionsBefore = PooledRegionCount();
  const int kBlocksPerRegion = (2 << 20) / kPooledBlockLength;
  const auto takeAndFill = [](int count, std::vector<t4_byte*>& blocks) {
    for (int i = 0; i < count; ++i) {
      blocks.push_back(NewBlock(kPooledBlockLength));
      ASSERT_NE(blocks.back(), nullptr);
      memset(blocks.back(), i & 0xFF, kPooledBlockLength);
    }
  };
  const auto checkAndFree = [](std::vector<t4_byte*>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      for (int k = 0; k < kPooledBlockLength; ++k)
        ASSERT_EQ(blocks[i][k], t4_byte(i & 0xFF)) << "block " << i;
      DeleteBlock(blocks[i]);
    }
    blocks.clear();
  };
  std::vector<t4_byte*> blocks;
  const int count = 3 * kBlocksPerRegion + 7;
  takeAndFill(count, blocks);
  if (PooledRegionCount() == regionsBefore) {
    checkAndFree(blocks);
    GTEST_SKIP() << "blocks come from the heap in this build";
  }
  const int mapped = PooledRegionCount() + KeptRegionCount();
  checkAndFree(blocks);
  EXPECT_EQ(PooledRegionCount(), regionsBefore);
  EXPECT_GE(KeptRegionCount(), 3);
  // The same blocks once more: every one from a region already mapped.
  takeAndFill(count, blocks);
  EXPECT_EQ(PooledRegionCount() + KeptRegionCount(), mapped);
  checkAndFree(blocks);
  // 80 MB given back: at most 64 MB of it stays mapped.
  takeAndFill(40 * kBlocksPerRegion, blocks);
  checkAndFree(blocks);
  EXPECT_EQ(PooledRegionCount(), regionsBefore);
  EXPECT_LE(KeptRegionCount(), 32);
}

}  // namespace
