// Slice, product, remap, pair, concatenation and rename viewers: tables of
// edge cases (empty inputs, negative and out-of-range bounds, step 0, an
// empty side), changes through the viewers reaching the views beneath them,
// refused changes changing nothing, and model loops for the viewers that
// accept inserts and removals.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/viewer_rows.h"
#include "viewers/simple.h"

namespace {

using namespace viewer_test;

// Returns the values 0 to n-1 in order, or an empty vector for n of 0 or less; the tests use it
// both to fill a parent view and to spell out expected rows.
std::vector<int> Range(int n) {
  std::vector<int> values;
  for (int i = 0; i < n; ++i) values.push_back(i);
  return values;
}

// ---- slices ----

TEST(SliceViewer, RowsTable) {
  c4_Property a('I', "a");
  struct Case {
    int parentRows, first, limit, step;
    std::vector<int> expected;
  };
  // A limit of -1 leaves the slice open to the parent's end. A negative step gives the rows of the
  // forward slice in reverse: with first 2 and step -3, the forward rows 2, 5, 8 read as 8, 5, 2.
  // Bounds outside the parent keep only the rows that exist: first -4 with step 3 names -4, -1, 2,
  // 5, 8, and only 2, 5 and 8 remain.
  const std::vector<Case> cases = {
      {10, 2, -1, 3, {2, 5, 8}},
      {10, 2, -1, -3, {8, 5, 2}},
      {10, 0, -1, 1, Range(10)},
      {10, 3, 6, 1, {3, 4, 5}},
      {10, 6, 6, 1, {}},           // first at the limit
      {10, 7, 3, 1, {}},           // first past the limit
      {10, 2, -1, 0, {}},          // step 0
      {10, -4, -1, 3, {2, 5, 8}},  // rows below 0 do not exist
      {10, -100, 3, 1, {0, 1, 2}},
      {10, 5, 100, 1, {5, 6, 7, 8, 9}},  // rows past the end do not exist
      {10, 5, 100, -2, {9, 7, 5}},
      {10, 9, -1, 2, {9}},
      {10, 12, -1, 1, {}},
      {0, 0, -1, 1, {}},
      {0, -3, 5, -1, {}},
  };
  // Each case gets a fresh parent of parentRows integers, so no case sees another's rows; the
  // bounds are printed on a mismatch.
  for (const Case& c : cases) {
    c4_View slice(NewSliceViewer(IntView(a, Range(c.parentRows)), c.first,
                                 c.limit, c.step));
    EXPECT_EQ(Ints(slice, a), c.expected)
        << c.first << " " << c.limit << " " << c.step;
  }
}

TEST(SliceViewer, InsertsAndRemovalsTable) {
  c4_Property a('I', "a");
  struct Case {
    const char* name;
    // Position and count are given relative to the slice, not the parent.
    int first, limit, step;
    bool insert;  // else remove
    int position, count;
    bool accepted;
    std::vector<int> parent, slice;
  };
  // Each case starts from the parent 0 to 9. In the first case the slice 3 to 6 shows 3, 4, 5; two
  // sevens inserted at slice position 1 land at parent position 4, and the limit moves from 6 to
  // 8, so the slice shows 3, 7, 7, 4, 5. A removal of 2 at position 1 takes parent rows 4 and 5
  // and moves the limit to 4, leaving only 3. Refused cases must leave parent and slice as they
  // were.
  const std::vector<Case> cases = {
      {"insert moves the limit",
       3,
       6,
       1,
       true,
       1,
       2,
       true,
       {0, 1, 2, 3, 7, 7, 4, 5, 6, 7, 8, 9},
       {3, 7, 7, 4, 5}},
      {"append at the end of an open slice",
       8,
       -1,
       1,
       true,
       2,
       1,
       true,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7},
       {8, 9, 7}},
      {"removal moves the limit",
       3,
       6,
       1,
       false,
       1,
       2,
       true,
       {0, 1, 2, 3, 6, 7, 8, 9},
       {3}},
      {"step 2 refuses an insert",
       0,
       -1,
       2,
       true,
       0,
       1,
       false,
       Range(10),
       {0, 2, 4, 6, 8}},
      {"step 2 refuses a removal",
       0,
       -1,
       2,
       false,
       0,
       1,
       false,
       Range(10),
       {0, 2, 4, 6, 8}},
      {"step 0 refuses an insert", 0, -1, 0, true, 0, 1, false, Range(10), {}},
      {"a position past the slice is refused",
       3,
       6,
       1,
       true,
       4,
       1,
       false,
       Range(10),
       {3, 4, 5}},
      {"a removal past the slice is refused",
       3,
       6,
       1,
       false,
       2,
       2,
       false,
       Range(10),
       {3, 4, 5}},
  };
  for (const Case& c : cases) {
    c4_View parent = IntView(a, Range(10));
    c4_View slice(NewSliceViewer(parent, c.first, c.limit, c.step));
    // The viewer's return value is compared to accepted; both views are then checked, so a refused
    // change must also have changed nothing.
    const bool accepted =
        c.insert ? slice.InsertRows(c.position, IntRow(a, 7), c.count)
                 : slice.RemoveRows(c.position, c.count);
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(Ints(parent, a), c.parent) << c.name;
    EXPECT_EQ(Ints(slice, a), c.slice) << c.name;
  }
}

