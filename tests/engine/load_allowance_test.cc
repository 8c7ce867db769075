// What a load may cost: the rows, values and nested walks it admits are
// bounded by the bytes of the store, so a few damaged bytes cannot make a
// load run for seconds, while sound stores of every shape load whole, from
// a file and from a stream.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "../fuzz/harness.h"

namespace {

using fuzz::Bytes;

// A storage in memory, made and filled by fill, committed.
Bytes Committed(const char* layout, const std::function<void(c4_View)>& fill) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  fill(storage.ViewByLayout(layout));
  EXPECT_TRUE(storage.Commit());
  return store->Contents();
}

c4_View TopView(c4_Storage& storage) {
  return storage[0](storage.PropertyAt(0)).GetView();
}

// The stream form of a storage.
Bytes Saved(c4_Storage& storage) {
  ByteStream out;
  EXPECT_TRUE(storage.SaveToStream(out));
  return out.bytes;
}

// Sums every integer of the tree, so that two trees can be compared whole.
int64_t SumOf(const c4_View& view) {
  int64_t sum = view.RowCount();
  for (int row = 0; row < view.RowCount(); ++row)
    for (int c = 0; c < view.HandlerCount(); ++c) {
      const c4_Property& p = view.PropertyAt(c);
      if (p.Type() == 'I') sum += view[row](p).GetInt();
      if (p.Type() == 'V') sum += SumOf(view[row](p).GetView());
    }
  return sum;
}

void Tree(c4_View level, int depth, int& counter) {
  const c4_Property n('I', "n"), kids('V', "kids");
  level.ResizeTo(2);
  for (int row = 0; row < 2; ++row) {
    level[row](n).SetInt(++counter);
    if (depth > 0) Tree(level[row](kids).GetView(), depth - 1, counter);
  }
}

