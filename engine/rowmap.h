// The row map: the ordered set of underlying row numbers that filtered and
// sorted views keep, stored in blocks so that edits anywhere stay cheap.
#ifndef ENGINE_ROWMAP_H_
#define ENGINE_ROWMAP_H_

#include <cstdint>
#include <memory>
#include <vector>

// A sequence of distinct underlying row numbers in an order of its owner's
// choosing, with an index from each tracked underlying row to its entry.
// Entries live in blocks of at most a thousand or so, so an insertion or a
// removal at any position moves O(block + number of blocks) entries, not the
// whole map. Renumbering for rows inserted or removed beneath touches every
// entry at or above the changed row, which is none for an append.
class c4_RowMap {
 public:
  c4_RowMap();
  ~c4_RowMap();
  c4_RowMap(const c4_RowMap&) = delete;
  c4_RowMap& operator=(const c4_RowMap&) = delete;

  int Size() const { return size_; }
  // Underlying rows tracked: every entry is below this.
  int Tracked() const { return tracked_; }
  // REQUIRES: 0 <= index < Size().
  int At(int index) const;
  // The index of row's entry, -1 when row is not in the map or not tracked.
  int IndexOf(int row) const;
  // The first index whose entry is at or above row, Size() when none.
  // REQUIRES: the entries are ascending.
  int LowerBound(int row) const;

  // Makes the map hold rows, in that order, over tracked underlying rows.
  // REQUIRES: the rows are distinct and below tracked.
  void Assign(const std::vector<int>& rows, int tracked);
  // Inserts the entries first, first + 1, ..., first + count - 1 at index.
  // REQUIRES: 0 <= index <= Size(); those rows are tracked and not mapped.
  void InsertAt(int index, int first, int count);
  // REQUIRES: the range lies within the map.
  void RemoveAt(int index, int count);

  // Underlying rows were inserted at row: the tracked rows grow by count and
  // every entry at or above row is raised by count.
  void OpenRows(int row, int count);
  // Underlying rows [row, row + count) were removed: their entries go,
  // entries above are lowered by count. Rows past the tracked ones are
  // ignored.
  void CloseRows(int row, int count);
  // The underlying row from was moved to stand just before the row that
  // stood at to: entries are renumbered in place, their order kept.
  void MoveRowNumber(int from, int to);
  // Tracks rows underlying rows: entries at or above rows are dropped.
  void Retrack(int rows);
  // Every entry in order.
  std::vector<int> Entries() const;

 private:
  struct Block {
    std::vector<int32_t> rows;
    int ordinal;  // position in blocks_
  };

  // The block holding index (Size() goes to the last block).
  int BlockOf(int index) const;
  // Lays the entries out afresh in half-full blocks.
  void Rebuild(const std::vector<int>& rows, int tracked);
  // Fills owner_ from the blocks when it is not built.
  void BuildOwners() const;
  void Renumber(int fromBlock);
  void SplitIfFull(int block);
  void MergeIfSmall(int block);
  void RemoveBlock(int block);
  // Asserts the invariants of the blocks (debug and sanitizer builds).
  void CheckBlocks() const;

  std::vector<std::unique_ptr<Block>> blocks_;
  // starts_[k]: the index of block k's first entry.
  std::vector<int> starts_;
  // For each tracked underlying row, the block holding it, or null; built
  // on first need, as a map laid out afresh and only read needs none (it
  // costs a pointer per row, written in the entries' order).
  mutable std::vector<Block*> owner_;
  mutable bool ownersBuilt_;
  int tracked_;
  int size_;
  mutable int lastBlock_;
};
#endif  // ENGINE_ROWMAP_H_
