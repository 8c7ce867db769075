// Damaged layouts of the bytes and text formats: loads that fail, values
// that read as empty or terminated, and many rows of damaged sizes checked
// at first use.
#include "format_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage.h"
#include "support/byte_stream.h"
#include "support/bytes_format_values.h"
#include "support/memory_store.h"
#include "support/stored_columns.h"
#include "view.h"

namespace {

using format_test::Bytes;
using format_test::BytesOf;
using format_test::Fetch;
using format_test::FileBytes;
using format_test::LoadLayout;
using format_test::MemoryDatabase;
using format_test::Placement;
using format_test::Varints;
using format_test::ViewPlacements;
using format_test::WriteFile;

// ---- damaged layouts ----

TEST(FormatBLayout, DamagedLayoutsFailTheLoadAndReadAsEmpty) {
  // Stored bytes from position 8: the data "abcdef", then sizes, then memo
  // bytes; each case gives its own sizes and memo and the walk naming them.
  struct Case {
    const char* what;
    std::string sizes, memo;
    std::string walk;  // placements: data, sizes, memo
    bool loads;
  };
  const std::string data = "abcdef";
  const int sizesAt = 8 + 6;
  auto walkFor = [&](const Case& c, int dataSize, int dataAt) {
    std::string w = Varints({dataSize, dataAt});
    w += c.sizes.empty() ? Varints({0})
                         : Varints({int(c.sizes.size()), sizesAt});
    const int memoAt = sizesAt + int(c.sizes.size());
    w += c.memo.empty() ? Varints({0}) : Varints({int(c.memo.size()), memoAt});
    return w;
  };
  std::vector<Case> cases = {
      {"intact: sizes 2 and 4 at four bits", "\x42", "", "", true},
      {"sizes beyond the data", "\x52", "", "", false},
      {"a negative size", "\xff\x02", "", "", false},
      {"sizes of no width", std::string(7, '\0'), "", "", false},
      {"a memo row beyond the rows", "\x42", "\x82\x80", "", false},
      {"a memo list cut in a varint", "\x42", "\x01", "", false},
      {"an own column past the end", "\x42", Varints({0, 5, 1 << 20}), "",
       false},
  };
  for (Case& c : cases) c.walk = walkFor(c, 6, 8);
  cases.push_back({"data past the store", "\x42", "", "", false});
  cases.back().walk = walkFor(cases.back(), 6, 1 << 20);
  cases.push_back({"walk cut before the sizes", "\x42", "", "", false});
  cases.back().walk = Varints({6, 8});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDatabase db(std::string(8, 'H') + data + c.sizes + c.memo);
    c4_FormatB h(c4_Property('B', "x"), db.Owner());
    EXPECT_EQ(c.loads, LoadLayout(h, 2, c.walk));
    ASSERT_EQ(2, h.Rows());
    if (c.loads) {
      EXPECT_EQ("ab", Fetch(h, 0));
      EXPECT_EQ("cdef", Fetch(h, 1));
    } else {
      EXPECT_EQ(0, h.ValueSize(0));
      EXPECT_EQ(0, h.ValueSize(1));
      EXPECT_EQ("", Fetch(h, 1));
    }
  }
}

TEST(FormatSLayout, DamagedTextWithoutItsZeroFetchesTerminated) {
  MemoryDatabase db(std::string(8, 'H') + "abc" + "\x03");
  c4_FormatS h(c4_Property('S', "s"), db.Owner());
  ASSERT_TRUE(LoadLayout(h, 1, Varints({3, 8, 1, 11, 0})));
  EXPECT_EQ(2, h.ValueSize(0));
  EXPECT_EQ(std::string("abc\0", 4), Fetch(h, 0));
}

// A database whose view v[n:I,x:S] has more rows than a load checks the
// sizes of, with x's sizes raised past its data; the file stays small.
std::string LargeDamagedTextColumn(const TempFile& path) {
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[n:I,x:S]");
    const c4_Property n('I', "n"), x('S', "x");
    v.ResizeTo(5000);
    for (int row = 0; row < 5000; ++row) {
      v[row](n).SetInt(row);
      if (row % 10 == 0) v[row](x).SetString("ab");
    }
    EXPECT_TRUE(storage.Commit());
  }
  std::string db = FileBytes(path.Path());
  const std::vector<Placement> p = ViewPlacements(db, 0);
  EXPECT_EQ(4u, p.size());  // n; x's data, sizes and memo list
  if (p.size() < 3 || p[2].size <= 0) return db;
  // Sizes 3 0 0 0 at two bits become 3 3 3 3: they add up past the data.
  db[size_t(p[2].position)] = char(0xff);
  WriteFile(path, db);
  return db;
}

