// Filtered, sorted and projected views: each checked against a model
// computed from scratch after random changes to the views beneath it, change
// notices passed through chains of derived views, refused changes, and the
// block row map the filtered and sorted views keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "derived.h"
#include "storage.h"
#include "values.h"
#include "support/viewer_rows.h"
#include "viewers/simple.h"

namespace {

using namespace viewer_test;

// ---- the row map ----

void ExpectMapEquals(const c4_RowMap& map, const std::vector<int>& model,
                     int tracked) {
  ASSERT_EQ(map.Size(), int(model.size()));
  ASSERT_EQ(map.Tracked(), tracked);
  ASSERT_EQ(map.Entries(), model);
  // position is the inverse of the model: for each tracked row, the index of the entry naming it,
  // or -1 when no entry does. For example, model {4, 1} with 5 tracked rows gives {-1, 1, -1, -1,
  // 0}. Every entry must be distinct and below tracked, or this table is written out of range.
  std::vector<int> position(size_t(tracked), -1);
  for (size_t i = 0; i < model.size(); ++i) position[model[i]] = int(i);
  // IndexOf is checked for every tracked row, so rows the map does not hold must answer -1 as
  // well.
  for (int r = 0; r < tracked; ++r) ASSERT_EQ(map.IndexOf(r), position[r]) << r;
  // At is only spot-checked at every seventh index; Entries above already compared the whole
  // sequence.
  for (size_t i = 0; i < model.size(); i += 7)
    ASSERT_EQ(map.At(int(i)), model[i]);
}

// Rows not yet in the model, so entries stay distinct.
std::vector<int> Unmapped(const std::vector<int>& model, int tracked) {
  // Marks the rows the model already names; the rows left unmarked come back in ascending order.
  std::vector<bool> used(size_t(tracked), false);
  for (int entry : model) used[entry] = true;
  std::vector<int> free;
  for (int r = 0; r < tracked; ++r)
    if (!used[r]) free.push_back(r);
  return free;
}

TEST(RowMap, FollowsModelThroughRandomEditsAcrossBlocks) {
  std::mt19937 random(5);
  c4_RowMap map;
  std::vector<int> model;
  int tracked = 0;
  for (int step = 0; step < 3000; ++step) {
    // op picks the edit: 0 to 2 add underlying rows, 3 removes entries, 4 closes rows, 5 moves a
    // row number, 6 sometimes retracks, and 7 (or any case whose condition fails) inserts one free
    // row.
    const int op = int(random() % 8);
    if (op <= 2 || model.empty()) {
      // Underlying rows arrive (mostly appended, like a growing view), and
      // often join the map at some position.
      const int count = 1 + int(random() % (op == 0 ? 300 : 4));
      // Three times in four the rows are appended at tracked; otherwise they open at any position
      // from 0 to tracked.
      const int at = random() % 4 ? tracked : int(random() % (tracked + 1));
      // OpenRows renumbers the map's entries at or past at by count, and the loop below does the
      // same to the model. For example, at 3 with count 2 turns entry 5 into 7 and leaves entry 2
      // alone.
      map.OpenRows(at, count);
      for (int& entry : model)
        if (entry >= at) entry += count;
      tracked += count;
      // Two times in three the opened rows also join the map, as one contiguous run of entries at
      // a random index.
      if (random() % 3) {
        const int index = int(random() % (model.size() + 1));
        map.InsertAt(index, at, count);
        for (int i = 0; i < count; ++i)
          model.insert(model.begin() + index + i, at + i);
      }
    } else if (op == 3) {
      // RemoveAt works on positions in the map, not on row numbers; count is capped by the entries
      // left from index and by 50.
      const int index = int(random() % model.size());
      const int count =
          1 + int(random() % std::min<size_t>(model.size() - index, 50));
      map.RemoveAt(index, count);
      model.erase(model.begin() + index, model.begin() + index + count);
    } else if (op == 4 && tracked > 0) {
      const int row = int(random() % tracked);
      const int count =
          1 + int(random() % std::min(tracked - row, random() % 2 ? 3 : 200));
      // CloseRows removes underlying rows: entries naming them vanish and later rows shift down.
      // For example, closing rows 3 and 4 drops entries 3 and 4 and turns entry 7 into 5.
      map.CloseRows(row, count);
      std::vector<int> kept;
      for (int entry : model)
        if (entry < row)
          kept.push_back(entry);
        else if (entry >= row + count)
          kept.push_back(entry - count);
      model = kept;
      tracked -= count;
    } else if (op == 5 && tracked > 1) {
      const int from = int(random() % tracked);
      // to is an insertion point counted before the row leaves, so it may equal tracked.
      const int to = int(random() % (tracked + 1));
      map.MoveRowNumber(from, to);
      // Moving forward, the row lands one before to because its own slot has gone. Moving row 2 to
      // 5 puts it at 4 and shifts rows 3 and 4 down to 2 and 3; moving row 5 to 2 puts it at 2 and
      // shifts rows 2 to 4 up by one.
      const int landing = from < to ? to - 1 : to;
      for (int& entry : model) {
        if (entry == from)
          entry = landing;
        else if (from < to && entry > from && entry < to)
          --entry;
        else if (from > to && entry >= to && entry < from)
          ++entry;
      }
    } else if (op == 6 && random() % 8 == 0) {
      const int rows = int(random() % (tracked + 1));
      map.Retrack(rows);
      model.erase(std::remove_if(model.begin(), model.end(),
                                 [rows](int entry) { return entry >= rows; }),
                  model.end());
      tracked = rows;
    } else {
      std::vector<int> free = Unmapped(model, tracked);
      // With every tracked row already mapped, the step does nothing, and continue skips the check
      // that would fall on it.
      if (free.empty()) continue;
      const int row = free[random() % free.size()];
      const int index = int(random() % (model.size() + 1));
      map.InsertAt(index, row, 1);
      model.insert(model.begin() + index, row);
    }
    // The full comparison runs every 25 steps, and once more after the loop.
    if (step % 25 == 0) ExpectMapEquals(map, model, tracked);
  }
  ExpectMapEquals(map, model, tracked);
}

TEST(RowMap, LowerBoundOfAscendingEntries) {
  std::mt19937 random(9);
  c4_RowMap map;
  std::vector<int> model;
  // All 20000 rows are tracked but none is mapped, so the loop alone decides the entries.
  map.OpenRows(0, 20000);
  for (int step = 0; step < 6000; ++step) {
    const int row = int(random() % 20000);
    // Entries are only ever inserted at their lower bound, so they stay ascending, and LowerBound
    // must agree with std::lower_bound over the model.
    const int index = map.LowerBound(row);
    ASSERT_EQ(index, int(std::lower_bound(model.begin(), model.end(), row) -
                         model.begin()));
    // A row already present toggles out. Because the entries are ascending and distinct, its lower
    // bound is exactly its entry's index.
    if (map.IndexOf(row) >= 0) {
      map.RemoveAt(index, 1);
      model.erase(model.begin() + index);
    } else {
      map.InsertAt(index, row, 1);
      model.insert(model.begin() + index, row);
    }
  }
  ExpectMapEquals(map, model, 20000);
}

// ---- models ----

int TextOrder(const std::string& a, const std::string& b) {
  // Only the sign of the result is used; strings that differ only in letter case compare equal.
  return StrCompareNoCase(a.c_str(), b.c_str());
}

// Mirrors the bounds the filters below are given: a is bounded inclusively on both sides, s only
// from below, and s is compared without regard to case.
struct Bounds {
  int lowA, highA;
  std::string lowS;
  bool Match(const Item& item) const {
    return item.a >= lowA && item.a <= highA && TextOrder(item.s, lowS) >= 0;
  }
};

// Keeps the model's order, as a filter keeps the order of the rows beneath.
std::vector<Item> Filtered(const std::vector<Item>& items,
                           const Bounds& bounds) {
  std::vector<Item> out;
  for (const Item& item : items)
    if (bounds.Match(item)) out.push_back(item);
  return out;
}

// a ascending, s descending without regard to case, d ascending.
int ItemOrder(const Item& x, const Item& y) {
  if (x.a != y.a) return x.a < y.a ? -1 : 1;
  const int text = TextOrder(x.s, y.s);
  // The sign is flipped for the descending text column: "a" against "b" gives -1 from TextOrder,
  // so 1 is returned and "b" sorts first.
  if (text != 0) return text < 0 ? 1 : -1;
  if (x.d != y.d) return x.d < y.d ? -1 : 1;
  return 0;
}

// The sorted view holds exactly the model's rows, and row by row compares
// equal to the model sorted (rows equal but for letter case may come in
// either order).
void ExpectSortedLike(const std::vector<Item>& view, std::vector<Item> model) {
  ASSERT_EQ(view.size(), model.size());
  // model is a copy, so sorting it here leaves the caller's model alone; the stable sort keeps
  // equal rows in model order.
  std::stable_sort(
      model.begin(), model.end(),
      [](const Item& x, const Item& y) { return ItemOrder(x, y) < 0; });
  // A pass only needs each pair to compare equal under ItemOrder, so rows equal but for case may
  // differ here; the exact check below catches anything else.
  for (size_t i = 0; i < view.size(); ++i)
    ASSERT_EQ(ItemOrder(view[i], model[i]), 0) << "row " << i;
  // This is a total, case-sensitive order. Sorting both sides by it compares them as multisets, so
  // the view must hold exactly the model's rows.
  auto exact = [](const Item& x, const Item& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.s != y.s) return x.s < y.s;
    return x.d < y.d;
  };
  std::vector<Item> sortedView = view;
  std::sort(sortedView.begin(), sortedView.end(), exact);
  std::sort(model.begin(), model.end(), exact);
  ASSERT_EQ(sortedView, model);
}