TEST(LoadAllowance, SoundStoresLoadWholeFromAFileAndFromAStream) {
  const c4_Property x('I', "x");
  struct Case {
    const char* what;
    const char* layout;
    std::function<void(c4_View)> fill;
  } cases[] = {
      // A stream reads every value: six 1-bit columns of 200,000 rows hold
      // more values than the fixed allowance, and their bytes pay for them.
      {"wide columns of one bit", "t[a:I,b:I,c:I,d:I,e:I,f:I]",
       [](c4_View t) {
         t.ResizeTo(200000);
         for (int c = 0; c < t.HandlerCount(); ++c)
           for (int row = c; row < t.RowCount(); row += 2)
             t[row](t.PropertyAt(c)).SetInt(1);
       }},
      {"a nested subview in every row", "t[n:I,s[x:I]]",
       [&](c4_View t) {
         t.ResizeTo(10000);
         for (int row = 0; row < t.RowCount(); ++row) {
           c4_View s = t[row](c4_Property('V', "s")).GetView();
           s.ResizeTo(1 + row % 3);
           s[0](x).SetInt(row);
         }
       }},
      {"a recursive tree of 2046 nodes", "tree[n:I,kids[^]]",
       [](c4_View t) {
         int counter = 0;
         Tree(t, 9, counter);
       }},
      {"two subview columns of empty rows", "t[v[x:I],w[x:I]]",
       [](c4_View t) { t.ResizeTo(20000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = Committed(c.layout, c.fill);
    int64_t wanted;
    {
      MemoryStore* store = new MemoryStore;
      c4_Storage made(*store, true, 1);
      c.fill(made.ViewByLayout(c.layout));
      wanted = SumOf(TopView(made));
    }
    auto reopened = fuzz::Open(file, 0);
    ASSERT_FALSE(reopened->IsDamaged());
    EXPECT_EQ(wanted, SumOf(TopView(*reopened)));

    const Bytes stream = Saved(*reopened);
    ByteStream in(stream);
    in.chunk = fuzz::kStreamPiece;
    c4_Storage loaded;
    ASSERT_TRUE(loaded.LoadFromStream(in));
    EXPECT_EQ(wanted, SumOf(TopView(loaded)));
  }
}

TEST(LoadAllowance, SubtreeCopiedIntoManyRowsLoadsWhole) {
  // A commit stores equal columns once: the copies of a subtree share the
  // columns, nested walks included, of the first, so their walks are read
  // again for every copy, far more walk bytes than the file holds.
  const c4_Property kids('V', "kids");
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  c4_View top = storage.ViewByLayout("tree[n:I,kids[^]]");
  top.ResizeTo(1);
  int counter = 0;
  Tree(top[0](kids).GetView(), 5, counter);
  ASSERT_TRUE(storage.Commit());
  const int copies = 40;
  for (int k = 0; k < copies; ++k) {
    const c4_View last = top[top.RowCount() - 1](kids).GetView();
    top.ResizeTo(top.RowCount() + 1);
    top[top.RowCount() - 1](kids).SetView(last);
    ASSERT_TRUE(storage.Commit());
  }
  const int64_t wanted = SumOf(top);
  auto reopened = fuzz::Open(store->Contents(), 0);
  EXPECT_EQ(wanted, SumOf(TopView(*reopened)));
  EXPECT_FALSE(reopened->IsDamaged());
}

TEST(LoadAllowance, EmptyColumnsOfAStreamCountEveryRow) {
  // Rows whose columns hold nothing cost no bytes: a file loads them without
  // touching their values, but a stream checks and copies each value, so
  // past the fixed allowance a few bytes declaring them are refused (one
  // row of four empty columns counts four).
  const Bytes file = Committed("t[i:I,f:F,s:S,b:B]",
                               [](c4_View t) { t.ResizeTo(300000); });
  auto reopened = fuzz::Open(file, 0);
  ASSERT_FALSE(reopened->IsDamaged());
  EXPECT_EQ(300000, TopView(*reopened).RowCount());

  // The save refuses to write what no load would take.
  ByteStream out;
  EXPECT_FALSE(reopened->SaveToStream(out));

  // The same bytes, which are a whole database, are refused as a stream.
  ASSERT_LT(file.size(), 100u);
  ByteStream in(file);
  in.chunk = fuzz::kStreamPiece;
  c4_Storage loaded;
  EXPECT_FALSE(loaded.LoadFromStream(in));
  EXPECT_EQ(0, loaded.HandlerCount());
}

TEST(LoadAllowance, CommitsAndSavesRefuseWhatTheirLoadWouldNot) {
  // Rows whose columns hold no bytes cost a load rows all the same, so a
  // load admits only so many per byte of the store. A commit or a save that
  // wrote more would report success for a file that reopens damaged and
  // empty: they fail instead, the previous commit left as it was, and a
  // tree just inside the bound is written and loads whole.
  struct Case {
    const char* layout;
    int rows;
    bool commits;  // a file load counts a row once, more for subviews
    bool saves;    // a stream load counts every value
  } cases[] = {
      {"t[i:I,s:S]", 2000000, false, false},
      {"t[i:I,s:S]", 1000000, true, false},
      {"t[i:I,s:S]", 500000, true, true},
      // Each row's empty subview costs two bytes of walk, which pay for it.
      {"t[v[x:I]]", 600000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " x " + std::to_string(c.rows));
    MemoryStore* store = new MemoryStore;
    c4_Storage storage(*store, true, 1);
    c4_View t = storage.ViewByLayout(c.layout);
    t.ResizeTo(3);
    ASSERT_TRUE(storage.Commit());
    const Bytes before = store->Contents();
    t.ResizeTo(c.rows);
    EXPECT_EQ(c.commits, storage.Commit());
    EXPECT_FALSE(storage.IsDamaged());
    if (!c.commits) {
      EXPECT_EQ(before, store->Contents());
    }
    auto reopened = fuzz::Open(store->Contents(), 0);
    EXPECT_FALSE(reopened->IsDamaged());
    EXPECT_EQ(c.commits ? c.rows : 3, TopView(*reopened).RowCount());

    ByteStream out;
    EXPECT_EQ(c.saves, storage.SaveToStream(out));
    if (!c.saves) continue;
    ByteStream in(out.bytes);
    c4_Storage loaded;
    ASSERT_TRUE(loaded.LoadFromStream(in));
    EXPECT_EQ(c.rows, TopView(loaded).RowCount());
  }
}

}  // namespace
