// Grouping, flattening and joining viewers: the row maps made at
// construction and the reads through them.
#include "viewers/groupjoin.h"

#include <cstdint>
#include <cstring>

#include "compare.h"
#include "derived.h"
#include "handler.h"
#include "viewers/simple.h"

namespace {

// view sorted on the columns of keys (the key columns first), as the
// grouping and joining rows walk it.
c4_View SortedOn(const c4_View& view, const c4_View& keys) {
  // The projection puts the key columns first, so sorting it orders rows by their keys before
  // anything else.
  return c4_View(NewSortSeq(
      NewProjectSeq(view.Sequence(), keys.Sequence(), true, nullptr), nullptr));
}

// view's columns of keys alone.
c4_View ColumnsOf(const c4_View& view, const c4_View& keys) {
  return c4_View(
      NewProjectSeq(view.Sequence(), keys.Sequence(), false, nullptr));
}

// Rows [first, limit) of view without the columns of keys.
c4_View RowsWithout(const c4_View& view, int first, int limit,
                    const c4_View& keys) {
  // The slice is projected onto its own columns, minus those named in keys, so the group subview
  // keeps every non-key column in the slice's order.
  const c4_View rows(NewSliceViewer(view, first, limit, 1));
  return c4_View(
      NewProjectSeq(rows.Sequence(), rows.Sequence(), false, keys.Sequence()));
}

// Hands out a subview pointer as an item value.
void PutSubview(const c4_View& view, c4_Bytes& value) {
  c4_Sequence* sequence = view.Sequence();
  // The item is the pointer's own bytes, as the V encoding has it. The pointer stays usable only
  // while view lives, which is why callers keep the view.
  memcpy(value.Allocate(int(sizeof sequence)), &sequence, sizeof sequence);
}

// value := sequence's value of propId at row as a private copy, or the zero
// value of type when the sequence has no such column. empty supplies the
// zero value of a subview.
void KeyValue(c4_Sequence* sequence, int column, int row, char type,
              const c4_View& empty, c4_Bytes& value) {
  // Eight zero bytes cover the widest fixed-size value (L and D). Wider default widths are clamped
  // to 8, so the copy never reads past kZeros.
  static const t4_byte kZeros[8] = {0};
  if (column >= 0) {
    sequence->GetValue(row, sequence->PropIdAt(column), value);
    value.TakePrivateCopy();
  } else if (type == 'V') {
    PutSubview(empty, value);
  } else {
    int width = DefaultWidth(type);
    value = c4_Bytes(kZeros, width < 8 ? width : 8, true);
  }
}

}  // namespace

// Keys compare property by property, and the first difference decides. A property both sides lack
// is skipped. When one side lacks it, that side reads the other's zero value: if b has age 0 and a
// has no age, they tie on age.
int CompareKeys(const c4_View& keys, c4_Sequence* a, int ra, c4_Sequence* b,
                int rb) {
  const c4_View empty;
  for (int k = 0; k < keys.HandlerCount(); ++k) {
    const int id = keys.PropertyAt(k).Id();
    const int ca = a->ColumnOfProp(id);
    const int cb = b->ColumnOfProp(id);
    if (ca < 0 && cb < 0) continue;
    const char ta = ca >= 0 ? a->HandlerAt(ca)->Type() : 0;
    const char tb = cb >= 0 ? b->HandlerAt(cb)->Type() : 0;
    // When the two sides hold the same name under different types, the type letter orders them.
    // For example, 'I' against 'S' gives -1, before any value is read.
    if (ta != 0 && tb != 0 && ta != tb) return ta < tb ? -1 : 1;
    const char type = ta != 0 ? ta : tb;
    // Both values are private copies: a and b may be one sequence, whose
    // second fetch can reuse the memory of the first.
    c4_Bytes va, vb;
    KeyValue(a, ca, ra, type, empty, va);
    KeyValue(b, cb, rb, type, empty, vb);
    int result = CompareByType(type, va, vb);
    if (result != 0) return result;
  }
  return 0;
}

