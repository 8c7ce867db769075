// The blocked viewer: the stored nesting of blocks and separators, flat
// positions across block boundaries against a model, splitting and merging,
// refused positions, damaged nestings, and a blocked view committed and
// reopened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "storage.h"
#include "view.h"
#include "viewers/blocked.h"
#include "viewers/custom.h"
#include "support/temp_file.h"

namespace {

struct Props {
  c4_Property blocks{'V', "_B"};
  c4_Property v{'I', "v"};
  c4_Property s{'S', "s"};
};

c4_View Subview(const Props& p, const c4_View& base, int row) {
  return base[row](p.blocks).GetView();
}

// The sizes of the blocks, then the number of separators last.
std::vector<int> Shape(const Props& p, const c4_View& base) {
  std::vector<int> shape;
  for (int i = 0; i < base.RowCount(); ++i)
    shape.push_back(Subview(p, base, i).RowCount());
  return shape;
}

std::string FlatText(const Props& p, const c4_View& flat) {
  std::string text;
  for (int i = 0; i < flat.RowCount(); ++i) {
    if (i) text += ' ';
    text += flat[i](p.s).GetString();
  }
  return text;
}

c4_Row TextRow(const Props& p, const char* text) {
  c4_Row row;
  row(p.s).SetString(text);
  return row;
}

c4_Row IntRow(const Props& p, int value) {
  c4_Row row;
  row(p.v).SetInt(value);
  return row;
}

// A base whose first block already has the flat structure, so that the
// flat view lists its columns from the start.
c4_View BaseWithColumns(const Props& p, int rows = 2) {
  c4_View base;
  base.EnsureProperty(p.blocks);
  base.ResizeTo(rows);
  Subview(p, base, 0).EnsureProperty(p.v);
  Subview(p, base, 0).EnsureProperty(p.s);
  return base;
}

// B0 = a b c, S0 = s0, B1 = d e, S1 = s1, B2 = f g.
c4_View SmallNesting(const Props& p) {
  c4_View base = BaseWithColumns(p, 4);
  const std::vector<std::vector<const char*>> rows = {
      {"a", "b", "c"}, {"d", "e"}, {"f", "g"}, {"s0", "s1"}};
  for (int i = 0; i < 4; ++i)
    for (const char* text : rows[size_t(i)])
      Subview(p, base, i).AppendRow(TextRow(p, text));
  return base;
}

// ---- the nesting ----

TEST(BlockedViewerLayout, EmptyBaseBecomesOneEmptyBlockAndNoSeparators) {
  Props p;
  c4_View base;
  c4_View flat = base.Blocked();
  EXPECT_EQ(base.RowCount(), 2);
  EXPECT_EQ(Shape(p, base), (std::vector<int>{0, 0}));
  EXPECT_EQ(flat.RowCount(), 0);
}

TEST(BlockedViewerLayout, FlatOrderRunsThroughBlocksAndSeparators) {
  Props p;
  c4_View base = SmallNesting(p);
  c4_View flat = base.Blocked();
  EXPECT_EQ(flat.RowCount(), 9);
  EXPECT_EQ(FlatText(p, flat), "a b c s0 d e s1 f g");
  flat[3](p.s).SetString("S0");
  EXPECT_STREQ(Subview(p, base, 3)[0](p.s).GetString(), "S0");
}

TEST(BlockedViewerLayout, AppendingOneAtATimeSplitsAtRow999) {
  Props p;
  c4_View base = BaseWithColumns(p);
  c4_View flat = base.Blocked();
  for (int i = 0; i < 1000; ++i) flat.AppendRow(IntRow(p, i));
  EXPECT_EQ(Shape(p, base), (std::vector<int>{1000, 0}));
  flat.AppendRow(IntRow(p, 1000));
  EXPECT_EQ(Shape(p, base), (std::vector<int>{999, 1, 1}));
  EXPECT_EQ(Subview(p, base, 2)[0](p.v).GetInt(), 999);
  flat.AppendRow(IntRow(p, 1001));
  EXPECT_EQ(Shape(p, base), (std::vector<int>{999, 2, 1}));
  for (int i = 0; i < flat.RowCount(); ++i) ASSERT_EQ(flat[i](p.v).GetInt(), i);
}

TEST(BlockedViewerLayout, InsertingManyRowsAtOnceSplitsFromTheEnd) {
  Props p;
  c4_View base = BaseWithColumns(p);
  c4_View flat = base.Blocked();
  flat.InsertRows(0, IntRow(p, 7), 2500);
  EXPECT_EQ(Shape(p, base), (std::vector<int>{999, 498, 1001, 2}));
  EXPECT_EQ(flat.RowCount(), 2500);
}

TEST(BlockedViewerLayout, RemovalsAcrossBlocksKeepTheFlatOrder) {
  struct Case {
    int position, count;
    const char* flat;
  } cases[] = {
      // The range ends at a block's end: the separator before that block
      // goes, the one after it stays.
      {3, 3, "a b c s1 f g"},      {6, 3, "a b c s0 d e"},
      {7, 2, "a b c s0 d e s1"},   {2, 5, "a b f g"},
      {4, 4, "a b c s0 g"},        {0, 9, ""},
      {0, 1, "b c s0 d e s1 f g"}, {3, 1, "a b c d e s1 f g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
    Props p;
    c4_View base = SmallNesting(p);
    c4_View flat = base.Blocked();
    ASSERT_TRUE(flat.RemoveRows(c.position, c.count));
    EXPECT_EQ(FlatText(p, flat), c.flat);
    // The nesting read afresh shows the same rows, with a separator between
    // each pair of blocks and none after the last.
    std::vector<int> shape = Shape(p, base);
    EXPECT_EQ(shape.back(), int(shape.size()) - 2);
    EXPECT_EQ(FlatText(p, base.Blocked()), c.flat);
  }
}

TEST(BlockedViewerLayout, SmallBlocksMergeWithTheirNeighbour) {
  Props p;
  c4_View base = BaseWithColumns(p);
  c4_View flat = base.Blocked();
  flat.AppendRow(IntRow(p, 1));
  flat.InsertRows(0, IntRow(p, 1), 1899);  // not an append: split in half
  ASSERT_EQ(Shape(p, base), (std::vector<int>{950, 949, 1}));
  // Shrinking B1 below 500 merges it into B0 (B0, S0, B1 become one).
  flat.RemoveRows(1000, 500);
  EXPECT_EQ(Shape(p, base), (std::vector<int>{700, 699, 1}));
  EXPECT_EQ(flat.RowCount(), 1400);
  // A single remaining block stays as it is however small.
  flat.RemoveRows(0, 1390);
  EXPECT_EQ(Shape(p, base), (std::vector<int>{10, 0}));
}

// ---- refused and damaged ----

TEST(BlockedViewerRefusals, PositionsPastTheRowsAreRefused) {
  Props p;
  c4_View base = SmallNesting(p);
  c4_BlockedViewer viewer(base);
  c4_Bytes value;
  struct Case {
    const char* what;
    bool result;
  } cases[] = {
      {"insert past the end", viewer.AddRows(10, TextRow(p, "x"), 1)},
      {"insert before 0", viewer.AddRows(-1, TextRow(p, "x"), 1)},
      {"negative count", viewer.AddRows(0, TextRow(p, "x"), -2)},
      {"remove past the end", viewer.DeleteRows(8, 2)},
      {"remove before 0", viewer.DeleteRows(-1, 1)},
      {"remove a negative count", viewer.DeleteRows(2, -1)},
      {"read past the end", viewer.ReadItem(9, 0, value)},
      {"read a column past the structure", viewer.ReadItem(0, 2, value)},
      {"write past the end", viewer.WriteItem(9, 1, c4_Bytes("x", 2))},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.result) << c.what;
  EXPECT_EQ(Shape(p, base), (std::vector<int>{3, 2, 2, 2}));
  EXPECT_EQ(FlatText(p, base.Blocked()), "a b c s0 d e s1 f g");
}

TEST(BlockedViewerRefusals, NestingWithoutItsSeparatorsIsReadSafelyAndKept) {
  Props p;
  c4_View base = SmallNesting(p);
  Subview(p, base, 3).RemoveRows(1, 1);  // s1 is gone
  c4_View flat = base.Blocked();
  ASSERT_EQ(flat.RowCount(), 9);
  EXPECT_EQ(FlatText(p, flat), "a b c s0 d e  f g");
  EXPECT_FALSE(flat.InsertRows(0, TextRow(p, "x"), 1));
  EXPECT_FALSE(flat.RemoveRows(0, 1));
  EXPECT_EQ(Shape(p, base), (std::vector<int>{3, 2, 2, 1}));
}

TEST(BlockedViewerRefusals, BlocksPropertyOfAnotherTypeIsNeverFollowed) {
  Props p;
  c4_View base;
  base.EnsureProperty(c4_Property('S', "_B"));
  base.ResizeTo(3);
  base[0](c4_Property('S', "_B")).SetString("not a subview");
  c4_View flat = base.Blocked();
  EXPECT_EQ(flat.RowCount(), 0);
  EXPECT_FALSE(flat.InsertRows(0, TextRow(p, "x"), 1));
  EXPECT_EQ(base.RowCount(), 3);
}

// Each blocked view keeps its own offsets: changes made through one leave
// another over the same nesting stale, and its changes must still land
// inside the blocks (and in the right rows once it has caught up).
TEST(BlockedViewerRefusals, SecondViewOverTheSameNestingStaysInBounds) {
  Props p;
  struct Case {
    const char* what;
    void (*other)(c4_View&);  // a change through the second view
    bool (*change)(c4_View&, const Props&);
    const char* text;  // the flat rows after both changes
  } cases[] = {
      {"remove at the end after rows went",
       [](c4_View& v) { v.RemoveRows(0, 3); },
       [](c4_View& v, const Props&) { return v.RemoveRows(4, 2); },
       "s0 d e s1"},
      {"insert after rows went", [](c4_View& v) { v.RemoveRows(0, 3); },
       [](c4_View& v, const Props& q) {
         return v.InsertRows(4, TextRow(q, "x"), 1);
       },
       "s0 d e s1 x f g"},
      {"remove after rows came",
       [](c4_View& v) { v.InsertRows(0, TextRow(Props(), "x"), 3); },
       [](c4_View& v, const Props&) { return v.RemoveRows(4, 2); },
       "x x x a s0 d e s1 f g"},
      {"remove two blocks past rows that came",
       [](c4_View& v) { v.InsertRows(0, TextRow(Props(), "x"), 3); },
       [](c4_View& v, const Props&) { return v.RemoveRows(8, 1); },
       "x x x a b c s0 d s1 f g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c4_View base = SmallNesting(p);
    c4_View first = base.Blocked();
    c4_View second = base.Blocked();
    c.other(second);
    ASSERT_TRUE(c.change(first, p));
    EXPECT_EQ(FlatText(p, first), c.text);
    EXPECT_EQ(FlatText(p, base.Blocked()), c.text);
  }
}

// Splits and merges insert and remove base rows at given positions; a base
// that places its rows itself (a computed or derived view) would put a new
// block elsewhere or overwrite another with it (an ordered base overwrote
// the separators, and the split that followed asserted). Over such a base
// the blocks read as they stand, and every change is refused.
TEST(BlockedViewerRefusals, BaseThatPlacesItsRowsItselfIsNeverChanged) {
  Props p;
  struct Case {
    const char* what;
    c4_View (*over)(const c4_View& nesting);
  } cases[] = {
      {"an ordered view", [](const c4_View& v) { return v.Ordered(1); }},
      {"a sorted view", [](const c4_View& v) { return v.Sort(); }},
      {"a projection",
       [](const c4_View& v) { return v.Project(c4_View(Props().blocks)); }},
      {"a read-only view", [](const c4_View& v) { return v.ReadOnly(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c4_View empty;
    empty.EnsureProperty(p.blocks);
    c4_View flat = c.over(empty).Blocked();
    EXPECT_EQ(empty.RowCount(), 0);
    EXPECT_FALSE(flat.ResizeTo(5));

    // Two empty blocks added beneath, as a script may.
    empty.ResizeTo(2);
    c4_View grown = c.over(empty).Blocked();
    EXPECT_FALSE(grown.ResizeTo(2023));
    EXPECT_EQ(Shape(p, empty), std::vector<int>({0, 0}));

    c4_View nesting = SmallNesting(p);
    c4_View blocked = c.over(nesting).Blocked();
    EXPECT_EQ(blocked.RowCount(), 9);
    EXPECT_FALSE(blocked.InsertRows(1, TextRow(p, "x"), 1500));
    EXPECT_FALSE(blocked.RemoveRows(0, 4));
    EXPECT_EQ(Shape(p, nesting), std::vector<int>({3, 2, 2, 2}));
    EXPECT_EQ(FlatText(p, nesting.Blocked()), "a b c s0 d e s1 f g");
  }
}

// ---- against a model ----

TEST(BlockedViewerModel, RandomChangesAcrossBlockBoundaries) {
  Props p;
  c4_View base = BaseWithColumns(p);
  c4_View flat = base.Blocked();
  std::vector<int> model;
  std::mt19937 random(4242);
  auto pick = [&](int n) { return n <= 0 ? 0 : int(random() % uint32_t(n)); };
  int next = 0;

  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const int n = int(model.size());
    int op = pick(10);
    if (n > 4000 && op < 5) op = 5 + pick(3);  // stay within a few blocks
    if (op < 5 || n < 100) {
      int position = pick(n + 1);
      int count = op == 0 ? 1 + pick(1500) : 1 + pick(60);
      ASSERT_TRUE(flat.InsertRows(position, IntRow(p, next), count));
      model.insert(model.begin() + position, size_t(count), next);
      ++next;
    } else if (op < 8) {
      int position = pick(n);
      int count = 1 + pick(std::min(n - position, op == 5 ? 2500 : 40));
      ASSERT_TRUE(flat.RemoveRows(position, count));
      model.erase(model.begin() + position, model.begin() + position + count);
    } else {
      for (int k = 0; k < 20; ++k) {
        int position = pick(n);
        flat[position](p.v).SetInt(next);
        model[size_t(position)] = next++;
      }
    }

    ASSERT_EQ(flat.RowCount(), int(model.size()));
    // Every flat row; now and then also through a viewer made afresh from
    // the nesting, whose offsets must agree with the ones kept in step.
    for (size_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(flat[int(i)](p.v).GetInt(), model[i]) << "row " << i;
    if (step % 10 == 0) {
      c4_View again = base.Blocked();
      for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(again[int(i)](p.v).GetInt(), model[i]) << "row " << i;
    }
    std::vector<int> shape = Shape(p, base);
    ASSERT_EQ(shape.back(), int(shape.size()) - 2);
    // A large insertion splits off blocks of 1001 rows; every other block
    // ends a change with at most 1000.
    for (size_t b = 0; b + 1 < shape.size(); ++b)
      ASSERT_LE(shape[b], 1001) << "block " << b;
  }
}

// ---- stored ----

TEST(BlockedViewerStored, CommittedBlocksReopenAsTheSameFlatView) {
  Props p;
  TempFile file("db");
  const std::string path = file.Path();
  std::vector<int> model;
  std::vector<int> shape;
  {
    c4_Storage storage(path.c_str(), 1);
    c4_View base = storage.ViewByLayout("big[_B[v:I,s:S]]");
    c4_View flat = base.Blocked();
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
      int position = int(random() % uint32_t(model.size() + 1));
      c4_Row row = IntRow(p, i);
      row(p.s).SetString(std::to_string(i).c_str());
      flat.InsertRows(position, row, 1);
      model.insert(model.begin() + position, i);
    }
    flat.RemoveRows(500, 700);
    model.erase(model.begin() + 500, model.begin() + 1200);
    shape = Shape(p, base);
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(path.c_str(), 0);
    c4_View base = storage.ViewByLayout("big[_B[v:I,s:S]]");
    EXPECT_EQ(Shape(p, base), shape);
    c4_View flat = base.Blocked();
    ASSERT_EQ(flat.RowCount(), int(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(flat[int(i)](p.v).GetInt(), model[i]);
      ASSERT_EQ(flat[int(i)](p.s).GetString(), std::to_string(model[i]));
    }
  }
}

}  // namespace
