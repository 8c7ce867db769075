// Sequences: the reference-counted row collections behind every view, with
// the generic row operations built once on top of column handlers, the
// property-to-column cache, and the change notices a sequence offers its
// dependents (the derived sequences built on it) before and after a change.
#ifndef ENGINE_SEQUENCE_H_
#define ENGINE_SEQUENCE_H_

#include <cstdint>

#include "handler.h"
#include "property.h"
#include "values.h"

class c4_ChangeNotice;
class c4_PropRef;
class c4_Sequence;
class c4_TreeOwner;

// One row of one sequence, passed by value. Holds no reference: meaningful
// only while the sequence lives and index names a row.
class c4_Cursor {
 public:
  c4_Cursor(c4_Sequence* sequence, int index)
      : sequence(sequence), index(index) {}

  // A reference to this row's value of property (defined with the
  // property references in view.h, which the caller includes to use one).
  c4_PropRef operator()(const c4_Property& property) const;
  bool operator==(const c4_Cursor& other) const {
    return sequence == other.sequence && index == other.index;
  }
  bool operator!=(const c4_Cursor& other) const { return !(*this == other); }

  c4_Sequence* sequence;
  int index;
};

// The derived sequences attached to one sequence, in attach order. Holds no
// references on them.
class c4_DependentList {
 public:
  c4_DependentList();
  ~c4_DependentList();

  int Count() const;
  c4_Sequence* At(int index) const;
  void Add(c4_Sequence* dependent);
  // When found, the last entry takes its place. Returns whether any entries
  // remain; true (nothing changed) when the dependent is not in the list.
  bool Remove(c4_Sequence* dependent);

 private:
  c4_PtrVector entries_;
};

// The abstract row collection. A new sequence has reference count 0; the
// view that wraps it takes the first reference and the last DecRef deletes
// it. Row and column arguments are not range-tested: callers keep them
// within the sequence.
//
// Values fetched without a private copy point into column memory, the file
// mapping or the scratch buffer and stay valid only until the next change or
// fetch through that column or sequence.
class c4_Sequence {
 public:
  c4_Sequence();
  c4_Sequence(const c4_Sequence&) = delete;
  c4_Sequence& operator=(const c4_Sequence&) = delete;

  // ---- virtual operations, in table order ----

  // Compares row with other's otherRow over this sequence's columns in
  // column order, by type; a column other lacks, or holds as a subview where
  // this one is not (or the reverse), compares against its zero value.
  // Returns the first nonzero result unchanged, else 0.
  virtual int CompareRows(int row, c4_Sequence* other, int otherRow);
  // May narrow [pos, pos + count) to the rows that can match the key row;
  // false when no row can. Base: true, unchanged.
  virtual bool NarrowSearch(c4_Sequence* keySequence, int keyRow, int& pos,
                            int& count);
  // The index in target's numbering of this sequence's row, -1 when this
  // sequence does not map onto target. Base: row when target is this.
  virtual int MapRowTo(int row, const c4_Sequence* target);
  virtual int RowCount() = 0;
  // Inserts count rows at row, each a copy of source's row; columns source
  // has and this lacks are added. False when a needed column cannot be made
  // (a type letter without a format); then nothing changes.
  virtual bool InsertRows(int row, c4_Cursor source, int count);
  virtual bool RemoveRows(int row, int count);
  // Moves the row at from to stand just before the row that stood at to.
  virtual bool MoveRow(int from, int to);
  virtual int HandlerCount() = 0;
  // REQUIRES: 0 <= column < HandlerCount(). Owned by the sequence.
  virtual c4_Handler* HandlerAt(int column) = 0;
  // The sequence in whose row numbering column's handler works.
  virtual c4_Sequence* HandlerOwner(int column) = 0;
  // Appends a column (taking ownership) and returns its number; -1 when
  // refused, the caller then still owning handler.
  virtual int AddHandler(c4_Handler* handler) = 0;
  // A new handler for property, owned by the caller; null when the type
  // letter has no column format.
  virtual c4_Handler* MakeHandler(const c4_Property& property) = 0;
  // The structure description of the columns; base: null.
  virtual const char* StructureText();
  // -1 when no column holds propId, else the handler's value size.
  virtual int ValueSize(int row, int propId);
  // False when no column holds propId; else out refers to the handler's
  // value without copying it.
  virtual bool GetValue(int row, int propId, c4_Bytes& out);
  // GetValue of property's column only when it holds property's type: a
  // column of the same name and another type is no column of property, and
  // its bytes are never taken for a value of another type.
  bool GetValueOfType(int row, const c4_Property& property, c4_Bytes& out);
  // Stores value (an empty one stores the column's zero value), adding the
  // column when missing. False when the column cannot be made, or when it is
  // a subview column and property is not of type V.
  virtual bool SetValue(int row, const c4_Property& property,
                        const c4_Bytes& value);
  // Told before each change; returns a notice with this sequence as origin
  // that it has offered to its own dependents, or null. Base: null.
  virtual c4_ChangeNotice* BeforeChange(c4_ChangeNotice& notice);
  // Told after each change. Base: nothing.
  virtual void AfterChange(c4_ChangeNotice& notice);
  virtual ~c4_Sequence();
  // Sets the row count without touching the columns.
  virtual void SetRowCount(int count) = 0;
  // The persistence manager of a stored sequence; base: null.
  virtual c4_TreeOwner* Persister();
  // The sequence this one derives from removed, reordered or inserted
  // columns (see TellColumnsChanged): whatever was derived from its column
  // numbers is derived again. Base: drops the column cache and tells this
  // sequence's own dependents.
  virtual void ColumnsChangedBeneath();
  // The free-standing sequences the generic operations copy rows and
  // subviews into, new and with one reference taken. They are stored
  // sequences, a layer above this one: the stored sequence makes them and a
  // derived sequence asks the one beneath it.
  // One row and no columns, whose columns keep plain values: the private
  // sequence of a row (c4_Row::MakePrivateRow).
  virtual c4_Sequence* NewPrivateRow() = 0;
  // No rows and no columns: the sequence of a new view (c4_View's).
  virtual c4_Sequence* NewFreeSequence() = 0;

