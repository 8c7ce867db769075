// Views, rows and cursors: sharing by reference, row copies between views,
// searches over sorted and unsorted views, view comparison, moving rows, and
// views nested three levels deep.
#include "view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "handler.h"
#include "storage.h"

namespace {

const c4_Property kNumber('I', "view_n");
const c4_Property kName('S', "view_name");
const c4_Property kOther('I', "view_other");
// A subview column: each row holds a view, set with SetView and read with GetView.
const c4_Property kSub('V', "view_sub");

// Builds a view with one integer column p; the first appended row brings the column in.
c4_View Numbers(const std::vector<int>& values,
                const c4_Property& p = kNumber) {
  c4_View view;
  for (int v : values) {
    c4_Row row;
    row(p).SetInt(v);
    view.AppendRow(row);
  }
  return view;
}

// Appends row i with number i and, as its subview, a copy of contents[i]
// held in the property inner.
void AppendWithSubviews(c4_View& view, const c4_Property& number,
                        const c4_Property& kids, const c4_Property& inner,
                        const std::vector<std::vector<int>>& contents) {
  for (size_t i = 0; i < contents.size(); ++i) {
    c4_Row row;
    row(number).SetInt(int(i));
    row(kids).SetView(Numbers(contents[i], inner));
    view.AppendRow(row);
  }
}

// Reads column p of every row in order.
std::vector<int> NumbersOf(const c4_View& view,
                           const c4_Property& p = kNumber) {
  std::vector<int> out;
  for (int r = 0; r < view.RowCount(); ++r) out.push_back(view[r](p).GetInt());
  return out;
}

TEST(View, EmptyViewsAreDistinctAndCompareEqual) {
  c4_View a, b;
  EXPECT_EQ(a.RowCount(), 0);
  EXPECT_EQ(a.HandlerCount(), 0);
  // Each default view gets its own sequence; empty views are not shared.
  EXPECT_NE(a.Sequence(), b.Sequence());
  EXPECT_EQ(c4_View::CompareViews(a, b), 0);
  // A view over a null sequence still reports zero rows.
  c4_View null(static_cast<c4_Sequence*>(nullptr));
  EXPECT_EQ(null.RowCount(), 0);
}

TEST(View, CopiesShareTheSequenceAndCountReferences) {
  c4_View a = Numbers({1, 2});
  c4_Sequence* seq = a.Sequence();
  EXPECT_EQ(seq->RefCount(), 1);
  {
    c4_View b(a);
    EXPECT_EQ(b.Sequence(), seq);
    EXPECT_EQ(seq->RefCount(), 2);
    // A change through one copy shows through the other.
    b[0](kNumber).SetInt(7);
    EXPECT_EQ(a[0](kNumber).GetInt(), 7);
    b = a;
    // Reassigning a view already sharing the sequence, and self-assignment, leave the count at 2.
    a = a;
    EXPECT_EQ(seq->RefCount(), 2);
    c4_View c;
    c = b;
    EXPECT_EQ(seq->RefCount(), 3);
  }
  // Leaving the block releases b and c, so only a holds the sequence.
  EXPECT_EQ(seq->RefCount(), 1);
}

TEST(View, ColumnByNameIgnoresCase) {
  const c4_Property lower('I', "colname_lower");
  // A view made from one property starts with that single column.
  c4_View view(lower);
  EXPECT_EQ(view.HandlerCount(), 1);
  EXPECT_EQ(view.ColumnByName("COLNAME_LOWER"), 0);
  EXPECT_EQ(view.ColumnByName("colname_other"), -1);
}

TEST(View, ColumnValuesByNumber) {
  c4_View view = Numbers({4, 5});
  c4_Bytes value;
  // The arguments are row then column: row 1, column 0 holds 5.
  ASSERT_TRUE(view.GetColumnValue(1, 0, value));
  int32_t n = 0;
  // The value arrives as the column's raw bytes, read here as a 32-bit integer.
  memcpy(&n, value.Contents(), sizeof n);
  EXPECT_EQ(n, 5);
  const int32_t nine = 9;
  // Writing raw bytes back through row 0, column 0 replaces the number.
  EXPECT_TRUE(view.SetColumnValue(0, 0, c4_Bytes(&nine, sizeof nine)));
  EXPECT_EQ(view[0](kNumber).GetInt(), 9);
}

TEST(View, SetRowGrowingExtendsTheView) {
  c4_View view = Numbers({1});
  c4_Row row;
  row(kNumber).SetInt(8);
  // Setting row 3 in a one-row view adds rows 1 and 2 as zeros.
  EXPECT_TRUE(view.SetRowGrowing(3, row));
  EXPECT_EQ(NumbersOf(view), (std::vector<int>{1, 0, 0, 8}));
}

TEST(View, InsertViewAtAddsColumnsWithZeroesForExistingRows) {
  c4_View target = Numbers({1, 2});
  c4_View source;
  c4_Row row;
  row(kOther).SetInt(5);
  row(kNumber).SetInt(3);
  source.AppendRow(row);
  // The source brings kOther, which the target lacks; existing rows read 0 in it.
  ASSERT_TRUE(target.InsertViewAt(1, source));
  EXPECT_EQ(NumbersOf(target), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(NumbersOf(target, kOther), (std::vector<int>{0, 5, 0}));
}

TEST(View, InsertViewAtOfItselfCopiesASnapshot) {
  c4_View view;
  for (int i = 0; i < 3; ++i) {
    c4_Row row;
    row(kNumber).SetInt(i);
    row(kName).SetString(std::string(5000 + i, char('a' + i)).c_str());
    view.AppendRow(row);
  }
  // Inserting a view into itself must copy its three rows as they were before the insert, giving
  // 0, 0, 1, 2, 1, 2 rather than rows shifted by it.
  ASSERT_TRUE(view.InsertViewAt(1, view));
  EXPECT_EQ(NumbersOf(view), (std::vector<int>{0, 0, 1, 2, 1, 2}));
  // Each row's text length differs, so the lengths show which original row each copy came from.
  const int lengths[] = {5000, 5000, 5001, 5002, 5001, 5002};
  for (int r = 0; r < 6; ++r)
    EXPECT_EQ(strlen(view[r](kName).GetString()), size_t(lengths[r])) << r;
}

TEST(View, CloneKeepsColumnsAndDeepCopyKeepsRows) {
  c4_View view = Numbers({1, 2});
  // Setting a column the view lacks adds it, giving two columns.
  view[0](kName).SetString("x");
  const c4_View clone = view.Clone();
  EXPECT_EQ(clone.RowCount(), 0);
  ASSERT_EQ(clone.HandlerCount(), 2);
  EXPECT_EQ(clone.PropertyAt(1).Id(), kName.Id());
  // CloneAdd adds a column only when it is new; adding kName again keeps two.
  const c4_View added = view.CloneAdd(kOther);
  EXPECT_EQ(added.HandlerCount(), 3);
  EXPECT_EQ(view.CloneAdd(kName).HandlerCount(), 2);

  const c4_View copy = view.DeepCopy();
  // Changing the original after DeepCopy leaves the copy's rows as they were.
  view[1](kNumber).SetInt(99);
  EXPECT_EQ(NumbersOf(copy), (std::vector<int>{1, 2}));
  EXPECT_STREQ(copy[0](kName).GetString(), "x");
}

TEST(View, BinarySearchFindsTheFirstRowNotBelowTheKey) {
  const struct {
    std::vector<int> rows;
    // expected is the first row not below key: 4 in 1, 3, 5 gives 2, a key above all gives the row
    // count, and equal rows give the first.
    int key, expected;
  } cases[] = {
      {{}, 3, 0},        {{1, 3, 5}, 3, 1}, {{1, 3, 5}, 4, 2},
      {{1, 3, 5}, 9, 3}, {{1, 3, 5}, 0, 0}, {{3, 3, 3}, 3, 0},
  };
  for (const auto& test : cases) {
    c4_Row key;
    key(kNumber).SetInt(test.key);
    EXPECT_EQ(Numbers(test.rows).BinarySearch(key), test.expected)
        << "key " << test.key;
  }
}

TEST(View, LocateCountsTheEqualRows) {
  const struct {
    std::vector<int> rows;
    // count is how many rows equal key and pos where they start; with no match pos is the
    // insertion point, e.g. 4 in 1, 3, 3, 5 gives 3.
    int key, count, pos;
  } cases[] = {
      {{1, 3, 3, 5}, 3, 2, 1}, {{1, 3, 3, 5}, 4, 0, 3}, {{1, 3, 3, 5}, 9, 0, 4},
      {{1, 3, 3, 5}, 1, 1, 0}, {{}, 1, 0, 0},           {{2, 2, 2}, 2, 3, 0},
  };
  for (const auto& test : cases) {
    c4_Row key;
    key(kNumber).SetInt(test.key);
    // Started at -7 so a Locate that never set pos would show.
    int pos = -7;
    EXPECT_EQ(Numbers(test.rows).Locate(key, &pos), test.count)
        << "key " << test.key;
    EXPECT_EQ(pos, test.pos) << "key " << test.key;
  }
}

TEST(View, FindComparesOnlyTheKeysPropertiesByType) {
  c4_View view;
  const char* names[] = {"xyz", "ABC", "abd", "abc"};
  for (int i = 0; i < 4; ++i) {
    c4_Row row;
    row(kName).SetString(names[i]);
    row(kNumber).SetInt(i);
    view.AppendRow(row);
  }
  c4_Row key;
  key(kName).SetString("abc");
  // Only the key's own column is compared, and texts match without case: "ABC" at row 1 comes
  // before "abc" at row 3.
  EXPECT_EQ(view.Find(key), 1);
  // The second argument is the row to start at: from 2 the next match is row 3, and from 4, past
  // the end, none is found.
  EXPECT_EQ(view.Find(key, 2), 3);
  EXPECT_EQ(view.Find(key, 4), -1);

  // A property the view lacks matches only its zero value.
  c4_Row zeroKey, fiveKey;
  zeroKey(kOther).SetInt(0);
  fiveKey(kOther).SetInt(5);
  // kOther is missing from the view, so each row reads it as 0: the zero key matches row 0 and the
  // key 5 matches none.
  EXPECT_EQ(view.Find(zeroKey), 0);
  EXPECT_EQ(view.Find(fiveKey), -1);
}

TEST(View, CompareViewsRowByRowThenByCount) {
  const struct {
    std::vector<int> a, b;
    // Rows compare in order and the first difference decides: 2 against 1, 9 gives +1 despite
    // fewer rows; only when one view is a prefix of the other does the shorter sort first.
    int expected;
  } cases[] = {
      {{1, 2}, {1, 2, 0}, -1}, {{2}, {1, 9}, +1},
      {{1, 2}, {1, 2}, 0},     {{}, {}, 0},
      {{5}, {}, +1},           {{-1}, {1}, -1},
  };
  for (const auto& test : cases)
    EXPECT_EQ(c4_View::CompareViews(Numbers(test.a), Numbers(test.b)),
              test.expected);
}

TEST(View, RowIndexOfMapsOnlyRelatedSequences) {
  c4_View view = Numbers({1, 2, 3});
  c4_View other = Numbers({1});
  EXPECT_EQ(view.RowIndexOf(view[2]), 2);
  // A cursor on another sequence maps to -1.
  EXPECT_EQ(view.RowIndexOf(other[0]), -1);
}

TEST(View, RowsCopyAssignAndCombine) {
  const c4_Property a('I', "row_a"), b('I', "row_b"), c('I', "row_c");
  c4_Row left, right;
  left(a).SetInt(1);
  left(b).SetInt(2);
  right(b).SetInt(5);
  right(c).SetInt(7);
  // The sum has the columns of both rows in order of first appearance; for b, present in both, the
  // right row's 5 wins.
  const c4_Row sum = left + right;
  ASSERT_EQ(sum.sequence->HandlerCount(), 3);
  const c4_View asView(sum.sequence);
  EXPECT_STREQ(asView.PropertyAt(0).Name(), "row_a");
  EXPECT_STREQ(asView.PropertyAt(2).Name(), "row_c");
  EXPECT_EQ(sum(a).GetInt(), 1);
  EXPECT_EQ(sum(b).GetInt(), 5);
  EXPECT_EQ(sum(c).GetInt(), 7);

  // Assignment takes the source's columns and zeroes the others.
  c4_Row target(left);
  // Assignment takes right's columns, so a reads 0 and c reads 7.
  target = right;
  EXPECT_EQ(target(a).GetInt(), 0);
  EXPECT_EQ(target(c).GetInt(), 7);
  // Assigning a row from a cursor on itself keeps its values.
  target = static_cast<c4_Cursor>(target);
  EXPECT_EQ(target(c).GetInt(), 7);
  // Appending this very row's values changes nothing.
  target.AppendValues(target);
  EXPECT_EQ(target(b).GetInt(), 5);
}

// A row keeps its values in a form of its own; each must read back, bytes
// and reported size, exactly as a view's column of that type gives it, and
// arrive in a view unchanged. Each case stores its values in turn, so the
// number columns' sizes follow every value stored so far.
TEST(View, RowValuesReadBackAsViewColumnsOfTheirTypeDo) {
  struct Case {
    char type;
    std::vector<std::string> values;
  };
  const std::string eight(8, '\x7f');
  const std::vector<Case> cases = {
      {'I',
       {std::string("\x05", 1), std::string("\x00\x01\x00\x00", 4),
        std::string("\xff\xff\xff\xff", 4), std::string("\x03", 1)}},
      {'I', {std::string("\x01\x02\x03\x04\x05\x06", 6), "", eight}},
      {'F', {std::string("\x00\x00\x80\x3f", 4), std::string("\x00", 1), ""}},
      {'L', {std::string("\x01", 1), eight, std::string("\x00", 1), ""}},
      {'D', {std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8), "ab", ""}},
      {'S',
       {std::string("abc\0", 4), "abc", std::string("\0", 1), "",
        std::string("a\0b\0", 4), std::string(40, 'x')}},
      {'B',
       {std::string("\0\0", 2), "", std::string(1, '\0'), "bytes",
        std::string(300, 'y')}},
  };
  for (const Case& c : cases) {
    const c4_Property p(c.type, "row_value");
    c4_Row row;
    c4_View column;  // a free-standing view: the column formats
    // Gives the free-standing column one row to store into.
    column.SetRowGrowing(0, c4_Row());
    c4_View appended;
    for (const std::string& text : c.values) {
      const c4_Bytes value(text.data(), int(text.size()));
      row(p).SetBytes(value);
      column[0](p).SetBytes(value);
      const c4_Bytes fromRow = row(p).GetBytes();
      const c4_Bytes fromColumn = column[0](p).GetBytes();
      const std::string what = std::string(1, c.type) + " after '" + text + "'";
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(fromRow.Contents()),
                      size_t(fromRow.Size())),
          std::string(reinterpret_cast<const char*>(fromColumn.Contents()),
                      size_t(fromColumn.Size())))
          << what;
      // The reported value size must agree as well as the bytes.
      EXPECT_EQ(row.sequence->ValueSize(0, p.Id()),
                column.Sequence()->ValueSize(0, p.Id()))
          << what;
      EXPECT_STREQ(row(p).GetString(), column[0](p).GetString()) << what;
      // AppendRow gives the new row's index; a negative index counts as failure.
      const int at = appended.AppendRow(row);
      ASSERT_GE(at, 0);
      EXPECT_TRUE(appended[at](p) == column[0](p)) << what;
    }
    // Rows copied, inserted several at a time and removed keep every value.
    c4_Row copy(row);
    EXPECT_TRUE(copy(p) == row(p)) << c.type;
    // Trace: the copy holds one row R; three copies of appended[0] go in front, then rows 1 and 2
    // go, leaving appended[0] at 0 and R at 1.
    ASSERT_TRUE(copy.sequence->InsertRows(0, appended[0], 3));
    ASSERT_TRUE(copy.sequence->RemoveRows(1, 2));
    EXPECT_TRUE(c4_Cursor(copy.sequence, 0)(p) == appended[0](p)) << c.type;
    EXPECT_TRUE(c4_Cursor(copy.sequence, 1)(p) == row(p)) << c.type;
  }
}