// Random changes made to base through the generic row operations, mirrored
// in the model.
class RandomChanges {
 public:
  // Only a reference to p is kept, so the Props must outlive this object. Each change goes to
  // base_ and is mirrored in model_.
  RandomChanges(const Props& p, c4_View base, unsigned seed)
      : p_(p), base_(base), random_(seed) {}

  std::vector<Item>& Model() { return model_; }

  void Step() {
    const int rows = int(model_.size());
    // An empty model always inserts. Otherwise op is 0 to 8 with even odds, so inserts come twice
    // as often as any other edit.
    const int op = rows == 0 ? 0 : int(random_() % 9);
    const int r = rows == 0 ? 0 : int(random_() % rows);
    // The item is drawn before the switch on every step, and the cases that write values use it.
    const Item item = RandomItem(random_);
    switch (op) {
      case 0:
      case 1: {
        const int at = int(random_() % (rows + 1));
        // 1 to 3 copies of the same item go in, so equal rows are common.
        const int count = 1 + int(random_() % 3);
        base_.InsertRows(at, MakeRow(p_, item), count);
        model_.insert(model_.begin() + at, size_t(count), item);
        break;
      }
      case 2: {
        // count is capped by the rows from r to the end, so the removal never runs past the last
        // row.
        const int count = 1 + int(random_() % std::min(rows - r, 3));
        base_.RemoveRows(r, count);
        model_.erase(model_.begin() + r, model_.begin() + r + count);
        break;
      }
      case 3:
        c4_PropRef(base_[r], p_.a).SetInt(item.a);
        model_[r].a = item.a;
        break;
      case 4:
        c4_PropRef(base_[r], p_.s).SetString(item.s.c_str());
        model_[r].s = item.s;
        break;
      case 5:
        c4_PropRef(base_[r], p_.d).SetDouble(item.d);
        model_[r].d = item.d;
        break;
      case 6:
        // Writes every column of the row at once, rather than one property at a time.
        base_.Sequence()->SetRowValues(r, MakeRow(p_, item));
        model_[r] = item;
        break;
      case 7:
        // An empty value stores the column's zero value.
        base_.Sequence()->SetValue(r, p_.a, c4_Bytes());
        model_[r].a = 0;
        break;
      // A move with to as an insertion point counted before removal. For example, r = 1 and to = 3
      // over [x, y, z] erases y to give [x, z], then inserts it at 2 to give [x, z, y].
      default: {
        const int to = int(random_() % (rows + 1));
        base_.Sequence()->MoveRow(r, to);
        const Item moved = model_[r];
        model_.erase(model_.begin() + r);
        model_.insert(model_.begin() + (r < to ? to - 1 : to), moved);
        break;
      }
    }
  }

