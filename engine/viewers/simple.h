// Six small computed views that derive their rows from one or two other
// views without copying values: every read, and every write they accept,
// goes to the views beneath at the moment it is made. Row counts are asked
// anew on every call, so they follow later changes of those views.
//
// Values are read beneath by property id, so a view beneath that gains or
// reorders columns is still read correctly. Rows that a viewer derives but
// that the views beneath do not hold (now) read as missing and refuse writes.
#ifndef ENGINE_VIEWERS_SIMPLE_H_
#define ENGINE_VIEWERS_SIMPLE_H_

#include <vector>

#include "custom.h"

// Every step-th parent row from first up to limit (a negative limit: the
// parent's row count at each call). A negative step lists the same rows in
// reverse order. Only parent rows that exist are shown, and step 0 shows
// none. With step 1 rows may be inserted and removed; a limit that is not
// negative follows them.
class c4_SliceViewer : public c4_CustomViewer {
 public:
  c4_SliceViewer(const c4_View& parent, int first, int limit, int step);
  ~c4_SliceViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  bool WriteItem(int row, int column, const c4_Bytes& value) override;
  bool AddRows(int row, c4_Cursor source, int count) override;
  bool DeleteRows(int row, int count) override;

  // The parent row of slice row, -1 when there is none.
  int ParentRow(int row);

 private:
  // The first parent row shown (at or above 0) and the row count.
  void Range(int64_t& start, int64_t& count);

  c4_View parent_;
  c4_View structure_;
  int32_t first_;
  int32_t limit_;
  int32_t step_;
};

// Every combination of a parent row with an argument row: all argument rows
// for parent row 0 first, then for parent row 1, and so on. Read only.
class c4_ProductViewer : public c4_CustomViewer {
 public:
  c4_ProductViewer(const c4_View& parent, const c4_View& argument);
  ~c4_ProductViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;

 private:
  c4_View parent_;
  c4_View argument_;
  // The parent's properties, then the argument's that the parent lacks.
  c4_View template_;
  int parentColumns_;
};

// The parent rows named by the first (integer) property of a map view, in
// map order. Writes reach the named parent row.
class c4_RemapWithViewer : public c4_CustomViewer {
 public:
  c4_RemapWithViewer(const c4_View& parent, const c4_View& map);
  ~c4_RemapWithViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  bool WriteItem(int row, int column, const c4_Bytes& value) override;

  // The parent row that map row names, -1 when it names none.
  int ParentRow(int row);

 private:
  c4_View parent_;
  c4_View map_;
  c4_View structure_;
};

// Parent and argument side by side, row by row (the parent's row count). A
// property both have is the parent's. Inserts and removals go to both.
class c4_PairViewer : public c4_CustomViewer {
 public:
  c4_PairViewer(const c4_View& parent, const c4_View& argument);
  ~c4_PairViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  bool WriteItem(int row, int column, const c4_Bytes& value) override;
  // Inserts into the parent and, where the argument reaches that far, into
  // the argument. REQUIRES nothing: a position past the parent is refused.
  // An argument whose rows follow the parent's (the parent itself, or a
  // view derived from it) gets them through the parent alone.
  bool AddRows(int row, c4_Cursor source, int count) override;
  // Removes from the parent and whatever part of the range the argument has;
  // once only when the argument's rows follow the parent's.
  bool DeleteRows(int row, int count) override;

 private:
  // The view and row that serve (row, column), false when none.
  bool Locate(int row, int column, c4_View*& view, int& beneath);

  c4_View parent_;
  c4_View argument_;
  c4_View template_;
  int parentColumns_;
};

// The parent's rows followed by the argument's, with the parent's columns;
// an argument row lacking a property reads as missing and refuses writes.
class c4_ConcatViewer : public c4_CustomViewer {
 public:
  c4_ConcatViewer(const c4_View& parent, const c4_View& argument);
  ~c4_ConcatViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  bool WriteItem(int row, int column, const c4_Bytes& value) override;

 private:
  bool Locate(int row, int column, c4_View*& view, int& beneath);

  c4_View parent_;
  c4_View argument_;
  c4_View structure_;
};

// The parent with one property exchanged for another (matched by id). When
// the new property is already a parent property, the renamed column wins
// and the parent's own column of that name is not shown.
class c4_RenameViewer : public c4_CustomViewer {
 public:
  c4_RenameViewer(const c4_View& parent, const c4_Property& oldProperty,
                  const c4_Property& newProperty);
  ~c4_RenameViewer() override;

  c4_View StructureView() override;
  int RowCount() override;
  bool ReadItem(int row, int column, c4_Bytes& value) override;
  bool WriteItem(int row, int column, const c4_Bytes& value) override;

 private:
  c4_View parent_;
  c4_View template_;
  // For each template column, the parent property it shows.
  std::vector<c4_Property> sources_;
};

// New viewers, owned by the caller until handed to c4_View(c4_CustomViewer*).
c4_CustomViewer* NewSliceViewer(const c4_View& parent, int first, int limit,
                                int step);
c4_CustomViewer* NewProductViewer(const c4_View& parent,
                                  const c4_View& argument);
c4_CustomViewer* NewRemapWithViewer(const c4_View& parent, const c4_View& map);
c4_CustomViewer* NewPairViewer(const c4_View& parent, const c4_View& argument);
c4_CustomViewer* NewConcatViewer(const c4_View& parent,
                                 const c4_View& argument);
c4_CustomViewer* NewRenameViewer(const c4_View& parent,
                                 const c4_Property& oldProperty,
                                 const c4_Property& newProperty);

#endif  // ENGINE_VIEWERS_SIMPLE_H_
