// The subview format: the stored walks of empty and filled rows, dropping
// empty unshared subviews at commit, deep copies on store, views stored into
// their own rows, nesting three levels deep, and damaged nested walks.
#include "format_subview.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "description.h"
#include "format_bytes.h"
#include "support/stored_columns.h"
#include "storage.h"
#include "view.h"

namespace {

using format_test::Bytes;
using format_test::FileBytes;
using format_test::Hex;
using format_test::MemoryDatabase;
using format_test::Placement;
using format_test::Varints;
using format_test::ViewPlacements;

const c4_Property a('I', "a");
const c4_Property s('V', "s");
const c4_Property b('S', "b");
const c4_Property t('V', "t");
const c4_Property c('D', "c");

c4_FormatV& SubviewHandler(const c4_View& v, int column) {
  return dynamic_cast<c4_FormatV&>(*v.Sequence()->HandlerAt(column));
}

// A free-standing view with columns a and s and rows holding a = 10, 20, ...
c4_View FreeView(int rows) {
  c4_View v;
  v.EnsureProperty(a);
  v.EnsureProperty(s);
  v.ResizeTo(rows);
  for (int row = 0; row < rows; ++row) v[row](a).SetInt(10 * (row + 1));
  return v;
}

std::vector<int> Column(const c4_View& v, const c4_Property& p) {
  std::vector<int> values;
  for (int row = 0; row < v.RowCount(); ++row)
    values.push_back(v[row](p).GetInt());
  return values;
}

// ---- stored layouts ----

TEST(FormatVLayout, RowsWithoutSubviewsStoreTwoZerosEach) {
  TempFile path("db");
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[s[a:I]]");
    v.ResizeTo(3);
    // Fetching a row's subview makes an empty one; unshared and empty, it
    // is dropped again by the commit.
    v[1](s).GetView();
    ASSERT_TRUE(storage.Commit());
    EXPECT_FALSE(SubviewHandler(v, 0).SubviewLoaded(1));
  }
  const std::string db = FileBytes(path.Path());
  const std::vector<Placement> p = ViewPlacements(db, 0);
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ("80 80 80 80 80 80", Hex(Bytes(db, p[0])));
}

TEST(FormatVLayout, FilledRowsStoreTheirNestedWalks) {
  TempFile path("db");
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[s[a:I]]");
    v.ResizeTo(2);
    c4_View inner = v[1](s).GetView();
    inner.ResizeTo(2);
    inner[0](a).SetInt(7);
    inner[1](a).SetInt(300);
    ASSERT_TRUE(storage.Commit());
  }
  const std::string db = FileBytes(path.Path());
  const std::vector<Placement> p = ViewPlacements(db, 0);
  ASSERT_EQ(1u, p.size());
  const std::vector<format_test::NestedWalk> walks =
      format_test::SplitWalks(Bytes(db, p[0]), 1);
  ASSERT_EQ(2u, walks.size());
  EXPECT_EQ(0, walks[0].rows);
  EXPECT_EQ(2, walks[1].rows);
  ASSERT_EQ(1u, walks[1].placements.size());
  // Two 16-bit entries, 7 and 300, in the machine's byte order.
  EXPECT_EQ("07 00 2c 01", Hex(Bytes(db, walks[1].placements[0])));
}

TEST(FormatVLayout, UnchangedSubviewsKeepTheirPlaceAtTheNextCommit) {
  TempFile path("db");
  c4_Storage storage(path.Path(), 1);
  c4_View v = storage.ViewByLayout("v[n:I,s[a:I]]");
  v.ResizeTo(2);
  c4_View inner = v[0](s).GetView();
  inner.ResizeTo(1);
  inner[0](a).SetInt(5);
  ASSERT_TRUE(storage.Commit());
  const int before = SubviewHandler(v, 1).DataColumn().Position();
  ASSERT_GT(before, 0);
  v[1](c4_Property('I', "n")).SetInt(99);  // a change beside the subviews
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(before, SubviewHandler(v, 1).DataColumn().Position());
}