  // ---- non-virtual operations ----

  void IncRef();
  // At 0 the sequence deletes itself through its virtual destructor.
  void DecRef();
  int RefCount() const { return refCount_; }

  // Takes a reference on this sequence and appends dependent to the list.
  void AttachDependent(c4_Sequence* dependent);
  // Removes dependent (the list is deleted when empty), then DecRef.
  void DetachDependent(c4_Sequence* dependent);
  // The list, or null when nothing is attached. Owned by this sequence.
  c4_DependentList* Dependents() const { return dependents_; }

  int PropIdAt(int column);
  // The property of column's handler. REQUIRES: 0 <= column < HandlerCount().
  const c4_Property& PropertyAt(int column) {
    return HandlerAt(column)->Property();
  }
  // The column that holds propId, -1 when none.
  int ColumnOfProp(int propId) {
    if (propId >= 0 && propId < cacheLength_ && cache_[propId] >= 0)
      return cache_[propId];
    return FindColumnOfProp(propId);
  }
  // The column of property, added (with zero values for existing rows) when
  // missing; -1 when the property is invalid or its type has no format.
  int ColumnOfPropAdding(const c4_Property& property);
  // Whoever removes or reorders columns calls this; the caches of the
  // dependents go too.
  void DropColumnCache();
  // Whoever removed, reordered or inserted columns before others calls this
  // once the columns are settled: every dependent hears ColumnsChangedBeneath,
  // since a derived sequence may hold column numbers of this one. Appending
  // a column changes no number and needs no call.
  void TellColumnsChanged();
  // Entries of the property-id cache (0 when there is none).
  int ColumnCacheLength() const { return cacheLength_; }

  // The scratch buffer, owned by the sequence, made empty on first use.
  c4_Bytes& ScratchBytes();
  // A copy of text in the scratch buffer, valid until it is used again.
  const char* ScratchText(const char* text);

  // Whether reading this sequence's rows goes through columns that owner
  // holds, so that a change of owner moves what this sequence shows.
  bool ReadsColumnsOf(c4_Sequence* owner);

  // Grows with zero-valued rows or shrinks from the end to n rows.
  bool ResizeTo(int n);
  // Copies source's values into row by property, adding columns source has
  // and giving this row's other columns their zero value.
  bool SetRowValues(int row, c4_Cursor source);

 private:
  // Makes sure the columns of source's sequence exist here; false when one
  // cannot be made.
  bool AddColumnsOf(c4_Sequence* source);
  // ColumnOfProp past the cache: searches the columns and caches the find.
  int FindColumnOfProp(int propId);

