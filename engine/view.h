// Views, cursors and rows: the public face of the engine. A view is one
// pointer to a sequence on which it holds a reference (copying shares it); a
// cursor names one row of one sequence; a row is a cursor on a private
// one-row sequence that carries a set of values. Property references pair
// one row of one sequence with one property and give typed access to that
// row's value, including partial reads and writes.
#ifndef ENGINE_VIEW_H_
#define ENGINE_VIEW_H_

#include "property.h"
#include "sequence.h"

class c4_CustomViewer;
class c4_View;

// A transient pairing of one row of one sequence with one property: made on
// the fly, used at once, dropped. It holds no reference on the sequence and
// never outlives the row it names. Numbers are in the machine's byte order.
class c4_PropRef {
 public:
  c4_PropRef(c4_Sequence* sequence, int row, const c4_Property& property);
  c4_PropRef(c4_Cursor cursor, const c4_Property& property);

  c4_Sequence* Sequence() const { return sequence_; }
  int Row() const { return row_; }
  const c4_Property& Property() const { return property_; }

  // Typed getters read the first 4 or 8 bytes of the value; a missing column
  // reads as 0, and a shorter value is zero-extended, never read past.
  int32_t GetInt() const;
  int64_t GetLong() const;
  float GetFloat() const;
  double GetDouble() const;
  // The text where it lies (column, mapping or the sequence's scratch
  // buffer): valid until that column changes or the next fetch through the
  // same sequence. "" for a missing column or an empty value.
  const char* GetString() const;
  // Refers to the value's bytes without copying; same lifetime as GetString.
  c4_Bytes GetBytes() const;
  // A view on the stored subview (a reference taken), or a view on a new
  // empty sequence when the column is missing or is not a subview column.
  c4_View GetView() const;

  // Setters add the column when missing. SetFloat narrows to single
  // precision; SetString stores strlen + 1 bytes; SetView stores a pointer to
  // the view's sequence, which the subview column copies. They return false
  // only when the sequence refuses (a property it cannot hold).
  bool SetInt(int32_t value) const;
  bool SetLong(int64_t value) const;
  bool SetFloat(double value) const;
  bool SetDouble(double value) const;
  bool SetString(const char* text) const;
  bool SetBytes(const c4_Bytes& value) const;
  bool SetView(const c4_View& view) const;

  // Stores the other reference's value here (a missing one arrives empty, so
  // this field gets its type's zero value).
  c4_PropRef& operator=(const c4_PropRef& other);
  // Byte equality of both values, a missing value taken as zero bytes as
  // many as the other value has.
  bool operator==(const c4_PropRef& other) const;
  bool operator!=(const c4_PropRef& other) const { return !(*this == other); }

  // A private copy of length bytes from offset (length 0, or one reaching
  // past the end: up to the end). Empty for a missing column or a range that
  // starts at or beyond the end. Leaves bytes and text values in a column of
  // their own.
  c4_Bytes ReadPart(int offset, int length) const;
  // Overwrites the bytes at offset with data and changes the size by diff,
  // growing at least far enough to hold the written range; bytes opened but
  // not written are zero. False when the sequence lacks the column or
  // refuses the write. On a sequence with dependents, or one showing
  // another's column, the whole value is stored so the change is announced.
  bool WritePart(const c4_Bytes& data, int offset, int diff) const;

  // The int in row of sequence's column number column, as GetInt reads it
  // through that column's own property, with no reference made: the read
  // vb::get makes on every pass of a loop.
  // REQUIRES: 0 <= column < sequence->HandlerCount().
  static int32_t IntOfColumn(c4_Sequence* sequence, int row, int column);

 private:
  bool Store(const void* data, int size) const;
  // The first sizeof(Number) bytes of the value, 0 for a missing column.
  template <class Number>
  Number GetNumber() const;

  c4_Sequence* sequence_;
  int row_;
  // Held by value (one reference on the id), so a reference returned from a
  // function never points at a destroyed property.
  c4_Property property_;
};

// A reference to the cursor's row's value of property.
inline c4_PropRef c4_Cursor::operator()(const c4_Property& property) const {
  return c4_PropRef(sequence, index, property);
}