TEST(FormatVLayout, CommitWithoutChangeLeavesTheFileAlone) {
  TempFile path("db");
  const c4_Property blob('B', "blob");
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[a:I,s[a:I,blob:B]]");
    v.ResizeTo(3);
    c4_View inner = v[2](s).GetView();
    inner.ResizeTo(2);
    inner[1](a).SetInt(4);
    inner[1](blob).SetBytes(c4_Bytes(std::string(15000, 'q').data(), 15000));
    ASSERT_TRUE(storage.Commit());
  }
  const std::string before = FileBytes(path.Path());
  for (int mode : {1, 2}) {
    c4_Storage storage(path.Path(), mode);
    c4_View v = storage.ViewByLayout("v[a:I,s[a:I,blob:B]]");
    EXPECT_EQ(4, v[2](s).GetView()[1](a).GetInt());
    EXPECT_EQ(0, v[0](s).GetView().RowCount());  // made, then dropped again
    ASSERT_TRUE(storage.Commit());
  }
  EXPECT_EQ(before, FileBytes(path.Path()));
}

// ---- lifetime ----

TEST(FormatV, EmptySubviewHeldByAViewSurvivesTheCommit) {
  TempFile path("db");
  c4_Storage storage(path.Path(), 1);
  c4_View v = storage.ViewByLayout("v[s[a:I]]");
  v.ResizeTo(1);
  c4_View held = v[0](s).GetView();
  ASSERT_TRUE(storage.Commit());
  EXPECT_TRUE(SubviewHandler(v, 0).SubviewLoaded(0));
  held.ResizeTo(1);
  held[0](a).SetInt(42);
  EXPECT_EQ(1, v[0](s).GetView().RowCount());
  ASSERT_TRUE(storage.Commit());

  c4_Storage reread(path.Path(), 0);
  c4_View w = reread.ViewByLayout("v[s[a:I]]");
  EXPECT_EQ(std::vector<int>{42}, Column(w[0](s).GetView(), a));
}

TEST(FormatV, InsertedRowsAreEmptyAndRemovedRowsReleaseTheirSubviews) {
  c4_View v = FreeView(2);
  c4_View kept = v[1](s).GetView();
  kept.ResizeTo(3);
  v.InsertRows(0, c4_Row(), 2);
  ASSERT_EQ(4, v.RowCount());
  EXPECT_EQ(0, v[0](s).GetView().RowCount());
  EXPECT_EQ(3, v[3](s).GetView().RowCount());

  v.RemoveRows(3, 1);
  EXPECT_EQ(3, v.RowCount());
  // The view that held the removed row's subview keeps it.
  EXPECT_EQ(3, kept.RowCount());
  EXPECT_EQ(1, kept.Sequence()->RefCount());
}

// ---- storing views ----

TEST(FormatV, StoringAViewCopiesItDeeply) {
  c4_View v = FreeView(1);
  c4_View source = FreeView(2);
  source[1](s).GetView().ResizeTo(4);
  v[0](s).SetView(source);

  c4_View stored = v[0](s).GetView();
  EXPECT_NE(stored.Sequence(), source.Sequence());
  EXPECT_EQ(std::vector<int>({10, 20}), Column(stored, a));
  EXPECT_EQ(4, stored[1](s).GetView().RowCount());

  source[0](a).SetInt(-1);
  source[1](s).GetView().ResizeTo(1);
  EXPECT_EQ(std::vector<int>({10, 20}), Column(v[0](s).GetView(), a));
  EXPECT_EQ(4, v[0](s).GetView()[1](s).GetView().RowCount());

  // Storing the row's own subview back changes nothing.
  c4_Sequence* own = stored.Sequence();
  v[0](s).SetView(stored);
  EXPECT_EQ(own, v[0](s).GetView().Sequence());
}

TEST(FormatV, StoringAViewIntoItsOwnRowCopiesASnapshot) {
  c4_View v = FreeView(2);
  v[1](s).GetView().ResizeTo(5);
  v[0](s).SetView(v);  // the copy must not reach the copy being made

  c4_View inner = v[0](s).GetView();
  EXPECT_EQ(std::vector<int>({10, 20}), Column(inner, a));
  EXPECT_EQ(0, inner[0](s).GetView().RowCount());  // the old row 0
  EXPECT_EQ(5, inner[1](s).GetView().RowCount());

  // And one level further down: a descendant's view stored above it.
  c4_View deep = inner;
  deep[1](s).SetView(v);
  EXPECT_EQ(2, v[0](s).GetView()[1](s).GetView().RowCount());
}