// Storing a row's value into that very row reads the value while it is
// replaced.
TEST(View, ARowValueStoredOverItselfStaysWhole) {
  const c4_Property text('S', "row_self"), bytes('B', "row_self_b");
  c4_Row row;
  row(text).SetString("short");
  // GetBytes reads the row's own storage, which the store then overwrites.
  row(text).SetBytes(row(text).GetBytes());
  EXPECT_STREQ(row(text).GetString(), "short");
  const std::string long_text(500, 'q');
  row(text).SetString(long_text.c_str());
  // The source points 400 characters into the 500-character text being replaced, so the result is
  // the last 100.
  row(text).SetString(row(text).GetString() + 400);
  EXPECT_EQ(std::string(row(text).GetString()), std::string(100, 'q'));
  row(bytes).SetBytes(c4_Bytes("abcdef", 6));
  // Assigning a value to itself must keep all six bytes.
  row(bytes) = row(bytes);
  const c4_Bytes b = row(bytes).GetBytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Contents()), 6),
            "abcdef");
}

// ---- moving rows ----

c4_View Letters(const char* letters) {
  c4_View view;
  for (const char* p = letters; *p != 0; ++p) {
    c4_Row row;
    const char text[2] = {*p, 0};
    row(kName).SetString(text);
    view.AppendRow(row);
  }
  return view;
}

