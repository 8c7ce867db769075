// Grouping, flattening and joining viewers against brute-force results on
// random small views (duplicates and text differing in letter case), plus
// the cases where rows vanish under a viewer or names clash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "view.h"
#include "viewers/groupjoin.h"

namespace {

struct Props {
  c4_Property name{'S', "name"};
  c4_Property n{'I', "n"};
  c4_Property x{'I', "x"};
  c4_Property count{'I', "count"};
  c4_Property rows{'V', "rows"};
};

// Plain copy of one view row, used by the brute-force side of each comparison.
struct Row {
  std::string name;
  int n, x;
};

std::string Lower(std::string s) {
  // The cast to unsigned char keeps negative char values out of tolower.
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Case-insensitive order, so "a" and "A" compare equal and fall into the same group or join match.
int CompareText(const std::string& a, const std::string& b) {
  return Lower(a).compare(Lower(b));
}

// Columns are added as name, n, x, and that is the "parent order" the grouping and joining checks
// rely on.
c4_View MakeView(const Props& p, const std::vector<Row>& rows) {
  c4_View view;
  view.EnsureProperty(p.name);
  view.EnsureProperty(p.n);
  view.EnsureProperty(p.x);
  for (const Row& r : rows) {
    c4_Row row;
    row(p.name).SetString(r.name.c_str());
    row(p.n).SetInt(r.n);
    row(p.x).SetInt(r.x);
    view.AppendRow(row);
  }
  return view;
}

// Gives 0 to most rows; names include case variants and the empty string, n is 0..2 and x is 0..3,
// so duplicate keys are common. With most = 30 the count is random() % 31.
std::vector<Row> RandomRows(std::mt19937& random, int most) {
  static const char* names[] = {"a", "A", "b", "B", "ab", "aB", ""};
  std::vector<Row> rows(random() % uint32_t(most + 1));
  for (Row& r : rows)
    r = {names[random() % 7], int(random() % 3), int(random() % 4)};
  return rows;
}

// ---- grouping ----

// The brute-force grouping: rows ordered on the keys, then the other
// columns in parent order, then row number; a group is a run of equal keys.
struct Group {
  // The first row of the group in sorted order, whose letter case the viewer shows for the key.
  Row first;
  std::vector<Row> rows;
};

// Sorts row indexes on the keys (n then name, or name alone), then on the non-key columns in
// parent order, then on row number, and cuts the result into runs of equal keys.
std::vector<Group> GroupRows(const std::vector<Row>& rows, bool byNameOnly) {
  std::vector<int> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  auto keyCompare = [&](const Row& a, const Row& b) {
    if (!byNameOnly && a.n != b.n) return a.n < b.n ? -1 : 1;
    return CompareText(a.name, b.name);
  };
  auto rest = [&](const Row& r) {
    // Both branches return a pair of ints; the 0 only pads the tuple so the two types agree.
    return byNameOnly ? std::make_tuple(r.n, r.x) : std::make_tuple(r.x, 0);
  };
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    int k = keyCompare(rows[size_t(a)], rows[size_t(b)]);
    if (k != 0) return k < 0;
    if (rest(rows[size_t(a)]) != rest(rows[size_t(b)]))
      return rest(rows[size_t(a)]) < rest(rows[size_t(b)]);
    return a < b;
  });
  std::vector<Group> groups;
  for (int i : order) {
    const Row& r = rows[size_t(i)];
    // A new group starts whenever the key differs from the current group's first row; case
    // differences never start one.
    if (groups.empty() || keyCompare(groups.back().first, r) != 0)
      groups.push_back({r, {}});
    groups.back().rows.push_back(r);
  }
  return groups;
}