 private:
  const Props& p_;
  c4_View base_;
  std::mt19937 random_;
  std::vector<Item> model_;
};

// A null s leaves the text property out of the row, so that bound has no text limit; the high
// bound is always built this way here.
c4_Row BoundRow(const Props& p, int a, const char* s) {
  c4_Row row;
  c4_PropRef(row, p.a).SetInt(a);
  if (s != nullptr) c4_PropRef(row, p.s).SetString(s);
  return row;
}

// ---- filters ----

TEST(FilterSeq, FollowsRandomChangesBeneathItAndPassesThemOn) {
  Props p;
  c4_View base = MakeView(p, {});
  const Bounds bounds{0, 8, "b"};
  // Low {a=0, s="b"} and high {a=8} match bounds above: a from 0 to 8, and s at least "b" ignoring
  // case.
  c4_View filter(NewFilterSeq(base.Sequence(), BoundRow(p, 0, "b"),
                              BoundRow(p, 8, nullptr)));
  // Views that hear of the changes only through the filter's notices.
  c4_Row lowD;
  c4_PropRef(lowD, p.d).SetDouble(1.0);
  // An empty high row means no upper limit: this keeps filtered rows whose d is at least 1.0.
  c4_View upper(NewFilterSeq(filter.Sequence(), lowD, c4_Row()));
  // The second argument lists s as the descending column, giving the same order as ItemOrder.
  c4_View sortedFilter(NewSortSeq(filter.Sequence(), c4_View(p.s).Sequence()));
  RandomChanges changes(p, base, 11);
  for (int step = 0; step < 800; ++step) {
    changes.Step();
    // The expected rows are computed from scratch from the model after every step, not updated
    // step by step.
    const std::vector<Item> expected = Filtered(changes.Model(), bounds);
    ASSERT_EQ(Items(p, filter), expected) << "step " << step;
    std::vector<Item> upperExpected;
    for (const Item& item : expected)
      if (item.d >= 1.0) upperExpected.push_back(item);
    ASSERT_EQ(Items(p, upper), upperExpected) << "step " << step;
    ExpectSortedLike(Items(p, sortedFilter), expected);
  }
}

struct BoundCase {
  const char* name;
  std::vector<int> lowA, highA;  // empty: no such bound
  std::vector<std::string> lowS;
  std::vector<int> values;
  std::vector<std::string> texts;
  // Indices into base, in base order: the filter keeps the order beneath.
  std::vector<int> expected;  // base rows
};

// In the text case, "abc" equals "ABC" ignoring case and stays, "abb" is below and goes, and "ABD"
// is above and stays: rows 0 and 2.
TEST(FilterSeq, BoundsTable) {
  Props p;
  const std::vector<BoundCase> cases = {
      {"no bound properties keep every row",
       {},
       {},
       {},
       {3, 1, 2},
       {"x", "y", "z"},
       {0, 1, 2}},
      {"a high bound alone is an upper limit",
       {},
       {2},
       {},
       {3, 1, 2},
       {"x", "y", "z"},
       {1, 2}},
      {"bounds are inclusive",
       {2},
       {2},
       {},
       {3, 2, 2, 1},
       {"", "", "", ""},
       {1, 2}},
      {"text bounds ignore case",
       {},
       {},
       {"ABC"},
       {0, 0, 0},
       {"abc", "abb", "ABD"},
       {0, 2}},
      {"an empty view stays empty", {0}, {9}, {}, {}, {}, {}},
  };
  for (const BoundCase& c : cases) {
    c4_View base = MakeView(p, {});
    for (size_t i = 0; i < c.values.size(); ++i)
      base.AppendRow(MakeRow(p, {c.values[i], c.texts[i], 0}));
    c4_Row low, high;
    // A property is set in a bound row only when the case gives that bound; a property missing
    // from the row leaves that side unbounded.
    if (!c.lowA.empty()) c4_PropRef(low, p.a).SetInt(c.lowA[0]);
    if (!c.highA.empty()) c4_PropRef(high, p.a).SetInt(c.highA[0]);
    if (!c.lowS.empty()) c4_PropRef(low, p.s).SetString(c.lowS[0].c_str());
    c4_View filter(NewFilterSeq(base.Sequence(), low, high));
    std::vector<int> rows;
    // RowIndexOf maps each filtered row back to its row number beneath.
    for (int r = 0; r < filter.RowCount(); ++r)
      rows.push_back(base.RowIndexOf(filter[r]));
    EXPECT_EQ(rows, c.expected) << c.name;
  }
}