TEST(FormatV, StoringADescendantIntoTheRowThatHoldsIt) {
  // In a storage, releasing a row's subview drops the handlers of every
  // sequence below it, so a source inside it must be copied aside first.
  TempFile path("db");
  c4_Storage storage(path.Path(), 1);
  c4_View v = storage.ViewByLayout("v[a:I,s[a:I,s[a:I]]]");
  v.ResizeTo(1);
  c4_View child = v[0](s).GetView();
  child.ResizeTo(2);
  c4_View grandchild = child[1](s).GetView();
  grandchild.ResizeTo(3);
  for (int row = 0; row < 3; ++row) grandchild[row](a).SetInt(7 + row);
  child = c4_View();
  v[0](s).SetView(grandchild);
  EXPECT_EQ(std::vector<int>({7, 8, 9}), Column(v[0](s).GetView(), a));
  ASSERT_TRUE(storage.Commit());
}

TEST(FormatV, CopyingAViewMakesNoNestedSequencesForRowsThatHaveNone) {
  // A stream load copies the whole tree; a tree of mostly empty rows once
  // cost two nested sequences per row. A row without a nested sequence is
  // left without one; an empty subview that exists is copied with its
  // properties, as they show in the copy.
  c4_View source = FreeView(50);
  const int filled[] = {0, 7, 49};
  for (int row : filled) {
    c4_View inner = source[row](s).GetView();
    inner.EnsureProperty(a);
    inner.EnsureProperty(s);
    inner.ResizeTo(row + 1);
    inner[row](a).SetInt(row);
    inner[0](s).GetView().ResizeTo(2);  // two levels down
  }
  source[3](s).GetView().EnsureProperty(c);  // made, empty, with a property
  c4_View v = FreeView(1);
  v[0](s).SetView(source);

  c4_View copy = v[0](s).GetView();
  ASSERT_EQ(50, copy.RowCount());
  EXPECT_EQ(Column(source, a), Column(copy, a));
  c4_FormatV& handler = SubviewHandler(copy, 1);
  for (int row = 0; row < 50; ++row) {
    SCOPED_TRACE(row);
    const bool isFilled = row == 0 || row == 7 || row == 49;
    EXPECT_EQ(isFilled || row == 3, handler.SubviewLoaded(row));
    c4_View inner = copy[row](s).GetView();
    ASSERT_EQ(isFilled ? row + 1 : 0, inner.RowCount());
    if (row == 3) {
      ASSERT_EQ(1, inner.HandlerCount());
      EXPECT_EQ(c.Name(), std::string(inner.PropertyAt(0).Name()));
    }
    if (!isFilled) continue;
    EXPECT_EQ(row, inner[row](a).GetInt());
    EXPECT_EQ(2, inner[0](s).GetView().RowCount());
  }
}

TEST(FormatV, CopyingStoredRowsWithoutSubviewsKeepsTheirDescribedProperties) {
  // A stored row without a nested sequence reads as an empty subview of its
  // described properties; a free-standing copy of it shows them too.
  TempFile path("db");
  c4_Storage storage(path.Path(), 1);
  c4_View stored = storage.ViewByLayout("v[a:I,s[a:I,b:S]]");
  stored.ResizeTo(3);
  stored[1](s).GetView().ResizeTo(1);
  c4_View v = FreeView(1);
  v[0](s).SetView(stored);
  c4_View copy = v[0](s).GetView();
  ASSERT_EQ(3, copy.RowCount());
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    c4_View inner = copy[row](s).GetView();
    EXPECT_EQ(row == 1 ? 1 : 0, inner.RowCount());
    EXPECT_EQ(2, inner.HandlerCount());
  }
}

TEST(FormatV, RowsCopiedFromTheSameViewGetTheirOwnSubviews) {
  c4_View v = FreeView(2);
  c4_View inner = v[1](s).GetView();
  inner.ResizeTo(2);
  inner[0](a).SetInt(8);
  v.InsertRows(0, v[1], 2);  // the source row moves while rows go in
  ASSERT_EQ(4, v.RowCount());
  for (int row : {0, 1, 3}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(20, v[row](a).GetInt());
    EXPECT_EQ(std::vector<int>({8, 0}), Column(v[row](s).GetView(), a));
  }
  v[0](s).GetView()[0](a).SetInt(1);
  EXPECT_EQ(8, v[1](s).GetView()[0](a).GetInt());
  EXPECT_EQ(8, v[3](s).GetView()[0](a).GetInt());
}