std::string LettersOf(const c4_View& view) {
  std::string out;
  for (int r = 0; r < view.RowCount(); ++r) out += view[r](kName).GetString();
  return out;
}

TEST(ViewMove, MovingEveryRowEmptiesTheSource) {
  c4_View source = Letters("abc");
  c4_View target = Letters("xy");
  // A count of -1 moves every row and a destination of -1 appends at the end.
  ASSERT_TRUE(source.MoveRowsTo(0, -1, target, -1));
  EXPECT_EQ(LettersOf(source), "");
  EXPECT_EQ(LettersOf(target), "xyabc");
}

TEST(ViewMove, MovesWithinOneViewMatchAModel) {
  const struct {
    int from, count, to;
    const char* expected;
  } cases[] = {
      {0, 5, 2, "ABCDEF"},  // destination inside the moved block
      {0, 2, 5, "CDEABF"}, {4, 2, 1, "AEFBCD"},  {1, 1, 1, "ABCDEF"},
      {2, 2, 4, "ABCDEF"}, {0, 1, -1, "BCDEFA"}, {3, -1, 0, "DEFABC"},
  };
  for (const auto& test : cases) {
    c4_View view = Letters("ABCDEF");
    // The destination counts rows before the move: 0, 2, 5 lifts AB and puts it before F; a
    // destination inside or at either edge of the block, such as 2, 2, 4, leaves the order as it
    // was.
    ASSERT_TRUE(view.MoveRowsTo(test.from, test.count, view, test.to));
    EXPECT_EQ(LettersOf(view), test.expected)
        << test.from << " " << test.count << " " << test.to;
  }
}