TEST(FilterSeq, BoundPropertyMissingBeneathComparesAsZero) {
  Props p;
  c4_Property absent('I', "absent");
  c4_View base = IntView(p.a, {1, 2});
  // The bound is on a column base lacks, so every row reads 0 there: 0..0 keeps both rows, and a
  // low bound of 1 keeps none.
  c4_View zeroOk(
      NewFilterSeq(base.Sequence(), IntRow(absent, 0), IntRow(absent, 0)));
  c4_View oneNeeded(NewFilterSeq(base.Sequence(), IntRow(absent, 1), c4_Row()));
  EXPECT_EQ(zeroOk.RowCount(), 2);
  EXPECT_EQ(oneNeeded.RowCount(), 0);
}

TEST(FilterSeq, ValueChangeBringingRowInReachesFilterAboveWithItsValues) {
  Props p;
  c4_View base = MakeView(p, {{1, "x", 0}, {9, "x", 0}, {2, "y", 0}});
  // The lower filter keeps a from 0 to 5: base rows 0 (a=1) and 2 (a=2).
  c4_View lower(NewFilterSeq(base.Sequence(), IntRow(p.a, 0), IntRow(p.a, 5)));
  c4_Row onlyY;
  c4_PropRef(onlyY, p.s).SetString("y");
  // The same row as low and high makes an equality test, here s equal to "y" without regard to
  // case.
  c4_View upper(NewFilterSeq(lower.Sequence(), onlyY, onlyY));
  // Hears of the row only through the notice the upper filter offers.
  c4_View top(NewFilterSeq(upper.Sequence(), c4_Row(), c4_Row()));
  ASSERT_EQ(Ints(upper, p.a), std::vector<int>({2}));
  // Row 1 enters the lower filter by a value change; the upper filter must
  // judge it by its values (its text is x, so it stays out) ...
  c4_PropRef(base[1], p.a).SetInt(3);
  // Row 1 shows up between rows 0 and 2 because the filter keeps base order.
  EXPECT_EQ(Ints(lower, p.a), std::vector<int>({1, 3, 2}));
  EXPECT_EQ(Ints(upper, p.a), std::vector<int>({2}));
  // ... and a row with text y that enters goes in at its place.
  c4_PropRef(base[1], p.a).SetInt(7);
  c4_PropRef(base[1], p.s).SetString("Y");
  c4_PropRef(base[1], p.a).SetInt(4);
  EXPECT_EQ(Ints(upper, p.a), std::vector<int>({4, 2}));
  EXPECT_EQ(Ints(top, p.a), std::vector<int>({4, 2}));
}

TEST(FilterSeq, EmptyValueIsJudgedAsTheZeroValueStored) {
  Props p;
  c4_View base = IntView(p.a, {-3, 5});
  // -3 is outside 0..9 at first, so only row 1 passes.
  c4_View filter(NewFilterSeq(base.Sequence(), IntRow(p.a, 0), IntRow(p.a, 9)));
  c4_View above(NewFilterSeq(filter.Sequence(), c4_Row(), c4_Row()));
  ASSERT_EQ(filter.RowCount(), 1);
  // An empty value stores 0, which lies within the bounds, so row 0 enters both the filter and the
  // filter above it.
  base.Sequence()->SetValue(0, p.a, c4_Bytes());
  EXPECT_EQ(Ints(filter, p.a), std::vector<int>({0, 5}));
  EXPECT_EQ(Ints(above, p.a), std::vector<int>({0, 5}));
}

TEST(FilterSeq, RefusesChangesAndLeavesTheViewBeneathAsItWas) {
  Props p;
  c4_View base = IntView(p.a, {1, 2, 3});
  c4_View filter(NewFilterSeq(base.Sequence(), IntRow(p.a, 2), c4_Row()));
  // A null second argument sorts every column ascending.
  c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
  for (c4_View* view : {&filter, &sorted}) {
    EXPECT_FALSE(view->InsertRows(0, IntRow(p.a, 7), 1));
    EXPECT_FALSE(view->RemoveRows(0, 1));
    EXPECT_FALSE(view->Sequence()->MoveRow(0, 1));
    EXPECT_FALSE(c4_PropRef((*view)[0], p.a).SetInt(8));
    // base is checked after each view's refusals, so neither the filter nor the sort may leave a
    // change behind.
    EXPECT_EQ(Ints(base, p.a), std::vector<int>({1, 2, 3}));
  }
}

// A whole row written through a filter or a sort is refused like each of its
// values: no row beneath is overwritten (the view's row numbers are not the
// ones beneath) and no column is added beneath for a property only the
// source row has.
TEST(FilterSeq, RowWrittenThroughFilterOrSortChangesNothingBeneath) {
  Props p;
  const c4_Property extra('I', "extra");
  c4_View base = IntView(p.a, {5, 10, 20, 30});
  // Filter row 0 is base row 2 (a=20); a write landing on base row 0 would change the 5.
  c4_View filter(NewFilterSeq(base.Sequence(), IntRow(p.a, 20), c4_Row()));
  c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
  c4_Row source = IntRow(p.a, 25);
  c4_PropRef(source, extra).SetInt(7);
  for (c4_View* view : {&filter, &sorted}) {
    view->SetRowGrowing(0, source);
    EXPECT_EQ(Ints(base, p.a), std::vector<int>({5, 10, 20, 30}));
    // One column means extra never reached base.
    EXPECT_EQ(base.HandlerCount(), 1);
  }
  EXPECT_EQ(Ints(filter, p.a), std::vector<int>({20, 30}));
}

