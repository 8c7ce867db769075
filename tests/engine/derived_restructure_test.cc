// Derived views over a sequence whose columns change beneath them: a stored
// view restructured (columns reordered, inserted, dropped from the
// description), or a subview cut loose from its storage, which leaves it
// without columns. Every derived view built before must read what one built
// afterwards reads, and never a column the sequence no longer has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/memory_store.h"
#include "support/tree_model.h"
#include "storage.h"
#include "view.h"

namespace {

using tree_model::StoreOf;

// Every row of view, each column by its property name and its value read
// by property and by position (as a caller walking the columns reads them).
std::string Render(const c4_View& view) {
  std::string text;
  for (int r = 0; r < view.RowCount(); ++r) {
    text += "{";
    for (int c = 0; c < view.HandlerCount(); ++c) {
      const c4_Property& property = view.PropertyAt(c);
      c4_Bytes value;
      view.GetColumnValue(r, c, value);
      text += std::string(property.Name()) + "=";
      if (property.Type() == 'S') {
        text += c4_PropRef(view[r], property).GetString();
        text += value.Size() > 0 ? std::string(reinterpret_cast<const char*>(value.Contents()))
                                 : std::string();
      } else if (property.Type() == 'I') {
        text += std::to_string(c4_PropRef(view[r], property).GetInt());
        int32_t n = 0;
        if (value.Size() >= 4) memcpy(&n, value.Contents(), 4);
        text += "/" + std::to_string(n);
      }
      text += " ";
    }
    text += "}";
  }
  return text;
}

// The rows of view as their values of two properties, in sorted order.
std::vector<std::string> Values(const c4_View& view, const c4_Property& number,
                                const c4_Property& text) {
  std::vector<std::string> rows;
  for (int r = 0; r < view.RowCount(); ++r)
    rows.push_back(std::to_string(c4_PropRef(view[r], number).GetInt()) + "/" +
                   c4_PropRef(view[r], text).GetString());
  std::sort(rows.begin(), rows.end());
  return rows;
}

const c4_Property kA('I', "ra"), kB('I', "rb"), kC('S', "rc");

// The derived views under test, each made the same way over base.
struct Derivation {
  const char* name;
  std::function<c4_View(const c4_View&)> make;
};

std::vector<Derivation> Derivations() {
  return {
      {"Project(ra)", [](const c4_View& v) { return v.Project(c4_View(kA)); }},
      {"Project(rb,ra)",
       [](const c4_View& v) {
         c4_View both(kB);
         both.EnsureProperty(kA);
         return v.Project(both);
       }},
      {"ProjectExcept(rb)", [](const c4_View& v) { return v.ProjectExcept(c4_View(kB)); }},
      {"SortBy(rb)", [](const c4_View& v) { return v.SortBy(c4_View(kB)); }},
      {"SortBy(ra)", [](const c4_View& v) { return v.SortBy(c4_View(kA)); }},
      {"SortByDescending(rc)",
       [](const c4_View& v) { return v.SortByDescending(c4_View(kC), c4_View(kC)); }},
      {"Sort()", [](const c4_View& v) { return v.Sort(); }},
      {"SelectBetween(ra)",
       [](const c4_View& v) {
         c4_Row low, high;
         low(kA).SetInt(2);
         high(kA).SetInt(6);
         return v.SelectBetween(low, high);
       }},
      {"Sort of SelectBetween(rb)",
       [](const c4_View& v) {
         c4_Row low, high;
         low(kB).SetInt(13);
         high(kB).SetInt(18);
         return v.SelectBetween(low, high).Sort();
       }},
      {"Project(rc) of SortBy(rb)",
       [](const c4_View& v) { return v.SortBy(c4_View(kB)).Project(c4_View(kC)); }},
  };
}

c4_Row ItemRow(int a, int b, const char* c) {
  c4_Row row;
  row(kA).SetInt(a);
  row(kB).SetInt(b);
  row(kC).SetString(c);
  return row;
}

TEST(DerivedViewsOverRestructuredView, ReadWhatViewsMadeAfterwardsRead) {
  // ra ascends where rb descends, and rc orders the rows a third way, so
  // each column the order follows gives another order.
  const char* kTexts[] = {"m", "c", "x", "a", "q", "f", "z"};
  const char* kLayouts[] = {
      "t[rb:I,ra:I,rc:S]",       // reordered
      "t[rc:S,x:I,rb:I,ra:I]",   // reordered, a column inserted in front
      "t[ra:I,rc:S]",            // rb no longer described: it moves behind
  };
  for (const char* layout : kLayouts) {
    for (const Derivation& d : Derivations()) {
      SCOPED_TRACE(std::string(layout) + ", " + d.name);
      c4_Storage storage(*new MemoryStore, true, 1);
      c4_View t = storage.ViewByLayout("t[ra:I,rb:I,rc:S]");
      for (int n = 0; n < 5; ++n) t.AppendRow(ItemRow(n, 20 - 2 * n, kTexts[n]));
      c4_View before = d.make(t);
      ASSERT_EQ(Render(before), Render(d.make(t)));

      ASSERT_TRUE(storage.ApplyLayout(layout));
      t = storage.ViewRef("t").GetView();
      EXPECT_EQ(Render(before), Render(d.make(t))) << "after the restructuring";
      // Changes beneath afterwards are followed by the new column order.
      t.AppendRow(ItemRow(5, 15, kTexts[5]));
      t.InsertRows(1, ItemRow(6, 11, kTexts[6]));
      t[3](kB).SetInt(19);
      t[0](kA).SetInt(7);
      EXPECT_EQ(Render(before), Render(d.make(t))) << "after changes";
      ASSERT_TRUE(storage.Commit());
      EXPECT_EQ(Render(before), Render(d.make(t))) << "after a commit";
    }
  }
}

// The four ways a subview is cut loose from its storage.
struct CutLoose {
  const char* name;
  std::function<void(c4_Storage&, c4_View& t)> cut;
};

TEST(DerivedViewsOverCutLooseSubview, StaySafeAndReadZeroValues) {
  const c4_Property s('V', "s"), k('I', "k"), n('S', "n");
  const CutLoose kWays[] = {
      {"parent row removed", [](c4_Storage&, c4_View& t) { t.RemoveRows(0); }},
      {"subview replaced",
       [&](c4_Storage&, c4_View& t) {
         c4_View other;
         other.EnsureProperty(k);
         t[0](s).SetView(other);
       }},
      {"storage rolled back", [](c4_Storage& storage, c4_View&) { storage.Rollback(); }},
      {"field removed by a layout change and a commit",
       [](c4_Storage& storage, c4_View&) {
         storage.ApplyLayout("t[x:I]");
         storage.Commit();
       }},
  };
  const std::function<c4_View(const c4_View&)> kViews[] = {
      [&](const c4_View& v) { return v.SortBy(c4_View(k)); },
      [&](const c4_View& v) { return v.Sort(); },
      [&](const c4_View& v) { return v.Project(c4_View(k)); },
      [&](const c4_View& v) { return v.ProjectExcept(c4_View(n)); },
      [&](const c4_View& v) {
        c4_Row low;
        low(k).SetInt(1);
        return v.SelectBetween(low, low);
      },
      [&](const c4_View& v) { return v.SortByDescending(c4_View(n), c4_View(n)).Project(c4_View(k)); },
  };
  for (const CutLoose& way : kWays) {
    for (size_t view = 0; view < sizeof kViews / sizeof kViews[0]; ++view) {
      SCOPED_TRACE(std::string(way.name) + ", view " + std::to_string(view));
      c4_Storage storage(*new MemoryStore, true, 1);
      c4_View t = storage.ViewByLayout("t[s[k:I,n:S]]");
      t.AppendRow(c4_Row());
      c4_View sub = t[0](s).GetView();
      c4_Row row;
      row(k).SetInt(5);
      row(n).SetString("a");
      sub.AppendRow(row);
      ASSERT_TRUE(storage.Commit());
      c4_View derived = kViews[view](sub);
      ASSERT_EQ(derived.RowCount(), view == 4 ? 0 : 1);

      way.cut(storage, t);
      EXPECT_EQ(sub.HandlerCount(), 0) << "the subview is not cut loose";
      // Its one row reads zero values through every view.
      EXPECT_EQ(Values(derived, k, n), Values(kViews[view](sub), k, n));
      EXPECT_EQ(derived.HandlerCount(), 0) << "columns the subview no longer has";
      // Rows appended afterwards bring columns of their own, or none; every
      // view follows them and reads each column it shows.
      sub.AppendRow(c4_Row());
      c4_Row both;
      both(k).SetInt(1);
      both(n).SetString("c");
      sub.AppendRow(both);
      c4_Row only;
      only(n).SetString("b");
      sub.AppendRow(only);
      Render(derived);
      EXPECT_EQ(derived.RowCount(), kViews[view](sub).RowCount());
    }
  }
}

}  // namespace
