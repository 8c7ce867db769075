// The bytes and text formats: stored layouts byte for byte, the own-column
// size rule, values moving between the data column and own columns, values
// taken from the column they are stored into, stores kept pending and folded
// in, and damaged layouts (also those of many rows, checked at first use).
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

#include "support/byte_stream.h"
#include "support/memory_store.h"
#include "support/stored_columns.h"
#include "storage.h"
#include "view.h"

namespace {

using format_test::Bytes;
using format_test::FileBytes;
using format_test::Hex;
using format_test::LoadLayout;
using format_test::MemoryDatabase;
using format_test::Placement;
using format_test::Varints;
using format_test::ViewPlacements;

std::string Pattern(int length, int seed) {
  std::string s(size_t(length), '\0');
  for (int i = 0; i < length; ++i)
    s[size_t(i)] = char('a' + (i * 7 + seed) % 26);
  return s;
}

std::string Fetch(c4_Handler& handler, int row) {
  int length = 0;
  const uint8_t* p = handler.FetchValue(row, length);
  return std::string(reinterpret_cast<const char*>(p), size_t(length));
}

c4_Bytes AsBytes(const std::string& s) {
  return c4_Bytes(s.data(), int(s.size()));
}

// Stores values into view v[x:<type>] of a new database at path, commits,
// and returns the file's bytes. Texts are stored with their zero byte.
std::string CommitValues(const TempFile& path, char type,
                         const std::vector<std::string>& values) {
  c4_Storage storage(path.Path(), 1);
  const std::string layout = std::string("v[x:") + type + "]";
  c4_View v = storage.ViewByLayout(layout.c_str());
  const c4_Property x(type, "x");
  v.ResizeTo(int(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == 'S')
      v[int(i)](x).SetString(values[i].c_str());
    else
      v[int(i)](x).SetBytes(AsBytes(values[i]));
  }
  EXPECT_TRUE(storage.Commit());
  return FileBytes(path.Path());
}

std::string BytesOf(const c4_Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.Contents()),
                     size_t(b.Size()));
}

std::string BytesOf(const c4_PropRef& ref) { return BytesOf(ref.GetBytes()); }

void WriteFile(const TempFile& path, const std::string& bytes) {
  ASSERT_TRUE(path.Write(::BytesOf(bytes)));
}

std::vector<std::string> ReadBack(const TempFile& path, char type) {
  c4_Storage storage(path.Path(), 0);
  const std::string layout = std::string("v[x:") + type + "]";
  c4_View v = storage.ViewByLayout(layout.c_str());
  const c4_Property x(type, "x");
  std::vector<std::string> values;
  for (int row = 0; row < v.RowCount(); ++row) {
    values.push_back(type == 'S' ? std::string(v[row](x).GetString())
                                 : BytesOf(v[row](x)));
  }
  return values;
}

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

// ---- in memory ----

TEST(FormatB, InsertingCopiesRaisesTheLaterOffsets) {
  c4_HandlerSeq owner;
  c4_FormatB h(c4_Property('B', "x"), owner);
  h.InsertValues(0, AsBytes("xy"), 1);
  h.InsertValues(1, AsBytes("zzz"), 1);
  h.InsertValues(0, AsBytes("12345"), 3);
  const char* expected[] = {"12345", "12345", "12345", "xy", "zzz"};
  ASSERT_EQ(5, h.Rows());
  for (int row = 0; row < 5; ++row) EXPECT_EQ(expected[row], Fetch(h, row));
  const c4_Column& data = h.DataColumn();
  EXPECT_EQ(20, data.ColSize());
  h.RemoveValues(1, 3);
  EXPECT_EQ("12345", Fetch(h, 0));
  EXPECT_EQ("zzz", Fetch(h, 1));
  EXPECT_EQ(8, data.ColSize());
}