// A handle on a sequence. Row indexes, column numbers and counts are not
// range-tested: callers keep them within the view.
class c4_View {
 public:
  // A view on a new empty free-standing sequence (no columns, no rows).
  c4_View();
  // That sequence (a new empty one for null); takes a reference.
  explicit c4_View(c4_Sequence* sequence);
  // A computed view presenting viewer, which the new sequence owns.
  explicit c4_View(c4_CustomViewer* viewer);
  // A new empty sequence with that one column and no rows.
  explicit c4_View(const c4_Property& property);
  c4_View(const c4_View& other);
  ~c4_View();
  c4_View& operator=(const c4_View& other);

  // Never null; the view holds one reference on it.
  c4_Sequence* Sequence() const { return sequence_; }

  // ---- shortcuts to the sequence ----
  int RowCount() const { return sequence_->RowCount(); }
  int HandlerCount() const { return sequence_->HandlerCount(); }
  c4_Cursor operator[](int row) const { return c4_Cursor(sequence_, row); }
  bool ResizeTo(int rows) const { return sequence_->ResizeTo(rows); }
  bool InsertRows(int row, c4_Cursor source, int count = 1) const {
    return sequence_->InsertRows(row, source, count);
  }
  bool RemoveRows(int row, int count = 1) const {
    return sequence_->RemoveRows(row, count);
  }
  // The column holding property (matched by name), -1 when none.
  int ColumnOf(const c4_Property& property) const {
    return sequence_->ColumnOfProp(property.Id());
  }
  // Byte length of row's value of property, -1 when there is no such column.
  int ValueSize(int row, const c4_Property& property) const {
    return sequence_->ValueSize(row, property.Id());
  }
  // Stores value in row (an empty one stores the column's zero value),
  // adding the column when missing; false when the sequence refuses.
  bool SetValue(int row, const c4_Property& property,
                const c4_Bytes& value) const {
    return sequence_->SetValue(row, property, value);
  }
  // Copies source's values into row by property, adding the columns source
  // has; this row's other columns get their zero value.
  bool SetRow(int row, c4_Cursor source) const {
    return sequence_->SetRowValues(row, source);
  }

  // ---- basic operations ----

  // The property of column's handler. REQUIRES: column is a column.
  const c4_Property& PropertyAt(int column) const;
  // The first column whose property name equals name without regard to
  // case, -1 when none.
  int ColumnByName(const char* name) const;
  // The property's column, added when missing; -1 when it cannot be made.
  int EnsureProperty(const c4_Property& property) const;
  bool GetColumnValue(int row, int column, c4_Bytes& out) const;
  // The bytes of property's value in row, as GetValue fetches them (false,
  // nothing set, where the view lacks the column), but with no copy: a
  // stored sequence's column hands out where they lie, any other view its
  // value kept in holder. Valid until the next change, or the next fetch
  // through the sequence or holder: the read of a text scan on every row.
  bool FetchValue(int row, const c4_Property& property, const t4_byte*& bytes,
                  int& length, c4_Bytes& holder) const;
  // The integer values of property in rows [first, first + count) into out
  // (0 where the view lacks the column, as GetInt reads them): a stored I
  // column is read in runs straight from its packed entries, any other view
  // row by row. REQUIRES: 0 <= first, first + count <= RowCount().
  void GetInts(const c4_Property& property, int first, int count,
               int32_t* out) const;
  bool SetColumnValue(int row, int column, const c4_Bytes& value) const;
  // Copies source into row, first growing the view when row is past its end.
  bool SetRowGrowing(int row, c4_Cursor source) const;
  // Appends a copy of source's row; returns its index, -1 when refused.
  int AppendRow(c4_Cursor source) const;
  // Inserts copies of every row of other at row (columns other has are
  // added). other may be this view: its rows are copied from a snapshot.
  bool InsertViewAt(int row, const c4_View& other) const;
  // A new empty free-standing view with the same properties in order.
  c4_View Clone() const;
  // Clone plus property as an extra last column when it is not one already.
  c4_View CloneAdd(const c4_Property& property) const;
  // A free-standing copy of every row, subviews copied too.
  c4_View DeepCopy() const;
  // Moves count rows (negative: to the end) from from to destinationRow
  // (negative: the end) of destination, subviews included. Refused (false,
  // nothing changed) unless both sides are stored sequences of one storage
  // (or both free-standing) with the same columns in the same order. A
  // destination inside the moved block of this same view leaves every row
  // where it is.
  bool MoveRowsTo(int from, int count, c4_View& destination,
                  int destinationRow) const;
  // Whether both views are stored sequences of one storage with equal
  // structure descriptions.
  bool SameStoredLayout(const c4_View& other) const;