TEST(FormatV, CopyingEmptyValuesStoresNothingPerRow) {
  // A few stored bytes may declare a million rows of empty values, and a
  // stream load copies them all: copying them must not queue a value per
  // row in the fresh copy, whose rows read empty already.
  const c4_Property text('S', "t"), bytes('B', "b"), number('I', "a");
  c4_View source;
  source.EnsureProperty(text);
  source.EnsureProperty(bytes);
  source.EnsureProperty(number);
  source.ResizeTo(100000);
  source[5](text).SetString("five");
  source[9](bytes).SetBytes(c4_Bytes("\0\1", 2));
  source[9](number).SetInt(-1);
  c4_View v = FreeView(1);
  v[0](s).SetView(source);

  c4_View copy = v[0](s).GetView();
  ASSERT_EQ(100000, copy.RowCount());
  for (const c4_Property* p : {&text, &bytes}) {
    const int column = copy.Sequence()->ColumnOfProp(p->Id());
    ASSERT_GE(column, 0);
    auto* handler = dynamic_cast<c4_FormatB*>(copy.Sequence()->HandlerAt(column));
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(1, handler->PendingCount()) << p->Name();
  }
  EXPECT_STREQ("five", copy[5](text).GetString());
  EXPECT_STREQ("", copy[6](text).GetString());
  EXPECT_EQ(2, copy[9](bytes).GetBytes().Size());
  EXPECT_EQ(0, copy[8](bytes).GetBytes().Size());
  EXPECT_EQ(-1, copy[9](number).GetInt());
  EXPECT_EQ(0, copy[99999](number).GetInt());
}

TEST(FormatV, CompareSubviewsRowByRowThenByCount) {
  auto single = [](std::vector<int> values) {
    c4_View v;
    v.EnsureProperty(a);
    v.ResizeTo(int(values.size()));
    for (size_t i = 0; i < values.size(); ++i) v[int(i)](a).SetInt(values[i]);
    return v;
  };
  auto value = [](const c4_View& v) {
    c4_Sequence* sequence = v.Sequence();
    return c4_Bytes(&sequence, sizeof sequence, true);
  };
  const c4_View x = single({1, 2}), y = single({1, 2, 0}), z = single({2}),
                w = single({1, 9}), none;
  EXPECT_EQ(-1, CompareSubviews(value(x), value(y)));
  EXPECT_EQ(1, CompareSubviews(value(y), value(x)));
  EXPECT_EQ(1, CompareSubviews(value(z), value(w)));
  EXPECT_EQ(0, CompareSubviews(value(x), value(x)));
  EXPECT_EQ(0, CompareSubviews(value(none), value(c4_View())));
  EXPECT_EQ(-1, CompareByType('V', value(none), value(z)));
}

// ---- nesting ----

TEST(FormatV, ThreeLevelsBuiltChangedAndReadBack) {
  TempFile path("db");
  const char* layout = "v[a:I,s[b:S,t[c:D]]]";
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout(layout);
    v.ResizeTo(2);
    for (int row = 0; row < 2; ++row) {
      v[row](a).SetInt(row + 1);
      c4_View second = v[row](s).GetView();
      second.ResizeTo(row + 2);
      for (int k = 0; k < row + 2; ++k) {
        second[k](b).SetString(("b" + std::to_string(k)).c_str());
        c4_View third = second[k](t).GetView();
        third.ResizeTo(k + 1);
        for (int m = 0; m <= k; ++m)
          third[m](c).SetDouble(row * 100 + k * 10 + m);
      }
    }
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout(layout);
    c4_View third = v[1](s).GetView()[2](t).GetView();
    ASSERT_EQ(3, third.RowCount());
    third[2](c).SetDouble(-5.5);
    v[0](s).GetView().RemoveRows(0, 1);
    ASSERT_TRUE(storage.Commit());
  }
  c4_Storage storage(path.Path(), 0);
  c4_View v = storage.ViewByLayout(layout);
  ASSERT_EQ(2, v.RowCount());
  c4_View first = v[0](s).GetView();
  ASSERT_EQ(1, first.RowCount());
  EXPECT_STREQ("b1", first[0](b).GetString());
  EXPECT_EQ(11.0, first[0](t).GetView()[1](c).GetDouble());
  c4_View second = v[1](s).GetView();
  ASSERT_EQ(3, second.RowCount());
  c4_View third = second[2](t).GetView();
  EXPECT_EQ(120.0, third[0](c).GetDouble());
  EXPECT_EQ(-5.5, third[2](c).GetDouble());
}