TEST(FormatB, StoresAndInsertsValuesTakenFromTheSameColumn) {
  // A fetched value points into the data column (or the owner's scratch
  // buffer when it spans segments); storing it must not read bytes the
  // store itself has moved.
  for (int length : {5, 3000, 6000, 9000}) {
    SCOPED_TRACE(length);
    c4_HandlerSeq owner;
    c4_FormatB h(c4_Property('B', "x"), owner);
    const std::string a = Pattern(length, 1), b = Pattern(length / 2 + 1, 2);
    h.InsertValues(0, AsBytes(a), 1);
    h.InsertValues(1, AsBytes(b), 1);

    int n = 0;
    const uint8_t* p = h.FetchValue(0, n);
    h.InsertValues(0, c4_Bytes(p, n), 3);
    p = h.FetchValue(4, n);  // b
    h.StoreValue(0, c4_Bytes(p, n));
    p = h.FetchValue(1, n);  // a
    h.StoreValue(4, c4_Bytes(p, n));

    const std::string expected[] = {b, a, a, a, a};
    for (int row = 0; row < 5; ++row) EXPECT_EQ(expected[row], Fetch(h, row));
  }
}

TEST(FormatB, InsertBeyondTheStoredLimitInsertsEmptyRows) {
  struct Case {
    int length, count;
  } cases[] = {
      {1 << 20, 2048},  // 2^31 bytes
      {4096, 524287},   // 2^31 - 4096 bytes: short of the limit by less
                        // than the segment a column keeps in reserve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    c4_HandlerSeq owner;
    c4_FormatB h(c4_Property('B', "x"), owner);
    h.InsertValues(0, AsBytes("keep"), 1);
    const std::string value(size_t(c.length), 'm');
    h.InsertValues(1, AsBytes(value), c.count);
    ASSERT_EQ(1 + c.count, h.Rows());
    EXPECT_EQ(4, h.DataColumn().ColSize());
    EXPECT_EQ("keep", Fetch(h, 0));
    EXPECT_EQ(0, h.ValueSize(c.count));
  }
}

TEST(FormatS, StoresTextWithItsZeroAndTheEmptyTextAsNothing) {
  c4_HandlerSeq owner;
  c4_FormatS h(c4_Property('S', "s"), owner);
  h.InsertValues(0, c4_Bytes("", 1), 3);
  EXPECT_EQ(0, h.DataColumn().ColSize());
  h.StoreValue(0, c4_Bytes("hi", 3));
  h.StoreValue(1, c4_Bytes("raw", 3));  // no zero: one is added
  EXPECT_EQ(2, h.ValueSize(0));
  EXPECT_EQ(3, h.ValueSize(1));
  EXPECT_EQ(0, h.ValueSize(2));
  EXPECT_EQ(std::string("hi\0", 3), Fetch(h, 0));
  EXPECT_EQ(std::string("raw\0", 4), Fetch(h, 1));
  EXPECT_EQ(std::string("\0", 1), Fetch(h, 2));
  EXPECT_EQ(7, h.DataColumn().ColSize());
  h.StoreValue(0, c4_Bytes("", 1));
  EXPECT_EQ(4, h.DataColumn().ColSize());
}

// ---- own columns ----

TEST(FormatB, OwnColumnSharesTheFileRangeOnlyOfACleanDataColumn) {
  TempFile path("db");
  const std::string a = Pattern(60, 1), b = Pattern(70, 2);
  CommitValues(path, 'B', {a, b, "c"});
  c4_Storage storage(path.Path(), 1);
  c4_View v = storage.ViewByLayout("v[x:B]");
  c4_FormatB& h = dynamic_cast<c4_FormatB&>(*v.Sequence()->HandlerAt(0));
  const int dataPosition = h.DataColumn().Position();
  ASSERT_GT(dataPosition, 0);

  c4_Column* own = h.MemoColumnFor(1, true);
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(dataPosition + 60, own->Position());
  EXPECT_FALSE(own->IsDirty());
  EXPECT_EQ(b, Fetch(h, 1));

  v[2](c4_Property('B', "x")).SetBytes(AsBytes("changed"));
  own = h.MemoColumnFor(0, true);
  EXPECT_EQ(0, own->Position());
  EXPECT_TRUE(own->IsDirty());
  EXPECT_EQ(a, Fetch(h, 0));

  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(std::vector<std::string>({a, b, "changed"}), ReadBack(path, 'B'));
}

TEST(FormatB, ValueEmptiedInItsOwnColumnLeavesNoBytesInTheDataColumn) {
  // Reading part of a value gives its row an own column while the data
  // column still holds the bytes; emptying the value afterwards must not let
  // those bytes come back, nor shift the rows behind it on reopening.
  TempFile path("db");
  const std::string a = Pattern(60, 1), b = Pattern(70, 2);
  CommitValues(path, 'B', {a, b, "c"});
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[x:B]");
    const c4_Property x('B', "x");
    EXPECT_EQ(b.substr(0, 5), BytesOf(v[1](x).ReadPart(0, 5)));
    v[1](x).SetBytes(c4_Bytes());
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ("", BytesOf(v[1](x)));
    EXPECT_EQ("c", BytesOf(v[2](x)));
  }
  EXPECT_EQ(std::vector<std::string>({a, "", "c"}), ReadBack(path, 'B'));
}