TEST(SliceViewer, WritesReachParentRowAndOutOfRangeIsRefused) {
  c4_Property a('I', "a");
  c4_View parent = IntView(a, Range(10));
  // Step -3 from 2 shows 8, 5, 2, so row 0 of this slice is parent row 8.
  c4_View backwards(NewSliceViewer(parent, 2, -1, -3));
  EXPECT_TRUE(c4_PropRef(backwards[0], a).SetInt(80));
  EXPECT_EQ(GetInt(parent[8], a), 80);
  c4_View tail(NewSliceViewer(parent, 7, 20, 1));
  // After parent rows 8 and 9 go, the tail slice 7 to 20 keeps only row 7, and its former row 1 no
  // longer exists, so a write there must be refused and leave the parent as it is.
  parent.RemoveRows(8, 2);
  EXPECT_EQ(Ints(tail, a), std::vector<int>({7}));
  EXPECT_FALSE(c4_PropRef(tail[1], a).SetInt(1));
  EXPECT_EQ(Ints(parent, a), std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SliceViewer, ChangesThroughSliceMatchModel) {
  c4_Property a('I', "a");
  c4_View parent = IntView(a, Range(6));
  c4_View slice(NewSliceViewer(parent, 2, 4, 1));
  // The model mirrors the parent; the slice always starts at parent row 2, and limit follows every
  // insert and removal, so the slice must equal model rows first to limit.
  std::vector<int> model = Range(6);
  int first = 2, limit = 4;
  std::mt19937 random(3);
  for (int step = 0; step < 400; ++step) {
    const int rows = limit - first;
    // An empty slice forces an insert, since a removal or write would need random() % 0.
    const int op = rows == 0 ? 0 : int(random() % 3);
    const int value = int(random() % 100);
    if (op == 0) {
      // The position may equal rows, which appends at the slice's end.
      const int at = int(random() % (rows + 1));
      const int count = 1 + int(random() % 2);
      ASSERT_TRUE(slice.InsertRows(at, IntRow(a, value), count));
      // A slice position maps to parent position first + at, so the model inserts there.
      model.insert(model.begin() + first + at, size_t(count), value);
      limit += count;
    } else if (op == 1) {
      const int at = int(random() % rows);
      ASSERT_TRUE(slice.RemoveRows(at, 1));
      model.erase(model.begin() + first + at);
      --limit;
    } else {
      const int at = int(random() % rows);
      ASSERT_TRUE(c4_PropRef(slice[at], a).SetInt(value));
      model[first + at] = value;
    }
    ASSERT_EQ(Ints(parent, a), model);
    ASSERT_EQ(Ints(slice, a),
              std::vector<int>(model.begin() + first, model.begin() + limit));
  }
}

// ---- products ----

TEST(ProductViewer, CombinesEveryParentRowWithEveryArgumentRow) {
  // A parent of 2 rows and an argument of 3 give 6 rows: each parent row repeated for each
  // argument row, in parent order.
  c4_Property a('I', "a"), b('I', "b");
  c4_View parent = IntView(a, {10, 11});
  c4_View argument = IntView(b, {0, 1, 2});
  c4_PropRef(argument[0], a).SetInt(99);  // a property both have: the parent's
  c4_View product(NewProductViewer(parent, argument));
  EXPECT_EQ(Ints(product, a), std::vector<int>({10, 10, 10, 11, 11, 11}));
  EXPECT_EQ(Ints(product, b), std::vector<int>({0, 1, 2, 0, 1, 2}));
  // Writes and inserts through the product are refused and the parent keeps 10, 11.
  EXPECT_FALSE(c4_PropRef(product[0], a).SetInt(5));
  EXPECT_FALSE(product.InsertRows(0, IntRow(a, 1), 1));
  EXPECT_EQ(Ints(parent, a), std::vector<int>({10, 11}));
  // The product follows the argument live: with no argument rows it has no rows, and an empty
  // parent gives none either.
  argument.RemoveRows(0, 3);
  EXPECT_EQ(product.RowCount(), 0);
  c4_View emptyParent(NewProductViewer(IntView(a, {}), IntView(b, {1})));
  EXPECT_EQ(emptyParent.RowCount(), 0);
}

// ---- remapped views ----

TEST(RemapWithViewer, ShowsAndWritesTheRowsTheMapNames) {
  c4_Property a('I', "a"), index('I', "index");
  c4_View parent = IntView(a, {0, 10, 20, 30, 40});
  // The map names parent rows 4, 4 and 0, so two rows show the same parent row and a write through
  // one shows through both.
  c4_View remapped(NewRemapWithViewer(parent, IntView(index, {4, 4, 0})));
  EXPECT_EQ(Ints(remapped, a), std::vector<int>({40, 40, 0}));
  EXPECT_TRUE(c4_PropRef(remapped[1], a).SetInt(44));
  EXPECT_EQ(Ints(remapped, a), std::vector<int>({44, 44, 0}));
  EXPECT_EQ(GetInt(parent[4], a), 44);
  EXPECT_FALSE(remapped.InsertRows(0, IntRow(a, 1), 1));
}

TEST(RemapWithViewer, MapValuesThatNameNoRowReadAsZeroAndRefuseWrites) {
  c4_Property a('I', "a"), index('I', "index");
  c4_View parent = IntView(a, {5, 6});
  // Map values 7 and -1 name no row of the 2-row parent: they read 0 and refuse writes.
  c4_View remapped(NewRemapWithViewer(parent, IntView(index, {1, 7, -1})));
  EXPECT_EQ(Ints(remapped, a), std::vector<int>({6, 0, 0}));
  EXPECT_FALSE(c4_PropRef(remapped[1], a).SetInt(3));
  EXPECT_FALSE(c4_PropRef(remapped[2], a).SetInt(3));
  EXPECT_EQ(Ints(parent, a), std::vector<int>({5, 6}));
  c4_View noColumns;
  // A map view of 2 rows with no index column names no row at all: both rows read 0, not row 0's
  // value 5.
  noColumns.ResizeTo(2);
  c4_View unmapped(NewRemapWithViewer(parent, noColumns));
  EXPECT_EQ(Ints(unmapped, a), std::vector<int>({0, 0}));
}

// ---- pairs ----

TEST(PairViewer, ChangesThroughPairReachBothViews) {
  Props p;
  c4_View parent = IntView(p.a, {});
  c4_View argument;
  argument.EnsureProperty(p.s);
  argument.EnsureProperty(p.a);  // both have a: the pair shows the parent's
  // Both views have a, so the pair shows two columns: a once, from the parent, and s from the
  // argument.
  c4_View pair(NewPairViewer(parent, argument));
  ASSERT_EQ(pair.HandlerCount(), 2);
  std::vector<int> ints;
  std::vector<std::string> texts;
  std::mt19937 random(17);
  for (int step = 0; step < 300; ++step) {
    const int rows = int(ints.size());
    // An empty pair forces an insert, and r is 0 then, so no value is taken modulo zero.
    const int op = rows == 0 ? 0 : int(random() % 4);
    const int r = rows == 0 ? 0 : int(random() % rows);
    const Item item = RandomItem(random);
    if (op == 0) {
      const int at = int(random() % (rows + 1));
      ASSERT_TRUE(pair.InsertRows(at, MakeRow(p, item), 1));
      ints.insert(ints.begin() + at, item.a);
      texts.insert(texts.begin() + at, item.s);
    } else if (op == 1) {
      ASSERT_TRUE(pair.RemoveRows(r, 1));
      ints.erase(ints.begin() + r);
      texts.erase(texts.begin() + r);
    } else if (op == 2) {
      ASSERT_TRUE(c4_PropRef(pair[r], p.s).SetString(item.s.c_str()));
      texts[r] = item.s;
    } else {
      ASSERT_TRUE(c4_PropRef(pair[r], p.a).SetInt(item.a));
      ints[r] = item.a;
    }
    ASSERT_EQ(Ints(parent, p.a), ints);
    ASSERT_EQ(Ints(pair, p.a), ints);
    // Boolean arithmetic: the argument gains one row on an insert and loses one on a removal, and
    // writes leave its count alone.
    ASSERT_EQ(argument.RowCount(), rows + (op == 0) - (op == 1));
    for (int i = 0; i < pair.RowCount(); ++i) {
      ASSERT_EQ(GetText(pair[i], p.s), texts[i]);
      ASSERT_EQ(GetText(argument[i], p.s), texts[i]);
    }
  }
}

TEST(PairViewer, ShorterArgumentReadsAsZeroPastItsEnd) {
  c4_Property a('I', "a"), b('I', "b");
  c4_View parent = IntView(a, {1, 2, 3});
  c4_View argument = IntView(b, {7});
  c4_View pair(NewPairViewer(parent, argument));
  // The argument has 1 row, so b reads 0 in pair rows 1 and 2, and a write there is refused.
  EXPECT_EQ(Ints(pair, b), std::vector<int>({7, 0, 0}));
  EXPECT_FALSE(c4_PropRef(pair[2], b).SetInt(5));
  // Rows past the argument's end exist in the parent alone.
  EXPECT_TRUE(pair.InsertRows(3, IntRow(a, 4), 1));
  EXPECT_EQ(Ints(parent, a), std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(Ints(argument, b), std::vector<int>({7}));
  // Removing pair rows 0 and 1 takes parent rows 1, 2 and the argument's only row, which leaves
  // the argument empty.
  EXPECT_TRUE(pair.RemoveRows(0, 2));
  EXPECT_EQ(Ints(parent, a), std::vector<int>({3, 4}));
  EXPECT_EQ(argument.RowCount(), 0);
  // The pair has 2 rows, so position 5 lies past its end and the insert is refused.
  EXPECT_FALSE(pair.InsertRows(5, IntRow(a, 4), 1));
}

// An argument whose rows are the parent's (the parent itself, or a view
// derived from it) grows and shrinks with the parent: the pair changes the
// rows once. Removing them twice drove the row count negative.
TEST(PairViewer, ArgumentHoldingTheParentsRowsChangesThemOnce) {
  c4_Property a('I', "a");
  struct Case {
    const char* name;
    // Builds the argument from the parent, so each case shares rows with its parent in a different
    // way.
    std::function<c4_View(const c4_View&)> argumentOf;
  };
  const std::vector<Case> cases = {
      {"the parent itself", [](const c4_View& v) { return v; }},
      {"a projection of the parent",
       [&](const c4_View& v) { return v.Project(c4_View(a)); }},
      {"a slice of all the parent's rows",
       [](const c4_View& v) { return c4_View(NewSliceViewer(v, 0, -1, 1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c4_View parent = IntView(a, Range(10));
    c4_View argument = c.argumentOf(parent);
    c4_View pair(NewPairViewer(parent, argument));
    // Shrinking from 10 rows to 2 must leave 0, 1 in the parent and 2 in the argument, which holds
    // those same rows.
    EXPECT_TRUE(pair.ResizeTo(2));
    EXPECT_EQ(Ints(parent, a), std::vector<int>({0, 1}));
    EXPECT_EQ(argument.RowCount(), 2);
    EXPECT_TRUE(pair.InsertRows(1, IntRow(a, 9), 2));
    EXPECT_EQ(Ints(parent, a), std::vector<int>({0, 9, 9, 1}));
    EXPECT_TRUE(pair.RemoveRows(0, 3));
    EXPECT_EQ(Ints(parent, a), std::vector<int>({1}));
    // Growing the parent directly shows in the pair; the new rows read 0.
    EXPECT_TRUE(parent.ResizeTo(3));
    EXPECT_EQ(Ints(pair, a), std::vector<int>({1, 0, 0}));
  }
}

// ---- concatenations ----

TEST(ConcatViewer, ArgumentRowsFollowAndLackingPropertiesReadEmpty) {
  Props p;
  c4_View parent = MakeView(p, {{1, "x", 0}});
  c4_View argument = IntView(p.a, {2, 3});
  // The parent's row comes first, then the argument's two rows.
  c4_View both(NewConcatViewer(parent, argument));
  EXPECT_EQ(Ints(both, p.a), std::vector<int>({1, 2, 3}));
  // The argument has no s, so its rows read an empty text there; the refused write must not add
  // the column, which the handler count of 1 checks.
  EXPECT_EQ(GetText(both[2], p.s), "");
  EXPECT_FALSE(c4_PropRef(both[2], p.s).SetString("y"));
  EXPECT_EQ(argument.HandlerCount(), 1);
  // Pair row 2 is argument row 1, so the write lands there.
  EXPECT_TRUE(c4_PropRef(both[2], p.a).SetInt(30));
  EXPECT_EQ(Ints(argument, p.a), std::vector<int>({2, 30}));
  EXPECT_FALSE(both.InsertRows(0, IntRow(p.a, 1), 1));
  // A row appended to the argument alone shows in the concatenation at once.
  argument.AppendRow(IntRow(p.a, 4));
  EXPECT_EQ(both.RowCount(), 4);
  c4_View empties(NewConcatViewer(IntView(p.a, {}), IntView(p.a, {})));
  EXPECT_EQ(empties.RowCount(), 0);
}

// A value of property x of letter into row; how x of letter reads there,
// as text; and what that reading gives for a zero value.
void SetX(c4_Cursor row, char letter) {
  // Sets a non-zero value of x under the given type letter; for a subview it gives the subview 3
  // rows.
  const c4_Property x(letter, "x");
  switch (letter) {
    case 'I': c4_PropRef(row, x).SetInt(5); break;
    case 'L': c4_PropRef(row, x).SetLong(int64_t(5) << 40); break;
    case 'F': c4_PropRef(row, x).SetFloat(2.5f); break;
    case 'D': c4_PropRef(row, x).SetDouble(2.5); break;
    case 'S': c4_PropRef(row, x).SetString("aaaaaaaaaaaaaaaa"); break;
    case 'B': c4_PropRef(row, x).SetBytes(c4_Bytes("bytes", 5)); break;
    case 'V': c4_PropRef(row, x).GetView().ResizeTo(3); break;
  }
}

// Bytes read as their size and a subview as its row count, so every type compares as text.
std::string ReadX(c4_Cursor row, char letter) {
  const c4_Property x(letter, "x");
  switch (letter) {
    case 'I': return std::to_string(c4_PropRef(row, x).GetInt());
    case 'L': return std::to_string(c4_PropRef(row, x).GetLong());
    case 'F': return std::to_string(c4_PropRef(row, x).GetFloat());
    case 'D': return std::to_string(c4_PropRef(row, x).GetDouble());
    case 'S': return c4_PropRef(row, x).GetString();
    case 'B': return std::to_string(c4_PropRef(row, x).GetBytes().Size());
    case 'V': return std::to_string(c4_PropRef(row, x).GetView().RowCount());
  }
  return "?";
}

// Float and double zero print as to_string(0.0); a text reads empty; every other letter, sizes and
// row counts included, reads "0".
std::string ZeroX(char letter) {
  if (letter == 'F' || letter == 'D') return std::to_string(0.0);
  if (letter == 'S') return "";
  return "0";
}

// Names alone match columns, so the argument of a concatenation may hold
// the parent's property name under another letter, from the start or from
// a column added after the concatenation was made. Such a column is no
// column of the property: its rows read the zero value, a write there is
// refused, and no byte is taken for a value of another type (a text read as
// a subview pointer crashed).
TEST(ConcatViewer, ArgumentColumnOfAnotherTypeReadsAsMissingTable) {
  // Seven letters give 42 ordered pairs of different types, each tried with the argument's x made
  // before and after the concatenation, 84 cases in all.
  const std::string letters = "ILFDSBV";
  for (char mine : letters) {
    for (char theirs : letters) {
      if (mine == theirs) continue;
      for (bool later : {false, true}) {
        SCOPED_TRACE(std::string(1, mine) + " over " + theirs +
                     (later ? ", added later" : ""));
        c4_View parent;
        parent.EnsureProperty(c4_Property(mine, "x"));
        parent.ResizeTo(1);
        SetX(parent[0], mine);
        c4_Property other('I', "other");
        // The argument gets a column named other so it has a row before x exists.
        c4_View argument = IntView(other, {7});
        if (!later) SetX(argument[0], theirs);
        c4_View both(NewConcatViewer(parent, argument));
        if (later) SetX(argument[0], theirs);
        ASSERT_EQ(both.RowCount(), 2);
        // Row 0 is the parent's own value, which must not read as zero, while row 1 comes from the
        // argument's column of the other type.
        EXPECT_NE(ReadX(both[0], mine), ZeroX(mine));
        EXPECT_EQ(ReadX(both[1], mine), ZeroX(mine));
        const std::string before = ReadX(argument[0], theirs);
        c4_Bytes value;
        // The parent's raw value of its first column, x under mine, is what the argument's row is
        // then offered.
        ASSERT_TRUE(both.GetColumnValue(0, 0, value));
        value.TakePrivateCopy();
        // Storing that value in row 1 under mine's letter would put one type's bytes into the
        // other type's column; the store must be refused and the argument's value must read as
        // before.
        EXPECT_FALSE(both.Sequence()->SetValue(1, c4_Property(mine, "x"),
                                               value));
        EXPECT_EQ(ReadX(argument[0], theirs), before);
      }
    }
  }
}

// ---- renames ----

TEST(RenameViewer, ColumnsTable) {
  Props p;
  c4_Property z('I', "z");
  struct Case {
    const char* name;
    c4_Property from, to;
    std::vector<const char*> columns;
  };
  // The parent's columns are a, s, d in that order. In the last case a renamed to d meets the
  // parent's own d; only one d remains, in a's place, so there are two columns.
  const std::vector<Case> cases = {
      {"the renamed column keeps its place", p.a, z, {"z", "s", "d"}},
      {"an absent property renames nothing", z, p.a, {"a", "s", "d"}},
      {"a new name the parent has: the renamed column wins",
       p.a,
       p.d,
       {"d", "s"}},
  };
  for (const Case& c : cases) {
    c4_View parent = MakeView(p, {{1, "x", 2.5}});
    c4_View renamed(NewRenameViewer(parent, c.from, c.to));
    std::vector<std::string> names;
    // Names are collected in column order, so the place of each column is checked as well as its
    // name.
    for (int col = 0; col < renamed.HandlerCount(); ++col)
      names.push_back(renamed.PropertyAt(col).Name());
    EXPECT_EQ(names,
              std::vector<std::string>(c.columns.begin(), c.columns.end()))
        << c.name;
  }
  c4_View parent = MakeView(p, {{1, "x", 2.5}});
  c4_View renamed(NewRenameViewer(parent, p.a, p.d));
  // The renamed column shows a's integers and keeps their type.
  EXPECT_EQ(renamed.PropertyAt(0).Type(), 'I');
  EXPECT_EQ(GetInt(renamed[0], p.d), 1);
}

TEST(RenameViewer, WritesUnderTheNewNameReachTheOldColumn) {
  c4_Property a('I', "a"), z('I', "z");
  c4_View parent = IntView(a, {1, 2});
  c4_View renamed(NewRenameViewer(parent, a, z));
  // The renamed view shows a's values under z.
  EXPECT_EQ(Ints(renamed, z), std::vector<int>({1, 2}));
  EXPECT_TRUE(c4_PropRef(renamed[1], z).SetInt(20));
  EXPECT_EQ(Ints(parent, a), std::vector<int>({1, 20}));
  // The write under z goes into the existing column a; the parent gains no column named z, and a
  // removal through the rename is refused.
  EXPECT_EQ(parent.HandlerCount(), 1);
  EXPECT_FALSE(renamed.RemoveRows(0, 1));
}

}  // namespace