// ---- grouping ----

c4_GroupByViewer::c4_GroupByViewer(const c4_View& parent, const c4_View& keys,
                                   const c4_Property& result)
    : parent_(parent),
      keys_(keys),
      sorted_(SortedOn(parent, keys)),
      result_(result) {
  // Row 0 always starts a group. The rest are marked by comparing key projections of the sorted
  // rows.
  const int n = sorted_.RowCount();
  std::vector<char> flags(size_t(n), 0);
  if (n > 0) {
    flags[0] = 1;
    MarkGroupStarts(1, n, flags, ColumnsOf(sorted_, keys));
  }
  // Sorted keys A A B C C give flags 1 0 1 1 0, so starts_ becomes 0 2 3 5. The trailing n lets
  // group g span [starts_[g], starts_[g+1]) with no special case for the last group.
  for (int row = 0; row < n; ++row)
    if (flags[size_t(row)]) starts_.Append(row);
  starts_.Append(n);
  subviews_.resize(size_t(starts_.GetSize() - 1));
}

c4_GroupByViewer::~c4_GroupByViewer() {}

int c4_GroupByViewer::MarkGroupStarts(int lo, int hi, std::vector<char>& flags,
                                      const c4_View& keys) {
  if (hi <= lo) return 0;
  c4_Sequence* rows = keys.Sequence();
  // Equal keys are contiguous in sorted order. So if row lo-1 equals row hi-1, every row between
  // them equals both and nothing in the range starts a group.
  if (rows->CompareRows(lo - 1, rows, hi - 1) == 0) return 0;
  if (hi - lo == 1) {
    flags[size_t(lo)] = 1;
    return 1;
  }
  // Ranges over four rows are halved, so long runs of one key are skipped with one comparison.
  // Ranges of four or fewer are scanned row by row.
  if (hi - lo > 4) {
    int mid = lo + (hi - lo) / 2;
    return MarkGroupStarts(lo, mid, flags, keys) +
           MarkGroupStarts(mid, hi, flags, keys);
  }
  int marked = 0;
  for (int row = lo; row < hi; ++row) {
    if (rows->CompareRows(row, rows, row - 1) != 0) {
      flags[size_t(row)] = 1;
      ++marked;
    }
  }
  return marked;
}

c4_View c4_GroupByViewer::StructureView() { return keys_.CloneAdd(result_); }

// The sentinel is not a group. An empty parent leaves starts_ as {0} and gives 0 rows.
int c4_GroupByViewer::RowCount() { return starts_.GetSize() - 1; }

bool c4_GroupByViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (row < 0 || row >= RowCount() || column < 0) return false;
  const int first = starts_.GetAt(row);
  const int limit = starts_.GetAt(row + 1);
  // The sorted parent follows the parent, which may have shrunk since.
  if (limit > sorted_.RowCount()) return false;

  if (column < keys_.HandlerCount())
    return sorted_.Sequence()->GetValueOfType(first, keys_.PropertyAt(column),
                                              value);
  // The one column after the keys is the result. Any column beyond it is out of range.
  if (column > keys_.HandlerCount()) return false;
  if (result_.Type() == 'I') {
    // For the group spanning sorted rows [0, 2), this writes the 4-byte integer 2.
    int32_t size = limit - first;
    memcpy(value.Allocate(4), &size, 4);
    return true;
  }
  if (result_.Type() != 'V') return false;
  // subviews_ was sized to the group count at construction, and row is below RowCount(), so the
  // index is in range.
  std::unique_ptr<c4_View>& subview = subviews_[size_t(row)];
  // Kept for the viewer's life: comparing two group subviews reads both.
  if (!subview)
    subview.reset(new c4_View(RowsWithout(sorted_, first, limit, keys_)));
  PutSubview(*subview, value);
  return true;
}

