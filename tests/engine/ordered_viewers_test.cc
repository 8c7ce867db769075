// Ordered, indexed and read-only viewers: lookups that compare key columns
// only, adds that insert or overwrite, key writes that move rows or the map
// entry, the indexed view's map kept a permutation in key order (checked
// against models after random changes), and refusals of the read-only view.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "storage.h"
#include "values.h"
#include "support/viewer_rows.h"
#include "viewers/ordered.h"

namespace {

using namespace viewer_test;

c4_CustomViewer* ViewerOf(const c4_View& view) {
  return static_cast<c4_CustomSeq*>(view.Sequence())->Viewer();
}

c4_Row KeyValueRow(const c4_Property& k, int key, const c4_Property& v,
                   int value) {
  c4_Row row = IntRow(k, key);
  c4_PropRef(row, v).SetInt(value);
  return row;
}

// ---- ordered ----

TEST(OrderedViewer, FindAndAddTable) {
  c4_Property key('I', "key");
  struct Case {
    const char* name;
    int probe;
    int row, count;             // FindKey's answer
    std::vector<int> afterAdd;  // the base after adding the probe
  };
  const std::vector<Case> cases = {
      {"a present key", 20, 1, 1, {10, 20, 30}},
      {"an absent key: where it belongs", 25, 2, 0, {10, 20, 25, 30}},
      {"below every key", 5, 0, 0, {5, 10, 20, 30}},
      {"above every key", 35, 3, 0, {10, 20, 30, 35}},
  };
  for (const Case& c : cases) {
    c4_View base = IntView(key, {10, 20, 30});
    c4_View ordered(NewOrderedViewer(base, 1));
    int count = -7;
    EXPECT_EQ(ViewerOf(ordered)->FindKey(IntRow(key, c.probe), count), c.row)
        << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    // The position and count given are not used: one row is added.
    EXPECT_TRUE(ordered.InsertRows(0, IntRow(key, c.probe), 5)) << c.name;
    EXPECT_EQ(Ints(base, key), c.afterAdd) << c.name;
  }
}

TEST(OrderedViewer, KeyWriteMovesRowOrMergesIntoRowWithThatKey) {
  c4_Property key('I', "key"), value('I', "value");
  c4_View base;
  for (int k : {10, 20, 30}) base.AppendRow(KeyValueRow(key, k, value, k + 1));
  c4_View ordered(NewOrderedViewer(base, 1));
  EXPECT_TRUE(c4_PropRef(ordered[2], key).SetInt(5));
  EXPECT_EQ(Ints(ordered, key), std::vector<int>({5, 10, 20}));
  EXPECT_EQ(Ints(ordered, value), std::vector<int>({31, 11, 21}));
  EXPECT_TRUE(c4_PropRef(ordered[2], key).SetInt(10));
  EXPECT_EQ(Ints(ordered, key), std::vector<int>({5, 10}));
  EXPECT_EQ(Ints(ordered, value), std::vector<int>({31, 21}));
  // Writing a key its row already holds changes nothing.
  EXPECT_TRUE(c4_PropRef(ordered[1], key).SetInt(10));
  EXPECT_EQ(Ints(ordered, value), std::vector<int>({31, 21}));
  // A value that is no key is written in place.
  EXPECT_TRUE(c4_PropRef(ordered[0], value).SetInt(-1));
  EXPECT_EQ(Ints(base, value), std::vector<int>({-1, 21}));
}

// A whole row written into an ordered view: the key goes last, so the other
// values land in the row that moves, and a key another row holds merges the
// two, whatever order the source row lists its values in.
TEST(OrderedViewer, RowWrittenIntoViewKeepsItsValuesWithItsKey) {
  c4_Property key('I', "key"), value('I', "value");
  struct Case {
    int row, newKey;
    std::vector<int> keys, values;
  };
  const Case cases[] = {
      {0, 25, {20, 25, 30}, {21, 9, 31}},
      {2, 5, {5, 10, 20}, {9, 11, 21}},
      {0, 20, {20, 30}, {9, 31}},
      {1, 20, {10, 20, 30}, {11, 9, 31}},
  };
  for (const Case& test : cases) {
    for (bool keyFirst : {true, false}) {
      c4_View base;
      for (int k : {10, 20, 30})
        base.AppendRow(KeyValueRow(key, k, value, k + 1));
      c4_View ordered(NewOrderedViewer(base, 1));
      c4_Row source = keyFirst ? KeyValueRow(key, test.newKey, value, 9)
                               : KeyValueRow(value, 9, key, test.newKey);
      ordered.SetRowGrowing(test.row, source);
      EXPECT_EQ(Ints(ordered, key), test.keys)
          << "row " << test.row << " key " << test.newKey << " " << keyFirst;
      EXPECT_EQ(Ints(ordered, value), test.values)
          << "row " << test.row << " key " << test.newKey << " " << keyFirst;
    }
  }
}

TEST(OrderedViewer, SearchComparesKeyColumnsOnly) {
  c4_Property key('I', "key"), value('I', "value");
  c4_View base;
  base.AppendRow(KeyValueRow(key, 1, value, -5));
  base.AppendRow(KeyValueRow(key, 2, value, 0));
  c4_View ordered(NewOrderedViewer(base, 1));
  // A key row with only the key finds the stored row whatever its other
  // values (a negative one included).
  int count = 0;
  EXPECT_EQ(ViewerOf(ordered)->FindKey(IntRow(key, 1), count), 0);
  EXPECT_EQ(count, 1);
  // A row whose other values sort above the stored row's overwrites it.
  EXPECT_TRUE(ordered.InsertRows(0, KeyValueRow(key, 1, value, 9), 1));
  EXPECT_EQ(Ints(base, key), std::vector<int>({1, 2}));
  EXPECT_EQ(Ints(base, value), std::vector<int>({9, 0}));
  EXPECT_EQ(ordered.Find(IntRow(key, 2)), 1);
}

// Integer keys are read straight from the base's columns; the place found
// must be the one the byte comparison gives at every entry width (packed
// bits, 8, 16 and 32 bits, negatives) and over two key columns.
TEST(OrderedViewer, IntKeysOfEveryWidthFindTheirPlace) {
  c4_Property major('I', "major"), minor('I', "minor");
  const std::vector<std::vector<int>> widths = {
      {0, 1, 2, 3}, {-100, -1, 0, 7, 100}, {-30000, -5, 0, 300, 30000},
      {-2147483647 - 1, -70000, 0, 70000, 2147483647}};
  for (const std::vector<int>& keys : widths) {
    // Each key twice as major, with minors 0 and 2.
    c4_View base;
    std::vector<std::pair<int, int>> model;
    for (int k : keys)
      for (int m : {0, 2}) {
        base.AppendRow(KeyValueRow(major, k, minor, m));
        model.push_back({k, m});
      }
    c4_View ordered(NewOrderedViewer(base, 2));
    for (int k : keys)
      for (int m : {-1, 0, 1, 2, 3}) {
        const std::pair<int, int> probe{k, m};
        const int want = int(std::lower_bound(model.begin(), model.end(), probe) -
                             model.begin());
        int count = -1;
        EXPECT_EQ(ViewerOf(ordered)->FindKey(KeyValueRow(major, k, minor, m), count),
                  want)
            << k << "/" << m;
        EXPECT_EQ(count, m == 0 || m == 2 ? 1 : 0) << k << "/" << m;
      }
  }
}

TEST(OrderedViewer, KeyRowLackingKeyIsAddedWhereItsZeroKeyBelongs) {
  c4_Property key('I', "key"), value('I', "value");
  c4_View base;
  base.AppendRow(KeyValueRow(key, -2, value, 1));
  base.AppendRow(KeyValueRow(key, 5, value, 2));
  c4_View ordered(NewOrderedViewer(base, 1));
  int count = 3;
  EXPECT_EQ(ViewerOf(ordered)->FindKey(IntRow(value, 2), count), -1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ordered.Find(IntRow(value, 2)), 1);
  EXPECT_TRUE(ordered.InsertRows(0, IntRow(value, 7), 1));
  EXPECT_EQ(Ints(base, key), std::vector<int>({-2, 0, 5}));
  EXPECT_EQ(Ints(base, value), std::vector<int>({1, 7, 2}));
}

TEST(OrderedViewer, TextKeysIgnoreCase) {
  c4_Property name('S', "name");
  c4_View base;
  for (const char* text : {"apple", "Banana", "cherry"}) {
    c4_Row row;
    c4_PropRef(row, name).SetString(text);
    base.AppendRow(row);
  }
  c4_View ordered(NewOrderedViewer(base, 1));
  c4_Row probe;
  c4_PropRef(probe, name).SetString("BANANA");
  EXPECT_EQ(ordered.Find(probe), 1);
  ordered.InsertRows(0, probe, 1);
  EXPECT_EQ(base.RowCount(), 3);
  EXPECT_EQ(GetText(base[1], name), "BANANA");
}

TEST(OrderedViewer, ChangesThroughViewMatchModel) {
  c4_Property key('I', "key"), value('I', "value");
  c4_View base;
  base.EnsureProperty(key);
  base.EnsureProperty(value);
  c4_View ordered(NewOrderedViewer(base, 1));
  std::map<int, int> model;
  std::mt19937 random(41);
  for (int step = 0; step < 600; ++step) {
    const int rows = int(model.size());
    const int op = rows == 0 ? 0 : int(random() % 5);
    const int r = rows == 0 ? 0 : int(random() % rows);
    const int k = int(random() % 40) - 20;
    const int v = int(random() % 1000);
    auto at = model.begin();
    std::advance(at, r);
    if (op <= 1) {
      ASSERT_TRUE(ordered.InsertRows(int(random() % 5),
                                     KeyValueRow(key, k, value, v), 1));
      model[k] = v;
    } else if (op == 2) {
      const int moved = at->second;
      model.erase(at);
      ASSERT_TRUE(c4_PropRef(ordered[r], key).SetInt(k));
      model[k] = moved;
    } else if (op == 3) {
      ASSERT_TRUE(c4_PropRef(ordered[r], value).SetInt(v));
      at->second = v;
    } else {
      ASSERT_TRUE(ordered.RemoveRows(r, 1));
      model.erase(at);
    }
    std::vector<int> keys, values;
    for (const auto& entry : model) {
      keys.push_back(entry.first);
      values.push_back(entry.second);
    }
    ASSERT_EQ(Ints(base, key), keys) << "step " << step;
    ASSERT_EQ(Ints(base, value), values) << "step " << step;
    const int probe = int(random() % 40) - 20;
    const auto found = model.find(probe);
    ASSERT_EQ(
        ordered.Find(IntRow(key, probe)),
        found == model.end() ? -1 : int(std::distance(model.begin(), found)));
  }
}

// ---- indexed ----

TEST(IndexedViewer, MapIsBuiltInKeyOrderAndFollowsRemovals) {
  c4_Property key('I', "key"), index('I', "index");
  c4_View base = IntView(key, {30, 10, 20});
  c4_View map = IntView(index, {});
  c4_View indexed(NewIndexedViewer(base, map, c4_View(key), false));
  EXPECT_EQ(Ints(map, index), std::vector<int>({1, 2, 0}));
  EXPECT_TRUE(indexed.RemoveRows(1, 1));
  EXPECT_EQ(Ints(map, index), std::vector<int>({1, 0}));
  EXPECT_EQ(Ints(base, key), std::vector<int>({30, 20}));
}

TEST(IndexedViewer, StoredMapTable) {
  c4_Property key('I', "key"), index('I', "index"), text('S', "text");
  struct Case {
    const char* name;
    std::vector<int> keys, map, expected;
  };
  const std::vector<Case> cases = {
      {"a valid map is kept", {30, 10, 20}, {1, 2, 0}, {1, 2, 0}},
      {"a map out of key order is rebuilt", {30, 10, 20}, {0, 1, 2}, {1, 2, 0}},
      {"a repeated row is rebuilt", {30, 10, 20}, {1, 1, 0}, {1, 2, 0}},
      {"a row number past the base is rebuilt",
       {30, 10, 20},
       {1, 2, 3},
       {1, 2, 0}},
      {"a negative row number is rebuilt", {30, 10, 20}, {1, -1, 0}, {1, 2, 0}},
      {"ties go by row number", {5, 3, 5, 3}, {3, 1, 2, 0}, {1, 3, 0, 2}},
      {"a map of another size is rebuilt", {2, 1}, {0}, {1, 0}},
  };
  for (const Case& c : cases) {
    c4_View base = IntView(key, c.keys);
    c4_View map = IntView(index, c.map);
    c4_View indexed(NewIndexedViewer(base, map, c4_View(key), true));
    EXPECT_EQ(Ints(map, index), c.expected) << c.name;
  }
  // A map whose first property holds no row numbers is not touched.
  c4_View base = IntView(key, {2, 1});
  c4_View textMap(text);
  c4_View indexed(NewIndexedViewer(base, textMap, c4_View(key), false));
  EXPECT_EQ(textMap.RowCount(), 0);
  EXPECT_EQ(indexed.Find(IntRow(key, 1)), 1);
}

TEST(IndexedViewer, ChangesThroughViewKeepMapAPermutationInKeyOrder) {
  Props p;
  c4_Property index('I', "index");
  c4_View base = MakeView(p, {});
  c4_View map = IntView(index, {});
  c4_View keys;
  keys.EnsureProperty(p.s);
  keys.EnsureProperty(p.a);
  c4_View indexed(NewIndexedViewer(base, map, keys, false));
  auto* viewer = static_cast<c4_IndexedViewer*>(ViewerOf(indexed));
  std::vector<Item> model;
  std::mt19937 random(43);
  auto sameKey = [](const Item& x, const Item& y) {
    return StrCompareNoCase(x.s.c_str(), y.s.c_str()) == 0 && x.a == y.a;
  };
  for (int step = 0; step < 500; ++step) {
    const int rows = int(model.size());
    const int op = rows == 0 ? 0 : int(random() % 5);
    const int r = rows == 0 ? 0 : int(random() % rows);
    Item item = RandomItem(random);
    item.a %= 4;
    if (op <= 1) {
      ASSERT_TRUE(indexed.InsertRows(0, MakeRow(p, item), 1));
      auto found = std::find_if(model.begin(), model.end(), [&](const Item& m) {
        return sameKey(m, item);
      });
      if (found != model.end()) {
        *found = item;
      } else {
        // Before the row that follows in key order: where the map points.
        int at = rows;
        for (int j = 0; j < rows; ++j) {
          const int pointed = GetInt(map[j], index);
          const Item& m = model[pointed];
          const int text = StrCompareNoCase(m.s.c_str(), item.s.c_str());
          if (text > 0 || (text == 0 && m.a > item.a)) {
            at = pointed;
            break;
          }
        }
        model.insert(model.begin() + at, item);
      }
    } else if (op == 2) {
      ASSERT_TRUE(c4_PropRef(indexed[r], p.a).SetInt(item.a));
      model[r].a = item.a;
    } else if (op == 3) {
      ASSERT_TRUE(c4_PropRef(indexed[r], p.d).SetDouble(item.d));
      model[r].d = item.d;
    } else {
      ASSERT_TRUE(indexed.RemoveRows(r, 1));
      model.erase(model.begin() + r);
    }
    ASSERT_EQ(Items(p, base), model) << "step " << step;
    ASSERT_TRUE(viewer->MapIsValid()) << "step " << step;
    const Item& probe = model.empty() ? item : model[random() % model.size()];
    c4_Row key;
    c4_PropRef(key, p.s).SetString(probe.s.c_str());
    c4_PropRef(key, p.a).SetInt(probe.a);
    const int found = indexed.Find(key);
    ASSERT_GE(found, model.empty() ? -1 : 0);
    if (found >= 0) {
      ASSERT_TRUE(sameKey(model[found], probe));
    }
  }
}

TEST(IndexedViewer, FindsThroughMapInAnUnsortedBase) {
  c4_Property key('S', "key"), index('I', "index");
  c4_View base;
  for (const char* text : {"pear", "Apple", "fig", "kiwi"}) {
    c4_Row row;
    c4_PropRef(row, key).SetString(text);
    base.AppendRow(row);
  }
  c4_View indexed(
      NewIndexedViewer(base, IntView(index, {}), c4_View(key), false));
  for (const char* text : {"apple", "FIG", "kiwi", "pear"}) {
    c4_Row probe;
    c4_PropRef(probe, key).SetString(text);
    int count = 0;
    const int row = ViewerOf(indexed)->FindKey(probe, count);
    EXPECT_EQ(count, 1) << text;
    EXPECT_EQ(StrCompareNoCase(GetText(base[row], key).c_str(), text), 0)
        << text;
  }
  c4_Row absent;
  c4_PropRef(absent, key).SetString("plum");
  EXPECT_EQ(indexed.Find(absent), -1);
}

// Writing one row's values into a base that moves rows on a key write: the
// base's key goes last, so every value lands in the row that moves.
TEST(IndexedViewer, OverwriteOfOrderedBaseWritesItsKeyLast) {
  c4_Property key('I', "key"), value('I', "value"), index('I', "index");
  c4_View stored;
  for (int k : {10, 20, 30})
    stored.AppendRow(KeyValueRow(key, k, value, k / 10));
  c4_View ordered(NewOrderedViewer(stored, 1));
  c4_View indexed(
      NewIndexedViewer(ordered, IntView(index, {}), c4_View(value), false));
  // Found by its value 3 (row 2), the row takes key 5 and moves to row 0.
  EXPECT_TRUE(indexed.InsertRows(0, KeyValueRow(key, 5, value, 3), 1));
  EXPECT_EQ(Ints(stored, key), std::vector<int>({5, 10, 20}));
  EXPECT_EQ(Ints(stored, value), std::vector<int>({3, 1, 2}));
}

// The stored map keeps its layout: one row per base row, the row numbers
// in key order. A valid one is taken as it is after reopening; a damaged
// one is rebuilt.
TEST(IndexedViewerStored, MapSurvivesCommitAndDamagedMapIsRebuilt) {
  c4_Property key('S', "key"), index('I', "index");
  TempFile path("db");
  std::vector<int> expected;
  {
    c4_Storage storage(path.Path(), 1);
    c4_View base = storage.ViewByLayout("data[key:S]");
    c4_View map = storage.ViewByLayout("map[index:I]");
    c4_View indexed(NewIndexedViewer(base, map, c4_View(key), true));
    for (const char* text : {"m", "c", "x", "a", "k"}) {
      c4_Row row;
      c4_PropRef(row, key).SetString(text);
      indexed.AppendRow(row);
    }
    expected = Ints(map, index);
    ASSERT_TRUE(storage.Commit());
  }
  ASSERT_EQ(expected.size(), 5u);
  {
    c4_Storage storage(path.Path(), 1);
    c4_View base = storage.ViewByLayout("data[key:S]");
    c4_View map = storage.ViewByLayout("map[index:I]");
    c4_View indexed(NewIndexedViewer(base, map, c4_View(key), true));
    EXPECT_EQ(Ints(map, index), expected);
    c4_PropRef(map[0], index).SetInt(4);
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(path.Path(), 1);
    c4_View base = storage.ViewByLayout("data[key:S]");
    c4_View map = storage.ViewByLayout("map[index:I]");
    c4_View indexed(NewIndexedViewer(base, map, c4_View(key), true));
    EXPECT_EQ(Ints(map, index), expected);
    std::vector<std::string> inOrder;
    for (int j = 0; j < map.RowCount(); ++j)
      inOrder.push_back(GetText(base[GetInt(map[j], index)], key));
    EXPECT_EQ(inOrder, std::vector<std::string>({"a", "c", "k", "m", "x"}));
  }
}

// Rows removed from the base directly leave map entries naming rows it no
// longer holds. Such an entry is never read, written or used as an insert
// position, on any path into the map: lookups, inserts and key writes
// through the indexed view, a hash view whose map is the indexed view, and
// a pair holding it. (The base holds a subview column, whose rows past the
// end are no memory of its own to read or write.)
TEST(IndexedViewer, EntriesForRowsTheBaseLostAreNeverUsedTable) {
  const c4_Property name('S', "name"), index('I', "index"), a('I', "a");
  struct Case {
    const char* name;
    // Changes the view through the path under test; the indexed view and
    // its base are given.
    std::function<void(c4_View& indexed, c4_View& base)> change;
    std::vector<std::string> expected;
  };
  const auto named = [&](const char* text) {
    c4_Row row;
    c4_PropRef(row, name).SetString(text);
    return row;
  };
  const std::vector<Case> cases = {
      {"a resize through the view",
       [](c4_View& indexed, c4_View&) { EXPECT_TRUE(indexed.ResizeTo(2)); },
       {"c", ""}},
      {"an insert of a key only a lost row held",
       [&](c4_View& indexed, c4_View&) {
         EXPECT_EQ(indexed.Find(named("a")), -1);
         EXPECT_TRUE(indexed.InsertRows(0, named("a"), 1));
         EXPECT_EQ(indexed.Find(named("a")), 1);
       },
       {"c", "a"}},
      {"a key write through the view",
       [&](c4_View& indexed, c4_View&) {
         EXPECT_TRUE(c4_PropRef(indexed[0], name).SetString("b"));
         EXPECT_TRUE(indexed.InsertRows(0, named("b"), 1));
       },
       {"b"}},
      // The hash grows its map, whose rows are the base's, to hold a slot.
      {"a hash whose map is the indexed view",
       [](c4_View& indexed, c4_View& base) { base.Hash(indexed, 1); },
       {"c", ""}},
      {"an insert into a pair holding the indexed view",
       [&](c4_View& indexed, c4_View&) {
         c4_View other = IntView(a, {1, 2, 3});
         c4_View pair = other.Pair(indexed);
         EXPECT_TRUE(pair.InsertRows(0, named("a"), 1));
         EXPECT_EQ(Ints(other, a), std::vector<int>({0, 1, 2, 3}));
       },
       {"c", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c4_Storage storage;
    c4_View base = storage.ViewByLayout("data[name:S,kids[x:I]]");
    c4_View map = storage.ViewByLayout("map[index:I]");
    for (const char* text : {"c", "b", "a"}) base.AppendRow(named(text));
    c4_View indexed(NewIndexedViewer(base, map, c4_View(name), false));
    ASSERT_EQ(Ints(map, index), std::vector<int>({2, 1, 0}));
    base.ResizeTo(1);
    c.change(indexed, base);
    std::vector<std::string> rows;
    for (int r = 0; r < base.RowCount(); ++r) {
      rows.push_back(GetText(base[r], name));
      EXPECT_EQ(c4_PropRef(base[r], c4_Property('V', "kids")).GetView()
                    .RowCount(), 0);
    }
    EXPECT_EQ(rows, c.expected);
  }
}

// ---- read-only ----

// A view of four rows whose key lookup either narrows to row 2 or rejects
// every key; it counts its reads.
class NarrowingViewer : public c4_CustomViewer {
 public:
  NarrowingViewer(bool accept, int* reads) : accept_(accept), reads_(reads) {}
  c4_View StructureView() override { return c4_View(c4_Property('I', "a")); }
  int RowCount() override { return 4; }
  int FindKey(c4_Cursor, int& count) override {
    count = accept_ ? 1 : 0;
    return 2;
  }
  bool ReadItem(int row, int, c4_Bytes& value) override {
    ++*reads_;
    value = c4_Bytes(&kValues[row], 4);
    return true;
  }

 private:
  static constexpr int kValues[4] = {7, 8, 9, 9};
  bool accept_;
  int* reads_;
};

TEST(ReadOnlyViewer, FindUsesTheBaseNarrowingAndEndsAtOnceOnRejection) {
  c4_Property a('I', "a");
  int reads = 0;
  c4_View accepting(new NarrowingViewer(true, &reads));
  c4_View readOnly(NewReadOnlyViewer(accepting));
  int count = 0;
  EXPECT_EQ(ViewerOf(readOnly)->FindKey(IntRow(a, 9), count), 2);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(readOnly.Find(IntRow(a, 9)), 2);
  c4_View rejecting(new NarrowingViewer(false, &reads));
  c4_View rejected(NewReadOnlyViewer(rejecting));
  reads = 0;
  EXPECT_EQ(rejected.Find(IntRow(a, 9)), -1);
  EXPECT_EQ(reads, 0);
  // Over a view without a key lookup every row stays a candidate.
  c4_View plain(NewReadOnlyViewer(IntView(a, {1, 2, 3})));
  EXPECT_EQ(plain.Find(IntRow(a, 3)), 2);
}

TEST(ReadOnlyViewer, RefusesEveryChange) {
  c4_Property a('I', "a");
  c4_View base = IntView(a, {1, 2});
  c4_View readOnly(NewReadOnlyViewer(base));
  EXPECT_FALSE(c4_PropRef(readOnly[0], a).SetInt(5));
  readOnly.AppendRow(IntRow(a, 3));
  EXPECT_FALSE(readOnly.RemoveRows(0, 1));
  EXPECT_FALSE(readOnly.ResizeTo(0));
  EXPECT_EQ(Ints(base, a), std::vector<int>({1, 2}));
  EXPECT_EQ(Ints(readOnly, a), std::vector<int>({1, 2}));
  base.AppendRow(IntRow(a, 4));
  EXPECT_EQ(Ints(readOnly, a), std::vector<int>({1, 2, 4}));
}

}  // namespace