TEST(FormatB, OwnColumnCopiesBytesThatAnAsideLogReplayed) {
  // Through an aside log the data column's bytes differ from the file's at
  // its position; an own column made from it must copy them.
  TempFile path("db");
  const std::string a = Pattern(60, 1), b = Pattern(70, 2);
  CommitValues(path, 'B', {a, b});
  c4_Storage aside;
  c4_Storage storage(path.Path(), 1);
  ASSERT_TRUE(storage.AttachAside(aside));
  c4_View v = storage.ViewByLayout("v[x:B]");
  const std::string longer = Pattern(90, 3);
  v[0](c4_Property('B', "x")).SetBytes(AsBytes(longer));
  ASSERT_TRUE(storage.Commit());
  ASSERT_TRUE(storage.Rollback());
  v = storage.ViewByLayout("v[x:B]");
  c4_FormatB& h = dynamic_cast<c4_FormatB&>(*v.Sequence()->HandlerAt(0));
  EXPECT_EQ(longer, Fetch(h, 0));  // loads the data column through the log
  ASSERT_NE(nullptr, h.MemoColumnFor(1, true));
  EXPECT_EQ(b, Fetch(h, 1));
}

// ---- against a model ----

TEST(FormatB, RandomChangesAndCommitsMatchAModel) {
  for (char type : {'B', 'S'}) {
    SCOPED_TRACE(type);
    TempFile path("db");
    std::mt19937 random(type == 'B' ? 41 : 43);
    const int lengths[] = {0, 1, 7, 99, 101, 3000, 5000, 10001, 12000};
    std::vector<std::string> model;
    const c4_Property x(type, "x");
    auto valueOf = [&](int k) { return Pattern(lengths[random() % 9], k); };
    std::unique_ptr<c4_Storage> storage(new c4_Storage(path.Path(), 1));
    c4_View v = storage->ViewByLayout(type == 'B' ? "v[x:B]" : "v[x:S]");
    auto check = [&](int step) {
      ASSERT_EQ(int(model.size()), v.RowCount()) << step;
      for (size_t i = 0; i < model.size(); ++i) {
        const c4_PropRef ref = v[int(i)](x);
        ASSERT_EQ(model[i],
                  type == 'S' ? std::string(ref.GetString()) : BytesOf(ref))
            << step << " " << i;
      }
    };
    for (int step = 0; step < 400; ++step) {
      // Partial reads and writes of bytes values work through own columns
      // made between commits, so they are mixed in for B.
      const int op = int(random() % (type == 'B' ? 12 : 10));
      const int n = int(model.size());
      if (op >= 10 && n > 0) {
        const int at = int(random() % n);
        std::string& value = model[size_t(at)];
        const int size = int(value.size());
        const int offset = int(random() % (size + 1));
        if (op == 10) {
          const int length = int(random() % 200);
          const int expected =
              length == 0 || offset + length > size ? size - offset : length;
          ASSERT_EQ(value.substr(size_t(offset), size_t(expected)),
                    BytesOf(v[at](x).ReadPart(offset, length)))
              << step;
        } else {
          const std::string data = Pattern(int(random() % 50), step);
          const int end = offset + int(data.size());
          const int diff = int(random() % 120) - 100;
          int change = end - size > diff ? end - size : diff;
          if (size + change < 0) change = -size;
          ASSERT_TRUE(v[at](x).WritePart(AsBytes(data), offset, change))
              << step;
          if (change < 0) {
            value.erase(size_t(end), size_t(-change));
          } else {
            int openAt = end - change > offset ? end - change : offset;
            if (openAt > size) openAt = size;
            value.insert(size_t(openAt), size_t(change), '\0');
          }
          value.replace(size_t(offset), data.size(), data);
        }
      } else if (op < 3 || n == 0) {
        const int at = n == 0 ? 0 : int(random() % (n + 1));
        c4_Row row;
        const std::string s = valueOf(step);
        if (type == 'S')
          row(x).SetString(s.c_str());
        else
          row(x).SetBytes(AsBytes(s));
        v.InsertRows(at, row, 1);
        model.insert(model.begin() + at, s);
      } else if (op < 5) {
        const int at = int(random() % n);
        v.RemoveRows(at, 1);
        model.erase(model.begin() + at);
      } else if (op < 8) {
        const int at = int(random() % n);
        const std::string s = valueOf(step);
        if (type == 'S')
          v[at](x).SetString(s.c_str());
        else
          v[at](x).SetBytes(AsBytes(s));
        model[size_t(at)] = s;
      } else if (op < 9) {
        ASSERT_TRUE(storage->Commit()) << step;
      } else {
        ASSERT_TRUE(storage->Commit()) << step;
        v = c4_View();
        storage.reset();  // its writer lock goes with it
        storage.reset(new c4_Storage(path.Path(), 1));
        v = storage->ViewByLayout(type == 'B' ? "v[x:B]" : "v[x:S]");
      }
      check(step);
    }
    ASSERT_TRUE(storage->Commit());
    v = c4_View();
    storage.reset();
    EXPECT_EQ(model, ReadBack(path, type));
  }
}