TEST(GroupByViewer, GroupsMatchABruteForceGrouping) {
  Props p;
  std::mt19937 random(99);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    // Even rounds group on name alone, odd rounds on n and name.
    const bool byNameOnly = round % 2 == 0;
    std::vector<Row> rows = RandomRows(random, 30);
    c4_View parent = MakeView(p, rows);
    // Keys in another order than the parent's columns: n first, then name.
    c4_View keys;
    if (!byNameOnly) keys.EnsureProperty(p.n);
    keys.EnsureProperty(p.name);
    std::vector<Group> expected = GroupRows(rows, byNameOnly);

    c4_View counts = parent.GroupCounts(keys, p.count);
    c4_View grouped = parent.GroupBy(keys, p.rows);
    ASSERT_EQ(counts.RowCount(), int(expected.size()));
    ASSERT_EQ(grouped.RowCount(), int(expected.size()));
    // The result holds the key columns plus the one subview column.
    ASSERT_EQ(grouped.HandlerCount(), keys.HandlerCount() + 1);
    EXPECT_EQ(grouped.PropertyAt(0).Id(), keys.PropertyAt(0).Id());
    for (size_t g = 0; g < expected.size(); ++g) {
      const Group& e = expected[g];
      // The key shows the letter case of the group's first sorted row.
      EXPECT_EQ(counts[int(g)](p.name).GetString(), e.first.name);
      EXPECT_EQ(grouped[int(g)](p.name).GetString(), e.first.name);
      // With name as the only key the counts view has no n column, and reading it gives 0.
      EXPECT_EQ(counts[int(g)](p.n).GetInt(), byNameOnly ? 0 : e.first.n);
      EXPECT_EQ(counts[int(g)](p.count).GetInt(), int(e.rows.size()));
      c4_View sub = grouped[int(g)](p.rows).GetView();
      ASSERT_EQ(sub.RowCount(), int(e.rows.size()));
      // Without the keys, the other columns in parent order.
      ASSERT_EQ(sub.HandlerCount(), byNameOnly ? 2 : 1);
      EXPECT_EQ(sub.ColumnByName("name"), -1);
      for (size_t r = 0; r < e.rows.size(); ++r) {
        EXPECT_EQ(sub[int(r)](p.x).GetInt(), e.rows[r].x);
        if (byNameOnly) {
          EXPECT_EQ(sub[int(r)](p.n).GetInt(), e.rows[r].n);
        }
      }
    }
  }
}

TEST(GroupByViewer, EmptyAndSingleRowParents) {
  Props p;
  c4_View keys(p.name);
  // No rows give no group; "a" and "A" fold into one group of two rows.
  struct Case {
    std::vector<Row> rows;
    int groups;
  } cases[] = {{{}, 0}, {{{"only", 1, 2}}, 1}, {{{"a", 1, 1}, {"A", 1, 1}}, 1}};
  for (const Case& c : cases) {
    c4_View counts = MakeView(p, c.rows).GroupCounts(keys, p.count);
    ASSERT_EQ(counts.RowCount(), c.groups);
    if (c.groups == 1) {
      EXPECT_EQ(counts[0](p.count).GetInt(), int(c.rows.size()));
    }
  }
}

