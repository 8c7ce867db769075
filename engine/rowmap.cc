// The block map of underlying row numbers that filtered and sorted views
// keep.
//
// Invariants of c4_RowMap: blocks are never empty; starts_[k] is the number
// of entries in blocks before k; once built, owner_ has an entry for each
// tracked row and owner_[r] is the block holding entry r, or null; block
// k's ordinal is k.
#include "rowmap.h"

#include <algorithm>
#include <cassert>

namespace {

// Blocks split above this many entries and merge below an eighth of it.
const int kBlockLimit = 1024;

}  // namespace

// An empty map starts with its owner index marked built: it has zero entries for zero tracked
// rows, so the invariant check holds without a build.
c4_RowMap::c4_RowMap()
    : ownersBuilt_(true), tracked_(0), size_(0), lastBlock_(0) {}

c4_RowMap::~c4_RowMap() {}

// Compiled only without NDEBUG. It checks that starts_ and ordinals match block positions, that no
// block is empty and that the block sizes add up to size_. The owner index is checked for length
// only, and only while it is built.
void c4_RowMap::CheckBlocks() const {
#ifndef NDEBUG
  assert(starts_.size() == blocks_.size());
  int start = 0;
  for (size_t k = 0; k < blocks_.size(); ++k) {
    assert(!blocks_[k]->rows.empty());
    assert(blocks_[k]->ordinal == int(k));
    assert(starts_[k] == start);
    start += int(blocks_[k]->rows.size());
  }
  assert(start == size_);
  assert(!ownersBuilt_ || int(owner_.size()) == tracked_);
#endif
}

// Rebuilds the row-to-block index that Rebuild and MoveRowNumber drop. It costs one pass over
// tracked_ and every entry, and asserts that each entry is a tracked row held by one block only.
void c4_RowMap::BuildOwners() const {
  if (ownersBuilt_) return;
  owner_.assign(size_t(tracked_), nullptr);
  for (const auto& block : blocks_)
    for (int32_t row : block->rows) {
      assert(row >= 0 && row < tracked_ && owner_[row] == nullptr);
      owner_[row] = block.get();
    }
  ownersBuilt_ = true;
}

// Tries the block of the last lookup first, so sequential access skips the search. Otherwise
// upper_bound finds the last block starting at or before index. For example, with starts {0, 512,
// 1024} and index 600, upper_bound lands on position 2, which gives block 1.
int c4_RowMap::BlockOf(int index) const {
  assert(!blocks_.empty());
  const int last = lastBlock_;
  if (last < int(blocks_.size()) && starts_[last] <= index &&
      index < starts_[last] + int(blocks_[last]->rows.size()))
    return last;
  int block = int(std::upper_bound(starts_.begin(), starts_.end(), index) -
                  starts_.begin()) -
              1;
  if (block < 0) block = 0;
  // Index Size() belongs at the end of the last block.
  if (block >= int(blocks_.size())) block = int(blocks_.size()) - 1;
  lastBlock_ = block;
  return block;
}

int c4_RowMap::At(int index) const {
  assert(0 <= index && index < size_);
  const int block = BlockOf(index);
  return blocks_[block]->rows[index - starts_[block]];
}

// The owner index names the block, and a linear scan of at most kBlockLimit entries finds the
// offset. The result is -1 for a row outside the tracked range or one the map does not hold.
int c4_RowMap::IndexOf(int row) const {
  if (row < 0 || row >= Tracked()) return -1;
  BuildOwners();
  const Block* block = owner_[row];
  if (block == nullptr) return -1;
  const auto& rows = block->rows;
  const auto found = std::find(rows.begin(), rows.end(), row);
  assert(found != rows.end());
  return starts_[block->ordinal] + int(found - rows.begin());
}

// Gives the position of the first entry at or above row, and is meaningful only while entries
// ascend across blocks. For example, with blocks [1,4,9] and [12,20] and row 10, block 0 ends
// below 10, and lower_bound in block 1 gives 0, so the result is 3. With no blocks or no such
// entry, the result is size_.
int c4_RowMap::LowerBound(int row) const {
  // The first block whose last entry is at or above row holds the answer.
  int lo = 0;
  int hi = int(blocks_.size());
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (blocks_[mid]->rows.back() < row)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == int(blocks_.size())) return size_;
  const auto& rows = blocks_[lo]->rows;
  return starts_[lo] +
         int(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
}

// Cuts rows into blocks of kBlockLimit/2 entries, so each block can grow before it splits. For
// example, 1300 rows give blocks of 512, 512 and 276 with starts 0, 512 and 1024. An empty list
// leaves no blocks.
void c4_RowMap::Rebuild(const std::vector<int>& rows, int tracked) {
  blocks_.clear();
  starts_.clear();
  std::vector<Block*>().swap(owner_);
  ownersBuilt_ = false;
  tracked_ = tracked;
  size_ = int(rows.size());
  lastBlock_ = 0;
  const size_t half = kBlockLimit / 2;
  for (size_t at = 0; at < rows.size(); at += half) {
    std::unique_ptr<Block> block(new Block);
    const size_t end = std::min(rows.size(), at + half);
    block->rows.assign(rows.begin() + at, rows.begin() + end);
    block->ordinal = int(blocks_.size());
    starts_.push_back(int(at));
    blocks_.push_back(std::move(block));
  }
  CheckBlocks();
}

