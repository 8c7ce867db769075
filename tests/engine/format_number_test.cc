// The number formats, the format factory, default widths and comparison by
// type letter.
#include "format_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>

#include "compare.h"
#include "format_bytes.h"
#include "format_subview.h"
#include "support/stored_columns.h"
#include "storage.h"
#include "view.h"
#include "format_by_type.h"
#include "stored_sequence.h"

namespace {

// Wraps the raw machine-order bytes of a number, sizeof v long, as a value to store or compare;
// Value<int32_t>(300) gives four bytes.
template <typename T>
c4_Bytes Value(T v) {
  return c4_Bytes(&v, sizeof v, true);
}

// Fetches a row's raw bytes and checks that the handler gives exactly sizeof(T) of them. memcpy is
// used rather than a cast, so the fetched pointer needs no alignment for T.
template <typename T>
T Read(c4_Handler& handler, int row) {
  int length = 0;
  const uint8_t* p = handler.FetchValue(row, length);
  EXPECT_EQ(int(sizeof(T)), length);
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Each type letter must give its own handler class, checked through the class's runtime type name.
// 'I' maps to c4_FormatX. 'M', 'X' and lower-case 'i' give no handler, so the letters are
// case-sensitive.
TEST(FormatFactory, MakesTheFormatOfEveryTypeLetterAndNoneForOthers) {
  c4_HandlerSeq owner;
  struct Case {
    char type;
    const char* format;  // null: no handler
  } cases[] = {
      {'I', typeid(c4_FormatX).name()},
      {'L', typeid(c4_FormatL).name()},
      {'F', typeid(c4_FormatF).name()},
      {'D', typeid(c4_FormatD).name()},
      {'B', typeid(c4_FormatB).name()},
      {'S', typeid(c4_FormatS).name()},
      {'V', typeid(c4_FormatV).name()},
      {'M', nullptr},
      {'X', nullptr},
      {'i', nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<c4_Handler> handler(
        NewFormatHandler(c4_Property(c.type, "factory"), owner));
    if (c.format == nullptr) {
      EXPECT_EQ(nullptr, handler) << c.type;
    } else {
      ASSERT_NE(nullptr, handler) << c.type;
      // typeid on the dereferenced handler gives the dynamic class, not c4_Handler.
      EXPECT_STREQ(c.format, typeid(*handler).name()) << c.type;
      EXPECT_EQ(c.type, handler->Type());
    }
  }
}

// DefaultWidth is the byte size of each type's zero value. 'S' takes 1 byte for the terminating
// zero of empty text. 'V' holds a sequence pointer. 'B', 'M' and unknown letters take nothing.
TEST(FormatFactory, DefaultWidthsGiveTheZeroValueOfEachType) {
  struct Case {
    char type;
    int width;
  } cases[] = {{'D', 8}, {'L', 8}, {'V', int(sizeof(void*))},
               {'F', 4}, {'I', 4}, {'S', 1},
               {'B', 0}, {'M', 0}, {'?', 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.width, DefaultWidth(c.type)) << c.type;
}

// ---- comparison ----

struct CompareCase {
  char type;
  c4_Bytes a, b;
  int expected;
};

// Reduces a comparison to -1, 0 or 1, for cases where only the order is fixed and the bytes
// comparison may return a larger difference.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Besides plain order, -0 equals +0, and a NaN on either side (even against itself) gives 1.
TEST(CompareByType, NumbersOrderBySignedValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const int64_t lmin = std::numeric_limits<int64_t>::min();
  const int64_t lmax = std::numeric_limits<int64_t>::max();
  const int32_t imin = std::numeric_limits<int32_t>::min();
  const int32_t imax = std::numeric_limits<int32_t>::max();
  const CompareCase cases[] = {
      {'I', Value<int32_t>(1), Value<int32_t>(2), -1},
      {'I', Value<int32_t>(-1), Value<int32_t>(1), -1},
      {'I', Value<int32_t>(imin), Value<int32_t>(imax), -1},
      {'I', Value<int32_t>(imax), Value<int32_t>(imax), 0},
      {'I', Value<int32_t>(7), Value<int32_t>(-7), 1},
      // -1 and 1: the low words compare the other way as unsigned numbers.
      {'L', Value<int64_t>(-1), Value<int64_t>(1), -1},
      {'L', Value<int64_t>(lmin), Value<int64_t>(lmax), -1},
      {'L', Value<int64_t>(lmax), Value<int64_t>(lmin), 1},
      {'L', Value<int64_t>(lmin), Value<int64_t>(lmin), 0},
      {'L', Value<int64_t>(int64_t(1) << 32), Value<int64_t>(1), 1},
      {'F', Value<float>(2.5f), Value<float>(2.5f), 0},
      {'F', Value<float>(-0.0f), Value<float>(0.0f), 0},
      {'F', Value<float>(fnan), Value<float>(1.0f), 1},
      {'F', Value<float>(1.0f), Value<float>(fnan), 1},
      {'F', Value<float>(fnan), Value<float>(fnan), 1},
      {'F', Value<float>(-3.0f), Value<float>(2.0f), -1},
      {'D', Value<double>(2.5), Value<double>(2.5), 0},
      {'D', Value<double>(-0.0), Value<double>(0.0), 0},
      {'D', Value<double>(nan), Value<double>(1.0), 1},
      {'D', Value<double>(1.0), Value<double>(nan), 1},
      {'D', Value<double>(-INFINITY), Value<double>(-1e308), -1},
      {'D', Value<double>(1e-300), Value<double>(0.0), 1},
  };
  // The pointer difference gives the index of a failing case in the table.
  for (const CompareCase& c : cases)
    EXPECT_EQ(c.expected, CompareByType(c.type, c.a, c.b))
        << c.type << " case " << (&c - cases);
}

TEST(CompareByType, ShortNumberValuesAreZeroExtendedNotOverread) {
  // Values narrower than their type (a 1-byte and a 2-byte value) must read
  // as zero-extended; the sanitizer build catches a read past them.
  const uint8_t one = 5;
  const int16_t two = 300;
  // `none` holds no bytes and compares like a zero of any number type.
  const c4_Bytes a(&one, 1, true), b(&two, 2, true), none;
  // Zero-extension worked through: the 4-byte -1 read as 'L' becomes 4294967295, so it exceeds 1.
  // For 'F', the one byte 5 becomes the float whose bits are 5, a tiny positive subnormal, so it
  // exceeds the empty value's +0.
  const CompareCase cases[] = {
      {'I', a, Value<int32_t>(5), 0},
      {'I', b, Value<int32_t>(300), 0},
      {'I', a, b, -1},
      {'I', none, Value<int32_t>(0), 0},
      {'L', b, Value<int64_t>(300), 0},
      {'L', Value<int32_t>(-1), Value<int64_t>(1), 1},
      {'D', none, Value<double>(0.0), 0},
      {'F', a, none, 1},
  };
  for (const CompareCase& c : cases)
    EXPECT_EQ(c.expected, CompareByType(c.type, c.a, c.b))
        << c.type << " case " << (&c - cases);
}

// 'B' compares bytes as unsigned, so 0xff sorts after 'a'. 'S' values here include their zero;
// "ABC" equals "abc", so case is ignored, and "ab" sorts before "abc". 'M' and the unknown 'Z'
// give 0 for any pair.
TEST(CompareByType, BytesTextAndUnknownLetters) {
  const c4_Bytes abc("abc", 3), abd("abd", 3), ab("ab", 2), high("\xff", 1);
  const c4_Bytes textABC("ABC", 4), textabc("abc", 4), textabd("abd", 4),
      textab("ab", 3);
  const CompareCase cases[] = {
      {'B', abc, abd, -1},        {'B', abd, abc, 1},
      {'B', abc, abc, 0},         {'B', high, abc, 1},  // unsigned bytes
      {'S', textABC, textabc, 0}, {'S', textABC, textabd, -1},
      {'S', textab, textabc, -1}, {'M', abc, abd, 0},
      {'Z', abc, abd, 0},
  };
  for (const CompareCase& c : cases)
    EXPECT_EQ(c.expected, Sign(CompareByType(c.type, c.a, c.b)))
        << c.type << " case " << (&c - cases);
  // An equal prefix gives the length difference itself.
  EXPECT_EQ(1, CompareByType('B', abc, ab));
  // An empty value against "abc" gives 0 - 3 = -3.
  EXPECT_EQ(-3, CompareBytes(c4_Bytes(), abc));
}

// ---- number columns in memory ----

TEST(FormatX, ValueSizeFollowsTheColumnWidth) {
  c4_HandlerSeq owner;
  std::unique_ptr<c4_Handler> h(NewFormatHandler(c4_Property('I', "n"), owner));
  // Zero rows and no stored placement still load.
  ASSERT_TRUE(h->ReadLayout(0, nullptr, nullptr));
  // While every value is zero the column has width 0, so every row reports size 0, not just row
  // 17.
  h->InsertValues(0, Value<int32_t>(0), 1000);
  EXPECT_EQ(0, h->ValueSize(17));
  EXPECT_EQ(0, Read<int32_t>(*h, 999));

  // ValueSize reports the whole column's width, as row 0 stays zero. A negative result counts bits
  // and a positive one bytes. 1 needs 1 bit, 3 needs 2 bits and 15 needs 4 bits. -100 needs a
  // signed byte, 300 two bytes and 1 << 20 four. The width only grows, and every earlier value
  // still reads back below.
  h->StoreValue(3, Value<int32_t>(1));
  EXPECT_EQ(-1, h->ValueSize(0));
  h->StoreValue(4, Value<int32_t>(3));
  EXPECT_EQ(-2, h->ValueSize(0));
  h->StoreValue(5, Value<int32_t>(15));
  EXPECT_EQ(-4, h->ValueSize(0));
  h->StoreValue(6, Value<int32_t>(-100));
  EXPECT_EQ(1, h->ValueSize(0));
  h->StoreValue(7, Value<int32_t>(300));
  EXPECT_EQ(2, h->ValueSize(0));
  h->StoreValue(8, Value<int32_t>(1 << 20));
  EXPECT_EQ(4, h->ValueSize(0));

  const int32_t expected[] = {0, 0, 0, 1, 3, 15, -100, 300, 1 << 20, 0};
  for (int row = 0; row < 10; ++row)
    EXPECT_EQ(expected[row], Read<int32_t>(*h, row)) << row;
}

TEST(FormatX, InsertAndRemoveKeepTheOtherRows) {
  c4_HandlerSeq owner;
  std::unique_ptr<c4_Handler> h(NewFormatHandler(c4_Property('I', "n"), owner));
  h->InsertValues(0, Value<int32_t>(0), 5);
  for (int row = 0; row < 5; ++row)
    h->StoreValue(row, Value<int32_t>(row * 10));
  h->InsertValues(2, Value<int32_t>(-7), 3);  // 0 10 -7 -7 -7 20 30 40
  h->RemoveValues(0, 1);                      // 10 -7 -7 -7 20 30 40
  // 7 equals the row count, and the moved value lands last.
  MoveValue(*h, 0, 7);                        // -7 -7 -7 20 30 40 10
  const int32_t expected[] = {-7, -7, -7, 20, 30, 40, 10};
  for (int row = 0; row < 7; ++row)
    EXPECT_EQ(expected[row], Read<int32_t>(*h, row)) << row;
}

// Without stored data, ReadLayout makes zeroed 8-byte entries, 3 x 8 = 24 bytes. 'L' and 'D' both
// go through the c4_FormatX column.
TEST(FormatL, NewColumnWithoutStoredDataHoldsZeroEntries) {
  c4_HandlerSeq owner;
  for (char type : {'L', 'D'}) {
    std::unique_ptr<c4_Handler> h(
        NewFormatHandler(c4_Property(type, "w"), owner));
    ASSERT_TRUE(h->ReadLayout(3, nullptr, nullptr));
    const c4_IntColumn& column = static_cast<c4_FormatX&>(*h).Column();
    EXPECT_EQ(24, column.ColSize()) << type;
    EXPECT_EQ(8, h->ValueSize(0));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(0, Read<int64_t>(*h, row));
  }
}

TEST(FormatL, RowsWhoseEntriesWouldReach2To31BytesAreRefused) {
  // rows x 8 is computed in 64 bits: 2^28 rows must not wrap to a negative
  // byte count and pass as a column without entries.
  c4_HandlerSeq owner;
  for (char type : {'L', 'D'}) {
    std::unique_ptr<c4_Handler> h(
        NewFormatHandler(c4_Property(type, "w"), owner));
    // 2^28 rows x 8 bytes is 2^31, one past the largest int; the load is refused and the column
    // stays empty.
    EXPECT_FALSE(h->ReadLayout(1 << 28, nullptr, nullptr)) << type;
    EXPECT_EQ(0, static_cast<c4_FormatX&>(*h).Column().ColSize()) << type;
  }
}

// The extremes of int64_t and the bit patterns of doubles must survive storing unchanged.
TEST(FormatL, StoresTheFullSixtyFourBits) {
  c4_HandlerSeq owner;
  std::unique_ptr<c4_Handler> l(NewFormatHandler(c4_Property('L', "l"), owner));
  std::unique_ptr<c4_Handler> d(NewFormatHandler(c4_Property('D', "d"), owner));
  const int64_t longs[] = {std::numeric_limits<int64_t>::min(), -1, 0,
                           int64_t(1) << 40,
                           std::numeric_limits<int64_t>::max()};
  const double doubles[] = {-0.0, 1e300, -2.5, 0.0, 1.0 / 3};
  l->InsertValues(0, Value<int64_t>(0), 5);
  d->InsertValues(0, Value<double>(0), 5);
  for (int row = 0; row < 5; ++row) {
    l->StoreValue(row, Value(longs[row]));
    d->StoreValue(row, Value(doubles[row]));
  }
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(longs[row], Read<int64_t>(*l, row));
    const double back = Read<double>(*d, row);
    // Doubles are compared bit by bit, so -0.0 must not read back as 0.0.
    EXPECT_EQ(0, memcmp(&back, &doubles[row], sizeof back)) << row;
  }
}

// The float column's width follows the raw bits. +0.0 has none set, so the column stays at width 0
// and size 0.
TEST(FormatF, ColumnWidthFollowsTheBitPattern) {
  c4_HandlerSeq owner;
  std::unique_ptr<c4_Handler> h(NewFormatHandler(c4_Property('F', "f"), owner));
  h->InsertValues(0, Value<float>(0.0f), 4);
  const c4_IntColumn& column = static_cast<c4_FormatX&>(*h).Column();
  for (int row = 0; row < 4; ++row) h->StoreValue(row, Value<float>(0.0f));
  EXPECT_EQ(0, column.ColSize());
  EXPECT_EQ(0, h->ValueSize(0));
  // -0.0 sets only the sign bit, the top of 32, so the width jumps straight to 32 bits.
  h->StoreValue(2, Value<float>(-0.0f));
  EXPECT_EQ(32, column.Width());
  const float back = Read<float>(*h, 2);
  EXPECT_TRUE(std::signbit(back));
  EXPECT_EQ(0.0f, Read<float>(*h, 1));
}

// ---- committed and reloaded ----

TEST(FormatX, AllZeroColumnCommitsWithoutBytesAndReloadsAsZero) {
  // 1000 zero rows, with row 500 set to zero again, must commit as one placement of size 0.
  TempFile path("db");
  const c4_Property n('I', "n");
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[n:I]");
    v.ResizeTo(1000);
    v[500](n).SetInt(0);
    ASSERT_TRUE(storage.Commit());
  }
  // The file is read back to inspect the placements of the first view directly.
  const std::string db = format_test::FileBytes(path.Path());
  const std::vector<format_test::Placement> p =
      format_test::ViewPlacements(db, 0);
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(0, p[0].size);

  c4_Storage storage(path.Path(), 0);
  c4_View v = storage.ViewByLayout("v[n:I]");
  ASSERT_EQ(1000, v.RowCount());
  c4_Handler& h = *v.Sequence()->HandlerAt(0);
  // After reopening, rows at both ends and in the middle read as zero with size 0.
  for (int row : {0, 1, 999}) {
    EXPECT_EQ(0, h.ValueSize(row));
    EXPECT_EQ(0, v[row](n).GetInt());
  }
}

// Each number type keeps its values across a commit, and the stored sizes show how many bytes each
// column's width costs.
TEST(FormatX, EveryNumberTypeKeepsItsValuesAcrossACommit) {
  TempFile path("db");
  const c4_Property i('I', "i"), l('L', "l"), f('F', "f"), d('D', "d");
  const int32_t ints[] = {0, -1, 300, std::numeric_limits<int32_t>::min(), 7};
  const int64_t longs[] = {0, std::numeric_limits<int64_t>::max(), -5,
                           int64_t(1) << 33,
                           std::numeric_limits<int64_t>::min()};
  const float floats[] = {0.0f, -0.0f, 1.5f, -1e30f, 3.25f};
  const double doubles[] = {0.0, 1e300, -0.0, 2.5, -7.125};
  {
    c4_Storage storage(path.Path(), 1);
    c4_View v = storage.ViewByLayout("v[i:I,l:L,f:F,d:D]");
    v.ResizeTo(5);
    for (int row = 0; row < 5; ++row) {
      v[row](i).SetInt(ints[row]);
      v[row](l).SetLong(longs[row]);
      v[row](f).SetFloat(floats[row]);
      v[row](d).SetDouble(doubles[row]);
    }
    ASSERT_TRUE(storage.Commit());
  }
  const std::string db = format_test::FileBytes(path.Path());
  const std::vector<format_test::Placement> p =
      format_test::ViewPlacements(db, 0);
  ASSERT_EQ(4u, p.size());
  // The most negative int forces 32 bits on all five rows: 5 x 4 = 20 bytes.
  EXPECT_EQ(20, p[0].size);  // 32 bits for the most negative int
  EXPECT_EQ(40, p[1].size);  // L and D: always 8 bytes a row
  // Only -0.0 is nonzero in its bits among small patterns, but 1.5 and -1e30 need all 32 bits too:
  // 5 x 4 = 20.
  EXPECT_EQ(20, p[2].size);  // -0.0 needs all 32 bits of its pattern
  EXPECT_EQ(40, p[3].size);

  c4_Storage storage(path.Path(), 0);
  c4_View v = storage.ViewByLayout("v[i:I,l:L,f:F,d:D]");
  ASSERT_EQ(5, v.RowCount());
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(ints[row], v[row](i).GetInt());
    EXPECT_EQ(longs[row], v[row](l).GetLong());
    const float fv = v[row](f).GetFloat();
    const double dv = v[row](d).GetDouble();
    // Floats and doubles are compared as bit patterns so -0.0 is told apart from 0.0.
    EXPECT_EQ(0, memcmp(&fv, &floats[row], sizeof fv));
    EXPECT_EQ(0, memcmp(&dv, &doubles[row], sizeof dv));
  }
}

// Each walk is a size followed by a position. 7 bytes do not split into a width for 2 rows. 8
// bytes over 2 'L' rows give 4 bytes a row, too narrow. Position 2^20 lies past the store. A lone
// size has no position at all.
TEST(FormatX, DamagedPlacementsFailTheLoad) {
  struct Case {
    const char* what;
    char type;
    int rows;
    std::string walk;
  } cases[] = {
      {"a size of no width for its rows", 'I', 2, format_test::Varints({7, 8})},
      {"eight-byte items at 32 bits", 'L', 2, format_test::Varints({8, 8})},
      {"a placement past the store", 'I', 4,
       format_test::Varints({4, 1 << 20})},
      {"a cut placement", 'D', 1, format_test::Varints({8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store is 24 bytes, so a placement at position 8 has 16 bytes of data behind it.
    format_test::MemoryDatabase db(std::string(8, 'H') + std::string(16, '\1'));
    std::unique_ptr<c4_Handler> h(
        NewFormatHandler(c4_Property(c.type, "n"), db.Owner()));
    // LoadLayout must fail for each damaged walk, not read outside the store.
    EXPECT_FALSE(format_test::LoadLayout(*h, c.rows, c.walk));
  }
}

}  // namespace