TEST(ViewMove, RandomMovesWithinAndBetweenViewsMatchAModel) {
  std::mt19937 rng(77);
  c4_View left = Letters("abcdefgh");
  c4_View right = Letters("XYZ");
  std::string modelLeft = "abcdefgh", modelRight = "XYZ";
  for (int step = 0; step < 300; ++step) {
    const bool fromLeft = rng() % 2;
    const bool within = rng() % 2;
    c4_View& src = fromLeft ? left : right;
    c4_View& dst = within ? src : (fromLeft ? right : left);
    std::string& ms = fromLeft ? modelLeft : modelRight;
    std::string& md = within ? ms : (fromLeft ? modelRight : modelLeft);
    // An empty source has no row to move, so the step is skipped.
    if (ms.empty()) continue;
    const int from = int(rng() % ms.size());
    const int count = 1 + int(rng() % (ms.size() - from));
    const int to = int(rng() % (md.size() + 1));
    ASSERT_TRUE(src.MoveRowsTo(from, count, dst, to));
    const std::string block = ms.substr(from, count);
    if (within) {
      // Example: from 1 count 2 to 6 in "abcdefgh" erases "bc", then inserts at 6 - 2 = 4, giving
      // "adefbcgh"; a destination strictly inside the block changes nothing.
      if (!(to > from && to < from + count)) {
        ms.erase(from, count);
        ms.insert(to > from ? to - count : to, block);
      }
    } else {
      ms.erase(from, count);
      md.insert(to, block);
    }
    ASSERT_EQ(LettersOf(left), modelLeft) << "step " << step;
    ASSERT_EQ(LettersOf(right), modelRight) << "step " << step;
  }
}