// ---- flattening ----

c4_JoinPropViewer::c4_JoinPropViewer(const c4_View& parent,
                                     const c4_Property& subview, bool outer)
    : parent_(parent), subviewProp_(subview), subviewColumn_(-1) {
  // subviewColumn_ stays -1 when the parent has no column of that name.
  int column = parent_.Sequence()->ColumnOfProp(subview.Id());
  // A column of that name that holds no subviews cannot be flattened: its
  // values are no sequence pointers.
  if (column >= 0 && parent_.PropertyAt(column).Type() == 'V')
    subviewColumn_ = column;

  for (int i = 0; i < parent_.HandlerCount(); ++i) {
    if (i != subviewColumn_) {
      const int before = template_.HandlerCount();
      // EnsureProperty returning the old count means it appended a new column. Any other index
      // means the name already exists, and nothing is appended, so columnSource_ stays aligned
      // with template_'s columns.
      const int at = template_.EnsureProperty(parent_.PropertyAt(i));
      if (at == before) {
        columnSource_.Append(i);
      } else if (at >= 0) {
        // A subview property of this name came first: the parent's wins.
        columnSource_.SetAt(at, i);
      }
    } else if (parent_.RowCount() > 0) {
      // Only row 0's subview decides the flattened columns. A later row whose subview lacks one of
      // them reads that column as no value.
      c4_View first = c4_PropRef(parent_.Sequence(), 0, subviewProp_).GetView();
      for (int j = 0; j < first.HandlerCount(); ++j) {
        const int before = template_.HandlerCount();
        if (template_.EnsureProperty(first.PropertyAt(j)) == before)
          columnSource_.Append(-1);
      }
    }
  }

  // Suppose the subview sizes are 2, 0 and 1. With outer set, the maps become parentRows 0 0 1 2
  // and subviewRows 0 1 -1 0. Without outer, they are 0 0 2 and 0 1 0.
  for (int i = 0; i < parent_.RowCount(); ++i) {
    int k = 0;
    // With no subview column k stays 0. Each parent row then appears once when outer is set, and
    // not at all otherwise.
    if (subviewColumn_ >= 0)
      k = c4_PropRef(parent_.Sequence(), i, subviewProp_).GetView().RowCount();
    if (k == 0 && outer) {
      parentRows_.Append(i);
      subviewRows_.Append(-1);
    }
    for (int j = 0; j < k; ++j) {
      parentRows_.Append(i);
      subviewRows_.Append(j);
    }
  }
}

c4_JoinPropViewer::~c4_JoinPropViewer() {}

c4_View c4_JoinPropViewer::StructureView() { return template_.Clone(); }

int c4_JoinPropViewer::RowCount() { return parentRows_.GetSize(); }

bool c4_JoinPropViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (row < 0 || row >= RowCount() || column < 0 ||
      column >= columnSource_.GetSize())
    return false;
  const int parentRow = parentRows_.GetAt(row);
  if (parentRow >= parent_.RowCount()) return false;
  const int source = columnSource_.GetAt(column);
  if (source >= 0) {
    // The parent may have lost columns since the template was made.
    if (source >= parent_.HandlerCount()) return false;
    return parent_.GetColumnValue(parentRow, source, value);
  }
  const int subviewRow = subviewRows_.GetAt(row);
  if (subviewRow < 0) return false;
  lastSubview_ =
      c4_PropRef(parent_.Sequence(), parentRow, subviewProp_).GetView();
  if (subviewRow >= lastSubview_.RowCount()) return false;
  // The value is read by the template's property, not its position, because this row's subview may
  // order its columns differently from row 0's.
  return lastSubview_.Sequence()->GetValueOfType(
      subviewRow, template_.PropertyAt(column), value);
}

// ---- joining ----