// Entries must be distinct and each must be below tracked, or the owner build asserts.
void c4_RowMap::Assign(const std::vector<int>& rows, int tracked) {
  Rebuild(rows, tracked);
}

std::vector<int> c4_RowMap::Entries() const {
  std::vector<int> rows;
  rows.reserve(size_t(size_));
  for (const auto& block : blocks_)
    rows.insert(rows.end(), block->rows.begin(), block->rows.end());
  return rows;
}

// Relies on the start and size of the block before fromBlock being correct, and recomputes every
// later start from them.
void c4_RowMap::Renumber(int fromBlock) {
  for (int k = std::max(fromBlock, 0); k < int(blocks_.size()); ++k) {
    blocks_[k]->ordinal = k;
    starts_[k] = k == 0 ? 0 : starts_[k - 1] + int(blocks_[k - 1]->rows.size());
  }
}

// Moves the overflow into new half-full blocks after the original. For example, 1025 entries
// become 512, 512 and 1. Only the new pieces need owner updates, and their zero starts are filled
// in by Renumber.
void c4_RowMap::SplitIfFull(int block) {
  if (int(blocks_[block]->rows.size()) <= kBlockLimit) return;
  // Cut into half-full pieces, so a run of inserts at one place splits
  // rarely.
  std::vector<int32_t> rows;
  rows.swap(blocks_[block]->rows);
  const size_t half = kBlockLimit / 2;
  blocks_[block]->rows.assign(rows.begin(), rows.begin() + half);
  int at = block;
  for (size_t from = half; from < rows.size(); from += half) {
    std::unique_ptr<Block> piece(new Block);
    const size_t end = std::min(rows.size(), from + half);
    piece->rows.assign(rows.begin() + from, rows.begin() + end);
    if (ownersBuilt_)
      for (int32_t row : piece->rows) owner_[row] = piece.get();
    ++at;
    blocks_.insert(blocks_.begin() + at, std::move(piece));
    starts_.insert(starts_.begin() + at, 0);
  }
  Renumber(block);
}

void c4_RowMap::RemoveBlock(int block) {
  assert(blocks_[block]->rows.empty());
  blocks_.erase(blocks_.begin() + block);
  starts_.erase(starts_.begin() + block);
  Renumber(block);
}

// A block under 128 entries joins its smaller neighbour when the two total at most kBlockLimit. It
// is appended after a left neighbour or placed before a right one, so the order holds. For
// example, a block of 100 next to a left block of 1000 and a right block of 1000 stays apart,
// since 1100 is too many.
void c4_RowMap::MergeIfSmall(int block) {
  if (block >= int(blocks_.size())) return;
  if (blocks_[block]->rows.empty()) {
    RemoveBlock(block);
    return;
  }
  if (int(blocks_[block]->rows.size()) >= kBlockLimit / 8) return;
  // Into the smaller neighbour, when the two fit one block.
  int into = -1;
  if (block > 0) into = block - 1;
  if (block + 1 < int(blocks_.size()) &&
      (into < 0 ||
       blocks_[block + 1]->rows.size() < blocks_[into]->rows.size()))
    into = block + 1;
  if (into < 0 || int(blocks_[into]->rows.size() +
                      blocks_[block]->rows.size()) > kBlockLimit)
    return;
  Block* target = blocks_[into].get();
  auto& moving = blocks_[block]->rows;
  if (ownersBuilt_)
    for (int32_t row : moving) owner_[row] = target;
  if (into < block)
    target->rows.insert(target->rows.end(), moving.begin(), moving.end());
  else
    target->rows.insert(target->rows.begin(), moving.begin(), moving.end());
  moving.clear();
  RemoveBlock(block);
}

// Inserts the consecutive rows first to first+count-1 at position index. Each must be tracked and
// absent from the map. When the map is empty, it first makes one empty block for BlockOf to find.
void c4_RowMap::InsertAt(int index, int first, int count) {
  assert(0 <= index && index <= size_ && count >= 0);
  if (count <= 0) return;
  if (blocks_.empty()) {
    std::unique_ptr<Block> block(new Block);
    block->ordinal = 0;
    blocks_.push_back(std::move(block));
    starts_.push_back(0);
  }
  const int block = BlockOf(index);
  Block* target = blocks_[block].get();
  const int offset = index - starts_[block];
  std::vector<int32_t> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int row = first + i;
    assert(row >= 0 && row < Tracked());
    rows[i] = row;
    if (ownersBuilt_) {
      assert(owner_[row] == nullptr);
      owner_[row] = target;
    }
  }
  target->rows.insert(target->rows.begin() + offset, rows.begin(), rows.end());
  size_ += count;
  for (int k = block + 1; k < int(blocks_.size()); ++k) starts_[k] += count;
  SplitIfFull(block);
  CheckBlocks();
}

