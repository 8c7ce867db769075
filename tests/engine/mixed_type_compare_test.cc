// Rows, keys and bounds that hold a property's name under another type
// letter than the column they are compared against: sorted, ordered, hashed
// and filtered views treat such a value as
// the column's zero value, and never read its bytes as another type (a text
// of eight bytes was followed as a subview pointer).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "property.h"
#include "view.h"

namespace {

// Seven letters and the zero: the size of a subview pointer.
const char kText[] = "ABCDEFG";

struct Route {
  const char* what;
  // Runs the route over base (x:V, two rows of empty subviews plus k:I)
  // with key (x:S holding kText, k:I 5).
  std::function<void(c4_View& base, const c4_Row& key)> run;
};

TEST(MixedTypeCompare, TextUnderSubviewNameReadsAsZeroTable) {
  const c4_Property x('V', "x");
  const c4_Property k('I', "k");
  const c4_Property xText('S', "x");
  const c4_Property h('I', "_H");
  const c4_Property r('I', "_R");
  const std::vector<Route> routes = {
      {"a row inserted beneath a sorted view",
       [&](c4_View& base, const c4_Row& key) {
         c4_View sorted = base.Sort();
         EXPECT_EQ(sorted.RowCount(), 2);
         base.InsertRows(1, key, 1);
         EXPECT_EQ(sorted.RowCount(), 3);
       }},
      {"a row inserted through a sorted view's base by key",
       [&](c4_View& base, const c4_Row& key) {
         c4_View sorted = base.SortBy(base);
         base.InsertRows(0, key, 1);
         EXPECT_EQ(sorted.RowCount(), 3);
         c4_View again = base.Sort();
         EXPECT_EQ(again.RowCount(), 3);
       }},
      {"a keyed insert into an ordered view",
       [&](c4_View& base, const c4_Row& key) {
         c4_View ordered = base.Ordered(1);
         ordered.InsertRows(0, key, 1);
         EXPECT_GE(ordered.RowCount(), 2);
         EXPECT_GE(ordered.Find(key), -1);
       }},
      {"a keyed insert and search through a hash",
       [&](c4_View& base, const c4_Row& key) {
         c4_View map;
         map.EnsureProperty(h);
         map.EnsureProperty(r);
         c4_View hashed = base.Hash(map, 1);
         hashed.InsertRows(0, key, 1);
         EXPECT_GE(hashed.RowCount(), 2);
         EXPECT_GE(hashed.Find(key), -1);
       }},
      {"a filter whose bound is a subview over texts",
       [&](c4_View&, const c4_Row& key) {
         c4_View texts;
         texts.EnsureProperty(xText);
         texts.ResizeTo(1);
         c4_PropRef(texts[0], xText).SetString(kText);
         c4_Row bound;
         c4_PropRef(bound, x).SetView(c4_View());
         // Each text reads as the empty subview the bound holds.
         c4_View between = texts.SelectBetween(bound, bound);
         EXPECT_EQ(between.RowCount(), 1);
         texts.InsertRows(0, key, 1);
         EXPECT_EQ(between.RowCount(), 2);
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.what);
    c4_View base;
    base.EnsureProperty(x);
    base.EnsureProperty(k);
    base.ResizeTo(2);
    c4_Row key;
    c4_PropRef(key, xText).SetString(kText);
    c4_PropRef(key, k).SetInt(5);
    route.run(base, key);
  }
}

// A grouping whose key names a parent column of another type: the groups'
// key reads as the zero value, so a sort over the groups (as unique makes)
// compares no text as a subview.
TEST(MixedTypeCompare, GroupKeyOverTextColumnReadsAsZero) {
  const c4_Property xText('S', "x");
  const c4_Property x('V', "x");
  const c4_Property rows('V', "rows");
  c4_View parent;
  parent.EnsureProperty(xText);
  parent.ResizeTo(2);
  c4_PropRef(parent[0], xText).SetString(kText);
  c4_PropRef(parent[1], xText).SetString("ABCDEFH");
  c4_View keys;
  keys.EnsureProperty(x);
  c4_View groups = parent.GroupBy(keys, rows);
  ASSERT_GE(groups.RowCount(), 1);
  c4_View sorted = groups.Sort();
  EXPECT_EQ(sorted.RowCount(), groups.RowCount());
  EXPECT_EQ(c4_PropRef(groups[0], x).GetView().RowCount(), 0);
}

}  // namespace
