// The blocked viewer: a large view stored as blocks of subview rows and
// presented as one flat view, so an insertion or removal moves the values
// of one block only. The nesting is stored format that other programs read.
//
// The base view has n >= 2 rows, each with the subview property _B (type V).
// Rows 0 .. n-2 hold the blocks B0 .. B(n-2); row n-1 holds the separators,
// whose row i is Si. Flat order: B0, S0, B1, S1, ..., the last block (no
// separator after it). Blocks split past 1000 rows and merge with a
// neighbour below 500.
#ifndef ENGINE_VIEWERS_BLOCKED_H_
#define ENGINE_VIEWERS_BLOCKED_H_

#include "../values.h"
#include "../view.h"
#include "custom.h"

// offsets entry i = |B0| + ... + |Bi| + i: the flat position of Si, and for
// the last block the flat row count. They are computed at construction and
// kept in step by this viewer's own changes. After a change through another
// blocked view over the same base they are filled again on next use; blocks
// changed by any other path are caught up with when the base's row count
// differs, and before a change whose blocks differ from them; until then
// reads may show other rows, but never read past a block.
class c4_BlockedViewer : public c4_CustomViewer {
 public:
  // Completes a base of zero or one row to two rows (an empty block and
  // empty separators) and adds _B when the base lacks it; both change the
  // base. A base whose _B is no subview property, or whose separators do
  // not number one less than its blocks, is read as far as it goes and
  // refuses every change; so is a base that places rows itself (a computed
  // or derived view), which is never resized.
  explicit c4_BlockedViewer(const c4_View& base);
  ~c4_BlockedViewer() override;

  // A structure clone of block B0 at construction.
  c4_View StructureView() override;
  int RowCount() override;
  // False past the rows or the structure's columns, and for a row the
  // blocks do not hold.
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  // As ReadItem; also false when the block refuses the value.
  bool WriteItem(int row, int column, const c4_Bytes& value) override;
  // Inserts count copies of source's row at row (0 <= row <= RowCount()),
  // then splits the receiving block down to at most 1000 rows. False,
  // nothing changed, for a position outside the rows.
  bool AddRows(int row, c4_Cursor source, int count) override;
  // Removes [row, row + count), then merges a block left under 500 rows
  // with a neighbour and splits one over 1000. False, nothing changed, for
  // a range outside the rows.
  bool DeleteRows(int row, int count) override;

 private:
  int BlockCount() const { return offsets_.GetSize(); }
  // Counts a change made through this viewer for every viewer of the base.
  void Changed();
  // Fills the offsets from the blocks as they stand, and consistent_.
  void FillOffsets();
  // Refills the offsets when the base or blocks first to last (clipped to
  // the blocks) differ from them; true when they were in step.
  bool CatchUp(int first, int last);
  // The block holding flat row, and the row within it (the block's size
  // when flat row is the separator after it).
  int BlockFor(int row, int& rowInBlock) const;
  // The subview of base row i (a block, or the separators for the last).
  c4_View BaseSubview(int i) const;
  c4_View Separators() const { return BaseSubview(base_.RowCount() - 1); }
  // Moves rows [row + 1, end) of block i into a new block after it and row
  // row into the separators at i; no flat position changes.
  void SplitBlock(int block, int row);
  // Joins block i, separator Si and block i + 1 into block i.
  void MergeBlocks(int block);
  // Moves count rows at first of from to position at of to (rows are
  // exchanged where both are stored alike, else copied).
  static void MoveRows(const c4_View& from, int first, int count,
                       const c4_View& to, int at);
  // The subview and its row that hold flat row; false past the rows or
  // the structure's columns, or when the blocks do not hold that row.
  bool Locate(int row, int column, c4_View& holder, int& inner);

  c4_View base_;
  c4_Property blocksProp_;
  c4_IntVector offsets_;
  // The change count shared by the viewers of this base (owned by the
  // registry of bases), and the count these offsets reflect.
  uint64_t* baseChanges_;
  uint64_t seenChanges_;
  c4_View structure_;
  // _B is a subview column of the base: blocks can be fetched.
  bool usable_;
  // The base keeps rows where they are inserted (a stored or in-memory
  // view, no computed or derived one): blocks can be split and merged.
  bool positional_;
  // The separators match the blocks: changes are safe to make.
  bool consistent_;
};

// A new blocked viewer for c4_View::Blocked; the view that wraps it owns it.
c4_CustomViewer* NewBlockedViewer(const c4_View& base);

#endif  // ENGINE_VIEWERS_BLOCKED_H_
