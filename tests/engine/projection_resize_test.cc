// Resizing through a projection that shows none of the columns beneath
// (every property it lists is missing there): the rows still belong to the
// sequence beneath, so each of its columns must grow and shrink with them
// and its dependents must hear of it. A count changed alone left the
// columns holding other row counts than their sequence; a nested subview
// of a row cut off this way kept pointing into a description that the
// next restructure freed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "derived.h"
#include "support/byte_stream.h"
#include "support/memory_store.h"
#include "format_subview.h"
#include "storage.h"
#include "support/viewer_rows.h"

namespace {

using namespace viewer_test;

// A projection of base listing only a property base lacks.
c4_View ShowingNothingOf(const c4_View& base) {
  c4_View listed;
  listed.EnsureProperty(c4_Property('I', "absent"));
  return c4_View(
      NewProjectSeq(base.Sequence(), listed.Sequence(), false, nullptr));
}

TEST(ProjectionShowingNoColumn, ResizeReachesEveryColumnAndDependentBeneath) {
  struct Case {
    int from, to;
  };
  const std::vector<Case> cases = {{6, 2}, {2, 6}, {3, 0}, {0, 3}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    Props p;
    std::vector<Item> items;
    for (int r = 0; r < c.from; ++r)
      items.push_back({r + 1, "t" + std::to_string(r), 0.5});
    c4_View base = MakeView(p, items);
    c4_View everything(NewFilterSeq(base.Sequence(), c4_Row(), c4_Row()));
    c4_View projection = ShowingNothingOf(base);
    ASSERT_EQ(projection.HandlerCount(), 0);

    ASSERT_TRUE(projection.ResizeTo(c.to));
    EXPECT_EQ(base.RowCount(), c.to);
    EXPECT_EQ(projection.RowCount(), c.to);
    ASSERT_EQ(everything.RowCount(), c.to) << "the filter was not told";

    // Rows that stay keep their values, rows gained read zero; growing
    // again beneath must not bring back the values of rows cut off.
    ASSERT_TRUE(base.ResizeTo(c.to + 2));
    ASSERT_EQ(everything.RowCount(), c.to + 2);
    for (int r = 0; r < c.to + 2; ++r) {
      const bool kept = r < c.from && r < c.to;
      EXPECT_EQ(GetInt(base[r], p.a), kept ? r + 1 : 0) << "row " << r;
      EXPECT_EQ(GetText(base[r], p.s), kept ? items[r].s : "") << "row " << r;
    }
  }
}

// The rows the subview column of a stored view keeps a slot for.
int SubviewSlots(const c4_View& view, int column) {
  auto* format = dynamic_cast<c4_FormatV*>(view.Sequence()->HandlerAt(column));
  return format != nullptr ? format->Rows() : -1;
}

TEST(ProjectionShowingNoColumn, GrowthGivesTheRowsGainedSubviewsOfTheirOwn) {
  c4_Property name('S', "name"), kids('V', "kids"), x('I', "x");
  c4_Storage storage;
  c4_View v = storage.ViewByLayout("v[name:S,kids[x:I]]");
  c4_Row row;
  row(name).SetString("a");
  v.AppendRow(row);
  v.AppendRow(row);

  ASSERT_TRUE(ShowingNothingOf(v).ResizeTo(4));
  ASSERT_EQ(v.RowCount(), 4);
  ASSERT_EQ(SubviewSlots(v, 1), 4);
  // A concatenation reads the gained rows' subviews through the column.
  c4_View both = v.Concat(v);
  ASSERT_EQ(both.RowCount(), 8);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(both[r](kids).GetView().RowCount(), 0) << "row " << r;
    EXPECT_STREQ(both[r](name).GetString(), r % 4 < 2 ? "a" : "") << "row " << r;
  }
  c4_View gained = v[3](kids).GetView();
  c4_Row kid;
  kid(x).SetInt(9);
  gained.AppendRow(kid);
  EXPECT_EQ(v[3](kids).GetView()[0](x).GetInt(), 9);
}

// The stored case: a subview held by a caller in a row the projection cuts
// off must be cut loose with its row, so that restructuring, saving and
// closing the storage never follow it into the description they replace.
TEST(ProjectionShowingNoColumn, ShrinkCutsLooseTheSubviewsOfRowsItRemoves) {
  c4_Property name('S', "name"), kids('V', "kids"), x('I', "x");
  auto storage = std::make_unique<c4_Storage>();
  c4_View v = storage->ViewByLayout("v[name:S,kids[x:I]]");
  for (int r = 0; r < 6; ++r) {
    c4_Row row;
    row(name).SetString(("n" + std::to_string(r)).c_str());
    v.AppendRow(row);
  }
  c4_View held = v[3](kids).GetView();
  c4_Row kid;
  kid(x).SetInt(7);
  held.AppendRow(kid);
  ASSERT_EQ(held.HandlerCount(), 1);

  c4_View projection = ShowingNothingOf(v);
  ASSERT_TRUE(projection.ResizeTo(2));
  EXPECT_EQ(v.RowCount(), 2);
  EXPECT_EQ(SubviewSlots(v, 1), 2);
  EXPECT_EQ(held.HandlerCount(), 0) << "the removed row's subview still "
                                       "holds the storage's columns";

  // A restructure that nests a level deeper replaces the description; the
  // save walks every nested sequence.
  storage->ViewByLayout("w[kids[x:I,kids[y:S]]]");
  ByteStream out;
  EXPECT_TRUE(storage->SaveToStream(out));
  ASSERT_TRUE(projection.ResizeTo(4));
  EXPECT_EQ(v[3](kids).GetView().RowCount(), 0);
  storage.reset();
  EXPECT_EQ(held.RowCount(), 1);
}

}  // namespace
