// Column handlers and stored sequences. A handler holds the values of one
// property for all rows of one sequence; a stored sequence owns one handler
// per column and follows a structure description: handler i holds item i,
// it can be reshaped to a new description, and it loads its columns'
// placement from a walk.
#ifndef ENGINE_HANDLER_H_
#define ENGINE_HANDLER_H_

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

#include "column.h"
#include "property.h"
#include "sequence.h"
#include "values.h"

class c4_FieldDesc;
class c4_HandlerSeq;
class c4_OldReader;
class c4_View;

// The column interface of a sequence. The column formats implement it over
// stored columns, the custom viewers over computed values.
class c4_Handler {
 public:
  explicit c4_Handler(const c4_Property& property);
  c4_Handler(const c4_Handler&) = delete;
  c4_Handler& operator=(const c4_Handler&) = delete;

  // ---- virtual operations, in table order ----

  virtual ~c4_Handler();
  // Takes the row count and, with a walk, reads this handler's column
  // placements from *walk (advancing it, never beyond limit); without a walk
  // sets up empty columns for rows rows. False when the walk bytes are
  // damaged. Base: true, nothing read.
  virtual bool ReadLayout(int rows, const t4_byte** walk, const t4_byte* limit);
  // Reverses the byte order of the loaded values. Base: nothing.
  virtual void SwapByteOrder();
  // Hands each column to the writer in the format's fixed order.
  virtual void WriteColumns(c4_ColumnWriter& writer);
  // Reads the placement in the old file format. Base: nothing.
  virtual void ReadOldLayout(char type, c4_OldReader& reader);
  // Byte length of the row's value.
  virtual int ValueSize(int row) = 0;
  // The row's value and its length; the pointer is valid until the next
  // change or fetch on this handler.
  virtual const t4_byte* FetchValue(int row, int& length) = 0;
  // Replaces the row's value. REQUIRES: value does not lie in this handler's
  // memory unless the format copies it first.
  virtual void StoreValue(int row, const c4_Bytes& value) = 0;
  // Inserts count copies of value at row.
  virtual void InsertValues(int row, const c4_Bytes& value, int count) = 0;
  virtual void RemoveValues(int row, int count) = 0;
  // The column holding the row's value by itself (made when create is set),
  // or null. Base: null.
  virtual c4_Column* MemoColumnFor(int row, bool create);
  // Whether the owning sequence has a persistence manager. Base: false.
  virtual bool HasStorage();
  // Drops loaded column data so the next access reloads. Base: nothing.
  virtual void ReleaseColumns();
  // Whether a nested sequence exists for the row. Base: false.
  virtual bool SubviewLoaded(int row);
  // A hint that the row's value is fetched soon, for readers that jump
  // between rows: brings toward the cache what finding the value takes,
  // and with bytes set the value's bytes as well (which reads what finding
  // them takes, best hinted a while before). Changes nothing and reads no
  // more than a fetch would. Base: nothing.
  virtual void PrefetchValue(int row, bool bytes);
  // The owning sequence is cut loose: nested rows not parsed yet are never
  // parsed (they read as rows without subviews). Base: nothing.
  virtual void LeaveUnparsed();
  // Whether the column can take count more copies of value beside the
  // owner's rows: a column's entries live in one block below 2^31 bytes,
  // and a sequence asks every column before it grows, so that a row count
  // no column could follow is refused with nothing changed. Base: true.
  virtual bool CanInsert(const c4_Bytes& value, int count);

  // ---- non-virtual operations ----