// A computed view beneath does not announce inserts and removals: every
// mapped row is checked against its row count before it is read.
TEST(FilterSeq, OverComputedViewDropsRowsThatNoLongerExist) {
  Props p;
  c4_View base = IntView(p.a, {1, 2, 3, 4, 5, 6});
  // The filter's five rows show that the slice covers all six rows of base.
  c4_View slice(NewSliceViewer(base, 0, -1, 1));
  c4_View filter(NewFilterSeq(slice.Sequence(), IntRow(p.a, 2), c4_Row()));
  c4_View sorted(NewSortSeq(slice.Sequence(), nullptr));
  ASSERT_EQ(filter.RowCount(), 5);
  // This leaves base with {1, 2}; the slice sends no notice, so each view must check its mapped
  // rows against the slice's row count.
  base.RemoveRows(2, 4);
  EXPECT_EQ(filter.RowCount(), 1);
  EXPECT_EQ(Ints(filter, p.a), std::vector<int>({2}));
  EXPECT_EQ(Ints(sorted, p.a), std::vector<int>({1, 2}));
}

// ---- sorts ----

TEST(SortSeq, FollowsRandomChangesBeneathIt) {
  Props p;
  c4_View base = MakeView(p, {});
  c4_View sorted(NewSortSeq(base.Sequence(), c4_View(p.s).Sequence()));
  RandomChanges changes(p, base, 23);
  for (int step = 0; step < 800; ++step) {
    changes.Step();
    ExpectSortedLike(Items(p, sorted), changes.Model());
    // ExpectSortedLike fails with ASSERT inside a helper, which ends only the helper; this stops
    // the loop and reports the step.
    if (::testing::Test::HasFatalFailure()) FAIL() << "step " << step;
  }
}

TEST(SortSeq, ConstructionSortsStablyForEveryArrangementOfFewRows) {
  c4_Property key('I', "key");
  for (int n = 2; n <= 6; ++n) {
    int arrangements = 1;
    // n values, each 0, 1 or 2, give 3^n arrangements.
    for (int i = 0; i < n; ++i) arrangements *= 3;
    for (int code = 0; code < arrangements; ++code) {
      std::vector<int> values;
      // code is read digit by digit in base 3, digit i being row i's value. For example, n = 3 and
      // code 5 give {2, 1, 0}.
      for (int i = 0, c = code; i < n; ++i, c /= 3) values.push_back(c % 3);
      c4_View base = IntView(key, values);
      c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
      std::vector<int> expected(values.size());
      for (int i = 0; i < n; ++i) expected[i] = i;
      // A stable sort of row numbers: ties must keep base order.
      std::stable_sort(expected.begin(), expected.end(),
                       [&](int x, int y) { return values[x] < values[y]; });
      std::vector<int> rows;
      for (int r = 0; r < n; ++r) rows.push_back(base.RowIndexOf(sorted[r]));
      ASSERT_EQ(rows, expected) << "n " << n << " code " << code;
    }
  }
}

TEST(SortSeq, DescendingColumnsAndTiesOnLaterColumns) {
  Props p;
  c4_View base =
      MakeView(p, {{1, "b", 2}, {2, "a", 1}, {1, "a", 3}, {2, "B", 0}});
  // a is named as the descending column; s and d stay ascending.
  c4_View descending(p.a);
  c4_View sorted(NewSortSeq(base.Sequence(), descending.Sequence()));
  // The two rows with a=2 come first, and among them "a" precedes "B" because case is ignored.
  const std::vector<Item> expected = {
      {2, "a", 1}, {2, "B", 0}, {1, "a", 3}, {1, "b", 2}};
  EXPECT_EQ(Items(p, sorted), expected);
}

TEST(SortSeq, InsertedRowsGoBeforeRowsThatCompareEqual) {
  c4_Property key('I', "key");
  c4_View base = IntView(key, {1, 2, 3});
  c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
  // The new row 3 ties with row 1 on key 2 and is expected before it, although it lies later
  // beneath.
  base.AppendRow(IntRow(key, 2));
  std::vector<int> rows;
  for (int r = 0; r < sorted.RowCount(); ++r)
    rows.push_back(base.RowIndexOf(sorted[r]));
  EXPECT_EQ(rows, std::vector<int>({0, 3, 1, 2}));
}

TEST(SortSeq, ViewDerivedFromSortedViewKeepsItsMapButStaysReadable) {
  c4_Property key('I', "key");
  c4_View base = IntView(key, {5, 1, 4, 2, 3});
  c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
  c4_View filter(NewFilterSeq(sorted.Sequence(), IntRow(key, 3), c4_Row()));
  ASSERT_EQ(Ints(filter, key), std::vector<int>({3, 4, 5}));
  // The sort gains the row 9, but it is above 3 only after the filter was built; the expected
  // count stays at 3.
  base.AppendRow(IntRow(key, 9));
  EXPECT_EQ(filter.RowCount(), 3);
  // base is left with {3, 9}. Only the row count bound and reading every row are checked, not the
  // values.
  base.RemoveRows(0, 4);
  EXPECT_LE(filter.RowCount(), sorted.RowCount());
  for (int r = 0; r < filter.RowCount(); ++r) GetInt(filter[r], key);
}