TEST(FormatV, RandomChangesAndCommitsMatchAModel) {
  TempFile path("db");
  const char* layout = "v[s[a:I]]";
  std::mt19937 random(7);
  std::vector<std::vector<int>> model;
  std::unique_ptr<c4_Storage> storage(new c4_Storage(path.Path(), 1));
  c4_View v = storage->ViewByLayout(layout);
  for (int step = 0; step < 300; ++step) {
    const int n = int(model.size());
    const int op = int(random() % 8);
    if (op < 2 || n == 0) {
      // A new row whose subview is a copy of a free-standing view.
      std::vector<int> values(random() % 4);
      c4_View source;
      source.EnsureProperty(a);
      source.ResizeTo(int(values.size()));
      for (size_t i = 0; i < values.size(); ++i) {
        values[i] = int(random() % 1000) - 500;
        source[int(i)](a).SetInt(values[i]);
      }
      c4_Row row;
      row(s).SetView(source);
      const int at = int(random() % (n + 1));
      ASSERT_TRUE(v.InsertRows(at, row));
      model.insert(model.begin() + at, values);
    } else if (op < 3) {
      const int at = int(random() % n);
      v.RemoveRows(at);
      model.erase(model.begin() + at);
    } else if (op < 5) {
      const int at = int(random() % n);
      c4_View inner = v[at](s).GetView();
      const int value = int(random() % 100000);
      inner.InsertRows(inner.RowCount(), c4_Row());
      inner[inner.RowCount() - 1](a).SetInt(value);
      model[size_t(at)].push_back(value);
    } else if (op < 6) {
      const int at = int(random() % n);
      v[at](s).SetView(c4_View());
      model[size_t(at)].clear();
    } else if (op < 7) {
      ASSERT_TRUE(storage->Commit());
    } else {
      ASSERT_TRUE(storage->Commit());
      v = c4_View();
      storage.reset();  // its writer lock goes with it
      storage.reset(new c4_Storage(path.Path(), 1));
      v = storage->ViewByLayout(layout);
    }
    ASSERT_EQ(int(model.size()), v.RowCount()) << step;
    for (int row = 0; row < v.RowCount(); ++row)
      ASSERT_EQ(model[size_t(row)], Column(v[row](s).GetView(), a))
          << step << " row " << row;
  }
}

// ---- damaged nested walks ----

class NestedColumn {
 public:
  // A stored sequence described as s[a:I,b:B] holding rows rows whose
  // subview column's bytes (at position 8) are walks.
  NestedColumn(const std::string& walks, const std::string& more, int rows)
      : db_(std::string(8, 'H') + walks + more),
        tree_(c4_FieldDesc::Parse("s[a:I,b:B]", 10)) {
    db_.Owner().Reshape(tree_.get());
    db_.Owner().SetRowCount(rows);
    handler_ = dynamic_cast<c4_FormatV*>(db_.Owner().HandlerAt(0));
    loaded_ = format_test::LoadLayout(*handler_, rows,
                                      Varints({int(walks.size()), 8}));
  }
  ~NestedColumn() { db_.Owner().DetachStructure(); }

  bool Loaded() const { return loaded_; }
  c4_FormatV& Handler() { return *handler_; }

 private:
  MemoryDatabase db_;
  std::unique_ptr<c4_FieldDesc> tree_;
  c4_FormatV* handler_;
  bool loaded_;
};