c4_JoinViewer::c4_JoinViewer(const c4_View& parent, const c4_View& keys,
                             const c4_View& argument, bool outer)
    : parent_(parent),
      argument_(SortedOn(argument, keys)),
      template_(parent.Clone()),
      parentColumns_(parent.HandlerCount()) {
  // Parent columns keep their positions, so parentColumns_ marks where the argument's added
  // columns begin.
  for (int c = 0; c < argument_.HandlerCount(); ++c)
    template_.EnsureProperty(argument_.PropertyAt(c));

  const c4_View sortedParent = SortedOn(parent_, keys);
  c4_Sequence* left = sortedParent.Sequence();
  c4_Sequence* right = argument_.Sequence();
  const int rightRows = argument_.RowCount();
  int j = 0;
  int matches = 0;  // pairs made for the previous parent row
  for (int i = 0; i < sortedParent.RowCount(); ++i) {
    // The sorted row is mapped back to its own parent row number, because reads go to the unsorted
    // parent.
    const int own = parent_.RowIndexOf(sortedParent[i]);
    // A parent key equal to the previous one repeats that row's pairs, including an outer -1
    // entry, without searching the argument again.
    if (i > 0 && CompareKeys(keys, left, i, left, i - 1) == 0) {
      // An equal parent key reuses the previous row's matches.
      const int end = argumentRows_.GetSize();
      for (int m = end - matches; m < end; ++m) {
        parentRows_.Append(own);
        argumentRows_.Append(argumentRows_.GetAt(m));
      }
      continue;
    }
    while (j < rightRows && CompareKeys(keys, left, i, right, j) > 0) ++j;
    matches = 0;
    // Parent keys 1 1 2 against argument keys 1 2 2 give argumentRows 0 0 1 2, paired with the
    // parent's own rows for sorted rows 0, 1, 2 and 2.
    for (int k = j; k < rightRows && CompareKeys(keys, left, i, right, k) == 0;
         ++k) {
      parentRows_.Append(own);
      argumentRows_.Append(k);
      ++matches;
    }
    if (matches == 0 && outer) {
      parentRows_.Append(own);
      argumentRows_.Append(-1);
      matches = 1;
    }
  }
}

c4_JoinViewer::~c4_JoinViewer() {}

c4_View c4_JoinViewer::StructureView() { return template_.Clone(); }

int c4_JoinViewer::RowCount() { return parentRows_.GetSize(); }

bool c4_JoinViewer::ReadItem(int row, int column, c4_Bytes& value) {
  if (row < 0 || row >= RowCount() || column < 0 ||
      column >= template_.HandlerCount())
    return false;
  // template_ begins as a clone of the parent, so parent columns line up by index.
  if (column < parentColumns_) {
    const int parentRow = parentRows_.GetAt(row);
    if (parentRow < 0 || parentRow >= parent_.RowCount() ||
        column >= parent_.HandlerCount())
      return false;
    return parent_.GetColumnValue(parentRow, column, value);
  }
  const int argumentRow = argumentRows_.GetAt(row);
  if (argumentRow < 0 || argumentRow >= argument_.RowCount()) return false;
  // Argument columns sit at different template positions than in the argument, so they are read by
  // property.
  return argument_.Sequence()->GetValueOfType(
      argumentRow, template_.PropertyAt(column), value);
}

// ---- factories ----

c4_CustomViewer* NewGroupByViewer(const c4_View& parent, const c4_View& keys,
                                  const c4_Property& result) {
  return new c4_GroupByViewer(parent, keys, result);
}

c4_CustomViewer* NewJoinPropViewer(const c4_View& parent,
                                   const c4_Property& subview, bool outer) {
  return new c4_JoinPropViewer(parent, subview, outer);
}

// All sorting and pairing happens in the constructor, so this call pays the full cost of the join.
// Later reads only look up the row maps.
c4_CustomViewer* NewJoinViewer(const c4_View& parent, const c4_View& keys,
                               const c4_View& argument, bool outer) {
  return new c4_JoinViewer(parent, keys, argument, outer);
}