  int32_t refCount_;
  c4_DependentList* dependents_;
  int32_t cacheLength_;
  int16_t* cache_;
  // Part of the sequence, so a value read through it never waits on memory
  // for the buffer itself.
  c4_Bytes scratch_;
};

// The record a sequence offers its dependents before a change and finishes
// after it. Made on the changing operation's stack; the notices dependents
// return are linked into its chain and owned by it. The cursor and bytes
// point at the caller's arguments and are valid only during the change.
class c4_ChangeNotice {
 public:
  enum Kind {
    kNone = 0,
    kSetRow = 1,
    kInsertRows = 2,
    kRemoveRows = 3,
    kMoveRow = 4,
    kSetValue = 5,
  };

  explicit c4_ChangeNotice(c4_Sequence* origin);
  c4_ChangeNotice(const c4_ChangeNotice&) = delete;
  c4_ChangeNotice& operator=(const c4_ChangeNotice&) = delete;
  // When offered: AfterChange on each dependent of the origin in list order,
  // each followed by its own chained notice, which is then freed.
  ~c4_ChangeNotice();

  void InitSetRow(int row, c4_Cursor* source);
  void InitInsertRows(int row, c4_Cursor* source, int count);
  void InitRemoveRows(int row, int count);
  void InitMoveRow(int from, int to);
  void InitSetValue(int row, int propId, c4_Bytes* value);
  // Calls BeforeChange on each dependent of the origin and links the
  // notices they return.
  void Offer();

  c4_Sequence* origin;
  c4_ChangeNotice* chain;
  c4_ChangeNotice* next;
  int32_t kind;
  int32_t row;
  int32_t propId;
  // Kinds 2 and 3: rows; kind 4: the destination row.
  int32_t count;
  c4_Cursor* cursor;
  c4_Bytes* bytes;
};

// A sequence that shows another one: it holds a reference on the underlying
// sequence (through attaching as its dependent) and forwards rows and
// columns to it unchanged, with the same row numbers. Subclasses filter,
// sort or project.
class c4_DerivedSeq : public c4_Sequence {
 public:
  // Attaches to underlying, which takes the reference.
  // REQUIRES: underlying is not null.
  explicit c4_DerivedSeq(c4_Sequence* underlying);

  int MapRowTo(int row, const c4_Sequence* target) override;
  int RowCount() override;
  int HandlerCount() override;
  c4_Handler* HandlerAt(int column) override;
  c4_Sequence* HandlerOwner(int column) override;
  int AddHandler(c4_Handler* handler) override;
  c4_Handler* MakeHandler(const c4_Property& property) override;
  // Passes the incoming notice on to this sequence's own dependents (null
  // when it has none).
  c4_ChangeNotice* BeforeChange(c4_ChangeNotice& incoming) override;
  // Detaches, dropping the reference on the underlying sequence.
  ~c4_DerivedSeq() override;
  void SetRowCount(int count) override;
  c4_Sequence* NewPrivateRow() override;
  c4_Sequence* NewFreeSequence() override;

  c4_Sequence* Underlying() const { return underlying_; }

 protected:
  c4_Sequence* underlying_;
};

// out := other's value of handler's property at row (referring to other's
// memory), or handler's zero value when other has no such column or only
// one of the two columns is a subview column: a subview value is a sequence
// pointer, and any other bytes taken for one crash.
void ValueOf(const c4_Handler& handler, c4_Sequence& other, int row,
             c4_Bytes& out);

// Leaves handler's value at from just before the value that stood at to. A
// subview value travels as a free-standing copy of its rows.
void MoveValue(c4_Handler& handler, int from, int to);

// A free-standing sequence with source's columns and a copy of each of its
// rows as source shows them, subviews copied too, one reference taken (the
// copy a view's DeepCopy gives). Rows after one that cannot be copied keep
// their zero values.
c4_Sequence* DeepCopyOf(c4_Sequence& source);

// Whether a row of source can give its value for column mine straight from
// theirs, source's handler in the same column: the same property, neither
// a subview column, and held by source itself (not by a sequence beneath).
inline bool GivesStraightTo(c4_Handler* mine, c4_Handler* theirs,
                            c4_Sequence* source, int column) {
  return mine->PropId() == theirs->PropId() && mine->Type() != 'V' &&
         theirs->Type() != 'V' && source->HandlerOwner(column) == source;
}

#endif  // ENGINE_SEQUENCE_H_
