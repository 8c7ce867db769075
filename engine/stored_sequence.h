// The stored sequence: the concrete sequence owning one handler per column
// and a row count. Its columns follow a structure description (handler i
// holds item i), it can be reshaped to a new description, and it loads its
// columns' placement from a walk. It sits above the column formats: it makes
// them (NewFormatHandler) and is their owner (c4_FormatOwner).
#ifndef ENGINE_STORED_SEQUENCE_H_
#define ENGINE_STORED_SEQUENCE_H_

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "column.h"
#include "format.h"
#include "handler.h"
#include "property.h"
#include "sequence.h"
#include "values.h"

class c4_FieldDesc;
class c4_OldReader;
class c4_View;

// What the sequences of a stored tree need of the persistence manager that
// loads and commits it, beyond what their columns need: the root owns it
// (and deletes it), runs its auto-commit when it goes, and every load is
// counted against the store's size.
class c4_TreeOwner : public c4_ColumnOwner {
 public:
  virtual ~c4_TreeOwner() = default;
  // Commits when auto-commit is on.
  virtual void RunAutoCommit() = 0;
  // Counts the rows a stored sequence is about to load; false when the
  // tree loaded so far is more than its store can back (it is damaged).
  virtual bool AdmitLoadedRows(int rows, int columns, int nested) = 0;
  // What AdmitLoadedRows admits from a store of length bytes, and what it
  // counts for rows of a sequence (everyValue: a load that reads every
  // value). A commit counts the same, so that it never writes a tree its
  // own file or stream would refuse to load.
  static int64_t RowAllowance(int64_t length) {
    return (int64_t(1) << 20) + 8 * length;
  }
  static int64_t RowsCounted(int rows, int columns, int nested,
                             bool everyValue) {
    if (rows <= 0) return 0;
    return int64_t(rows) * (everyValue ? std::max(columns, 1) : 1 + nested);
  }
  // Counts the bytes of a nested sequence's walk; false likewise.
  virtual bool AdmitLoadedWalk(int64_t bytes) = 0;
  // Whether a sequence cut loose must still parse its nested rows, so that
  // the places of their columns are marked used before the next commit.
  virtual bool MarksPlacesOnDrop() const = 0;
};

// The concrete sequence owning one handler per column and a row count: the
// root of a storage (one row; its subview columns are the storage's views),
// the nested sequences of subview cells, and free-standing sequences (views
// built in memory, the private sequence of a row).
class c4_HandlerSeq : public c4_Sequence, public c4_FormatOwner {
 public:
  // Root or free-standing kind: no handlers, no field node, 0 rows.
  explicit c4_HandlerSeq(c4_TreeOwner* manager = nullptr);
  // Nested kind: the manager and the field node of owner's subview column
  // held by handler, one handler per item of that node.
  c4_HandlerSeq(c4_HandlerSeq& owner, c4_Handler* subviewHandler);

  int RowCount() override { return rows_; }
  // A row holding exactly this sequence's columns in order (a row built for
  // the view and appended again and again) goes straight to the columns
  // when no dependent needs telling; any other through the sequence's
  // generic insert.
  bool InsertRows(int row, c4_Cursor source, int count) override;
  // Defined here, so that the calls a sequence makes on itself inline.
  int HandlerCount() override { return handlers_.GetSize(); }
  c4_Handler* HandlerAt(int column) override {
    assert(column >= 0 && column < handlers_.GetSize());
    return static_cast<c4_Handler*>(handlers_.GetAt(column));
  }
  c4_Sequence* HandlerOwner(int column) override;
  int AddHandler(c4_Handler* handler) override;
  c4_Handler* MakeHandler(const c4_Property& property) override;
  // null without a field node; else the items as text in the scratch buffer.
  const char* StructureText() override;
  ~c4_HandlerSeq() override;
  void SetRowCount(int count) override;
  c4_TreeOwner* Persister() override;
  // The manager as the owner of the columns of this sequence's formats, or
  // null without one.
  c4_ColumnOwner* ColumnOwner() override;
  // A column of this sequence turned out damaged at its first use: tells
  // the manager, if any (see c4_StoreManager::MarkFoundDamaged).
  void MarkFoundDamaged() override;
  // The owner as its formats see it: RowCount, Depth and ScratchBytes.
  int Rows() override;
  int NestingDepth() const override;
  c4_Bytes& Scratch() override;
  // NewRowSequence and NewFreeStandingSequence, whatever this sequence is.
  c4_Sequence* NewPrivateRow() override;
  c4_Sequence* NewFreeSequence() override;