TEST(ViewMove, MovingRowsKeepsTheirSubviews) {
  c4_View view;
  AppendWithSubviews(view, kNumber, kSub, kNumber,
                     {{0}, {10, 11}, {20, 21, 22}});
  c4_View target;
  // The target gets the source's columns in the same order, which a move requires (see the refused
  // layouts below).
  target.EnsureProperty(kNumber);
  target.EnsureProperty(kSub);
  ASSERT_TRUE(view.MoveRowsTo(1, 2, target, 0));
  ASSERT_EQ(NumbersOf(target), (std::vector<int>{1, 2}));
  EXPECT_EQ(NumbersOf(target[0](kSub).GetView()), (std::vector<int>{10, 11}));
  EXPECT_EQ(NumbersOf(target[1](kSub).GetView()),
            (std::vector<int>{20, 21, 22}));
  // The row left behind keeps its own subview.
  EXPECT_EQ(NumbersOf(view[0](kSub).GetView()), (std::vector<int>{0}));
  // Within one view too.
  ASSERT_TRUE(target.MoveRowsTo(0, 1, target, 2));
  // Moving row 0 to 2 in a two-row view puts the row holding 10, 11 at index 1.
  EXPECT_EQ(NumbersOf(target[1](kSub).GetView()), (std::vector<int>{10, 11}));
}

