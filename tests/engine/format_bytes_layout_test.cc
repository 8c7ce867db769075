// The stored layouts of the bytes and text formats byte for byte, and old
// format columns converted into them.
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

using format_test::AsBytes;
using format_test::Bytes;
using format_test::BytesOf;
using format_test::CommitValues;
using format_test::Fetch;
using format_test::FileBytes;
using format_test::Hex;
using format_test::Pattern;
using format_test::Placement;
using format_test::ReadBack;
using format_test::Varints;
using format_test::ViewPlacements;

// ---- stored layouts ----

TEST(FormatBLayout, AllEmptyColumnStoresNoDataNoSizesAndAnEmptyMemoList) {
  TempFile path("db");
  const std::string db = CommitValues(path, 'B', {"", "", ""});
  // The view's walk: 0, three rows, data size 0, memo list size 0.
  const std::string walk = Bytes(db, format_test::TopLevelColumn(db, 0));
  EXPECT_EQ(Hex(Varints({0, 3, 0, 0})), Hex(walk));
  EXPECT_EQ(std::vector<std::string>({"", "", ""}), ReadBack(path, 'B'));
}

TEST(FormatSLayout, EmptyTextTakesNoBytesOthersKeepTheirZero) {
  TempFile path("db");
  const std::string db = CommitValues(path, 'S', {"", "ab"});
  const std::vector<Placement> p = ViewPlacements(db, 0);
  ASSERT_EQ(3u, p.size());  // data, sizes, memo list
  EXPECT_EQ(Hex(std::string("ab\0", 3)), Hex(Bytes(db, p[0])));
  // Sizes 0 and 3 at two bits per entry, in the size that decodes back to
  // two bits for two rows.
  EXPECT_EQ("0c 00 00 00 00", Hex(Bytes(db, p[1])));
  EXPECT_EQ(0, p[2].size);

  c4_Storage storage(path.Path(), 0);
  c4_View v = storage.ViewByLayout("v[x:S]");
  c4_Handler& h = *v.Sequence()->HandlerAt(0);
  EXPECT_EQ(0, h.ValueSize(0));
  EXPECT_EQ(2, h.ValueSize(1));
  EXPECT_EQ(std::string("\0", 1), Fetch(h, 0));
  EXPECT_EQ(std::string("ab\0", 3), Fetch(h, 1));
}

TEST(FormatBLayout, MemoListNamesTheRowsWithOwnColumns) {
  TempFile path("db");
  const std::string big2 = Pattern(10001, 2), big3 = Pattern(10001, 3);
  const std::string db = CommitValues(path, 'B', {"p", "q", big2, big3});
  const std::vector<Placement> p = ViewPlacements(db, 0);
  ASSERT_EQ(3u, p.size());
  EXPECT_EQ("pq", Bytes(db, p[0]));
  EXPECT_EQ("03 00 00 00 00", Hex(Bytes(db, p[1])));  // 1 1 0 0 at one bit

  const std::string memo = Bytes(db, p[2]);
  size_t at = 0;
  int gap;
  Placement own;
  ASSERT_TRUE(format_test::NextVarint(memo, at, gap));
  EXPECT_EQ(0x82, uint8_t(memo[0]));
  EXPECT_EQ(2, gap);
  ASSERT_TRUE(format_test::NextPlacement(memo, at, own));
  EXPECT_EQ(10001, own.size);
  EXPECT_EQ(big2, Bytes(db, own));
  EXPECT_EQ(0x80, uint8_t(memo[at]));
  ASSERT_TRUE(format_test::NextVarint(memo, at, gap));
  EXPECT_EQ(0, gap);
  ASSERT_TRUE(format_test::NextPlacement(memo, at, own));
  EXPECT_EQ(big3, Bytes(db, own));
  EXPECT_EQ(memo.size(), at);

  EXPECT_EQ(std::vector<std::string>({"p", "q", big2, big3}),
            ReadBack(path, 'B'));
}

