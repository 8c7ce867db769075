// Derived sequences that give a view another choice, order or set of columns
// without copying data: c4_FilterSeq shows the rows whose values lie between
// a low and a high bound row, c4_SortSeq shows every row in sorted order, and
// c4_ProjectSeq shows a subset or a reordering of the columns. Filtered and
// sorted views keep a map of underlying row numbers and bring it up to date
// from the change notices of the sequence beneath them.
#ifndef ENGINE_DERIVED_H_
#define ENGINE_DERIVED_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "rowmap.h"
#include "sequence.h"
#include "view.h"

// The rows of an underlying sequence whose values lie between two bound rows
// (inclusive, compared by type, text without regard to case), in underlying
// order. Its row map follows inserts, removals and value changes announced
// beneath it, and it passes the changes of its own rows on to its own
// dependents in its numbering. Rows are read from the underlying sequence;
// inserts, removals and writes through the filter are refused.
//
// A computed sequence beneath does not announce its inserts and removals:
// every access first drops the entries that lie past its current row count.
class c4_FilterSeq : public c4_DerivedSeq {
 public:
  // Keeps private copies of the two bound rows.
  c4_FilterSeq(c4_Sequence* sequence, c4_Cursor low, c4_Cursor high);
  ~c4_FilterSeq() override;

  int CompareRows(int row, c4_Sequence* other, int otherRow) override;
  // row for this sequence, else the underlying answer for the mapped row;
  // -1 for a row outside the filter.
  int MapRowTo(int row, const c4_Sequence* target) override;
  int RowCount() override;
  bool InsertRows(int row, c4_Cursor source, int count) override;
  bool RemoveRows(int row, int count) override;
  bool MoveRow(int from, int to) override;
  int ValueSize(int row, int propId) override;
  bool GetValue(int row, int propId, c4_Bytes& out) override;
  bool SetValue(int row, const c4_Property& property,
                const c4_Bytes& value) override;
  c4_ChangeNotice* BeforeChange(c4_ChangeNotice& notice) override;
  void AfterChange(c4_ChangeNotice& notice) override;
  // Judges every row beneath again (a row whose bound column went reads
  // that value as zero now), then tells the filter's own dependents.
  void ColumnsChangedBeneath() override;

  // The first filter row whose underlying row is at or above row; the row
  // count when there is none.
  int MapPosition(int row);
  // Whether sequence's row lies between the bounds; a bound property the
  // sequence lacks is compared as the bound type's zero value.
  bool MatchRow(c4_Sequence* sequence, int row);
  // Whether value alone passes the bounds of property propId.
  bool MatchChangedValue(int propId, const c4_Bytes& value);

 protected:
  // No bounds and an empty map, which c4_SortSeq fills with every row.
  explicit c4_FilterSeq(c4_Sequence* sequence);

  // Drops entries past the underlying row count (see the class comment).
  void Validate();
  // The underlying row of filter row, -1 outside the filter.
  int Mapped(int row);
  // Hints the values of propId a little beyond row, for a walk forward.
  void ReadAhead(int row, int propId);
  // value := the zero value stored for propId beneath (its column's type).
  void ZeroValueBeneath(int propId, c4_Bytes& value);

  c4_RowMap rowMap_;
  // The row the last GetValue read; a read of it or the next one goes on
  // a walk forward.
  int readRow_ = -2;

 private:
  // What the filter does about one change, decided before the change and
  // carried out after it.
  struct Plan {
    const c4_ChangeNotice* notice = nullptr;
    int index = -1;        // the row's filter index before the change
    bool include = false;  // the row belongs to the filter afterwards
    bool decided = false;  // include is known (else read after the change)
  };

  // MatchRow with value in place of the row's value of propId.
  bool MatchRowWith(c4_Sequence* sequence, int row, int propId,
                    const c4_Bytes* value);
  int BoundFlags(int propId) const;
  void Decide(const c4_ChangeNotice& notice);
  // The notice offered to this filter's dependents, null for none.
  c4_ChangeNotice* Announce(const c4_ChangeNotice& notice);
  // A private copy of underlying row with one value replaced.
  c4_Cursor* EnteringRow(int row, int propId, const c4_Bytes& value);

  c4_Row low_;
  c4_Row high_;
  // Per property id: 1 when the low bound has it, 2 the high bound, 3 both.
  std::vector<t4_byte> boundFlags_;
  Plan plan_;
  // The row handed to dependents when a value change brings a row in; it
  // lives until the next change.
  std::unique_ptr<c4_Row> entering_;
};

// Every row of an underlying sequence in sorted order: by each column in
// column order (descending where flagged, by type, text without regard to
// case), ties by row number at construction. Later inserts go before the
// rows that compare equal to them. It follows changes beneath it but passes
// no notices on: what derives from a sorted view keeps its own maps as they
// were.
class c4_SortSeq : public c4_FilterSeq {
 public:
  // descending (or null): its properties are sorted in descending order.
  c4_SortSeq(c4_Sequence* sequence, c4_Sequence* descending);
  ~c4_SortSeq() override;

