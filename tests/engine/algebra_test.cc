// The view algebra: the set operations on tables of small views (with
// duplicates and text differing in letter case) and against a brute-force
// form of their definition, the column order of sorts and projections, and
// that each operation builds the view it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "view.h"

namespace {

struct Props {
  c4_Property name{'S', "name"};
  c4_Property n{'I', "n"};
};

using Rows = std::vector<std::pair<std::string, int>>;

c4_View MakeView(const Props& p, const Rows& rows) {
  c4_View view;
  view.EnsureProperty(p.name);
  view.EnsureProperty(p.n);
  for (const auto& r : rows) {
    c4_Row row;
    row(p.name).SetString(r.first.c_str());
    row(p.n).SetInt(r.second);
    view.AppendRow(row);
  }
  return view;
}

Rows Read(const Props& p, const c4_View& view) {
  Rows rows;
  for (int i = 0; i < view.RowCount(); ++i)
    rows.push_back({view[i](p.name).GetString(), view[i](p.n).GetInt()});
  return rows;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The definition: the rows of all, sorted on (name without regard to case,
// n, then position), grouped where they compare equal; each group shown by
// its first row, kept when its size is wanted (0: any size).
Rows Groups(const Rows& all, int wanted) {
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key = [&](size_t i) {
    return std::make_pair(Lower(all[i].first), all[i].second);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return key(a) < key(b); });
  Rows out;
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j < order.size() && key(order[j]) == key(order[i])) ++j;
    if (wanted == 0 || int(j - i) == wanted) out.push_back(all[order[i]]);
    i = j;
  }
  return out;
}

