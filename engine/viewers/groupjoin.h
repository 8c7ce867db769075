// Grouping and join viewers: computed views that combine rows. Each decides
// once, when it is made, which rows belong together and keeps that as row
// maps; values are read from the views beneath whenever a row is read. None
// accepts changes. Keys compare by type, text without regard to case.
//
// c4_GroupByViewer: one row per distinct key of a parent, with the group's
// size (an integer result) or its other columns (a subview result).
// c4_JoinPropViewer: flattens a subview column, one row per pair of a parent
// row and a row of its subview. c4_JoinViewer: joins a parent with an
// argument on key properties, one row per pair of rows with equal keys.
#ifndef ENGINE_VIEWERS_GROUPJOIN_H_
#define ENGINE_VIEWERS_GROUPJOIN_H_

#include <memory>
#include <vector>

#include "../values.h"
#include "../view.h"
#include "custom.h"

// Rows follow the parent sorted on the keys (then on its other columns, then
// by row number); groups are runs of rows with equal keys. The grouping is
// fixed at construction; a group whose rows have since left the sorted
// parent reads as no value.
class c4_GroupByViewer : public c4_CustomViewer {
 public:
  // result is an integer (I) or subview (V) property; any other type reads
  // as no value.
  c4_GroupByViewer(const c4_View& parent, const c4_View& keys,
                   const c4_Property& result);
  ~c4_GroupByViewer() override;

  // The key properties in key order, then the result property.
  c4_View StructureView() override;
  // The number of groups.
  int RowCount() override;
  // A key column reads the group's first row (by property: a key the
  // parent lacks reads as no value); the result column the group's size as
  // a 4-byte integer, or a pointer to the group's subview: its rows in
  // sorted order without the key properties. The subview is made on first
  // read and lives as long as this viewer.
  bool ReadItem(int row, int column, c4_Bytes& value) override;

  // Marks in flags each row of [lo, hi) whose key differs from the row
  // before it in keys (a projection of the sorted parent on the keys);
  // returns the number marked. A range that continues the group of row
  // lo - 1 costs one comparison. REQUIRES: 1 <= lo <= hi <= rows of keys.
  static int MarkGroupStarts(int lo, int hi, std::vector<char>& flags,
                             const c4_View& keys);

 private:
  c4_View parent_;
  c4_View keys_;
  c4_View sorted_;
  c4_Property result_;
  // The sorted row at which each group begins, then the sorted row count.
  c4_IntVector starts_;
  // One subview per group, made on first read.
  std::vector<std::unique_ptr<c4_View>> subviews_;
};

// Flattening keeps parent rows in order, each with the rows of its subview
// (with outer set, a parent row with an empty subview once, its subview
// columns without values). The template's columns are the parent's, with
// the subview column replaced by the properties of row 0's subview; a name
// both have is read from the parent.
class c4_JoinPropViewer : public c4_CustomViewer {
 public:
  c4_JoinPropViewer(const c4_View& parent, const c4_Property& subview,
                    bool outer);
  ~c4_JoinPropViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  // False for a subview column of an outer row, a property the row's own
  // subview lacks, and rows that have since left the parent or subview.
  bool ReadItem(int row, int column, c4_Bytes& value) override;

 private:
  c4_View parent_;
  c4_View template_;
  c4_Property subviewProp_;
  // The parent's column of the subview property, -1 when it has none (or
  // the column holds no subviews).
  int subviewColumn_;
  // For each template column, the parent column it shows, or -1 for a
  // column of the rows' subviews.
  c4_IntVector columnSource_;
  c4_IntVector parentRows_;
  // The row in the parent row's subview, -1 for an outer row.
  c4_IntVector subviewRows_;
  // The subview read last, kept so the value read from it stays valid.
  c4_View lastSubview_;
};

// Joining lists the parent rows in key order, each with its matching rows of
// the argument in the sorted argument's order; with outer set a parent row
// without a match once, its argument columns without values. A key property
// that one side lacks counts as its zero value there.
class c4_JoinViewer : public c4_CustomViewer {
 public:
  c4_JoinViewer(const c4_View& parent, const c4_View& keys,
                const c4_View& argument, bool outer);
  ~c4_JoinViewer() override;

  // The parent's properties, then the argument's that the parent lacks.
  c4_View StructureView() override;
  int RowCount() override;
  // Parent columns read the parent row (so keys both have come from the
  // parent); the others the argument row, by property. False for an outer
  // row's argument columns and rows that have since left either view.
  bool ReadItem(int row, int column, c4_Bytes& value) override;

 private:
  c4_View parent_;
  c4_View argument_;
  c4_View template_;
  int parentColumns_;
  c4_IntVector parentRows_;
  // The row in the sorted argument, -1 for an outer row.
  c4_IntVector argumentRows_;
};

// Compares a's row ra with b's row rb on the properties of keys, in order:
// by type, text without regard to case; a property a side lacks counts as
// its zero value there, and sides holding one property under different
// types are ordered by type letter.
int CompareKeys(const c4_View& keys, c4_Sequence* a, int ra, c4_Sequence* b,
                int rb);

// Factories for the view algebra; the view that wraps the viewer owns it.
c4_CustomViewer* NewGroupByViewer(const c4_View& parent, const c4_View& keys,
                                  const c4_Property& result);
c4_CustomViewer* NewJoinPropViewer(const c4_View& parent,
                                   const c4_Property& subview, bool outer);
c4_CustomViewer* NewJoinViewer(const c4_View& parent, const c4_View& keys,
                               const c4_View& argument, bool outer);

#endif  // ENGINE_VIEWERS_GROUPJOIN_H_