TEST(SortSeq, ChangeOfColumnThatNeverDecidedKeepsOrderAndOthersMoveRow) {
  Props p;
  c4_View base = MakeView(p, {{3, "x", 0}, {1, "y", 0}, {2, "z", 0}});
  c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
  auto* sortSeq = static_cast<c4_SortSeq*>(sorted.Sequence());
  // Every pair of rows here already differs in a, and Deepest is expected to be 0.
  EXPECT_EQ(sortSeq->Deepest(), 0);
  // s never decided an order, so changing it leaves the order as it was.
  c4_PropRef(base[1], p.s).SetString("a");
  EXPECT_EQ(Ints(sorted, p.a), std::vector<int>({1, 2, 3}));
  c4_PropRef(base[0], p.a).SetInt(0);
  EXPECT_EQ(Ints(sorted, p.a), std::vector<int>({0, 1, 2}));
  // A value change that keeps the row between its neighbours moves nothing.
  c4_PropRef(base[2], p.a).SetInt(1);
  EXPECT_EQ(base.RowIndexOf(sorted[2]), 2);
}

// Values of a computed view are fetched into one scratch buffer: comparing
// two of them must copy one side first, whatever its length.
// Rows that tie on every column leave each column able to decide, also the
// columns added beneath later without a change of their own.
TEST(SortSeq, ColumnsAddedBeneathAfterATieStillReorderRows) {
  Props p;
  const c4_Property b('I', "b"), c('I', "c");
  c4_View base = IntView(p.a, {1, 1});
  c4_View sorted(NewSortSeq(base.Sequence(), nullptr));
  base.EnsureProperty(b);
  base.EnsureProperty(c);
  // The rows tied on a, so c alone decides: row 0 with c=5 moves behind row 1, whose c reads 0.
  c4_PropRef(base[0], c).SetInt(5);
  EXPECT_EQ(Ints(sorted, c), std::vector<int>({0, 5}));
}

TEST(SortSeq, LongTextsOfComputedViewCompareByContent) {
  Props p;
  const std::string pad(100, 'q');
  // Every text shares a 100-character prefix, so only the final letter tells them apart.
  c4_View base =
      MakeView(p, {{0, pad + "c", 0}, {0, pad + "a", 0}, {0, pad + "b", 0}});
  c4_View slice(NewSliceViewer(base, 0, -1, 1));
  c4_View sorted(NewSortSeq(slice.Sequence(), nullptr));
  c4_Row low;
  c4_PropRef(low, p.s).SetString((pad + "b").c_str());
  c4_View filter(NewFilterSeq(slice.Sequence(), low, c4_Row()));
  std::vector<std::string> texts;
  for (int r = 0; r < sorted.RowCount(); ++r)
    texts.push_back(GetText(sorted[r], p.s));
  EXPECT_EQ(texts, std::vector<std::string>({pad + "a", pad + "b", pad + "c"}));
  EXPECT_EQ(filter.RowCount(), 2);
  // base row 2 holds pad + "b", the middle text, so it is found at sorted index 1.
  EXPECT_EQ(sorted.BinarySearch(base[2]), 1);
}

// Stored columns announce their changes like free-standing ones; values
// may lie in the file mapping after a commit.
TEST(DerivedViewsOverStoredView, FollowChangesAcrossCommits) {
  Props p;
  TempFile path("db");
  c4_Storage storage(path.Path(), 1);
  c4_View base = storage.ViewByLayout("items[a:I,s:S,d:D]");
  const Bounds bounds{0, 8, "b"};
  c4_View filter(NewFilterSeq(base.Sequence(), BoundRow(p, 0, "b"),
                              BoundRow(p, 8, nullptr)));
  c4_View sorted(NewSortSeq(base.Sequence(), c4_View(p.s).Sequence()));
  RandomChanges changes(p, base, 29);
  for (int step = 0; step < 300; ++step) {
    changes.Step();
    // Commits after steps 49, 99 and so on, so reads after each commit go to committed values.
    if (step % 50 == 49) {
      ASSERT_TRUE(storage.Commit());
    }
    ASSERT_EQ(Items(p, filter), Filtered(changes.Model(), bounds))
        << "step " << step;
    ExpectSortedLike(Items(p, sorted), changes.Model());
    if (::testing::Test::HasFatalFailure()) FAIL() << "step " << step;
  }
}

// ---- projections ----

TEST(ProjectSeq, ChangesThroughProjectionReachEveryColumnAndDependents) {
  Props p;
  c4_View base = MakeView(p, {});
  c4_View shown(p.s);
  // The projection shows only s, yet every change below goes through it to base.
  c4_View projection(
      NewProjectSeq(base.Sequence(), shown.Sequence(), false, nullptr));
  c4_View filter(NewFilterSeq(base.Sequence(), IntRow(p.a, 0), c4_Row()));
  c4_View projectedFilter(
      NewFilterSeq(projection.Sequence(), c4_Row(), c4_Row()));
  std::mt19937 random(31);
  std::vector<Item> model;
  for (int step = 0; step < 400; ++step) {
    const int rows = int(model.size());
    const Item item = RandomItem(random);
    const int op = rows == 0 ? 0 : int(random() % 4);
    const int r = rows == 0 ? 0 : int(random() % rows);
    if (op == 0) {
      const int at = int(random() % (rows + 1));
      // The whole row is inserted through the projection, and all of its columns reach base, as
      // the comparison with the model shows.
      ASSERT_TRUE(projection.InsertRows(at, MakeRow(p, item), 1));
      model.insert(model.begin() + at, item);
    } else if (op == 1) {
      ASSERT_TRUE(projection.RemoveRows(r, 1));
      model.erase(model.begin() + r);
    } else if (op == 2) {
      c4_PropRef(projection[r], p.s).SetString(item.s.c_str());
      model[r].s = item.s;
    } else {
      // A column the projection does not show is still written beneath.
      c4_PropRef(projection[r], p.a).SetInt(item.a);
      model[r].a = item.a;
    }
    ASSERT_EQ(Items(p, base), model) << "step " << step;
    // Writing a through the projection does not add a to the columns it shows.
    ASSERT_EQ(projection.HandlerCount(), 1);
    ASSERT_EQ(projection.RowCount(), rows + (op == 0) - (op == 1));
    for (int i = 0; i < projection.RowCount(); ++i)
      ASSERT_EQ(GetText(projection[i], p.s), model[i].s);
    std::vector<int> positive;
    for (const Item& m : model)
      if (m.a >= 0) positive.push_back(m.a);
    // The filter keeps a at least 0 in base order; it hears of the changes only through base.
    ASSERT_EQ(Ints(filter, p.a), positive);
    ASSERT_EQ(projectedFilter.RowCount(), int(model.size()));
  }
}

