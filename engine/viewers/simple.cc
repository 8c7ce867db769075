// Slice, product, remap, pair, concatenation and rename viewers.
#include "viewers/simple.h"

#include <algorithm>
#include <climits>

namespace {

// A row count that may pass INT_MAX, cut to what a row number can reach.
int ClampRows(int64_t rows) {
  if (rows < 0) return 0;
  return rows > INT_MAX ? INT_MAX : int(rows);
}

// Whether view has a column of property's name holding property's type.
// Names alone match columns, so two views (or one view before and after a
// column was added to it) may hold the same name under other letters; such
// a column is no column of this property, and its bytes are never taken for
// a value of another type (a text for a subview pointer).
bool HasColumnOf(const c4_View& view, const c4_Property& property) {
  c4_Sequence* sequence = view.Sequence();
  const int column = sequence->ColumnOfProp(property.Id());
  return column >= 0 && sequence->HandlerAt(column)->Type() == property.Type();
}

// view's value of property at row; false when the row or column is missing.
bool ReadBeneath(const c4_View& view, int row, const c4_Property& property,
                 c4_Bytes& value) {
  if (row < 0 || row >= view.RowCount()) return false;
  if (!HasColumnOf(view, property)) return false;
  return view.Sequence()->GetValue(row, property.Id(), value);
}

// Writes an existing column only: a viewer never adds columns beneath it.
bool WriteBeneath(const c4_View& view, int row, const c4_Property& property,
                  const c4_Bytes& value) {
  if (row < 0 || row >= view.RowCount()) return false;
  if (!HasColumnOf(view, property)) return false;
  return view.Sequence()->SetValue(row, property, value);
}

// An empty view with parent's properties, then each of argument's that
// parent lacks.
c4_View MergedTemplate(const c4_View& parent, const c4_View& argument) {
  c4_View result = parent.Clone();
  const int columns = argument.HandlerCount();
  for (int c = 0; c < columns; ++c)
    result.EnsureProperty(argument.PropertyAt(c));
  return result;
}

}  // namespace

// ---- c4_SliceViewer ----

c4_SliceViewer::c4_SliceViewer(const c4_View& parent, int first, int limit,
                               int step)
    : parent_(parent),
      structure_(parent.Clone()),
      first_(first),
      limit_(limit),
      step_(step) {}

c4_SliceViewer::~c4_SliceViewer() {}

c4_View c4_SliceViewer::StructureView() { return structure_; }

void c4_SliceViewer::Range(int64_t& start, int64_t& count) {
  start = 0;
  count = 0;
  if (step_ == 0) return;
  const int64_t parentRows = parent_.RowCount();
  int64_t end = limit_ < 0 ? parentRows : limit_;
  // Only rows the parent holds are shown.
  if (end > parentRows) end = parentRows;
  const int64_t stride = step_ < 0 ? -int64_t(step_) : int64_t(step_);
  start = first_;
  if (start < 0) start += (-start + stride - 1) / stride * stride;
  if (end > start) count = (end - start + stride - 1) / stride;
}

int c4_SliceViewer::RowCount() {
  int64_t start;
  int64_t count;
  Range(start, count);
  return ClampRows(count);
}

int c4_SliceViewer::ParentRow(int row) {
  int64_t start;
  int64_t count;
  Range(start, count);
  if (row < 0 || row >= count) return -1;
  const int64_t stride = step_ < 0 ? -int64_t(step_) : int64_t(step_);
  const int64_t index = step_ > 0 ? row : count - 1 - row;
  return int(start + stride * index);
}

bool c4_SliceViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (column < 0 || column >= structure_.HandlerCount()) return false;
  return ReadBeneath(parent_, ParentRow(row), structure_.PropertyAt(column),
                     value);
}

bool c4_SliceViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  if (column < 0 || column >= structure_.HandlerCount()) return false;
  return WriteBeneath(parent_, ParentRow(row), structure_.PropertyAt(column),
                      value);
}

bool c4_SliceViewer::AddRows(int row, c4_Cursor source, int count) {
  if (step_ != 1 || count <= 0 || row < 0 || row > RowCount()) return false;
  int64_t start;
  int64_t rows;
  Range(start, rows);
  const int64_t at = start + row;
  if (at > parent_.RowCount()) return false;
  // The source may be a row of this very slice, which the insert shifts.
  c4_Row copy(source);
  if (!parent_.InsertRows(int(at), copy, count)) return false;
  if (limit_ >= 0) limit_ = ClampRows(int64_t(limit_) + count);
  return true;
}

