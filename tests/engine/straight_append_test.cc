// Appending rows to a stored view: a row holding exactly the view's columns
// goes straight into them, every other row through the generic insert; both
// must leave the same values, in memory and after commits and reopening.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage.h"
#include "support/temp_file.h"
#include "support/tree_model.h"
#include "view.h"

namespace {

using tree_model::RenderView;

const c4_Property kI('I', "i");
const c4_Property kL('L', "l");
const c4_Property kF('F', "f");
const c4_Property kD('D', "d");
const c4_Property kS('S', "s");
const c4_Property kB('B', "b");
const char* const kLayout = "t[i:I,l:L,f:F,d:D,s:S,b:B]";

// The values of row k: ints that need every width in turn (zero, nibbles,
// bytes, negatives, 32 bits), empty and long texts (a long one does not fit
// a segment's room), blobs with zero bytes.
struct Values {
  int32_t i;
  int64_t l;
  double f;
  double d;
  std::string s;
  std::string b;
};

Values ValuesOf(int k) {
  static const int32_t kInts[] = {0, 1, 7, 15, 200, -3, 70000, INT32_MIN, 0};
  Values v;
  v.i = kInts[k % 9] + (k % 9 == 8 ? 0 : k / 9);
  v.l = (int64_t(k) << 33) - k;
  v.f = k * 0.5;
  v.d = k / 7.0;
  const size_t textLength = size_t(k % 300 == 1 ? 5000 : k % 17);
  v.s = k % 5 == 0 ? "" : std::string(textLength, char('a' + k % 26));
  v.b = std::string(size_t(k % 11), '\0') + std::to_string(k);
  return v;
}

void Fill(c4_Cursor row, const Values& v) {
  row(kI).SetInt(v.i);
  row(kL).SetLong(v.l);
  row(kF).SetFloat(v.f);
  row(kD).SetDouble(v.d);
  row(kS).SetString(v.s.c_str());
  row(kB).SetBytes(c4_Bytes(v.b.data(), int(v.b.size())));
}

// The same values written one property at a time into the rows of a view
// of its own, which never takes either insert path for its values.
c4_View Model(int rows) {
  c4_View model;
  for (const c4_Property* p : {&kI, &kL, &kF, &kD, &kS, &kB})
    model.EnsureProperty(*p);
  model.ResizeTo(rows);
  for (int k = 0; k < rows; ++k) Fill(model[k], ValuesOf(k));
  return model;
}

void AppendRows(c4_View& view, int first, int count) {
  c4_Row row;
  for (int k = first; k < first + count; ++k) {
    Fill(row, ValuesOf(k));
    ASSERT_EQ(view.AppendRow(row), k);
  }
}

TEST(StraightAppend, RowsOfTheViewsColumnsReadBackAsAppendedAcrossCommits) {
  TempFile file("straight");
  // Enough rows for every column to span several segments; the second
  // batch is appended to columns read back from the mapped file.
  const int kFirst = 3000, kSecond = 2500;
  {
    c4_Storage storage(file.Path(), 1);
    c4_View view = storage.ViewByLayout(kLayout);
    AppendRows(view, 0, kFirst);
    EXPECT_EQ(RenderView(view), RenderView(Model(kFirst)));
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(file.Path(), 1);
    c4_View view = storage.ViewRef("t").GetView();
    ASSERT_EQ(view.RowCount(), kFirst);
    // Read first, so the columns' segments come from the file's mapping.
    EXPECT_EQ(RenderView(view), RenderView(Model(kFirst)));
    AppendRows(view, kFirst, kSecond);
    EXPECT_EQ(RenderView(view), RenderView(Model(kFirst + kSecond)));
    ASSERT_TRUE(storage.Commit());
  }
  c4_Storage storage(file.Path(), 0);
  EXPECT_EQ(RenderView(storage.ViewRef("t").GetView()),
            RenderView(Model(kFirst + kSecond)));
}

// The rows of view as "i:s" (with ":x" where it has that column).
std::string RowsOf(const c4_View& view, const c4_Property& x) {
  std::string out;
  const bool hasX = view.Sequence()->ColumnOfProp(x.Id()) >= 0;
  for (int r = 0; r < view.RowCount(); ++r) {
    out += (r > 0 ? " " : "") + std::to_string(view[r](kI).GetInt()) + ":" +
           view[r](kS).GetString();
    if (hasX) out += ":" + std::to_string(view[r](x).GetInt());
  }
  return out;
}

// A stored view "t[i:I,s:S]" holding the row 1:one gets a row the case
// makes, twice.
struct OtherRowCase {
  const char* name;
  std::function<void(c4_View& view, c4_Row& row)> build;
  const char* expected;
};

TEST(StraightAppend, OtherRowsTakeTheGenericInsert) {
  const c4_Property x('I', "x");
  c4_View other;
  other.EnsureProperty(kI);
  other.EnsureProperty(kS);
  other.ResizeTo(1);
  other[0](kI).SetInt(3);
  other[0](kS).SetString("three");
  const OtherRowCase cases[] = {
      {"columns in another order",
       [&](c4_View&, c4_Row& row) {
         row(kS).SetString("two");
         row(kI).SetInt(2);
       },
       "1:one 2:two 2:two"},
      {"a column missing",
       [&](c4_View&, c4_Row& row) { row(kS).SetString("two"); },
       "1:one 0:two 0:two"},
      {"a column more",
       [&](c4_View&, c4_Row& row) {
         row(kI).SetInt(2);
         row(kS).SetString("two");
         row(x).SetInt(9);
       },
       "1:one:0 2:two:9 2:two:9"},
  };
  for (const OtherRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    c4_Storage storage;
    c4_View view = storage.ViewByLayout("t[i:I,s:S]");
    c4_Row row;
    row(kI).SetInt(1);
    row(kS).SetString("one");
    view.AppendRow(row);
    c4_Row given;
    c.build(view, given);
    view.AppendRow(given);
    view.AppendRow(given);
    EXPECT_EQ(RowsOf(view, x), c.expected);
  }
  // Rows whose values do not lie in a row of their own: the view's own row
  // (moved as the view grows) and a row a projection shows from beneath.
  c4_View properties;
  properties.EnsureProperty(kI);
  properties.EnsureProperty(kS);
  const c4_View projected = other.Project(properties);
  ASSERT_NE(projected.Sequence()->HandlerOwner(0), projected.Sequence());
  c4_Storage storage;
  c4_View view = storage.ViewByLayout("t[i:I,s:S]");
  view.AppendRow(projected[0]);
  view.AppendRow(view[0]);
  view.AppendRow(view[1]);
  EXPECT_EQ(RowsOf(view, x), "3:three 3:three 3:three");
}

TEST(StraightAppend, DependentsHearEveryAppendedRow) {
  c4_Storage storage;
  c4_View view = storage.ViewByLayout("t[i:I,s:S]");
  const c4_View sorted = view.Sort();
  c4_Row row;
  for (int k : {5, 3, 9, 1}) {
    row(kI).SetInt(k);
    row(kS).SetString(std::to_string(k).c_str());
    view.AppendRow(row);
  }
  ASSERT_EQ(sorted.RowCount(), 4);
  std::string order;
  for (int r = 0; r < sorted.RowCount(); ++r)
    order += std::to_string(sorted[r](kI).GetInt());
  EXPECT_EQ(order, "1359");
}

TEST(StraightAppend, ViewsWiderThanTheGatheredHandlersAppendEveryColumn) {
  for (int columns : {15, 16, 17, 40}) {
    SCOPED_TRACE(columns);
    std::string layout = "t[";
    std::vector<c4_Property> properties;
    for (int c = 0; c < columns; ++c) {
      const std::string name = "c" + std::to_string(c);
      layout += (c > 0 ? "," : "") + name + ":I";
      properties.emplace_back('I', name.c_str());
    }
    c4_Storage storage;
    c4_View view = storage.ViewByLayout((layout + "]").c_str());
    c4_Row row;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < columns; ++c)
        row(properties[size_t(c)]).SetInt(r * 100 + c);
      view.AppendRow(row);
    }
    ASSERT_EQ(view.RowCount(), 3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < columns; ++c)
        EXPECT_EQ(view[r](properties[size_t(c)]).GetInt(), r * 100 + c);
  }
}

TEST(StraightAppend, SubviewRowsGetCopiesOfTheirOwn) {
  const c4_Property sub('V', "sub");
  const c4_Property n('I', "n");
  c4_Storage storage;
  c4_View view = storage.ViewByLayout("t[i:I,sub[n:I]]");
  c4_View inner;
  inner.EnsureProperty(n);
  inner.ResizeTo(2);
  inner[1](n).SetInt(7);
  c4_Row row;
  row(kI).SetInt(1);
  row(sub).SetView(inner);
  view.AppendRow(row);
  view.AppendRow(row);
  inner[1](n).SetInt(8);
  ASSERT_EQ(view.RowCount(), 2);
  for (int r = 0; r < 2; ++r) {
    const c4_View nested = view[r](sub).GetView();
    ASSERT_EQ(nested.RowCount(), 2);
    EXPECT_EQ(nested[1](n).GetInt(), 7);
  }
  EXPECT_NE(view[0](sub).GetView().Sequence(),
            view[1](sub).GetView().Sequence());
}

}  // namespace