TEST(FormatSLayout, ManyRowsWithDamagedSizesOpenButRefuseCommitsOnceUsed) {
  // Opening does not read a large column's sizes; the first use that does
  // finds the damage, leaves the column empty and marks the storage
  // damaged, so no commit stores the emptied column over the file.
  struct Case {
    const char* what;
    std::function<void(c4_Storage&, c4_View&)> use;
  } cases[] = {
      {"read a value",
       [](c4_Storage&, c4_View& v) {
         EXPECT_STREQ("", v[0](c4_Property('S', "x")).GetString());
       }},
      {"store a value",
       [](c4_Storage&, c4_View& v) {
         v[7](c4_Property('S', "x")).SetString("new");
       }},
      {"insert a row",
       [](c4_Storage&, c4_View& v) { v.InsertRows(5, c4_Row(), 1); }},
      {"remove rows", [](c4_Storage&, c4_View& v) { v.RemoveRows(100, 50); }},
      {"save to a stream",
       [](c4_Storage& storage, c4_View&) {
         ByteStream out;
         EXPECT_FALSE(storage.SaveToStream(out));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile path("db");
    const std::string damaged = LargeDamagedTextColumn(path);
    for (int mode : {1, 2}) {
      c4_Storage storage(path.Path(), mode);
      c4_View v = storage.ViewByLayout("v[n:I,x:S]");
      EXPECT_FALSE(storage.IsDamaged());
      ASSERT_EQ(5000, v.RowCount());
      c.use(storage, v);
      EXPECT_TRUE(storage.IsDamaged());
      v[4000](c4_Property('I', "n")).SetInt(-1);
      EXPECT_FALSE(storage.Commit());
      EXPECT_EQ(damaged, FileBytes(path.Path()));
      // A rollback reloads the file as it is: unused, the column is not
      // known damaged yet.
      ASSERT_TRUE(storage.Rollback());
      EXPECT_FALSE(storage.IsDamaged());
      v = storage.ViewByLayout("v[n:I,x:S]");
      EXPECT_EQ(4000, v[4000](c4_Property('I', "n")).GetInt());
    }
  }
}

TEST(FormatSLayout, ManyRowsWithDamagedSizesUnusedAreCommittedAsTheyLie) {
  // A commit that changes only other columns keeps the damaged column's
  // bytes: nothing of the file's text is lost.
  TempFile path("db");
  const std::string damaged = LargeDamagedTextColumn(path);
  const std::vector<Placement> before = ViewPlacements(damaged, 0);
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[n:I,x:S]");
    v[4000](c4_Property('I', "n")).SetInt(-1);
    ASSERT_TRUE(storage.Commit());
  }
  const std::string db = FileBytes(path.Path());
  const std::vector<Placement> after = ViewPlacements(db, 0);
  ASSERT_EQ(4u, after.size());
  for (int k = 1; k < 3; ++k)
    EXPECT_EQ(Bytes(damaged, before[size_t(k)]), Bytes(db, after[size_t(k)]))
        << k;
  c4_Storage storage(path.Path(), 0);
  c4_View v = storage.ViewByLayout("v[n:I,x:S]");
  EXPECT_EQ(-1, v[4000](c4_Property('I', "n")).GetInt());
}

TEST(FormatSLayout, StreamWithManyRowsOfDamagedSizesFailsToLoad) {
  // Loading a stream copies every value, which finds the damage.
  TempFile path("db");
  LargeDamagedTextColumn(path);
  std::string image;
  {
    // The damaged file's bytes as a stream image: save the intact values
    // first, then raise the sizes in the image the same way.
    TempFile intact("intact");
    c4_Storage source(intact.Path(), 1);
    c4_View v = source.ViewByLayout("v[n:I,x:S]");
    v.ResizeTo(5000);
    for (int row = 0; row < 5000; row += 10)
      v[row](c4_Property('S', "x")).SetString("ab");
    ByteStream out;
    ASSERT_TRUE(source.SaveToStream(out));
    image = TextOf(out.bytes);
  }
  const std::vector<Placement> p = ViewPlacements(image, 0);
  ASSERT_EQ(4u, p.size());
  ASSERT_GT(p[2].size, 0);
  {
    ByteStream in(::BytesOf(image));
    c4_Storage storage;
    EXPECT_TRUE(storage.LoadFromStream(in));  // intact, it loads
  }
  image[size_t(p[2].position)] = char(0xff);
  ByteStream in(::BytesOf(image));
  c4_Storage storage;
  EXPECT_FALSE(storage.LoadFromStream(in));
}

}  // namespace