TEST(GroupByViewer, GroupSubviewsStayValidWhileOthersAreRead) {
  Props p;
  c4_View parent = MakeView(
      p, {{"b", 1, 9}, {"a", 2, 8}, {"b", 3, 7}, {"c", 4, 6}, {"a", 5, 5}});
  c4_View grouped = parent.GroupBy(c4_View(p.name), p.rows);
  // Group 0 is "a"; reading the other groups' subviews afterwards must leave it unchanged.
  c4_View first = grouped[0](p.rows).GetView();
  for (int g = 1; g < grouped.RowCount(); ++g) grouped[g](p.rows).GetView();
  ASSERT_EQ(first.RowCount(), 2);
  // Group "a" holds parent rows (n 2, x 8) and (n 5, x 5), ordered on n, so its second row has n
  // 5.
  EXPECT_EQ(first[1](p.n).GetInt(), 5);

  // Sorting on the subview column compares two group subviews at a time.
  c4_View bySubview = grouped.SortBy(c4_View(p.rows));
  std::vector<std::string> names;
  for (int g = 0; g < bySubview.RowCount(); ++g)
    names.push_back(bySubview[g](p.name).GetString());
  // Subviews compare row by row: a (n 2..), b (n 1..), c (n 4).
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(GroupByViewer, RowsThatLeftTheParentReadAsNoValue) {
  Props p;
  c4_View parent = MakeView(p, {{"a", 1, 0}, {"b", 2, 0}, {"c", 3, 0}});
  c4_View grouped = parent.GroupCounts(c4_View(p.name), p.count);
  ASSERT_EQ(grouped.RowCount(), 3);
  // Removes parent rows "b" and "c"; the grouping keeps its three rows, and a group whose parent
  // row is gone reads as an empty value.
  parent.RemoveRows(1, 2);
  EXPECT_EQ(grouped.RowCount(), 3);  // the grouping is fixed when made
  EXPECT_STREQ(grouped[0](p.name).GetString(), "a");
  EXPECT_STREQ(grouped[2](p.name).GetString(), "");
  EXPECT_EQ(grouped[2](p.count).GetInt(), 0);
}

TEST(GroupByViewer, KeyThatTheParentLacksReadsAsNoValue) {
  Props p;
  // No parent row has this column, so every row reads it as 0 and the grouping falls back to name
  // alone: "a" once, then "b" twice.
  c4_Property missing('I', "missing");
  c4_View keys;
  keys.EnsureProperty(missing);
  keys.EnsureProperty(p.name);
  c4_View parent = MakeView(p, {{"b", 1, 0}, {"a", 2, 0}, {"b", 3, 0}});
  c4_View counts = parent.GroupCounts(keys, p.count);
  ASSERT_EQ(counts.RowCount(), 2);
  EXPECT_EQ(counts[0](missing).GetInt(), 0);
  EXPECT_STREQ(counts[0](p.name).GetString(), "a");
  EXPECT_EQ(counts[1](p.count).GetInt(), 2);
}

// ---- flattening ----

struct Nested {
  // Parent id, set to the row index times ten.
  int id;
  // Subview rows as (a, b); each b text is unique, "s" followed by i * 10 + j.
  std::vector<std::pair<int, std::string>> sub;
  // Column placed after the subview, to check that columns keep their positions around the
  // flattened ones.
  std::string tail;
};

TEST(JoinPropViewer, FlatteningMatchesABruteForcePairing) {
  c4_Property id('I', "id"), sub('V', "sub"), a('I', "a"), b('S', "b"),
      tail('S', "tail");
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // 0 to 5 parent rows, each with 0 to 3 subview rows.
    std::vector<Nested> rows(random() % 6);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].id = int(i) * 10;
      rows[i].tail = "t" + std::to_string(i);
      size_t k = random() % 4;
      for (size_t j = 0; j < k; ++j)
        rows[i].sub.push_back({int(j), "s" + std::to_string(i * 10 + j)});
    }
    c4_View parent;
    parent.EnsureProperty(id);
    parent.EnsureProperty(sub);
    parent.EnsureProperty(tail);
    for (const Nested& r : rows) {
      c4_View inner;
      inner.EnsureProperty(a);
      inner.EnsureProperty(b);
      for (auto& s : r.sub) {
        c4_Row row;
        row(a).SetInt(s.first);
        row(b).SetString(s.second.c_str());
        inner.AppendRow(row);
      }
      c4_Row row;
      row(id).SetInt(r.id);
      row(sub).SetView(inner);
      row(tail).SetString(r.tail.c_str());
      parent.AppendRow(row);
    }

    // The outer form also yields one row for a parent whose subview is empty.
    for (bool outer : {false, true}) {
      c4_View flat = parent.JoinProp(sub, outer);
      // The subview column gives way to row 0's subview properties; a
      // parent without rows keeps only its other columns.
      std::vector<std::string> columns;
      for (int c = 0; c < flat.HandlerCount(); ++c)
        columns.push_back(flat.PropertyAt(c).Name());
      // With no parent rows there is no row 0 subview to take columns from, so only id and tail
      // remain.
      const std::vector<std::string> expected =
          rows.empty() ? std::vector<std::string>{"id", "tail"}
                       : std::vector<std::string>{"id", "a", "b", "tail"};
      EXPECT_EQ(columns, expected);
      int at = 0;
      for (const Nested& r : rows) {
        // The subview columns of that lone row read as 0 and the empty text.
        if (r.sub.empty() && outer) {
          ASSERT_LT(at, flat.RowCount());
          EXPECT_EQ(flat[at](id).GetInt(), r.id);
          EXPECT_EQ(flat[at](a).GetInt(), 0);
          EXPECT_STREQ(flat[at](b).GetString(), "");
          EXPECT_EQ(flat[at](tail).GetString(), r.tail);
          ++at;
        }
        // Flattened rows go in parent order, and within each parent in subview order.
        for (auto& s : r.sub) {
          ASSERT_LT(at, flat.RowCount());
          EXPECT_EQ(flat[at](id).GetInt(), r.id);
          EXPECT_EQ(flat[at](a).GetInt(), s.first);
          EXPECT_EQ(flat[at](b).GetString(), s.second);
          EXPECT_EQ(flat[at](tail).GetString(), r.tail);
          ++at;
        }
      }
      EXPECT_EQ(flat.RowCount(), at);
    }
  }
}