// A whole row written through a projection lands in the same row beneath,
// and the views that depend on the one beneath hear of it.
TEST(ProjectSeq, RowWrittenThroughProjectionReachesRowBeneathAndItsDependents) {
  Props p;
  c4_View base = MakeView(p, {{1, "x", 0}, {2, "y", 0}, {3, "z", 0}});
  c4_View shown(p.s);
  c4_View projection(
      NewProjectSeq(base.Sequence(), shown.Sequence(), false, nullptr));
  c4_View filter(NewFilterSeq(base.Sequence(), IntRow(p.a, 10), c4_Row()));
  ASSERT_EQ(filter.RowCount(), 0);
  // Every column of row 1 beneath is replaced, not just the shown s, and the filter's a >= 10 now
  // keeps that row.
  projection.SetRowGrowing(1, MakeRow(p, {40, "w", 1.5}));
  EXPECT_EQ(Items(p, base),
            std::vector<Item>({{1, "x", 0}, {40, "w", 1.5}, {3, "z", 0}}));
  EXPECT_EQ(Ints(filter, p.a), std::vector<int>({40}));
}

TEST(ProjectSeq, ColumnChoiceTable) {
  Props p;
  c4_Property absent('I', "absent");
  c4_View base = MakeView(p, {{1, "x", 2}});
  struct Case {
    const char* name;
    std::vector<c4_Property> listed;
    bool reorder;
    std::vector<c4_Property> omitted;  // non-empty: an omit view
    std::vector<const char*> expected;
  };
  const std::vector<Case> cases = {
      {"plain lists the given properties", {p.d, p.a}, false, {}, {"d", "a"}},
      {"a property beneath lacks is left out", {absent, p.s}, false, {}, {"s"}},
      {"reorder lists the given first, then the rest",
       {p.d},
       true,
       {},
       {"d", "a", "s"}},
      {"omit leaves out the omit view's properties",
       {p.a, p.s, p.d},
       false,
       {p.s, absent},
       {"a", "d"}},
  };
  for (const Case& c : cases) {
    c4_View listed, omit;
    for (const c4_Property& prop : c.listed) listed.EnsureProperty(prop);
    for (const c4_Property& prop : c.omitted) omit.EnsureProperty(prop);
    c4_View projection(
        NewProjectSeq(base.Sequence(), listed.Sequence(), c.reorder,
                      c.omitted.empty() ? nullptr : omit.Sequence()));
    std::vector<std::string> names;
    for (int col = 0; col < projection.HandlerCount(); ++col)
      names.push_back(projection.PropertyAt(col).Name());
    EXPECT_EQ(names,
              std::vector<std::string>(c.expected.begin(), c.expected.end()))
        << c.name;
    c4_Bytes value;
    // GetValue for s succeeds exactly when the projection shows s.
    EXPECT_EQ(projection.Sequence()->GetValue(0, p.s.Id(), value),
              std::find(c.expected.begin(), c.expected.end(),
                        std::string("s")) != c.expected.end())
        << c.name;
  }
}

TEST(ProjectSeq, NewPropertyWrittenThroughPlainProjectionBecomesVisible) {
  Props p;
  c4_Property extra('I', "extra");
  c4_View base = IntView(p.a, {1, 2});
  c4_View projection(
      NewProjectSeq(base.Sequence(), c4_View(p.a).Sequence(), false, nullptr));
  c4_View reordered(
      NewProjectSeq(base.Sequence(), c4_View(p.a).Sequence(), true, nullptr));
  // extra is in neither projection's list, but writing it adds it beneath, and both projections
  // then show it.
  EXPECT_TRUE(c4_PropRef(projection[1], extra).SetInt(7));
  EXPECT_EQ(base.HandlerCount(), 2);
  EXPECT_EQ(projection.HandlerCount(), 2);
  EXPECT_EQ(reordered.HandlerCount(), 2);
  // Row 0 never had extra written, so it reads 0.
  EXPECT_EQ(Ints(projection, extra), std::vector<int>({0, 7}));
  EXPECT_EQ(Ints(reordered, extra), std::vector<int>({0, 7}));
}

