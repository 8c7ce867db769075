// A sort orders rows by an eight-byte summary of the first column's value,
// then settles rows with equal summaries by comparing their values (row
// numbers last). Checked against a stable sort by CompareByType for value
// sets that reach each part of that: summaries alike in every row, alike in
// all but their lowest byte, integers across the sign, texts ending inside
// the summary, and counts around the point where small groups change method;
// then which column a sort records as the deepest that decided.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "derived.h"
#include "view.h"

namespace {

std::string IntBytes(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// The rows' values for a case: count values of the type, as stored (texts
// with their zero).
struct Case {
  const char* what;
  char type;
  std::vector<std::string> (*make)(int count);
};

std::vector<std::string> Repeat(int count, const std::string& value) {
  return std::vector<std::string>(size_t(count), value);
}

const Case kCases[] = {
    {"one integer in every row", 'I',
     [](int n) { return Repeat(n, IntBytes(-5)); }},
    {"integers across the sign", 'I',
     [](int n) {
       std::mt19937 random(3);
       const int32_t pool[] = {INT32_MIN, INT32_MIN + 1, -256, -1, 0,
                               1,         255,           256,  INT32_MAX};
       std::vector<std::string> v;
       for (int i = 0; i < n; ++i)
         v.push_back(IntBytes(i % 2 ? pool[random() % 9] : int32_t(random())));
       return v;
     }},
    {"texts alike in their first eight letters", 'S',
     [](int n) {
       std::mt19937 random(5);
       std::vector<std::string> v;
       for (int i = 0; i < n; ++i) {
         std::string s = i % 3 ? "abcdefgh" : "ABCDEFGH";
         for (int k = int(random() % 3); k > 0; --k) s += char('a' + random() % 3);
         v.push_back(s + '\0');
       }
       return v;
     }},
    {"texts differing only in their eighth letter", 'S',
     [](int n) {
       std::mt19937 random(7);
       std::vector<std::string> v;
       for (int i = 0; i < n; ++i)
         v.push_back(std::string("qqqqqqq") + char('a' + random() % 26) + '\0');
       return v;
     }},
    {"texts ending inside the summary, in both cases", 'S',
     [](int n) {
       std::mt19937 random(9);
       std::vector<std::string> v;
       for (int i = 0; i < n; ++i) {
         const int length = int(random() % 10);
         std::string s;
         for (int k = 0; k < length; ++k) s += random() % 2 ? 'a' : 'A';
         if (random() % 4 == 0) s += '\x90';
         v.push_back(s + '\0');
       }
       return v;
     }},
    {"bytes with zeros inside and shorter values", 'B',
     [](int n) {
       std::mt19937 random(11);
       std::vector<std::string> v;
       for (int i = 0; i < n; ++i) {
         std::string s(size_t(random() % 10), '\0');
         for (char& c : s) c = "\x00\x01\x7f\x80\xff"[random() % 5];
         v.push_back(s);
       }
       return v;
     }},
};

// Positions in the sorted view of each case's rows, against the model.
void ExpectModelOrder(const Case& c, int count, bool descending) {
  c4_Property key(c.type, "key");
  c4_Property order('I', "order");
  c4_View view;
  const std::vector<std::string> values = c.make(count);
  for (int i = 0; i < count; ++i) {
    c4_Row row;
    row(key).SetBytes(c4_Bytes(values[size_t(i)].data(),
                               int(values[size_t(i)].size())));
    row(order).SetInt(i);
    view.AppendRow(row);
  }
  std::vector<c4_Bytes> stored;
  for (int i = 0; i < count; ++i) {
    c4_Bytes value = view[i](key).GetBytes();
    value.TakePrivateCopy();
    stored.push_back(value);
  }
  std::vector<int> expected(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) expected[size_t(i)] = i;
  std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
    const int r = CompareByType(c.type, stored[size_t(a)], stored[size_t(b)]);
    return descending ? r > 0 : r < 0;
  });
  const c4_View keys(key);
  const c4_View sorted =
      descending ? view.SortByDescending(keys, keys) : view.SortBy(keys);
  ASSERT_EQ(sorted.RowCount(), count);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(expected[size_t(i)], sorted[i](order).GetInt()) << "position " << i;
}

TEST(SortSummary, OrdersEveryValueSetAsTheComparisonDoes) {
  for (const Case& c : kCases)
    for (int count : {2, 3, 5, 31, 32, 33, 300, 4000})
      for (bool descending : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(count) +
                     " rows" + (descending ? ", descending" : ""));
        ExpectModelOrder(c, count, descending);
      }
}

TEST(SortSummary, LaterColumnsSettleRowsAlikeInTheFirst) {
  c4_Property s('S', "s"), n('I', "n"), order('I', "order");
  std::mt19937 random(17);
  c4_View view;
  struct Model {
    std::string s;
    int n;
    int order;
  };
  std::vector<Model> model;
  for (int i = 0; i < 2000; ++i) {
    // Few distinct texts, long enough that the summary cannot tell them.
    const std::string text = "prefixed" + std::string(1, char('a' + random() % 4));
    const int number = int(random() % 7) - 3;
    c4_Row row;
    row(s).SetString(text.c_str());
    row(n).SetInt(number);
    row(order).SetInt(i);
    view.AppendRow(row);
    model.push_back({text, number, i});
  }
  std::stable_sort(model.begin(), model.end(), [](const Model& a, const Model& b) {
    return a.s != b.s ? a.s < b.s : a.n > b.n;
  });
  c4_View keys;
  keys.EnsureProperty(s);
  keys.EnsureProperty(n);
  const c4_View sorted = view.SortByDescending(keys, c4_View(n));
  ASSERT_EQ(sorted.RowCount(), int(model.size()));
  for (int i = 0; i < sorted.RowCount(); ++i)
    ASSERT_EQ(model[size_t(i)].order, sorted[i](order).GetInt()) << "position " << i;
}

// The deepest column that decided is what lets a later change of a column
// that never decided leave the order alone: it must count every column that
// told two neighbours apart, whether by summary or by value.
TEST(SortSummary, RecordsTheDeepestColumnThatDecided) {
  c4_Property a('S', "a"), b('I', "b");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, int>> rows;
    int deepest;
  } kCases[] = {
      {"summaries differ", {{"b", 1}, {"a", 1}, {"c", 1}}, 0},
      {"values differ past the summary", {{"abcdefghY", 1}, {"abcdefghX", 1}}, 0},
      {"the second column decides", {{"same", 2}, {"same", 1}, {"other", 0}}, 1},
      {"every column ties", {{"same", 1}, {"same", 1}}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c4_View view;
    for (const auto& r : c.rows) {
      c4_Row row;
      row(a).SetString(r.first.c_str());
      row(b).SetInt(r.second);
      view.AppendRow(row);
    }
    c4_View sorted(NewSortSeq(view.Sequence(), nullptr));
    EXPECT_EQ(static_cast<c4_SortSeq*>(sorted.Sequence())->Deepest(), c.deepest);
  }
}

}  // namespace