// ---- stores kept pending ----

TEST(FormatB, PendingStoresMatchAModelThroughChangesCommitsAndReopening) {
  // Length changes far from the column's end wait as pending values; every
  // read, copy, partial access, insert, removal and commit must see them as
  // stored, and a commit must store the inline values end to end.
  for (char type : {'B', 'S'}) {
    SCOPED_TRACE(type);
    TempFile path("db");
    std::mt19937 random(type == 'B' ? 71 : 73);
    const int lengths[] = {0, 1, 5, 8, 16, 40, 101, 400, 12000};
    const int lengthCount = int(sizeof lengths / sizeof *lengths);
    const c4_Property x(type, "x");
    const char* layout = type == 'B' ? "v[x:B]" : "v[x:S]";
    auto valueOf = [&](int k) {
      // Mostly short values, so that most stores stay inline.
      const int pick = int(random() % 16);
      return Pattern(lengths[pick < lengthCount ? pick : int(random() % 6)], k);
    };
    auto set = [&](const c4_PropRef& ref, const std::string& s) {
      if (type == 'S')
        ref.SetString(s.c_str());
      else
        ref.SetBytes(AsBytes(s));
    };
    auto get = [&](const c4_PropRef& ref) {
      return type == 'S' ? std::string(ref.GetString()) : BytesOf(ref);
    };

    std::unique_ptr<c4_Storage> storage(new c4_Storage(path.Path(), 1));
    c4_View v = storage->ViewByLayout(layout);
    std::vector<std::string> model;
    for (int i = 0; i < 3000; ++i) {
      c4_Row row;
      model.push_back(valueOf(i));
      set(row(x), model.back());
      v.InsertRows(i, row, 1);
    }
    auto handler = [&]() -> c4_FormatB& {
      return dynamic_cast<c4_FormatB&>(*v.Sequence()->HandlerAt(0));
    };
    // Every row now and then, else a sample and the row just touched.
    auto check = [&](int step, bool everyRow, int touched) {
      ASSERT_EQ(int(model.size()), v.RowCount()) << step;
      const int n = int(model.size());
      for (int k = 0; k < (everyRow ? n : 17); ++k) {
        const int i = everyRow ? k
                      : k == 0 ? std::min(touched, n - 1)
                               : int(random() % n);
        ASSERT_EQ(model[size_t(i)], get(v[i](x))) << step << " row " << i;
      }
    };
    auto commit = [&](int step) {
      ASSERT_TRUE(storage->Commit()) << step;
      c4_FormatB& h = handler();
      EXPECT_EQ(0, h.PendingCount()) << step;
      std::string expected;
      for (size_t i = 0; i < model.size(); ++i) {
        if (h.HasOwnColumn(int(i))) continue;
        expected += model[i];
        if (type == 'S' && !model[i].empty()) expected += '\0';
      }
      // The data column as the commit wrote it (reopening checks the file).
      c4_Column& data = const_cast<c4_Column&>(h.DataColumn());
      c4_Bytes bytes;
      if (data.ColSize() > 0) data.ReadRange(0, data.ColSize(), bytes, true);
      ASSERT_EQ(expected, BytesOf(bytes)) << step;
    };

    bool sawPending = false;
    int lastStored = 0;
    for (int step = 0; step < 500; ++step) {
      const int op = int(random() % 20);
      const int n = int(model.size());
      int at = int(random() % n);
      if (op < 11) {
        const std::string s = valueOf(step);
        set(v[at](x), s);
        model[size_t(at)] = s;
        lastStored = at;
      } else if (op < 13) {
        // A value fetched from a pending row, stored into another.
        const int from = int(random() % n);
        if (type == 'S')
          v[at](x).SetString(v[from](x).GetString());
        else
          v[at](x).SetBytes(v[from](x).GetBytes());
        model[size_t(at)] = model[size_t(from)];
      } else if (op < 14) {
        const int count = 1 + int(random() % 3);
        c4_Row row;
        const std::string s = valueOf(step);
        set(row(x), s);
        v.InsertRows(at, row, count);
        model.insert(model.begin() + at, size_t(count), s);
      } else if (op < 15) {
        const int count = std::min(1 + int(random() % 3), n - at);
        v.RemoveRows(at, count);
        model.erase(model.begin() + at, model.begin() + at + count);
      } else if (op < 17) {
        // Partial access gives the row an own column, taking a pending
        // value along: mostly of the row stored last, likely pending.
        if (op == 15 && lastStored < n) at = lastStored;
        const std::string& value = model[size_t(at)];
        const int offset = int(random() % (value.size() + 1));
        ASSERT_EQ(value.substr(size_t(offset), 3),
                  BytesOf(v[at](x).ReadPart(offset, 3)))
            << step;
      } else if (op < 19) {
        commit(step);
      } else {
        commit(step);
        v = c4_View();
        storage.reset();  // its writer lock goes with it
        storage.reset(new c4_Storage(path.Path(), 1));
        v = storage->ViewByLayout(layout);
      }
      sawPending = sawPending || handler().PendingCount() > 0;
      check(step, op >= 17 || step % 25 == 0, at);
    }
    EXPECT_TRUE(sawPending);
    commit(500);
    v = c4_View();
    storage.reset();
    EXPECT_EQ(model, ReadBack(path, type));
  }
}