TEST(JoinPropViewer, SubviewNamesThatTheParentHasAreReadFromTheParent) {
  c4_Property id('I', "id"), sub('V', "sub"), tail('S', "tail"), a('I', "a");
  c4_View inner;
  inner.EnsureProperty(a);
  // The inner "tail" clashes with the parent column and is read from the parent, so the result has
  // three columns: id, a, tail.
  inner.EnsureProperty(tail);  // also a parent column, after the subview
  c4_Row innerRow;
  innerRow(a).SetInt(5);
  innerRow(tail).SetString("inner");
  inner.AppendRow(innerRow);
  c4_View parent;
  c4_Row row;
  row(id).SetInt(1);
  row(sub).SetView(inner);
  row(tail).SetString("outer");
  parent.AppendRow(row);

  c4_View flat = parent.JoinProp(sub);
  ASSERT_EQ(flat.HandlerCount(), 3);
  ASSERT_EQ(flat.RowCount(), 1);
  EXPECT_EQ(flat[0](id).GetInt(), 1);
  EXPECT_EQ(flat[0](a).GetInt(), 5);
  EXPECT_STREQ(flat[0](tail).GetString(), "outer");
}

TEST(JoinPropViewer, RowsThatLeftASubviewReadAsNoValue) {
  c4_Property sub('V', "sub"), a('I', "a");
  c4_View inner;
  for (int v : {7, 8}) {
    c4_Row r;
    r(a).SetInt(v);
    inner.AppendRow(r);
  }
  c4_View parent;
  c4_Row row;
  row(sub).SetView(inner);
  parent.AppendRow(row);
  c4_View flat = parent.JoinProp(sub);
  ASSERT_EQ(flat.RowCount(), 2);
  // Emptying the subview after flattening leaves flat with two rows, but the second no longer has
  // a source row and reads a as 0.
  parent[0](sub).GetView().RemoveRows(0, 2);
  EXPECT_EQ(flat[1](a).GetInt(), 0);
  // Removing the parent row leaves flat's first row without a source as well.
  parent.RemoveRows(0, 1);
  EXPECT_EQ(flat[0](a).GetInt(), 0);
}

// ---- joining ----