TEST(ViewMove, MovesKeepFiltersAndSortsOfBothViewsRight) {
  std::mt19937 rng(5);
  c4_View left = Numbers({1, 2, 3, 1, 5, 1});
  c4_View right = Numbers({4, 1});
  c4_Row one;
  one(kNumber).SetInt(1);
  const c4_View leftOnes = left.Select(one), rightOnes = right.Select(one);
  const c4_View leftSorted = left.Sort(), rightSorted = right.Sort();
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  auto ones = [](const std::vector<int>& v) {
    return std::vector<int>(size_t(std::count(v.begin(), v.end(), 1)), 1);
  };
  for (int step = 0; step < 100; ++step) {
    const bool fromLeft = rng() % 2;
    c4_View& src = fromLeft ? left : right;
    c4_View& dst = rng() % 2 ? src : (fromLeft ? right : left);
    if (src.RowCount() == 0) continue;
    const int from = int(rng() % src.RowCount());
    const int count = 1 + int(rng() % (src.RowCount() - from));
    const int to = int(rng() % (dst.RowCount() + 1));
    ASSERT_TRUE(src.MoveRowsTo(from, count, dst, to));
    const std::vector<int> l = NumbersOf(left), r = NumbersOf(right);
    ASSERT_EQ(NumbersOf(leftOnes), ones(l)) << "step " << step;
    ASSERT_EQ(NumbersOf(rightOnes), ones(r)) << "step " << step;
    ASSERT_EQ(NumbersOf(leftSorted), sorted(l)) << "step " << step;
    ASSERT_EQ(NumbersOf(rightSorted), sorted(r)) << "step " << step;
  }
}

TEST(ViewMove, MovesBetweenDifferentLayoutsAreRefused) {
  c4_View source = Letters("abc");
  c4_View numbers = Numbers({1, 2});
  // Text rows into an integer view are refused.
  EXPECT_FALSE(source.MoveRowsTo(0, 1, numbers, 0));
  c4_View swapped;
  swapped.EnsureProperty(kNumber);
  swapped.EnsureProperty(kName);
  c4_View ordered;
  ordered.EnsureProperty(kName);
  ordered.EnsureProperty(kNumber);
  // One zero row to try moving; the same columns in another order are refused, and both views keep
  // their row counts.
  ordered.ResizeTo(1);
  EXPECT_FALSE(ordered.MoveRowsTo(0, 1, swapped, 0));
  EXPECT_EQ(ordered.RowCount(), 1);
  EXPECT_EQ(swapped.RowCount(), 0);
  // A derived view is not a stored sequence.
  c4_View derived(new c4_DerivedSeq(source.Sequence()));
  c4_View target = Letters("z");
  EXPECT_FALSE(derived.MoveRowsTo(0, 1, target, 0));
  EXPECT_EQ(LettersOf(source), "abc");
  EXPECT_EQ(LettersOf(target), "z");
}

TEST(ViewStored, SameStoredLayoutNeedsOneStorageAndEqualStructures) {
  c4_Storage storage, other;
  const c4_View a = storage.ViewByLayout("lay_a[x:I,y:S]");
  const c4_View b = storage.ViewByLayout("lay_b[x:I,y:S]");
  const c4_View c = storage.ViewByLayout("lay_c[x:I,z:S]");
  const c4_View elsewhere = other.ViewByLayout("lay_a[x:I,y:S]");
  c4_View free;
  free.EnsureProperty(c4_Property('I', "x"));
  free.EnsureProperty(c4_Property('S', "y"));
  // Views of one storage with equal structures match even under different names.
  EXPECT_TRUE(a.SameStoredLayout(b));
  EXPECT_FALSE(a.SameStoredLayout(c));
  EXPECT_FALSE(a.SameStoredLayout(elsewhere));
  EXPECT_FALSE(a.SameStoredLayout(free));
  // A free-standing view never matches, not even itself.
  EXPECT_FALSE(free.SameStoredLayout(free));
  const c4_View empty = storage.ViewByLayout("lay_e[]");
  // A layout with no columns matches nothing, not even itself.
  EXPECT_FALSE(empty.SameStoredLayout(empty));
}