TEST(FormatS, PendingStoresFoldInRowOrderBeforeInsertsRemovalsAndReads) {
  // Texts stored in random order into a column of empty rows, then one
  // change that needs the data column as it is: afterwards the values and
  // the data column (every text with its zero, end to end) match a model.
  struct Case {
    const char* what;
    int stores;  // of the 5000 rows; more than an eighth fold on the way
    std::function<void(c4_FormatB&, std::vector<std::string>&)> change;
  } cases[] = {
      {"insert", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         h.InsertValues(17, c4_Bytes("new", 4), 2);
         m.insert(m.begin() + 17, 2, "new");
       }},
      {"remove", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         h.RemoveValues(3, 40);
         m.erase(m.begin() + 3, m.begin() + 43);
       }},
      {"store near the end", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         h.StoreValue(4990, c4_Bytes("longer value", 13));
         m[4990] = "longer value";
       }},
      {"store again into a pending row", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         for (int row = 0; row < 5000; ++row) {
           if (m[size_t(row)].empty()) continue;
           h.StoreValue(row, c4_Bytes("", 1));
           m[size_t(row)].clear();
           break;
         }
       }},
      {"many stores", 5000, [](c4_FormatB&, std::vector<std::string>&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int rows = 5000;
    std::mt19937 random(5);
    c4_HandlerSeq owner;
    c4_FormatS h(c4_Property('S', "s"), owner);
    h.InsertValues(0, c4_Bytes("", 1), rows);
    std::vector<std::string> model(static_cast<size_t>(rows));
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    int most = 0;
    for (int k = 0; k < c.stores; ++k) {
      const int row = order[size_t(k)];
      std::string& value = model[size_t(row)];
      value = Pattern(1 + int(random() % 20), k);
      h.StoreValue(row, c4_Bytes(value.c_str(), int(value.size()) + 1));
      most = std::max(most, h.PendingCount());
    }
    EXPECT_GT(most, 100);
    c.change(h, model);

    ASSERT_EQ(int(model.size()), h.Rows());
    std::string expected;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(model[i] + '\0', Fetch(h, int(i))) << i;
      if (!model[i].empty()) expected += model[i] + '\0';
    }
    c4_Column& data = const_cast<c4_Column&>(h.DataColumn());
    EXPECT_EQ(0, h.PendingCount());
    ASSERT_EQ(int(expected.size()), data.ColSize());
    c4_Bytes bytes;
    data.ReadRange(0, data.ColSize(), bytes, true);
    EXPECT_EQ(expected, BytesOf(bytes));
  }
}