TEST(JoinViewer, JoinsMatchABruteForceJoin) {
  Props p;
  // Argument column that carries the right side's x, so parent and argument values can be told
  // apart.
  c4_Property q('I', "q");
  std::mt19937 random(17);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    std::vector<Row> left = RandomRows(random, 12);
    std::vector<Row> right = RandomRows(random, 12);
    c4_View parent = MakeView(p, left);
    c4_View argument;
    argument.EnsureProperty(p.name);
    argument.EnsureProperty(q);
    for (const Row& r : right) {
      c4_Row row;
      row(p.name).SetString(r.name.c_str());
      row(q).SetInt(r.x);
      argument.AppendRow(row);
    }
    // Both sides in key order (name, then their other columns, then row).
    auto sorted = [](const std::vector<Row>& rows, bool withN) {
      std::vector<int> order(rows.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Row &ra = rows[size_t(a)], &rb = rows[size_t(b)];
        int k = CompareText(ra.name, rb.name);
        if (k != 0) return k < 0;
        if (withN && ra.n != rb.n) return ra.n < rb.n;
        return ra.x < rb.x;
      });
      return order;
    };
    std::vector<int> leftOrder = sorted(left, true);
    std::vector<int> rightOrder = sorted(right, false);

    for (bool outer : {false, true}) {
      c4_View joined = parent.Join(c4_View(p.name), argument, outer);
      // name, n and x come from the parent and q from the argument; the shared key name is not
      // repeated.
      ASSERT_EQ(joined.HandlerCount(), 4);  // name, n, x, q
      int at = 0;
      // Each left row in key order yields one joined row per matching right row, taken in right
      // key order.
      for (int l : leftOrder) {
        const Row& lr = left[size_t(l)];
        bool matched = false;
        for (int r : rightOrder) {
          if (CompareText(lr.name, right[size_t(r)].name) != 0) continue;
          matched = true;
          ASSERT_LT(at, joined.RowCount());
          // A key both views have is read from the parent.
          EXPECT_EQ(joined[at](p.name).GetString(), lr.name);
          EXPECT_EQ(joined[at](p.n).GetInt(), lr.n);
          EXPECT_EQ(joined[at](p.x).GetInt(), lr.x);
          EXPECT_EQ(joined[at](q).GetInt(), right[size_t(r)].x);
          ++at;
        }
        // The outer form keeps an unmatched left row once, with the argument's q read as 0.
        if (!matched && outer) {
          ASSERT_LT(at, joined.RowCount());
          EXPECT_EQ(joined[at](p.n).GetInt(), lr.n);
          EXPECT_EQ(joined[at](q).GetInt(), 0);
          ++at;
        }
      }
      EXPECT_EQ(joined.RowCount(), at);
    }
  }
}

TEST(JoinViewer, KeyThatOneSideLacksCountsAsItsZeroValue) {
  Props p;
  c4_Property z('I', "z"), q('I', "q");
  c4_View parent = MakeView(p, {{"a", 1, 0}, {"b", 2, 0}});
  c4_View argument;
  for (auto [name, zv, qv] : {std::tuple<const char*, int, int>{"a", 0, 10},
                              {"a", 3, 11},
                              {"b", 0, 12},
                              {"a", 0, 13}}) {
    c4_Row row;
    row(p.name).SetString(name);
    row(z).SetInt(zv);
    row(q).SetInt(qv);
    argument.AppendRow(row);
  }
  c4_View keys;
  keys.EnsureProperty(p.name);
  keys.EnsureProperty(z);
  // The parent has no z, so its z counts as 0 and only argument rows with z 0 match: "a" gives q
  // 10 and 13 (the row with z 3 is left out), "b" gives 12.
  c4_View joined = parent.Join(keys, argument);
  std::vector<int> qs;
  for (int i = 0; i < joined.RowCount(); ++i)
    qs.push_back(joined[i](q).GetInt());
  EXPECT_EQ(qs, (std::vector<int>{10, 13, 12}));
}

TEST(JoinViewer, RowsThatLeftTheArgumentReadAsNoValue) {
  Props p;
  c4_Property q('I', "q");
  c4_View parent = MakeView(p, {{"a", 1, 0}});
  c4_View argument;
  c4_Row row;
  row(p.name).SetString("a");
  row(q).SetInt(4);
  argument.AppendRow(row);
  c4_View joined = parent.Join(c4_View(p.name), argument);
  ASSERT_EQ(joined.RowCount(), 1);
  EXPECT_EQ(joined[0](q).GetInt(), 4);
  // Once its argument row is gone, the joined row reads q as 0.
  argument.RemoveRows(0, 1);
  EXPECT_EQ(joined[0](q).GetInt(), 0);
  // Once its parent row is gone too, joined row 0 still exists and reads n as 0.
  parent.RemoveRows(0, 1);
  EXPECT_EQ(joined[0](p.n).GetInt(), 0);
}

}  // namespace