  // ---- searches and comparisons ----

  // The index in this view of the row the cursor names, -1 when its
  // sequence does not map onto this view.
  int RowIndexOf(c4_Cursor cursor) const;
  // 0 when rows of [pos, pos + count) may match key (range possibly
  // narrowed), -1 when none can.
  int NarrowSearch(c4_Cursor key, int& pos, int& count) const;
  // First row at or after start equal to key in each of key's properties
  // (by type, text without regard to case), -1 when none.
  int Find(c4_Cursor key, int start = 0) const;
  // First row not less than key over this view's columns in order.
  // REQUIRES: the view is sorted on its columns in column order.
  int BinarySearch(c4_Cursor key) const;
  // Number of rows equal to key over key's columns, the first one's index in
  // *pos (when pos is not null). REQUIRES: sorted as for BinarySearch.
  int Locate(c4_Cursor key, int* pos) const;
  // -1, 0 or +1: row by row over a's columns, then by row count.
  static int CompareViews(const c4_View& a, const c4_View& b);

  // ---- derived views (defined with the view algebra and the viewers) ----
  // Each returns a new view that reads its inputs and holds references on
  // them; none copies rows or changes the views it reads.

  c4_View Sort() const;
  c4_View SortBy(const c4_View& properties) const;
  c4_View SortByDescending(const c4_View& properties,
                           const c4_View& descending) const;
  c4_View Select(c4_Cursor row) const;
  c4_View SelectBetween(c4_Cursor low, c4_Cursor high) const;
  c4_View Project(const c4_View& properties) const;
  c4_View ProjectExcept(const c4_View& properties) const;
  c4_View Slice(int first, int limit = -1, int step = 1) const;
  c4_View Product(const c4_View& other) const;
  c4_View RemapWith(const c4_View& indexView) const;
  c4_View Pair(const c4_View& other) const;
  c4_View Concat(const c4_View& other) const;
  c4_View Rename(const c4_Property& oldProperty,
                 const c4_Property& newProperty) const;
  c4_View GroupBy(const c4_View& keys, const c4_Property& subview) const;
  c4_View GroupCounts(const c4_View& keys, const c4_Property& count) const;
  c4_View Unique() const;
  c4_View Union(const c4_View& other) const;
  c4_View Intersect(const c4_View& other) const;
  c4_View Different(const c4_View& other) const;
  c4_View Minus(const c4_View& other) const;
  c4_View JoinProp(const c4_Property& subview, bool outer = false) const;
  c4_View Join(const c4_View& keys, const c4_View& other,
               bool outer = false) const;
  c4_View ReadOnly() const;
  c4_View Hash(const c4_View& map, int keyCount = 1) const;
  c4_View Blocked() const;
  c4_View Ordered(int keyCount = 1) const;
  c4_View Indexed(const c4_View& map, const c4_View& keys,
                  bool unique = false) const;

 private:
  c4_Sequence* sequence_;
};

// A free-standing row: a cursor on a private one-row sequence that the row
// owns (one reference), with index 0. Its columns are whatever properties
// have been stored into it. A cursor taken from a row is valid only while the
// row lives.
class c4_Row : public c4_Cursor {
 public:
  // An empty row: no columns.
  c4_Row();
  c4_Row(const c4_Row& other);
  explicit c4_Row(c4_Cursor source);
  ~c4_Row();
  // Takes every column and value of the source; this row's columns the
  // source lacks get their zero value. Nothing when source is this row.
  c4_Row& operator=(const c4_Row& other);
  c4_Row& operator=(c4_Cursor source);

  // Stores every value of source by property, adding missing columns; this
  // row's other columns keep their values.
  void AppendValues(c4_Cursor source);

  // A new private sequence with one row and a reference taken.
  static c4_Cursor MakePrivateRow();
  // Drops the reference on the private sequence.
  void DropPrivateRow();
};

// A row with a's values followed by b's; where both have a property, b's
// value wins.
c4_Row operator+(c4_Cursor a, c4_Cursor b);

#endif  // ENGINE_VIEW_H_