TEST(ViewStored, MovingRowsBetweenStoredViewsKeepsValuesAndSubviews) {
  c4_Storage storage;
  c4_View a = storage.ViewByLayout("mv_a[x:I,kids[n:I]]");
  c4_View b = storage.ViewByLayout("mv_b[x:I,kids[n:I]]");
  const c4_Property x('I', "x"), kids('V', "kids"), n('I', "n");
  AppendWithSubviews(a, x, kids, n, {{0}, {10, 11}, {20, 21, 22}});
  ASSERT_TRUE(a.SameStoredLayout(b));
  ASSERT_TRUE(a.MoveRowsTo(1, 2, b, 0));
  EXPECT_EQ(NumbersOf(a, x), (std::vector<int>{0}));
  EXPECT_EQ(NumbersOf(b, x), (std::vector<int>{1, 2}));
  EXPECT_EQ(NumbersOf(b[1](kids).GetView(), n), (std::vector<int>{20, 21, 22}));
  // A stored view and a free-standing one are not of one storage.
  c4_View free = b.Clone();
  // The refused move leaves b with both rows.
  EXPECT_FALSE(b.MoveRowsTo(0, 1, free, 0));
  EXPECT_EQ(b.RowCount(), 2);
}

// ---- nested views ----

TEST(ViewNesting, ThreeLevelsBuiltChangedAndReadBack) {
  const c4_Property level('I', "nest_level"), kids('V', "nest_kids");
  c4_View top;
  // top declares only kids; the level column arrives with the first appended row.
  top.EnsureProperty(kids);
  for (int i = 0; i < 2; ++i) {
    c4_Row row;
    row(level).SetInt(i);
    top.AppendRow(row);
    // GetView on the subview column gives a view whose appends land in row i's own subview, as the
    // readback shows.
    c4_View middle = top[i](kids).GetView();
    middle.EnsureProperty(kids);
    for (int j = 0; j < 3; ++j) {
      c4_Row mid;
      mid(level).SetInt(10 * i + j);
      middle.AppendRow(mid);
      c4_View bottom = middle[j](kids).GetView();
      for (int k = 0; k < j + 1; ++k) {
        c4_Row leaf;
        leaf(level).SetInt(100 * i + 10 * j + k);
        bottom.AppendRow(leaf);
      }
    }
  }
  // Overwrites level 120, the first leaf under top row 1, middle row 2.
  top[1](kids).GetView()[2](kids).GetView()[0](level).SetInt(-5);
  // Removes middle row 0 of top row 0 with its subview; the old row 1 moves to 0, whose leaves are
  // 10 and 11.
  top[0](kids).GetView().RemoveRows(0);

  EXPECT_EQ(top[0](kids).GetView().RowCount(), 2);
  EXPECT_EQ(NumbersOf(top[0](kids).GetView()[0](kids).GetView(), level),
            (std::vector<int>{10, 11}));
  EXPECT_EQ(NumbersOf(top[1](kids).GetView()[2](kids).GetView(), level),
            (std::vector<int>{-5, 121, 122}));

  // A deep copy is independent at every level.
  const c4_View copy = top.DeepCopy();
  // Changed only in top: the copy still reads 121 there.
  top[1](kids).GetView()[2](kids).GetView()[1](level).SetInt(0);
  EXPECT_EQ(NumbersOf(copy[1](kids).GetView()[2](kids).GetView(), level),
            (std::vector<int>{-5, 121, 122}));
  EXPECT_EQ(
      c4_View::CompareViews(copy[0](kids).GetView(), top[0](kids).GetView()),
      0);
}

