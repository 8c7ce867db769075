// The bytes and text formats in memory: offsets and values taken from the
// column they are stored into, the own-column size rule and values moving
// between the data column and own columns, and random changes and commits
// against a model.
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
#include "stored_sequence.h"

namespace {

using format_test::AsBytes;
using format_test::BytesOf;
using format_test::CommitValues;
using format_test::Fetch;
using format_test::Pattern;
using format_test::ReadBack;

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

}  // namespace