bool c4_SliceViewer::DeleteRows(int row, int count) {
  if (step_ != 1 || count < 0 || row < 0 || int64_t(row) + count > RowCount())
    return false;
  if (count == 0) return true;
  int64_t start;
  int64_t rows;
  Range(start, rows);
  if (!parent_.RemoveRows(int(start + row), count)) return false;
  if (limit_ >= 0) limit_ = limit_ - count < 0 ? 0 : limit_ - count;
  return true;
}

// ---- c4_ProductViewer ----

c4_ProductViewer::c4_ProductViewer(const c4_View& parent,
                                   const c4_View& argument)
    : parent_(parent),
      argument_(argument),
      template_(MergedTemplate(parent, argument)),
      parentColumns_(parent.HandlerCount()) {}

c4_ProductViewer::~c4_ProductViewer() {}

c4_View c4_ProductViewer::StructureView() { return template_; }

int c4_ProductViewer::RowCount() {
  return ClampRows(int64_t(parent_.RowCount()) * argument_.RowCount());
}

bool c4_ProductViewer::ReadItem(int row, int column, c4_Bytes& value) {
  const int arguments = argument_.RowCount();
  if (row < 0 || arguments <= 0) return false;
  if (column < 0 || column >= template_.HandlerCount()) return false;
  const c4_Property& property = template_.PropertyAt(column);
  if (column < parentColumns_)
    return ReadBeneath(parent_, row / arguments, property, value);
  return ReadBeneath(argument_, row % arguments, property, value);
}

// ---- c4_RemapWithViewer ----

c4_RemapWithViewer::c4_RemapWithViewer(const c4_View& parent,
                                       const c4_View& map)
    : parent_(parent), map_(map), structure_(parent.Clone()) {}

c4_RemapWithViewer::~c4_RemapWithViewer() {}

c4_View c4_RemapWithViewer::StructureView() { return structure_; }

int c4_RemapWithViewer::RowCount() { return map_.RowCount(); }

int c4_RemapWithViewer::ParentRow(int row) {
  if (map_.HandlerCount() == 0 || row < 0 || row >= map_.RowCount()) return -1;
  const int target = c4_PropRef(map_[row], map_.PropertyAt(0)).GetInt();
  return target >= 0 && target < parent_.RowCount() ? target : -1;
}

bool c4_RemapWithViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (column < 0 || column >= structure_.HandlerCount()) return false;
  return ReadBeneath(parent_, ParentRow(row), structure_.PropertyAt(column),
                     value);
}

bool c4_RemapWithViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  if (column < 0 || column >= structure_.HandlerCount()) return false;
  return WriteBeneath(parent_, ParentRow(row), structure_.PropertyAt(column),
                      value);
}

// ---- c4_PairViewer ----

c4_PairViewer::c4_PairViewer(const c4_View& parent, const c4_View& argument)
    : parent_(parent),
      argument_(argument),
      template_(MergedTemplate(parent, argument)),
      parentColumns_(parent.HandlerCount()) {}

c4_PairViewer::~c4_PairViewer() {}

c4_View c4_PairViewer::StructureView() { return template_; }

int c4_PairViewer::RowCount() { return parent_.RowCount(); }

bool c4_PairViewer::Locate(int row, int column, c4_View*& view, int& beneath) {
  if (column < 0 || column >= template_.HandlerCount()) return false;
  view = column < parentColumns_ ? &parent_ : &argument_;
  beneath = row;
  return true;
}

bool c4_PairViewer::ReadItem(int row, int column, c4_Bytes& value) {
  c4_View* view;
  int beneath;
  return Locate(row, column, view, beneath) &&
         ReadBeneath(*view, beneath, template_.PropertyAt(column), value);
}

bool c4_PairViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  c4_View* view;
  int beneath;
  return Locate(row, column, view, beneath) &&
         WriteBeneath(*view, beneath, template_.PropertyAt(column), value);
}

bool c4_PairViewer::AddRows(int row, c4_Cursor source, int count) {
  if (count <= 0 || row < 0 || row > parent_.RowCount()) return false;
  // The source may be a row of this pair, which the inserts shift.
  c4_Row copy(source);
  const int arguments = argument_.RowCount();
  if (!parent_.InsertRows(row, copy, count)) return false;
  // An argument that holds the parent's rows (the parent itself, or a view
  // derived from it) has grown with the parent: the rows are in once.
  if (argument_.RowCount() != arguments) return true;
  // Rows past the argument's end have no argument part to insert.
  if (row <= arguments) argument_.InsertRows(row, copy, count);
  return true;
}

