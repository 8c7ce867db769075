// Block pool for column segments.
//
// Invariants: every region is kRegionLength long and aligned to it, so the
// region of a pooled block is its address rounded down; a region's blocks
// below its fresh mark have been handed out at least once since it was made
// or last emptied, those above are free and on no list; its free list links
// the handed-back blocks through their first bytes; used counts the blocks
// out; a region is kept exactly when it is mapped with used at 0. Sanitizer
// builds take every block from the heap, so overruns between blocks stay
// visible.
#include "blockpool.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

const size_t kRegionLength = size_t(2) << 20;
const int kBlocksPerRegion = int(kRegionLength / kPooledBlockLength);
// Emptied regions kept mapped at most (64 MB).
const int kKeptRegions = 32;

struct Region {
  t4_byte* base;
  int used;
  int fresh;
  t4_byte* freeList;
  // Emptied and kept mapped for later blocks (see Pool::Keep).
  bool kept;
};

class Pool {
 public:
  t4_byte* Take() {
    std::lock_guard<std::mutex> hold(lock_);
    Region* region =
        current_ != nullptr && HasRoom(*current_) ? current_ : nullptr;
    for (auto it = regions_.begin(); region == nullptr && it != regions_.end();
         ++it)
      if (HasRoom(it->second)) region = &it->second;
    if (region == nullptr) region = MakeRegion();
    if (region == nullptr) return nullptr;
    if (region->used == 0 && region->kept) {
      region->kept = false;
      --kept_;
    }
    current_ = region;
    t4_byte* block;
    if (region->freeList != nullptr) {
      block = region->freeList;
      memcpy(&region->freeList, block, sizeof region->freeList);
    } else {
      block = region->base + size_t(region->fresh) * kPooledBlockLength;
      ++region->fresh;
    }
    ++region->used;
    return block;
  }

  // False when block lies in no region.
  bool Give(t4_byte* block) {
    std::lock_guard<std::mutex> hold(lock_);
    const uintptr_t base =
        reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kRegionLength - 1);
    auto it = regions_.find(base);
    if (it == regions_.end()) return false;
    Region& region = it->second;
    assert(region.used > 0);
    memcpy(block, &region.freeList, sizeof region.freeList);
    region.freeList = block;
    if (--region.used == 0) {
      if (kept_ < kKeptRegions) {
        Keep(region);
        return true;
      }
      if (current_ == &region) current_ = nullptr;
      munmap(region.base, kRegionLength);
      regions_.erase(it);
    } else if (current_ == nullptr || !HasRoom(*current_)) {
      current_ = &region;
    }
    return true;
  }

  int Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return int(regions_.size()) - kept_;
  }

  int KeptCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return kept_;
  }

 private:
  // Keeps an emptied region mapped for the blocks to come, handing them out
  // again from its start. Emptied regions stay mapped up to kKeptRegions: a
  // program that builds and drops storages of tens of MB would otherwise
  // fault every page of them in anew each time, which costs more than
  // writing them (on some virtual machines about 25 us a 4 KB page when no
  // huge page is to be had, and milliseconds when the kernel first compacts
  // memory for one). They are not handed to the kernel as free to take
  // (MADV_FREE): a region emptied and filled again by every open would then
  // fault its pages in each time.
  void Keep(Region& region) {
    region.freeList = nullptr;
    region.fresh = 0;
    region.kept = true;
    ++kept_;
  }

  static bool HasRoom(const Region& region) {
    return region.freeList != nullptr || region.fresh < kBlocksPerRegion;
  }

  // A new aligned region, null when the system has no room.
  Region* MakeRegion() {
    void* raw = mmap(nullptr, 2 * kRegionLength, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned =
        (start + kRegionLength - 1) & ~uintptr_t(kRegionLength - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + 2 * kRegionLength;
    if (end > aligned + kRegionLength)
      munmap(reinterpret_cast<void*>(aligned + kRegionLength),
             end - aligned - kRegionLength);
    t4_byte* base = reinterpret_cast<t4_byte*>(aligned);
    // Only advice: without huge pages the region works page by page.
    madvise(base, kRegionLength, MADV_HUGEPAGE);
    Region* region;
    try {
      region = &regions_[aligned];
    } catch (const std::bad_alloc&) {
      munmap(base, kRegionLength);
      return nullptr;
    }
    *region = Region{base, 0, 0, nullptr, false};
    return region;
  }

  std::mutex lock_;
  // Keyed by base address; references to the mapped values stay valid
  // across inserts and erasing others.
  std::unordered_map<uintptr_t, Region> regions_;
  Region* current_ = nullptr;
  // Regions kept mapped with no block in use (see Keep).
  int kept_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
const bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kPooling = false;
#else
const bool kPooling = true;
#endif
#else
const bool kPooling = true;
#endif

// Made on first use and never destroyed: columns of static objects may
// still free their blocks while the program exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

t4_byte* NewBlock(int length) {
  assert(length > 0);
  if (kPooling && length == kPooledBlockLength) {
    t4_byte* block = ThePool().Take();
    if (block != nullptr) return block;
  }
  return new (std::nothrow) t4_byte[size_t(length)];
}

void DeleteBlock(t4_byte* block) {
  if (block == nullptr) return;
  if (kPooling && ThePool().Give(block)) return;
  delete[] block;
}

int PooledRegionCount() { return kPooling ? ThePool().Count() : 0; }

int KeptRegionCount() { return kPooling ? ThePool().KeptCount() : 0; }