// ---- appending commits ----

std::string ColumnBytes(const c4_Column& column) {
  c4_Column& readable = const_cast<c4_Column&>(column);
  c4_Bytes bytes;
  if (readable.ColSize() > 0)
    readable.ReadRange(0, readable.ColSize(), bytes, true);
  return BytesOf(bytes);
}

// What the last commit stored for a bytes or text column: its data and
// sizes columns byte for byte, and the rows that have an own column.
struct StoredColumns {
  std::string data;
  std::string sizes;
  std::vector<int> ownRows;
};

c4_FormatB& HandlerOf(c4_View& v) {
  return dynamic_cast<c4_FormatB&>(*v.Sequence()->HandlerAt(0));
}

StoredColumns StoredOf(c4_FormatB& h) {
  StoredColumns stored;
  stored.data = ColumnBytes(h.DataColumn());
  stored.sizes = ColumnBytes(h.SizesColumn());
  for (int row = 0; row < h.Rows(); ++row)
    if (h.HasOwnColumn(row)) stored.ownRows.push_back(row);
  return stored;
}

void SetValue(char type, const c4_PropRef& ref, const std::string& s) {
  if (type == 'S')
    ref.SetString(s.c_str());
  else
    ref.SetBytes(AsBytes(s));
}

// The columns that one commit of values into a new database stores.
StoredColumns FreshlyCommitted(char type,
                               const std::vector<std::string>& values) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  c4_View v = storage.ViewByLayout(type == 'B' ? "v[x:B]" : "v[x:S]");
  const c4_Property x(type, "x");
  v.ResizeTo(int(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    SetValue(type, v[int(i)](x), values[i]);
  EXPECT_TRUE(storage.Commit());
  return StoredOf(HandlerOf(v));
}

void ExpectSameColumns(const StoredColumns& expected,
                       const StoredColumns& got) {
  EXPECT_EQ(expected.ownRows, got.ownRows);
  EXPECT_EQ(expected.data.size(), got.data.size());
  EXPECT_TRUE(expected.data == got.data) << "data columns differ";
  EXPECT_EQ(Hex(expected.sizes), Hex(got.sizes));
}

// count values of lengths first, first + 1, ... last, first, ... (texts
// get their zero on top).
std::vector<std::string> Lengths(int count, int first, int last, int seed) {
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i)
    values.push_back(Pattern(first + i % (last - first + 1), seed + i));
  return values;
}

// A view of one bytes or text column with the model of its values, changed
// through the view the way callers change it.
struct ModelColumn {
  ModelColumn(c4_View view, char type) : v(view), type(type), x(type, "x") {}
  void Append(const std::vector<std::string>& values) {
    for (const std::string& s : values) {
      c4_Row row;
      SetValue(type, row(x), s);
      v.AppendRow(row);
      model.push_back(s);
    }
  }
  void Store(int at, const std::string& s) {
    SetValue(type, v[at](x), s);
    model[size_t(at)] = s;
  }
  void Insert(int at, const std::string& s, int count) {
    c4_Row row;
    SetValue(type, row(x), s);
    v.InsertRows(at, row, count);
    model.insert(model.begin() + at, size_t(count), s);
  }
  void Remove(int at, int count) {
    v.RemoveRows(at, count);
    model.erase(model.begin() + at, model.begin() + at + count);
  }
  void ExpectValues() {
    ASSERT_EQ(int(model.size()), v.RowCount());
    for (size_t i = 0; i < model.size(); ++i) {
      const c4_PropRef ref = v[int(i)](x);
      ASSERT_EQ(model[i],
                type == 'S' ? std::string(ref.GetString()) : BytesOf(ref))
          << "row " << i;
    }
  }
  // The stored columns equal those of one fresh commit of the model (a
  // view without rows stores no columns).
  void ExpectFreshColumns() {
    if (model.empty()) return;
    ExpectSameColumns(FreshlyCommitted(type, model), StoredOf(HandlerOf(v)));
  }

  c4_View v;
  char type;
  c4_Property x;
  std::vector<std::string> model;
};