  // The view's row against other's row over this view's columns, each
  // result negated for a descending column; no tie on row numbers.
  int CompareRows(int row, c4_Sequence* other, int otherRow) override;
  // Always null: nothing is passed on.
  c4_ChangeNotice* BeforeChange(c4_ChangeNotice& notice) override;
  void AfterChange(c4_ChangeNotice& notice) override;
  // Sorts every row again by the columns as they now stand (their order is
  // the sort order), as a sorted view made now would.
  void ColumnsChangedBeneath() override;

  // The first row that does not compare below key's row (binary search).
  int InsertPosition(c4_Cursor key);
  // Whether underlying row a sorts before underlying row b.
  bool RowLess(int a, int b);
  // A row with an order-keeping summary of its value in the first sort
  // column: different summaries order the rows as their values do, so the
  // sort orders most rows without fetching a value again.
  struct KeyedRow {
    uint64_t prefix;
    int32_t row;
  };
  // Exchanges *p and *q when RowLess(*q, *p).
  template <class Item>
  void SwapIfLess(Item* p, Item* q);
  // Sorts rows[0, count) with a scratch array holding the same items.
  template <class Item>
  void MergeSortRows(Item* rows, int count, Item* scratch);
  void SortRowMap(int32_t* rows, int count);

  // The highest column that decided a comparison; the column count after a
  // tie on row numbers or any change; -1 before the first sort.
  int Deepest() const { return deepest_; }

 private:
  struct SortColumn {
    c4_Handler* handler;
    c4_Sequence* owner;
    c4_Bytes buffer;
  };

  bool IsDescending(int column) const;
  // Flags the columns whose properties are among the descending ones.
  void FlagDescendingColumns();
  // Sorts all rows beneath into the row map.
  void SortEveryRow();
  // key's values of this view's columns (the zero value where it lacks
  // one), copied once for a search.
  void KeyValues(c4_Cursor key, std::vector<c4_Bytes>& values);
  // CompareRows against prepared key values, without first checking the map
  // against the rows beneath.
  int CompareIndex(int row, const std::vector<c4_Bytes>& key);
  // InsertPosition for prepared key values.
  int Position(const std::vector<c4_Bytes>& key);
  // Moves row r to its place when it no longer sorts between neighbours.
  void Reposition(int r);

  // Only while the constructor sorts.
  std::vector<SortColumn> sortColumns_;
  // Property ids sorted in descending order, and per column whether its
  // property is one of them.
  std::vector<int> descendingIds_;
  std::vector<t4_byte> descending_;
  int deepest_;
};

// A subset or a reordering of the underlying columns over the same rows.
// Changes pass through to the underlying sequence (inserts, removals and
// writes included, so every column moves together and the underlying
// dependents are told) and come back as notices passed on unchanged. The
// columns are chosen by property: a restructuring beneath chooses them
// again, and columns that go away beneath (the storage closed, a subview
// cut loose) leave the projection.
class c4_ProjectSeq : public c4_DerivedSeq {
 public:
  // properties: the columns to show, in order (those the underlying sequence
  // lacks are left out); reorder: then every other column in underlying
  // order; omit (or null): properties it has are left out.
  c4_ProjectSeq(c4_Sequence* sequence, c4_Sequence* properties, bool reorder,
                c4_Sequence* omit);
  ~c4_ProjectSeq() override;

  bool InsertRows(int row, c4_Cursor source, int count) override;
  bool RemoveRows(int row, int count) override;
  bool MoveRow(int from, int to) override;
  int HandlerCount() override;
  c4_Handler* HandlerAt(int column) override;
  c4_Sequence* HandlerOwner(int column) override;
  int AddHandler(c4_Handler* handler) override;
  int ValueSize(int row, int propId) override;
  bool GetValue(int row, int propId, c4_Bytes& out) override;
  // Writes beneath (also a property the projection does not show); a column
  // this adds beneath becomes visible in a plain projection.
  bool SetValue(int row, const c4_Property& property,
                const c4_Bytes& value) override;
  // Chooses the columns again, then tells the projection's own dependents.
  void ColumnsChangedBeneath() override;

 private:
  // The underlying column of projection column i.
  int UnderlyingColumn(int column);
  // Whether mapped column i still holds its property beneath.
  bool MappedColumnHolds(int column);
  // columnMap_ and propIds_ from the listed and omitted properties and the
  // columns beneath as they now stand.
  void MapColumns();

  // The property ids to show first, in order (those of the columns beneath
  // when listsUnderlying_ is set), and those to leave out.
  std::vector<int> listed_;
  std::vector<int> omit_;
  bool listsUnderlying_;
  // The column beneath of each projection column, and its property id.
  std::vector<int> columnMap_;
  std::vector<int> propIds_;
  // The underlying column count the map was last made for.
  int checkedColumns_;
  // A plain projection: neither reordered nor with an omit view; it shows
  // the listed properties only.
  bool frozen_;
};

// A new filter of sequence between the rows low and high.
c4_Sequence* NewFilterSeq(c4_Sequence* sequence, c4_Cursor low, c4_Cursor high);
// A new sorted view of sequence; descending (or null) flags its properties
// as descending.
c4_Sequence* NewSortSeq(c4_Sequence* sequence, c4_Sequence* descending);
// A new projection of sequence (see c4_ProjectSeq).
c4_Sequence* NewProjectSeq(c4_Sequence* sequence, c4_Sequence* properties,
                           bool reorder, c4_Sequence* omit);

#endif  // ENGINE_DERIVED_H_
