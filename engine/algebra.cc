// The view algebra: the c4_View operations that build a new view over the
// view they are called on (and, for some, further views). None copies rows
// or changes its inputs; each result holds references on what it reads.
// Sorted, filtered and projected results follow later changes through
// change notices; viewer-served results read their inputs when asked.
#include <cstdio>

#include "derived.h"
#include "view.h"
#include "viewers/blocked.h"
#include "viewers/custom.h"
#include "viewers/groupjoin.h"
#include "viewers/hash.h"
#include "viewers/ordered.h"
#include "viewers/simple.h"

namespace {

// The integer property that carries group sizes through the set
// operations: "#N#", or, when the view has a property of that name (names
// compare without regard to case), the first of "#N1#", "#N2#", ... it
// lacks, so the count never takes the place of one of the view's columns.
c4_Property CountProperty(const c4_View& view) {
  char name[32] = "#N#";
  for (int k = 1; view.ColumnByName(name) >= 0; ++k)
    snprintf(name, sizeof name, "#N%d#", k);
  return c4_Property('I', name);
}

// The groups of rows equal in every property of the parent (the view whose
// columns the rows have) with exactly size rows, shown with the parent's
// columns; all groups when size is 0.
c4_View GroupsOfSize(const c4_View& parent, const c4_View& rows, int size) {
  const c4_Property count = CountProperty(parent);
  const c4_View omit(count);
  c4_View groups = rows.GroupCounts(parent.Clone(), count);
  if (size > 0) {
    c4_Row key;
    key(count).SetInt(size);
    groups = groups.Select(key);
  }
  return groups.ProjectExcept(omit);
}

}  // namespace

// ---- sorted, filtered and projected views ----

c4_View c4_View::Sort() const {
  return c4_View(NewSortSeq(sequence_, nullptr));
}

c4_View c4_View::SortBy(const c4_View& properties) const {
  return c4_View(NewSortSeq(
      NewProjectSeq(sequence_, properties.Sequence(), true, nullptr), nullptr));
}

c4_View c4_View::SortByDescending(const c4_View& properties,
                                  const c4_View& descending) const {
  return c4_View(
      NewSortSeq(NewProjectSeq(sequence_, properties.Sequence(), true, nullptr),
                 descending.Sequence()));
}

c4_View c4_View::Select(c4_Cursor row) const {
  return c4_View(NewFilterSeq(sequence_, row, row));
}

c4_View c4_View::SelectBetween(c4_Cursor low, c4_Cursor high) const {
  return c4_View(NewFilterSeq(sequence_, low, high));
}

c4_View c4_View::Project(const c4_View& properties) const {
  return c4_View(
      NewProjectSeq(sequence_, properties.Sequence(), false, nullptr));
}

c4_View c4_View::ProjectExcept(const c4_View& properties) const {
  return c4_View(
      NewProjectSeq(sequence_, sequence_, false, properties.Sequence()));
}

// ---- simple viewers ----

c4_View c4_View::Slice(int first, int limit, int step) const {
  return c4_View(NewSliceViewer(*this, first, limit, step));
}

c4_View c4_View::Product(const c4_View& other) const {
  return c4_View(NewProductViewer(*this, other));
}

c4_View c4_View::RemapWith(const c4_View& indexView) const {
  return c4_View(NewRemapWithViewer(*this, indexView));
}

c4_View c4_View::Pair(const c4_View& other) const {
  return c4_View(NewPairViewer(*this, other));
}

c4_View c4_View::Concat(const c4_View& other) const {
  return c4_View(NewConcatViewer(*this, other));
}

c4_View c4_View::Rename(const c4_Property& oldProperty,
                        const c4_Property& newProperty) const {
  return c4_View(NewRenameViewer(*this, oldProperty, newProperty));
}

// ---- groups and joins ----

c4_View c4_View::GroupBy(const c4_View& keys,
                         const c4_Property& subview) const {
  return c4_View(NewGroupByViewer(*this, keys, subview));
}

c4_View c4_View::GroupCounts(const c4_View& keys,
                             const c4_Property& count) const {
  return c4_View(NewGroupByViewer(*this, keys, count));
}

c4_View c4_View::JoinProp(const c4_Property& subview, bool outer) const {
  return c4_View(NewJoinPropViewer(*this, subview, outer));
}

c4_View c4_View::Join(const c4_View& keys, const c4_View& other,
                      bool outer) const {
  return c4_View(NewJoinViewer(*this, keys, other, outer));
}

// ---- set operations ----
// Counts are taken over the concatenation of both views, sorted on all of
// this view's properties: a row held twice by one view alone counts 2.

c4_View c4_View::Unique() const { return GroupsOfSize(*this, *this, 0); }

c4_View c4_View::Union(const c4_View& other) const {
  return Concat(other).Unique();
}

c4_View c4_View::Intersect(const c4_View& other) const {
  return GroupsOfSize(*this, Concat(other), 2);
}

c4_View c4_View::Different(const c4_View& other) const {
  return GroupsOfSize(*this, Concat(other), 1);
}

c4_View c4_View::Minus(const c4_View& other) const {
  return Intersect(Different(other));
}

// ---- keyed and indexed views ----

c4_View c4_View::ReadOnly() const { return c4_View(NewReadOnlyViewer(*this)); }

c4_View c4_View::Hash(const c4_View& map, int keyCount) const {
  return c4_View(NewHashViewer(*this, keyCount, map));
}

c4_View c4_View::Blocked() const { return c4_View(NewBlockedViewer(*this)); }

c4_View c4_View::Ordered(int keyCount) const {
  return c4_View(NewOrderedViewer(*this, keyCount));
}

c4_View c4_View::Indexed(const c4_View& map, const c4_View& keys,
                         bool unique) const {
  return c4_View(NewIndexedViewer(*this, map, keys, unique));
}