TEST(FormatVLayout, DamagedNestedWalksLeaveTheirRowsEmpty) {
  // Row walks: 0, the row count, then placements for a (one) and b (data,
  // and the memo list since the data is empty).
  const std::string empty = Varints({0, 0});
  const std::string oneRow = Varints({0, 1, 0, 0, 0});
  struct Case {
    const char* what;
    std::string walks;
    std::vector<int> rowCounts;  // what each of three rows reads
    bool parses;
  } cases[] = {
      {"intact", empty + oneRow + Varints({0, 2, 0, 0, 0}), {0, 1, 2}, true},
      {"fewer walks than rows", empty + oneRow, {0, 1, 0}, false},
      {"a count that runs past the end",
       empty + Varints({0, 1, 0}),
       {0, 0, 0},
       false},
      {"a walk cut in a varint", oneRow + "\x01", {1, 0, 0}, false},
      {"a nested column past the store",
       Varints({0, 1, 4, 1 << 20, 0, 0}) + empty + empty,
       {0, 0, 0},
       false},
      {"more rows than any column can hold",
       Varints({0, 0x7fffffff, 0, 0, 0}) + empty + empty,
       {0, 0, 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NestedColumn column(c.walks, "", 3);
    ASSERT_TRUE(column.Loaded());
    EXPECT_EQ(c.parses, column.Handler().LoadAllSubviews());
    for (int row = 0; row < 3; ++row)
      EXPECT_EQ(c.rowCounts[size_t(row)], column.Handler().ValueSize(row))
          << row;
  }
}

TEST(FormatVLayout, NestedWalkThatNamesItsOwnBytesIsNotFollowedForever) {
  // In a recursive structure a nested walk whose subview placement names
  // the walk's own bytes describes an endless chain; every level is parsed
  // from the same bytes, so opening, restructuring or committing must stop
  // somewhere rather than nest until the stack runs out.
  TempFile path("db");
  const c4_Property k('V', "k");
  const char* layout = "r[a:I,k[^]]";
  {
    c4_Storage storage(path.Path(), 1);
    c4_View r = storage.ViewByLayout(layout);
    r.ResizeTo(1);
    r[0](k).GetView().ResizeTo(1);
    ASSERT_TRUE(storage.Commit());
  }
  std::string database = FileBytes(path.Path());
  const std::string top =
      Bytes(database, format_test::TopLevelColumn(database, 0));
  const std::vector<format_test::NestedWalk> walks =
      format_test::SplitWalks(top, 2);
  ASSERT_EQ(1u, walks.size());
  // The one row of r[0].k: a = 0 (no bytes), then its own k placement.
  const Placement nested = walks[0].placements[1];
  const std::string looped =
      Varints({0, 1, 0}) + Varints({nested.size, nested.position});
  ASSERT_EQ(size_t(nested.size), looped.size()) << Hex(Bytes(database, nested));
  database.replace(size_t(nested.position), looped.size(), looped);
  ASSERT_TRUE(path.Write(BytesOf(database)));

  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    c4_Storage storage(path.Path(), mode);
    c4_View level = storage.ViewByLayout(layout);
    int depth = 0;
    while (level.RowCount() > 0 && depth <= 2 * c4_FieldDesc::kMaxNesting) {
      level = level[0](k).GetView();
      ++depth;
    }
    EXPECT_EQ(0, level.RowCount());
    EXPECT_GT(depth, 2);
    if (mode == 1) {
      level = c4_View();
      EXPECT_TRUE(storage.Commit());
    }
  }
}

TEST(FormatVLayout, OldFormatNestingDeeperThanADescriptionFailsTheLoad) {
  // An old-format file gives the nesting of a recursive structure by row
  // counts alone, two bytes a level, and is read eagerly: a file nesting
  // far deeper than a description may must fail its load, not overflow the
  // stack. Modest nesting still reads back.
  struct Case {
    int levels;
    bool damaged;
  } cases[] = {{5, false}, {60000, true}};
  const c4_Property k('V', "k");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    const std::string text = "r[a:I,k[^]]";
    // The table of contents: the structure, r's one row, then per level a's
    // empty placement and k's row count.
    std::string toc = Varints({0, int(text.size())}) + text + Varints({1});
    for (int level = 0; level < c.levels; ++level) toc += Varints({0, 1});
    toc += Varints({0, 0});
    std::string file = "JL\x1a\x80";
    file += std::string("\x08\x00\x00\x00", 4);  // the table of contents at 8
    file += toc + std::string(8, 'Z');
    TempFile path("db");
    ASSERT_TRUE(path.Write(BytesOf(file)));
    c4_Storage storage(path.Path(), 0);
    EXPECT_EQ(c.damaged, storage.IsDamaged());
    c4_View level = storage.ViewByLayout(text.c_str());
    int depth = 0;
    while (level.RowCount() > 0 && depth <= c.levels) {
      level = level[0](k).GetView();
      ++depth;
    }
    EXPECT_EQ(c.damaged ? 0 : c.levels + 1, depth);
  }
}

}  // namespace