  const c4_Property& Property() const { return property_; }
  int PropId() const { return property_.Id(); }
  char Type() const { return property_.Type(); }
  // The type's default value: DefaultWidth zero bytes in a shared static
  // zero area (nothing allocated); no bytes for B, M and unknown letters.
  void ZeroValue(c4_Bytes& out) const;
  // out := the row's value; a private copy only when copySmall is set and
  // the value is at most 8 bytes, else out refers to the handler's memory.
  void CopyValue(int row, c4_Bytes& out, bool copySmall = false);
  // Compares the row's value with value by type (row value first): negative,
  // 0 or positive. value may lie in memory the fetch reuses: it is copied.
  int CompareAt(int row, const c4_Bytes& value);
  // out := other's value of this handler's property at row (referring to
  // other's memory), or this handler's zero value when other has no such
  // column or only one of the two columns is a subview column: a subview
  // value is a sequence pointer, and any other bytes taken for one crash.
  void ValueOf(c4_Sequence& other, int row, c4_Bytes& out) const;
  // Leaves the value at from just before the value that stood at to.
  void MoveRow(int from, int to);

 protected:
  c4_Property property_;
};

// Whether a row of source can give its value for column mine straight from
// theirs, source's handler in the same column: the same property, neither
// a subview column, and held by source itself (not by a sequence beneath).
inline bool GivesStraightTo(c4_Handler* mine, c4_Handler* theirs,
                            c4_Sequence* source, int column) {
  return mine->PropId() == theirs->PropId() && mine->Type() != 'V' &&
         theirs->Type() != 'V' && source->HandlerOwner(column) == source;
}

// The columns of a free-standing row: each row's value kept as a plain byte
// block in the form the column format of its type letter would hand back
// (numbers at their full item size, texts with their zero, the empty text
// as no bytes), so values carried in and out of a row are neither packed
// nor shifted. Fetched values look exactly as that format's, sizes too.
// Never stored in a file. Made for types I, L, F, D, S and B only.
class c4_RowValueHandler : public c4_Handler {
 public:
  explicit c4_RowValueHandler(const c4_Property& property);
  ~c4_RowValueHandler() override;

  // Without a walk: rows zero values. A walk is refused: nothing of a row
  // is read from a file.
  bool ReadLayout(int rows, const t4_byte** walk,
                  const t4_byte* limit) override;
  // As the format would report: the packed entry length for I and F, 8 for
  // L and D, the text length without its zero for S, the length for B.
  int ValueSize(int row) override;
  // Points into this handler's block for the row; valid until the row's
  // value changes or the row is removed.
  const t4_byte* FetchValue(int row, int& length) override;
  void StoreValue(int row, const c4_Bytes& value) override;
  void InsertValues(int row, const c4_Bytes& value, int count) override;
  void RemoveValues(int row, int count) override;

 private:
  // value in its stored form for this type, into out (reusing its memory).
  void Normalize(const c4_Bytes& value, std::vector<t4_byte>& out);

  std::vector<std::vector<t4_byte>> cells_;
  // I and F: bits per entry the packed format would have reached (it never
  // narrows), which its reported value size follows.
  int width_;
};

// Made by the column formats: the handler for property's type letter in
// owner, or null for a letter without a format (M included).
c4_Handler* NewFormatHandler(const c4_Property& property, c4_HandlerSeq& owner);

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
class c4_HandlerSeq : public c4_Sequence {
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
  c4_ColumnOwner* ColumnOwner();
  // A column of this sequence turned out damaged at its first use: tells
  // the manager, if any (see c4_StoreManager::MarkFoundDamaged).
  void MarkFoundDamaged();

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
  // when node is not a valid structure or a column cannot be made.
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
  // Exchanges row with other's otherRow: values by private copy, subviews
  // through the subview format's store (a copy when both hold rows).
  // REQUIRES: SameLayout(other).
  void ExchangeRows(int row, c4_HandlerSeq& other, int otherRow);
  // Whether other has the same columns (property and type) in the same order.
  bool SameLayout(c4_HandlerSeq& other);
  // Appends a row describing node to view ("P", "C", "F" with "N", "T").
  void FillStructureView(int parentRow, int childIndex, c4_View& view,
                         c4_FieldDesc* node);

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

#endif  // ENGINE_HANDLER_H_