TEST(FormatBLayout, OwnColumnThresholdsOnBothSides) {
  struct Case {
    int rows, length;
    bool own;
  } cases[] = {
      {1, 10001, true},     {1, 10000, false},  {9900, 101, true},
      {9899, 101, false},   {1000, 1000, true}, {999, 1000, false},
      {200000, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.length);
    EXPECT_EQ(c.own, c4_FormatB::NeedsOwnColumn(c.length, c.rows));
    TempFile path("db");
    std::vector<std::string> values(size_t(c.rows));
    values[0] = Pattern(c.length, 0);
    const std::string db = CommitValues(path, 'B', values);
    const std::vector<Placement> p = ViewPlacements(db, 0);
    if (c.own) {
      ASSERT_EQ(2u, p.size());
      EXPECT_EQ(0, p[0].size);
      // The memo list: row 0 (gap 0), the value's size, its position.
      const std::string head = Varints({0, c.length});
      EXPECT_EQ(Hex(head), Hex(Bytes(db, p[1]).substr(0, head.size())));
    } else {
      ASSERT_EQ(3u, p.size());
      EXPECT_EQ(values[0], Bytes(db, p[0]));
      EXPECT_EQ(0, p[2].size);
    }
    EXPECT_EQ(values[0], ReadBack(path, 'B')[0]);
  }
}

TEST(FormatBLayout, ValueThatShrinksMovesBackInline) {
  TempFile path("db");
  const std::string big = Pattern(20000, 1), small = Pattern(50, 4);
  CommitValues(path, 'B', {"a", big});
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[x:B]");
    v[1](c4_Property('B', "x")).SetBytes(AsBytes(small));
    ASSERT_TRUE(storage.Commit());
  }
  const std::string db = FileBytes(path.Path());
  const std::vector<Placement> p = ViewPlacements(db, 0);
  ASSERT_EQ(3u, p.size());
  EXPECT_EQ("a" + small, Bytes(db, p[0]));
  EXPECT_EQ(0, p[2].size);
  EXPECT_EQ(std::vector<std::string>({"a", small}), ReadBack(path, 'B'));
}

TEST(FormatBLayout, CommitWithoutChangeLeavesTheFileAlone) {
  // Own columns make every commit rebuild the sizes and the memo list; when
  // they come out the same, nothing may be written.
  TempFile path("db");
  CommitValues(path, 'B', {"p", Pattern(12000, 1), "", Pattern(200, 2)});
  const std::string before = FileBytes(path.Path());
  for (int mode : {1, 2}) {
    c4_Storage storage(path.Path(), mode);
    c4_View v = storage.ViewByLayout("v[x:B]");
    EXPECT_EQ(Pattern(12000, 1), BytesOf(v[1](c4_Property('B', "x"))));
    ASSERT_TRUE(storage.Commit());
    ASSERT_TRUE(storage.Commit());
  }
  EXPECT_EQ(before, FileBytes(path.Path()));
}

TEST(FormatBLayout, CommitAfterAChangeLeavesTheSizesWhereTheyWereWritten) {
  // The sizes of a text of length n - 1 (its zero makes n) are the bytes of
  // an integer column holding n. A sizes column rebuilt at the commit after
  // its first one took that column's lower place for its equal copy, so a
  // commit without change moved it and wrote a new table of contents.
  struct Case {
    int mode;
    bool integersFirst;
    int n;
  };
  const Case cases[] = {{1, true, 2},   {1, true, 200},  {1, true, 5000},
                        {2, true, 2},   {2, true, 5000}, {1, false, 2},
                        {2, false, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << " n " << c.n
                 << (c.integersFirst ? " integers first" : ""));
    MemoryStore* store = new MemoryStore;
    c4_Storage storage(*store, true, c.mode);
    storage.ViewByLayout(c.integersFirst ? "a[n:I]" : "b[s:S]");
    c4_View a = storage.ViewByLayout("a[n:I]");
    c4_View b = storage.ViewByLayout("b[s:S]");
    a.ResizeTo(1);
    b.ResizeTo(1);
    a[0](c4_Property('I', "n")).SetInt(c.n);
    b[0](c4_Property('S', "s"))
        .SetString(std::string(size_t(c.n - 1), 'x').c_str());
    ASSERT_TRUE(storage.Commit());
    const MemoryStore::Bytes committed = store->Contents();
    const int writes = store->Writes();
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(writes, store->Writes());
    EXPECT_EQ(committed, store->Contents());
  }
}