TEST(ViewNesting, InsertedRowsGetTheirOwnSubviewCopies) {
  const c4_Property kids('V', "copy_kids");
  c4_Row source;
  c4_View sub;
  for (int i = 0; i < 5; ++i) {
    c4_Row row;
    row(kNumber).SetInt(i);
    sub.AppendRow(row);
  }
  source(kids).SetView(sub);
  c4_View view;
  ASSERT_TRUE(view.InsertRows(0, source, 2));
  // Changes only row 0's copy; row 1 and the source subview keep 0 to 4.
  view[0](kids).GetView()[0](kNumber).SetInt(42);
  EXPECT_EQ(NumbersOf(view[0](kids).GetView()),
            (std::vector<int>{42, 1, 2, 3, 4}));
  EXPECT_EQ(NumbersOf(view[1](kids).GetView()),
            (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(NumbersOf(sub), (std::vector<int>{0, 1, 2, 3, 4}));
  // Copying a row of the view into the view copies its subview privately.
  ASSERT_TRUE(view.InsertRows(0, view[0], 1));
  // After the insert at 0 the row holding 42 is row 1, so setting 7 there leaves the new row 0 at
  // 42.
  view[1](kids).GetView()[0](kNumber).SetInt(7);
  EXPECT_EQ(view[0](kids).GetView()[0](kNumber).GetInt(), 42);
}

TEST(ViewNesting, SubviewAndOtherColumnsOfOneNameNeverTradeBytes) {
  // The same name is a subview column here and an integer in the rows that
  // are copied in: an integer is not a sequence pointer, nor the reverse.
  const c4_Property asView('V', "mixed_x"), asInt('I', "mixed_x");
  c4_View views;
  views.EnsureProperty(asView);
  c4_Row number;
  number(asInt).SetInt(5);
  // Rows whose mixed_x is an integer, inserted or set, leave each subview empty.
  ASSERT_TRUE(views.InsertRows(0, number, 2));
  ASSERT_TRUE(views.Sequence()->SetRowValues(1, number));
  EXPECT_EQ(views[0](asView).GetView().RowCount(), 0);
  EXPECT_EQ(views[1](asView).GetView().RowCount(), 0);
  // Nor does a typed setter of another letter store into the subview.
  EXPECT_FALSE(views[0](asInt).SetInt(5));
  EXPECT_FALSE(views[0](c4_Property('D', "mixed_x")).SetDouble(1.0));
  EXPECT_EQ(views[0](asView).GetView().RowCount(), 0);
  // A row copied from the view then given the integer row's values keeps an empty subview.
  c4_Row fromViews(views[0]);
  fromViews.AppendValues(number);
  EXPECT_EQ(fromViews(asView).GetView().RowCount(), 0);

  c4_View numbers;
  numbers.EnsureProperty(asInt);
  c4_Row nested;
  nested(asView).SetView(Numbers({1, 2, 3}));
  // A subview inserted into the integer column leaves it reading 0.
  ASSERT_TRUE(numbers.InsertRows(0, nested, 1));
  EXPECT_EQ(numbers[0](asInt).GetInt(), 0);
}

TEST(ViewNesting, MovingASubviewRowKeepsItsContents) {
  // A stored subview loses its stored columns when its row is removed, so
  // the move must not rely on the removed sequence.
  const c4_Property kids('V', "moverow_kids");
  c4_Storage storage;
  c4_View views[] = {
      c4_View(),
      storage.ViewByLayout("moverow[view_n:I,moverow_kids[view_n:I]]")};
  // Run once on a free-standing view and once on a stored one.
  for (c4_View& view : views) {
    AppendWithSubviews(view, kNumber, kids, kNumber,
                       {{100}, {101, 1011}, {102}});
    // Trace: moving row 0 to position 3 gives 1, 2, 0; moving row 1 to 0 then gives 2, 1, 0, each
    // row with its own subview.
    view.Sequence()->MoveRow(0, 3);
    view.Sequence()->MoveRow(1, 0);
    EXPECT_EQ(NumbersOf(view), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(NumbersOf(view[2](kids).GetView()), (std::vector<int>{100}));
    EXPECT_EQ(NumbersOf(view[1](kids).GetView()),
              (std::vector<int>{101, 1011}));
    EXPECT_EQ(NumbersOf(view[0](kids).GetView()), (std::vector<int>{102}));
  }
}

TEST(ViewNesting, ColumnsOfAnotherTypeAreNeverReadAsSubviews) {
  // Names find columns whatever the letter: a subview property over a
  // number or text column, or a subview key compared with such a column,
  // must not take the column's bytes for a sequence pointer.
  const c4_Property asDouble('D', "typed_d"), asText('S', "typed_s");
  c4_View view;
  c4_Row row;
  row(asDouble).SetDouble(1.0);
  row(asText).SetString("more than eight bytes");
  view.AppendRow(row);
  for (const char* name : {"typed_d", "typed_s"})
    EXPECT_EQ(view[0](c4_Property('V', name)).GetView().RowCount(), 0) << name;

  c4_Row key;
  key(c4_Property('V', "typed_s")).SetView(Numbers({1}));
  // A subview key against the text column finds no row.
  EXPECT_EQ(view.Find(key), -1);
  c4_View keys;
  keys.AppendRow(key);
  // The row holding a subview key sorts after the view's row.
  EXPECT_EQ(c4_View::CompareViews(keys, view), 1);
  // The other way round the subview reads as the empty text.
  EXPECT_EQ(c4_View::CompareViews(view.Project(keys), keys), 1);
}

}  // namespace