TEST(FormatBLayout,
     CommitsAfterChangesNearTheEndStoreWhatOneFreshCommitStores) {
  // A commit writes only the sizes of rows past those it wrote before when
  // no earlier row changed; every case must still store the columns, byte
  // for byte, that one commit of the same rows into a new database stores:
  // the same entry width, the same packed bits, the same own columns.
  struct Case {
    const char* what;
    char type;
    std::vector<std::string> first;
    // The change after the first commit; it may commit on the way.
    std::function<void(ModelColumn&, c4_Storage&)> change;
  };
  const Case cases[] = {
      {"empty values gain bytes", 'B', std::vector<std::string>(10),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(5, 1, 3, 0)); }},
      {"packed entries, appended ones fit", 'B', Lengths(100, 0, 3, 1),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(37, 1, 3, 2)); }},
      {"packed entries widen to bytes", 'B', Lengths(100, 0, 3, 1),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(50, 9, 17, 3)); }},
      {"packed entries, rows not filling their last byte", 'B',
       Lengths(13, 0, 15, 1),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(6, 0, 15, 4)); }},
      {"byte entries widen to 16 bits", 'S', Lengths(3000, 8, 16, 5),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(10, 200, 210, 6)); }},
      {"wide rows removed at the end, narrow ones appended", 'S',
       Lengths(200, 8, 16, 7),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Append(Lengths(5, 200, 210, 8));
         ASSERT_TRUE(storage.Commit());
         m.Remove(200, 5);
         m.Append(Lengths(2, 8, 9, 9));
       }},
      {"wide rows removed at the end, as wide ones appended", 'S',
       Lengths(200, 8, 16, 7),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Append(Lengths(5, 200, 210, 8));
         ASSERT_TRUE(storage.Commit());
         m.Remove(202, 3);
         m.Append(Lengths(4, 300, 301, 9));
       }},
      {"wide rows removed at the end only", 'S', Lengths(200, 8, 16, 7),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Append(Lengths(5, 200, 210, 8));
         ASSERT_TRUE(storage.Commit());
         m.Remove(200, 5);
       }},
      // 4-bit entries: the last byte of 31 rows holds a removed row's bits.
      {"packed rows removed at the end, others appended", 'B',
       Lengths(40, 0, 15, 10),
       [](ModelColumn& m, c4_Storage&) {
         m.Remove(31, 9);
         m.Append(Lengths(2, 8, 9, 11));
       }},
      {"one to four rows", 'B', Lengths(1, 1, 1, 12),
       [](ModelColumn& m, c4_Storage& storage) {
         for (int k = 0; k < 3; ++k) {
           m.Append(Lengths(1, 1 + k, 1 + k, 13));
           ASSERT_TRUE(storage.Commit());
         }
       }},
      {"two rows become seven", 'S', Lengths(2, 0, 2, 14),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(5, 0, 2, 15)); }},
      {"every row removed, then rows appended", 'S', Lengths(20, 3, 9, 16),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Remove(0, 20);
         ASSERT_TRUE(storage.Commit());
         m.Append(Lengths(2, 3, 4, 17));
       }},
      {"an appended row needs an own column", 'S', Lengths(50, 3, 9, 17),
       [](ModelColumn& m, c4_Storage&) {
         m.Append({Pattern(12000, 18), "x"});
       }},
      {"an inline row outgrows the grown row count", 'B',
       [] {
         std::vector<std::string> values = Lengths(10, 3, 5, 19);
         values[3] = Pattern(400, 20);
         return values;
       }(),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(3000, 4, 6, 21)); }},
      {"an early row changes length, rows are appended", 'S',
       Lengths(3000, 8, 16, 22),
       [](ModelColumn& m, c4_Storage&) {
         m.Store(10, Pattern(12, 23));
         m.Append(Lengths(20, 8, 9, 24));
       }},
      {"a row near the end changes length, rows are appended", 'B',
       Lengths(3000, 8, 16, 22),
       [](ModelColumn& m, c4_Storage&) {
         m.Store(2995, Pattern(12, 23));
         m.Append(Lengths(20, 8, 9, 24));
       }},
      {"the widest early row narrows, rows are appended", 'S',
       [] {
         std::vector<std::string> values = Lengths(3000, 8, 16, 25);
         values[20] = Pattern(300, 26);
         return values;
       }(),
       [](ModelColumn& m, c4_Storage&) {
         m.Store(20, "a");
         m.Append(Lengths(20, 8, 9, 27));
       }},
      {"rows inserted in the middle", 'B', Lengths(2000, 1, 30, 28),
       [](ModelColumn& m, c4_Storage&) { m.Insert(500, Pattern(7, 29), 3); }},
      {"rows removed in the middle", 'B', Lengths(2000, 1, 30, 30),
       [](ModelColumn& m, c4_Storage&) { m.Remove(3, 6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore* store = new MemoryStore;
    c4_Storage storage(*store, true, 1);
    ModelColumn m(storage.ViewByLayout(c.type == 'B' ? "v[x:B]" : "v[x:S]"),
                  c.type);
    m.Append(c.first);
    ASSERT_TRUE(storage.Commit());
    m.ExpectFreshColumns();
    c.change(m, storage);
    ASSERT_TRUE(storage.Commit());
    m.ExpectFreshColumns();
    // A commit without change keeps them.
    ASSERT_TRUE(storage.Commit());
    m.ExpectFreshColumns();
    m.ExpectValues();
  }
}

TEST(FormatB, AppendsStoresRemovalsCommitsAndReopeningMatchAFreshCommit) {
  // Mostly appends, one row at a time, with stores (near the end and far
  // from it), removals, insertions, commits and reopening in between; after
  // every commit the file's columns equal those of one fresh commit of the
  // model, and after reopening every value reads back. Value lengths go
  // through phases, so the sizes' entries narrow and widen and rows go into
  // and out of own columns.
  for (char type : {'B', 'S'}) {
    SCOPED_TRACE(type);
    TempFile path("db");
    std::mt19937 random(type == 'B' ? 97 : 101);
    const char* layout = type == 'B' ? "v[x:B]" : "v[x:S]";
    std::unique_ptr<c4_Storage> storage(new c4_Storage(path.Path(), 1));
    std::unique_ptr<ModelColumn> m(
        new ModelColumn(storage->ViewByLayout(layout), type));
    int phase = 0;
    auto valueOf = [&](int seed) {
      const int pick = int(random() % 100);
      switch (phase) {
        case 0:
          return Pattern(int(random() % 4), seed);
        case 1:
          return Pattern(int(random() % 16), seed);
        case 2:
          return Pattern(8 + int(random() % 9), seed);
        default:
          // Values that need an own column now or once the rows grow.
          if (pick == 0) return Pattern(12000, seed);
          if (pick < 6) return Pattern(101 + int(random() % 400), seed);
          return Pattern(8 + int(random() % 9), seed);
      }
    };
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(step);
      if (step % 25 == 0) {
        // Long values leave with their phase, so that most commits see no
        // own column.
        for (size_t i = 0; phase == 3 && i < m->model.size(); ++i)
          if (m->model[i].size() > 100) m->Store(int(i), Pattern(5, step));
        phase = int(random() % 4);
      }
      const int op = int(random() % 20);
      const int n = int(m->model.size());
      if (op < 9 || n == 0) {
        std::vector<std::string> values;
        for (int k = int(random() % 100); k >= 0; --k)
          values.push_back(valueOf(step));
        m->Append(values);
      } else if (op < 11) {
        m->Store(int(random() % n), valueOf(step));
      } else if (op < 12) {
        m->Store(n - 1 - int(random() % std::min(n, 20)), valueOf(step));
      } else if (op < 13) {
        const int at = int(random() % n);
        m->Remove(at, std::min(n - at, 1 + int(random() % 3)));
      } else if (op < 14) {
        const int count = std::min(n, 1 + int(random() % 30));
        m->Remove(n - count, count);
      } else if (op < 15) {
        m->Insert(int(random() % n), valueOf(step), 1 + int(random() % 3));
      } else {
        ASSERT_TRUE(storage->Commit());
        m->ExpectFreshColumns();
        if (op == 19) {
          const std::vector<std::string> model = m->model;
          m.reset();
          storage.reset();  // its writer lock goes with it
          storage.reset(new c4_Storage(path.Path(), 1));
          m.reset(new ModelColumn(storage->ViewByLayout(layout), type));
          m->model = model;
          m->ExpectValues();
        }
      }
    }
    ASSERT_TRUE(storage->Commit());
    m->ExpectFreshColumns();
    const std::vector<std::string> model = m->model;
    m.reset();
    storage.reset();
    EXPECT_EQ(model, ReadBack(path, type));
  }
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