TEST(ProjectSeq, ColumnsThatGoAwayBeneathLeaveTheProjection) {
  typedef std::vector<std::string> Names;
  // The names of a projection's columns, reaching each one's handler.
  auto names = [](const c4_View& view) {
    Names out;
    for (int col = 0; col < view.HandlerCount(); ++col) {
      out.push_back(view.PropertyAt(col).Name());
      // Each listed column must still reach an owner for its handler.
      EXPECT_NE(view.Sequence()->HandlerOwner(col), nullptr);
    }
    return out;
  };
  c4_Property a('I', "a"), s('S', "s"), d('D', "d");
  auto storage = std::make_unique<c4_Storage>();
  c4_View base = storage->ViewByLayout("items[a:I,s:S,d:D]");
  base.ResizeTo(3);
  c4_View listed;
  listed.EnsureProperty(d);
  listed.EnsureProperty(a);
  c4_View plain(
      NewProjectSeq(base.Sequence(), listed.Sequence(), false, nullptr));
  c4_View reordered(
      NewProjectSeq(base.Sequence(), c4_View(d).Sequence(), true, nullptr));
  // This lists base's own columns, so it follows whatever base holds, less s.
  c4_View omitting(NewProjectSeq(base.Sequence(), base.Sequence(), false,
                                 c4_View(s).Sequence()));
  ASSERT_EQ(names(plain), Names({"d", "a"}));
  ASSERT_EQ(names(reordered), Names({"d", "a", "s"}));
  ASSERT_EQ(names(omitting), Names({"a", "d"}));
  // a is the second column plain shows, after d.
  ASSERT_EQ(plain.Sequence()->ColumnOfProp(a.Id()), 1);  // now cached

  // A stored view outlives its storage without its columns; projections
  // that outlive it too must not list columns that are gone.
  storage.reset();
  ASSERT_EQ(base.HandlerCount(), 0);
  // The column number a projection cached goes too.
  EXPECT_EQ(plain.Sequence()->ColumnOfProp(a.Id()), -1);
  for (const c4_View* view : {&plain, &reordered, &omitting}) {
    EXPECT_EQ(names(*view), Names());
    EXPECT_EQ(view->ColumnByName("a"), -1);
  }
  // Columns gained beneath afterwards show as in a fresh projection.
  base.ResizeTo(1);
  // Writing s adds an s column to base. plain lists only d and a, so it stays empty; reordered
  // lists d first, then the rest, so it shows s; omitting leaves s out.
  EXPECT_TRUE(c4_PropRef(base[0], s).SetString("x"));
  EXPECT_EQ(names(plain), Names());
  EXPECT_EQ(names(reordered), Names({"s"}));
  EXPECT_EQ(names(omitting), Names());
}


// A map laid out afresh finds a row's entry only once a lookup needs it:
// each kind of edit made before any lookup must leave the lookups that
// follow as right as after edits of a map looked into all along.
TEST(RowMap, EditsBeforeTheFirstLookupAfterAssignFollowModel) {
  const struct {
    const char* what;
    std::function<void(c4_RowMap&, std::vector<int>&, int&)> edit;
  } kEdits[] = {
      {"rows arrive and join",
       [](c4_RowMap& map, std::vector<int>& model, int& tracked) {
         // The new rows are appended at tracked and join as a run at index 3, in order.
         map.OpenRows(tracked, 5);
         map.InsertAt(3, tracked, 5);
         for (int i = 0; i < 5; ++i) model.insert(model.begin() + 3 + i, tracked + i);
         tracked += 5;
       }},
      {"rows arrive in the middle",
       [](c4_RowMap& map, std::vector<int>& model, int& tracked) {
         // Opens rows at 100 without mapping them, shifting only the entries at 100 or past it.
         map.OpenRows(100, 7);
         for (int& entry : model)
           if (entry >= 100) entry += 7;
         tracked += 7;
       }},
      {"entries removed across blocks",
       [](c4_RowMap& map, std::vector<int>& model, int&) {
         // Needs at least 1100 entries; the model built below holds at least 1500, since row
         // numbers step by 1 or 2 up to 3000.
         map.RemoveAt(400, 700);
         model.erase(model.begin() + 400, model.begin() + 1100);
       }},
      {"a few rows closed",
       [](c4_RowMap& map, std::vector<int>& model, int& tracked) {
         map.CloseRows(10, 3);
         std::vector<int> kept;
         for (int entry : model)
           if (entry < 10 || entry >= 13) kept.push_back(entry < 10 ? entry : entry - 3);
         model = kept;
         tracked -= 3;
       }},
      {"a row number moved",
       [](c4_RowMap& map, std::vector<int>& model, int&) {
         // Row 5 lands at 1999 whether or not the map holds it, and rows 6 to 1999 each shift down
         // by one.
         map.MoveRowNumber(5, 2000);
         for (int& entry : model)
           entry = entry == 5 ? 1999 : entry > 5 && entry < 2000 ? entry - 1 : entry;
       }},
      {"tracking grows",
       [](c4_RowMap& map, std::vector<int>&, int& tracked) {
         // Tracking grows by 50 rows that no entry names.
         map.Retrack(tracked + 50);
         tracked += 50;
       }},
  };
  // All 36 ordered pairs are run, including each edit twice in a row; the same seed gives every
  // pair the same starting map.
  for (const auto& first : kEdits)
    for (const auto& second : kEdits) {
      SCOPED_TRACE(std::string(first.what) + ", then " + second.what);
      std::mt19937 random(31);
      const int tracked0 = 3000;
      std::vector<int> model;
      // Row numbers step by 1 or 2, and the shuffle leaves the entries unordered before Assign, so
      // no lookup has run before the edits.
      for (int r = 0; r < tracked0; r += 1 + int(random() % 2)) model.push_back(r);
      std::shuffle(model.begin(), model.end(), random);
      c4_RowMap map;
      map.Assign(model, tracked0);
      int tracked = tracked0;
      first.edit(map, model, tracked);
      second.edit(map, model, tracked);
      ExpectMapEquals(map, model, tracked);
    }
}

}  // namespace