  // One row, a new tree parsed from "[]" that this root owns (null without
  // memory for it), parent itself.
  void MakeRoot();
  c4_FieldDesc* FieldNode() const { return field_; }
  c4_HandlerSeq* Parent() const { return parent_; }
  void SetParent(c4_HandlerSeq* parent) { parent_ = parent; }
  bool IsRoot() const { return parent_ == this; }
  // Sequences above this one when it was made: 0 for a root or a
  // free-standing sequence.
  int Depth() const { return depth_; }
  // Items of the field node (0 without one).
  int FieldCount() const;
  // REQUIRES: 0 <= i < FieldCount().
  c4_FieldDesc* FieldAt(int i) const;
  // The item whose index is handler's column number, null when none.
  c4_FieldDesc* FieldForHandler(c4_Handler* handler);
  char TypeOfColumn(int column);
  bool IsNestedColumn(int column);
  // The nested sequence of a subview cell (made on first use by the subview
  // format). Owned by that format; take a reference to keep it.
  c4_HandlerSeq* SubviewAt(int column, int row);

  // Whether node's items are acceptable: letters among ILFDSBMV and no name
  // repeated without regard to case, at every level.
  static bool IsValidStructure(c4_FieldDesc* node);
  // Orders, adds and keeps columns to follow node's items (matched by name
  // without regard to case), and reshapes existing nested sequences
  // likewise. A described column keeps its type letter, and its item in
  // node takes that letter (and a subview's items) over; an undescribed
  // column of another letter is replaced by an empty one. A root takes
  // ownership of node and deletes its previous tree. False, nothing changed,
  // when node is not a valid structure or a column cannot be made, or could
  // not hold the rows of the sequence it is added to (c4_Handler::CanInsert).
  bool Reshape(c4_FieldDesc* node, bool detach = false);
  // Cuts the sequence off its structure: no field node, no parent. Its
  // nested rows not parsed yet are left so, unless the manager still needs
  // them parsed (c4_StoreManager::MarksPlacesOnDrop).
  void DetachStructure();
  // LeaveUnparsed in every subview column of this sequence and of the
  // nested sequences made so far: for a tree that nothing commits again.
  void LeaveUnparsed();
  // With a manager: deletes stored handlers beyond the described items (all
  // of them when all is set, which also forgets the manager), recursively.
  void DropHandlers(bool all);
  // Loads this sequence from a walk (its structure text first when
  // withStructure is set). Every length is checked against limit; false when
  // the walk is damaged. A null walk loads nothing and succeeds.
  bool LoadFromWalk(const t4_byte** walk, const t4_byte* limit,
                    bool withStructure);
  // Each described handler reads its placement in the old file format.
  void LoadOldLayout(c4_OldReader& reader);
  void SwapAllByteOrders();
  void ReleaseAllColumns();
  // Whether other has the same columns (property and type) in the same order.
  bool SameLayout(c4_HandlerSeq& other);

 private:
  // Deletes the tree of a root, or nothing for a node this sequence only
  // points into.
  void ReleaseField(c4_FieldDesc* previous);
  c4_PtrVector handlers_;
  c4_TreeOwner* manager_;
  c4_FieldDesc* field_;
  c4_HandlerSeq* parent_;
  int32_t rows_;
  int depth_;
};

// The type letter a handler made from a description item gets: M items are
// kept as B columns.
char ColumnTypeOf(const c4_FieldDesc& item);

// The free-standing sequences, new with one reference taken.
// The private sequence of a row: one row, no columns. Its number, text and
// bytes columns keep plain values, which a row mostly carries from one view
// to another; a subview column is the format's own.
c4_Sequence* NewRowSequence();
// A view's: a stored sequence without a manager, no rows and no columns.
// While memory for one cannot be had, the one sequence that every view made
// so shares: no rows, no columns, and every change refused, so that nothing
// they share ever changes.
c4_Sequence* NewFreeStandingSequence();

#endif  // ENGINE_STORED_SEQUENCE_H_