bool c4_PairViewer::DeleteRows(int row, int count) {
  if (count < 0 || row < 0 || int64_t(row) + count > parent_.RowCount())
    return false;
  if (count == 0) return true;
  const int arguments = argument_.RowCount();
  if (!parent_.RemoveRows(row, count)) return false;
  // An argument that holds the parent's rows has lost them already.
  if (argument_.RowCount() != arguments) return true;
  if (row < arguments)
    argument_.RemoveRows(row, std::min(count, arguments - row));
  return true;
}

// ---- c4_ConcatViewer ----

c4_ConcatViewer::c4_ConcatViewer(const c4_View& parent, const c4_View& argument)
    : parent_(parent), argument_(argument), structure_(parent.Clone()) {}

c4_ConcatViewer::~c4_ConcatViewer() {}

c4_View c4_ConcatViewer::StructureView() { return structure_; }

int c4_ConcatViewer::RowCount() {
  return ClampRows(int64_t(parent_.RowCount()) + argument_.RowCount());
}

bool c4_ConcatViewer::Locate(int row, int column, c4_View*& view,
                             int& beneath) {
  if (column < 0 || column >= structure_.HandlerCount() || row < 0)
    return false;
  const int parentRows = parent_.RowCount();
  view = row < parentRows ? &parent_ : &argument_;
  beneath = row < parentRows ? row : row - parentRows;
  return true;
}

bool c4_ConcatViewer::ReadItem(int row, int column, c4_Bytes& value) {
  c4_View* view;
  int beneath;
  return Locate(row, column, view, beneath) &&
         ReadBeneath(*view, beneath, structure_.PropertyAt(column), value);
}

bool c4_ConcatViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  c4_View* view;
  int beneath;
  return Locate(row, column, view, beneath) &&
         WriteBeneath(*view, beneath, structure_.PropertyAt(column), value);
}

// ---- c4_RenameViewer ----

c4_RenameViewer::c4_RenameViewer(const c4_View& parent,
                                 const c4_Property& oldProperty,
                                 const c4_Property& newProperty)
    : parent_(parent) {
  const int columns = parent.HandlerCount();
  bool renames = false;
  for (int c = 0; c < columns; ++c)
    renames = renames || parent.PropertyAt(c).Id() == oldProperty.Id();
  for (int c = 0; c < columns; ++c) {
    const c4_Property& property = parent.PropertyAt(c);
    if (renames && property.Id() == newProperty.Id() &&
        property.Id() != oldProperty.Id())
      continue;
    // The renamed column keeps the type of the values it shows, so they are
    // compared and copied as what they are.
    const bool renamed = property.Id() == oldProperty.Id();
    const c4_Property shown =
        renamed ? c4_Property(property.Type(), newProperty.Name()) : property;
    if (template_.EnsureProperty(shown) != int(sources_.size())) continue;
    sources_.push_back(property);
  }
}

c4_RenameViewer::~c4_RenameViewer() {}

c4_View c4_RenameViewer::StructureView() { return template_; }

int c4_RenameViewer::RowCount() { return parent_.RowCount(); }

bool c4_RenameViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (column < 0 || column >= int(sources_.size())) return false;
  return ReadBeneath(parent_, row, sources_[column], value);
}

bool c4_RenameViewer::WriteItem(int row, int column, const c4_Bytes& value) {
  if (column < 0 || column >= int(sources_.size())) return false;
  return WriteBeneath(parent_, row, sources_[column], value);
}

// ---- factories ----

c4_CustomViewer* NewSliceViewer(const c4_View& parent, int first, int limit,
                                int step) {
  return new c4_SliceViewer(parent, first, limit, step);
}

c4_CustomViewer* NewProductViewer(const c4_View& parent,
                                  const c4_View& argument) {
  return new c4_ProductViewer(parent, argument);
}

c4_CustomViewer* NewRemapWithViewer(const c4_View& parent, const c4_View& map) {
  return new c4_RemapWithViewer(parent, map);
}

c4_CustomViewer* NewPairViewer(const c4_View& parent, const c4_View& argument) {
  return new c4_PairViewer(parent, argument);
}

c4_CustomViewer* NewConcatViewer(const c4_View& parent,
                                 const c4_View& argument) {
  return new c4_ConcatViewer(parent, argument);
}

c4_CustomViewer* NewRenameViewer(const c4_View& parent,
                                 const c4_Property& oldProperty,
                                 const c4_Property& newProperty) {
  return new c4_RenameViewer(parent, oldProperty, newProperty);
}