// A removal of more than kBlockLimit entries rebuilds from the flat list. A smaller one is taken
// block by block, and BlockOf is asked again after each merge changes the blocks.
void c4_RowMap::RemoveAt(int index, int count) {
  assert(index >= 0 && count >= 0 && index + count <= size_);
  if (count > kBlockLimit) {
    std::vector<int> rows = Entries();
    rows.erase(rows.begin() + index, rows.begin() + index + count);
    Rebuild(rows, Tracked());
    return;
  }
  while (count > 0) {
    const int block = BlockOf(index);
    auto& rows = blocks_[block]->rows;
    const int offset = index - starts_[block];
    const int take = std::min(count, int(rows.size()) - offset);
    assert(take > 0);
    if (take <= 0) break;
    if (ownersBuilt_)
      for (int i = 0; i < take; ++i) owner_[rows[offset + i]] = nullptr;
    rows.erase(rows.begin() + offset, rows.begin() + offset + take);
    size_ -= take;
    count -= take;
    for (int k = block + 1; k < int(blocks_.size()); ++k) starts_[k] -= take;
    MergeIfSmall(block);
  }
  CheckBlocks();
}

// Makes room for count new underlying rows at row, which the map does not hold. For example,
// entries {2,5} after OpenRows(3,2) become {2,7}. A row past the end is clamped to an append.
void c4_RowMap::OpenRows(int row, int count) {
  if (count <= 0) return;
  const int tracked = Tracked();
  if (row > tracked) row = tracked;
  if (ownersBuilt_) owner_.insert(owner_.begin() + row, size_t(count), nullptr);
  tracked_ += count;
  // An append leaves every entry below row as it is.
  if (row == tracked) return;
  for (auto& block : blocks_)
    for (int32_t& entry : block->rows)
      if (entry >= row) entry += count;
}

// Deletes the underlying rows from row to end, drops their entries and shifts later entries down.
// Up to 64 held entries are removed one by one; a 65th means one rebuild pass. For example, with
// tracked 10, entries {1,4,8} and CloseRows(3,2), 4 is removed and 8 becomes 6.
void c4_RowMap::CloseRows(int row, int count) {
  const int tracked = Tracked();
  if (row < 0 || count <= 0 || row >= tracked) return;
  if (count > tracked - row) count = tracked - row;
  const int end = row + count;
  BuildOwners();
  // A few entries in the range go one by one; many mean one pass.
  std::vector<int> doomed;
  for (int r = row; r < end && doomed.size() <= 64; ++r)
    if (owner_[r] != nullptr) doomed.push_back(r);
  if (doomed.size() > 64) {
    std::vector<int> rows = Entries();
    std::vector<int> kept;
    kept.reserve(rows.size());
    for (int entry : rows) {
      if (entry >= end)
        kept.push_back(entry - count);
      else if (entry < row)
        kept.push_back(entry);
    }
    Rebuild(kept, tracked - count);
    return;
  }
  for (int r : doomed) RemoveAt(IndexOf(r), 1);
  if (ownersBuilt_) owner_.erase(owner_.begin() + row, owner_.begin() + end);
  tracked_ -= count;
  if (end == tracked) return;
  for (auto& block : blocks_)
    for (int32_t& entry : block->rows)
      if (entry >= end) entry -= count;
}

// Renumbers entries as if underlying row from were moved to stand before row to. For example, from
// 2 to 5 makes 2 into 4, 3 into 2 and 4 into 3. Positions in the map do not change, only the row
// numbers they hold.
void c4_RowMap::MoveRowNumber(int from, int to) {
  const int tracked = Tracked();
  if (from == to || from < 0 || from >= tracked || to < 0 || to > tracked)
    return;
  const int landing = from < to ? to - 1 : to;
  for (auto& block : blocks_) {
    for (int32_t& entry : block->rows) {
      if (entry == from)
        entry = landing;
      else if (from < to && entry > from && entry < to)
        --entry;
      else if (from > to && entry >= to && entry < from)
        ++entry;
    }
  }
  // Entries moved between blocks' rows: the index is built again on need.
  std::vector<Block*>().swap(owner_);
  ownersBuilt_ = false;
}

// Growing only raises tracked_. Shrinking drops every entry at or above rows and rebuilds, which
// resets the blocks and the owner index.
void c4_RowMap::Retrack(int rows) {
  if (rows < 0) rows = 0;
  const int tracked = Tracked();
  if (rows >= tracked) {
    if (ownersBuilt_) owner_.resize(size_t(rows), nullptr);
    tracked_ = rows;
    return;
  }
  std::vector<int> kept;
  kept.reserve(size_t(size_));
  for (int entry : Entries())
    if (entry < rows) kept.push_back(entry);
  Rebuild(kept, rows);
}