TEST(FormatBLayout, CommitWithoutChangeKeepsRebuiltColumnsOfManySegments) {
  // An own column makes every commit rebuild the sizes column, here one of
  // several segments; found equal to its stored copy, piece by piece, it
  // keeps its place and the file stays as it is.
  TempFile path("db");
  std::vector<std::string> values(20000, "abcd");
  values[7] = Pattern(12000, 3);
  CommitValues(path, 'B', values);
  const std::string before = FileBytes(path.Path());
  const std::vector<Placement> p = ViewPlacements(before, 0);
  ASSERT_EQ(3u, p.size());
  ASSERT_GT(p[1].size, 2 * 4096);
  for (int mode : {1, 2}) {
    c4_Storage storage(path.Path(), mode);
    c4_View v = storage.ViewByLayout("v[x:B]");
    EXPECT_EQ(values[7], BytesOf(v[7](c4_Property('B', "x"))));
    ASSERT_TRUE(storage.Commit());
    ASSERT_TRUE(storage.Commit());
  }
  EXPECT_EQ(before, FileBytes(path.Path()));
}

// ---- old format ----

TEST(FormatB, OldFormatColumnsConvertAndCommitInTheNewLayout) {
  // An old-format database: header with the old mark and the table of
  // contents' position, the columns, then a table of contents that gives
  // the structure and, per column, old-style placements.
  std::string body;
  body += std::string("ab\0\0cd", 6);      // 8: S, zeros end the values
  body += "abcdef";                        // 14: B data
  body += std::string("\x42\x00", 2);      // 20: B sizes 2 4 0 at four bits
  body += "xyzhello";                      // 22: M values
  body += std::string("\x53\x00", 2);      // 30: M sizes 3 5 0
  body += std::string("\x16\x19\x00", 3);  // 32: M positions 22 25 0
  const std::string text = "v[s:S,b:B,m:M,y:B]";
  std::string toc = Varints({0, int(text.size())}) + text;
  toc += Varints({3});             // v's rows
  toc += Varints({6, 8});          // s
  toc += Varints({6, 14, 2, 20});  // b: data, sizes
  toc += Varints({2, 30, 3, 32});  // m: sizes, positions
  toc += Varints({2, 20, 6, 14});  // y: stored the other way round
  const int tocAt = 8 + int(body.size());
  std::string file = "JL\x1a\x80";
  for (int i = 0; i < 4; ++i) file += char((tocAt >> (8 * i)) & 0xff);
  file += body + toc + std::string(8, 'Z');

  TempFile path("db");
  ASSERT_TRUE(path.Write(::BytesOf(file)));
  const char* layout = "v[s:S,b:B,m:B,y:B]";
  const std::vector<std::vector<std::string>> expected = {{"ab", "", "cd"},
                                                          {"ab", "cdef", ""},
                                                          {"xyz", "hello", ""},
                                                          {"ab", "cdef", ""}};
  auto check = [&](c4_Storage& storage) {
    c4_View v = storage.ViewByLayout(layout);
    ASSERT_EQ(3, v.RowCount());
    for (int column = 0; column < 4; ++column) {
      const c4_Property& p = v.PropertyAt(column);
      for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(testing::Message() << p.Name() << " row " << row);
        const std::string got = column == 0 ? std::string(v[row](p).GetString())
                                            : BytesOf(v[row](p));
        EXPECT_EQ(expected[size_t(column)][size_t(row)], got);
      }
    }
  };
  {
    c4_Storage storage(path.Path(), 1);
    check(storage);
    ASSERT_TRUE(storage.Commit());
  }
  c4_Storage storage(path.Path(), 0);
  check(storage);
  // The text column now holds each value with one zero, the empty text none.
  c4_FormatB& h = dynamic_cast<c4_FormatB&>(
      *storage.ViewByLayout(layout).Sequence()->HandlerAt(0));
  EXPECT_EQ(6, h.DataColumn().ColSize());
  int length = 0;
  h.FetchItem(1, length);
  EXPECT_EQ(0, length);
  const uint8_t* item = h.FetchItem(2, length);
  EXPECT_EQ(std::string("cd\0", 3),
            std::string(reinterpret_cast<const char*>(item), size_t(length)));
}

}  // namespace
