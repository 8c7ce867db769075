// Reading a sorted or filtered view row after row hints the values ahead to
// the cache. The hints must never change what is read nor reach outside the
// data: walks over a stored text column whose values lie in the mapping, in
// columns of their own, pending after a change, or empty, walks during
// which rows go away beneath, and walks over views that are not stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "support/stored_columns.h"
#include "storage.h"
#include "view.h"

namespace {


const c4_Property kText('S', "s");
const c4_Property kNumber('I', "n");

// A text of the row: mostly short, some empty, some too long to lie inline.
std::string TextFor(std::mt19937& random) {
  const int kind = int(random() % 50);
  std::string s(kind == 0 ? 0 : kind == 1 ? 20000 : 3 + random() % 14, 'x');
  for (char& c : s) c = char('a' + random() % 26);
  return s;
}

// The texts of view in sorted order, as the comparison by type orders them.
std::vector<std::string> SortedTexts(const c4_View& view) {
  std::vector<std::string> texts;
  for (int i = 0; i < view.RowCount(); ++i) texts.push_back(view[i](kText).GetString());
  std::stable_sort(texts.begin(), texts.end(),
                   [](const std::string& a, const std::string& b) {
                     const c4_Bytes x(a.c_str(), int(a.size()) + 1);
                     const c4_Bytes y(b.c_str(), int(b.size()) + 1);
                     return CompareByType('S', x, y) < 0;
                   });
  return texts;
}

// Walks sorted forward, reading the text and then the number of each row,
// and checks both against the row beneath.
void ExpectWalkMatchesRows(const c4_View& base, const c4_View& sorted) {
  const std::vector<std::string> expected = SortedTexts(base);
  ASSERT_EQ(sorted.RowCount(), int(expected.size()));
  for (int i = 0; i < sorted.RowCount(); ++i) {
    ASSERT_EQ(expected[size_t(i)], sorted[i](kText).GetString()) << "row " << i;
    const int beneath = base.RowIndexOf(sorted[i]);
    ASSERT_EQ(base[beneath](kNumber).GetInt(), sorted[i](kNumber).GetInt());
  }
}

TEST(ReadAhead, SortedWalksOverAStoredTextColumnReadEveryValue) {
  TempFile path("texts");
  std::mt19937 random(21);
  {
    c4_Storage storage(path.Path(), 1);
    c4_View view = storage.ViewByLayout("t[s:S,n:I]");
    for (int i = 0; i < 3000; ++i) {
      c4_Row row;
      row(kText).SetString(TextFor(random).c_str());
      row(kNumber).SetInt(i);
      view.AppendRow(row);
    }
    ASSERT_TRUE(storage.Commit());
  }
  c4_Storage storage(path.Path(), 1);
  c4_View base = storage.ViewRef("t").GetView();
  c4_View sorted = base.SortBy(c4_View(kText));
  {
    SCOPED_TRACE("as loaded");
    ExpectWalkMatchesRows(base, sorted);
  }
  // Changed values wait beside the data column until a commit folds them.
  for (int i = 0; i < 3000; i += 37)
    c4_PropRef(base[i], kText).SetString(TextFor(random).c_str());
  {
    SCOPED_TRACE("with changed values");
    ExpectWalkMatchesRows(base, sorted);
  }
  ASSERT_TRUE(storage.Commit());
  {
    SCOPED_TRACE("after a commit");
    ExpectWalkMatchesRows(base, sorted);
  }
  // Rows going away beneath in the middle of a walk shorten it.
  for (int i = 0; i < sorted.RowCount(); ++i) {
    if (i == 500) base.RemoveRows(0, 2000);
    if (i >= sorted.RowCount()) break;
    const int beneath = base.RowIndexOf(sorted[i]);
    ASSERT_GE(beneath, 0);
    ASSERT_STREQ(base[beneath](kText).GetString(), sorted[i](kText).GetString());
  }
  EXPECT_EQ(sorted.RowCount(), 1000);
}

TEST(ReadAhead, WalksOverViewsThatAreNotStoredSequences) {
  std::mt19937 random(23);
  c4_View base;
  for (int i = 0; i < 1000; ++i) {
    c4_Row row;
    row(kText).SetString(TextFor(random).c_str());
    row(kNumber).SetInt(int(random() % 100));
    base.AppendRow(row);
  }
  c4_Row low, high;
  low(kNumber).SetInt(20);
  high(kNumber).SetInt(80);
  const c4_View filtered = base.SortBy(c4_View(kNumber)).SelectBetween(low, high);
  const c4_View projected = filtered.Project(c4_View(kText));
  const c4_View sorted = projected.SortBy(c4_View(kText));
  std::vector<std::string> expected;
  for (int i = 0; i < base.RowCount(); ++i) {
    const int n = base[i](kNumber).GetInt();
    if (n >= 20 && n <= 80) expected.push_back(base[i](kText).GetString());
  }
  c4_View model;
  for (const std::string& text : expected) {
    c4_Row row;
    row(kText).SetString(text.c_str());
    model.AppendRow(row);
  }
  expected = SortedTexts(model);
  ASSERT_EQ(sorted.RowCount(), int(expected.size()));
  for (int i = 0; i < sorted.RowCount(); ++i)
    ASSERT_EQ(expected[size_t(i)], sorted[i](kText).GetString()) << "row " << i;
}

}  // namespace