Rows Concat(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Rows ModelUnique(const Rows& a) { return Groups(a, 0); }
Rows ModelUnion(const Rows& a, const Rows& b) {
  return Groups(Concat(a, b), 0);
}
Rows ModelIntersect(const Rows& a, const Rows& b) {
  return Groups(Concat(a, b), 2);
}
Rows ModelDifferent(const Rows& a, const Rows& b) {
  return Groups(Concat(a, b), 1);
}
Rows ModelMinus(const Rows& a, const Rows& b) {
  return ModelIntersect(a, ModelDifferent(a, b));
}

// ---- set operations ----

TEST(SetOperations, TableOfSmallViews) {
  Props p;
  struct Case {
    const char* what;
    Rows a, b;
    Rows unique, unionRows, intersect, different, minus;
  } cases[] = {
      {"both empty", {}, {}, {}, {}, {}, {}, {}},
      {"letter case only",
       {{"Abc", 1}, {"aBC", 1}, {"abc", 2}},
       {{"ABC", 1}},
       {{"Abc", 1}, {"abc", 2}},
       {{"Abc", 1}, {"abc", 2}},
       {},
       {{"abc", 2}},
       // Counts run over both views: a has "abc" 1 twice by itself.
       {{"Abc", 1}, {"abc", 2}}},
      {"one shared row",
       {{"x", 1}, {"y", 2}},
       {{"y", 2}, {"z", 3}},
       {{"x", 1}, {"y", 2}},
       {{"x", 1}, {"y", 2}, {"z", 3}},
       {{"y", 2}},
       {{"x", 1}, {"z", 3}},
       {{"x", 1}}},
      {"a row twice in one view only",
       {{"d", 4}, {"d", 4}},
       {{"e", 5}},
       {{"d", 4}},
       {{"d", 4}, {"e", 5}},
       {{"d", 4}},
       {{"e", 5}},
       {{"d", 4}}},
      {"a row once here and twice there",
       {{"f", 6}},
       {{"f", 6}, {"f", 6}},
       {{"f", 6}},
       {{"f", 6}},
       {},
       {},
       {}},
      {"minus an empty view",
       {{"q", 2}, {"p", 1}},
       {},
       {{"p", 1}, {"q", 2}},
       {{"p", 1}, {"q", 2}},
       {},
       {{"p", 1}, {"q", 2}},
       {{"p", 1}, {"q", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c4_View a = MakeView(p, c.a), b = MakeView(p, c.b);
    EXPECT_EQ(Read(p, a.Unique()), c.unique);
    EXPECT_EQ(Read(p, a.Union(b)), c.unionRows);
    EXPECT_EQ(Read(p, a.Intersect(b)), c.intersect);
    EXPECT_EQ(Read(p, a.Different(b)), c.different);
    EXPECT_EQ(Read(p, a.Minus(b)), c.minus);
    // Results keep exactly the parent's columns.
    for (const c4_View& result :
         {a.Unique(), a.Union(b), a.Intersect(b), a.Different(b), a.Minus(b)}) {
      ASSERT_EQ(result.HandlerCount(), 2);
      EXPECT_EQ(result.PropertyAt(0).Id(), p.name.Id());
      EXPECT_EQ(result.PropertyAt(1).Id(), p.n.Id());
    }
    // The model agrees with the table.
    EXPECT_EQ(ModelMinus(c.a, c.b), c.minus);
    EXPECT_EQ(ModelIntersect(c.a, c.b), c.intersect);
  }
}

TEST(SetOperations, MinusOfAViewWithItselfIsEmpty) {
  Props p;
  c4_View a = MakeView(p, {{"b", 1}, {"a", 2}, {"c", 0}});
  EXPECT_EQ(a.Minus(a).RowCount(), 0);
}

TEST(SetOperations, RandomViewsMatchTheDefinition) {
  Props p;
  std::mt19937 random(31);
  const char* names[] = {"a", "A", "b", "bb", "Bb", ""};
  auto randomRows = [&]() {
    Rows rows(random() % 9);
    for (auto& r : rows) r = {names[random() % 6], int(random() % 3) - 1};
    return rows;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Rows ra = randomRows(), rb = randomRows();
    c4_View a = MakeView(p, ra), b = MakeView(p, rb);
    ASSERT_EQ(Read(p, a.Unique()), ModelUnique(ra));
    ASSERT_EQ(Read(p, a.Union(b)), ModelUnion(ra, rb));
    ASSERT_EQ(Read(p, a.Intersect(b)), ModelIntersect(ra, rb));
    ASSERT_EQ(Read(p, a.Different(b)), ModelDifferent(ra, rb));
    ASSERT_EQ(Read(p, a.Minus(b)), ModelMinus(ra, rb));
  }
}

TEST(SetOperations, ArgumentColumnsAreTakenByProperty) {
  // The argument lists the properties in another order and lacks none;
  // another argument lacks n, whose rows then count as n = 0.
  Props p;
  c4_View a = MakeView(p, {{"k", 0}, {"k", 3}});
  c4_View reordered;
  reordered.EnsureProperty(p.n);
  reordered.EnsureProperty(p.name);
  c4_Row row;
  row(p.n).SetInt(3);
  row(p.name).SetString("K");
  reordered.AppendRow(row);
  EXPECT_EQ(Read(p, a.Intersect(reordered)), (Rows{{"k", 3}}));

  c4_View nameOnly(p.name);
  c4_Row named;
  named(p.name).SetString("k");
  nameOnly.AppendRow(named);
  EXPECT_EQ(Read(p, a.Intersect(nameOnly)), (Rows{{"k", 0}}));
}

TEST(SetOperations, ArgumentColumnOfAnotherTypeCountsAsMissing) {
  // The argument holds n as text, and kids (a subview here) as text too,
  // the second column added after the operation was made: neither is read
  // as the parent's type (sorting a text as a subview crashed); both count
  // as the parent's zero values.
  Props p;
  const c4_Property kids('V', "kids");
  c4_View a = MakeView(p, {{"k", 0}, {"k", 3}});
  a.EnsureProperty(kids);
  c4_View other;
  other.EnsureProperty(p.name);
  other.EnsureProperty(c4_Property('S', "n"));
  c4_Row row;
  row(p.name).SetString("k");
  row(c4_Property('S', "n")).SetString("3");
  other.AppendRow(row);
  const std::vector<c4_View> views = {a.Union(other), a.Intersect(other),
                                      a.Different(other), a.Minus(other)};
  other.Sequence()->SetValue(0, c4_Property('S', "kids"),
                             c4_Bytes("aaaaaaaaaaaaaaaa", 17));
  EXPECT_EQ(Read(p, views[0]), (Rows{{"k", 0}, {"k", 3}}));
  EXPECT_EQ(Read(p, views[1]), (Rows{{"k", 0}}));
  EXPECT_EQ(Read(p, views[2]), (Rows{{"k", 3}}));
  EXPECT_EQ(Read(p, views[3]), (Rows{{"k", 3}}));
  for (const c4_View& view : {a.Union(other), a.Different(other)}) {
    for (int i = 0; i < view.RowCount(); ++i)
      EXPECT_EQ(view[i](kids).GetView().RowCount(), 0);
  }
}

TEST(SetOperations, AViewWithItsOwnCountPropertyKeepsIt) {
  // A property whose name is the one the set operations would use for their
  // counts (names compare without regard to case).
  Props p;
  c4_Property own('I', "#n#");
  c4_View a;
  a.EnsureProperty(p.name);
  a.EnsureProperty(own);
  for (auto [name, value] : Rows{{"x", 7}, {"x", 7}, {"y", 1}, {"x", 8}}) {
    c4_Row row;
    row(p.name).SetString(name.c_str());
    row(own).SetInt(value);
    a.AppendRow(row);
  }
  c4_View unique = a.Unique();
  ASSERT_EQ(unique.HandlerCount(), 2);
  std::vector<int> values;
  for (int i = 0; i < unique.RowCount(); ++i)
    values.push_back(unique[i](own).GetInt());
  EXPECT_EQ(values, (std::vector<int>{7, 8, 1}));
  c4_View other;
  other.EnsureProperty(p.name);
  other.EnsureProperty(own);
  c4_Row row;
  row(p.name).SetString("y");
  row(own).SetInt(1);
  other.AppendRow(row);
  EXPECT_EQ(a.Intersect(other).RowCount(), 2);  // x 7 twice, y 1 in both
  EXPECT_EQ(a.Different(other).RowCount(), 1);  // x 8
}

// ---- sorting and projecting ----

std::vector<std::string> Columns(const c4_View& view) {
  std::vector<std::string> names;
  for (int c = 0; c < view.HandlerCount(); ++c)
    names.push_back(view.PropertyAt(c).Name());
  return names;
}

TEST(SortAndProject, ColumnsAndOrder) {
  Props p;
  c4_Property x('I', "x"), missing('I', "missing");
  c4_View view;
  view.EnsureProperty(p.name);
  view.EnsureProperty(p.n);
  view.EnsureProperty(x);
  for (auto [name, n, xv] : std::vector<std::tuple<const char*, int, int>>{
           {"b", 2, 1}, {"a", 2, 2}, {"c", 1, 3}, {"B", 1, 4}}) {
    c4_Row row;
    row(p.name).SetString(name);
    row(p.n).SetInt(n);
    row(x).SetInt(xv);
    view.AppendRow(row);
  }
  auto xs = [&](const c4_View& v) {
    std::vector<int> out;
    for (int i = 0; i < v.RowCount(); ++i) out.push_back(v[i](x).GetInt());
    return out;
  };
  c4_View byN;
  byN.EnsureProperty(missing);
  byN.EnsureProperty(p.n);

  // Sorting on given properties lists those the view has first.
  c4_View sorted = view.SortBy(byN);
  EXPECT_EQ(Columns(sorted), (std::vector<std::string>{"n", "name", "x"}));
  EXPECT_EQ(xs(sorted), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(xs(view.Sort()), (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(xs(view.SortByDescending(byN, c4_View(p.n))),
            (std::vector<int>{2, 1, 4, 3}));
  EXPECT_EQ(xs(view.SortByDescending(byN, c4_View(p.name))),
            (std::vector<int>{3, 4, 1, 2}));

  EXPECT_EQ(Columns(view.Project(byN)), (std::vector<std::string>{"n"}));
  EXPECT_EQ(Columns(view.ProjectExcept(c4_View(missing))),
            (std::vector<std::string>{"name", "n", "x"}));
  EXPECT_EQ(Columns(view.ProjectExcept(byN)),
            (std::vector<std::string>{"name", "x"}));

  c4_Row key;
  key(p.name).SetString("b");
  EXPECT_EQ(xs(view.Select(key)), (std::vector<int>{1, 4}));
  c4_Row low, high;
  low(x).SetInt(2);
  high(x).SetInt(3);
  EXPECT_EQ(xs(view.SelectBetween(low, high)), (std::vector<int>{2, 3}));
}

// ---- each operation builds the view it names ----

TEST(ViewOperations, EachBuildsItsView) {
  Props p;
  c4_Property sub('V', "sub"), index('I', "index"), renamed('S', "label"),
      counts('I', "counts");
  c4_View view = MakeView(p, {{"a", 3}, {"b", 1}, {"a", 2}});
  c4_View other = MakeView(p, {{"c", 9}});
  c4_View map(index);
  for (int i : {2, 0}) {
    c4_Row row;
    row(index).SetInt(i);
    map.AppendRow(row);
  }
  c4_View ordered = MakeView(p, {{"a", 1}, {"b", 2}});

  struct Case {
    const char* what;
    c4_View result;
    int rows;
    int firstN;  // n of row 0
  } cases[] = {
      {"Slice", view.Slice(1, -1, 1), 2, 1},
      {"Product", view.Product(other), 3, 3},
      {"RemapWith", view.RemapWith(map), 2, 2},
      {"Pair", view.Pair(other), 3, 3},
      {"Concat", view.Concat(other), 4, 3},
      {"Rename", view.Rename(p.name, renamed), 3, 3},
      {"GroupBy", view.GroupBy(c4_View(p.name), sub), 2, 0},
      {"GroupCounts", view.GroupCounts(c4_View(p.name), counts), 2, 0},
      {"JoinProp", view.GroupBy(c4_View(p.name), sub).JoinProp(sub), 3, 2},
      {"Join", view.Join(c4_View(p.name), other, true), 3, 2},
      {"ReadOnly", view.ReadOnly(), 3, 3},
      {"Hash", view.Hash(c4_View(), 1), 3, 3},
      {"Blocked", c4_View().Blocked(), 0, 0},
      {"Ordered", ordered.Ordered(1), 2, 1},
      {"Indexed", view.Indexed(c4_View(index), c4_View(p.name), false), 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.RowCount(), c.rows) << c.what;
    if (c.rows > 0) {
      EXPECT_EQ(c.result[0](p.n).GetInt(), c.firstN) << c.what;
    }
  }
  // The inputs are unchanged.
  EXPECT_EQ(Read(p, view), (Rows{{"a", 3}, {"b", 1}, {"a", 2}}));
}

}  // namespace
