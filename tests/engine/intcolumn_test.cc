// Adaptive-width integer columns.
#include "intcolumn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "store.h"
#include "support/store_owner.h"

namespace {

// Copies all ColSize stored bytes from offset 0 into a vector, so the tests can compare the exact
// layout rather than the decoded values.
std::vector<t4_byte> BytesOf(c4_Column& column) {
  c4_Bytes scratch;
  const t4_byte* p = column.ReadRange(0, column.ColSize(), scratch, true);
  return std::vector<t4_byte>(p, p + column.ColSize());
}

// Gives a fresh column the bytes of a committed one; SetRowCount then
// derives the width as a reload from a file does.
void Reload(c4_IntColumn& into, const std::vector<t4_byte>& bytes) {
  // Only the bytes are placed here: the row count and width stay as they were until the caller's
  // next SetRowCount, so every use below follows Reload with that call.
  ASSERT_TRUE(into.InsertBytes(0, int(bytes.size()), false));
  into.WriteRange(0, c4_Bytes(bytes.data(), int(bytes.size())));
}

// Widths 1, 2 and 4 hold only non-negative values (0..1, 0..3, 0..15), while 8, 16 and 32 are
// signed ranges. So 16 needs 8 bits, and -1 also needs 8 bits because no sub-byte width holds a
// negative.
TEST(IntColumn, WidthNeededByAValue) {
  struct Case {
    int32_t value;
    int width;
  } cases[] = {{0, 0},          {1, 1},         {2, 2},       {3, 2},
               {4, 4},          {15, 4},        {16, 8},      {127, 8},
               {128, 16},       {-1, 8},        {-128, 8},    {-129, 16},
               {32767, 16},     {32768, 32},    {-32768, 16}, {-32769, 32},
               {INT32_MIN, 32}, {INT32_MAX, 32}};
  for (const Case& c : cases)
    EXPECT_EQ(c4_IntColumn::WidthNeeded(c.value), c.width) << c.value;
}

TEST(IntColumn, WidthFromStoredSize) {
  // Row r, column b holds FitWidth(r, b). A 0 entry decodes to width 0, as with 2 rows in 6 bytes.
  // For one row, sizes 3, 5 and 6 stand for widths 1, 2 and 4, because a natural size of 1 byte
  // already means 8 bits.
  const int small[7][6] = {{8, 16, 1, 32, 2, 4}, {4, 8, 1, 16, 2, 0},
                           {2, 4, 8, 1, 0, 16},  {2, 4, 0, 8, 1, 0},
                           {1, 2, 4, 0, 8, 0},   {1, 2, 4, 0, 0, 8},
                           {1, 2, 0, 4, 0, 0}};
  for (int rows = 1; rows <= 7; ++rows)
    for (int bytes = 1; bytes <= 6; ++bytes)
      EXPECT_EQ(c4_IntColumn::FitWidth(rows, bytes), small[rows - 1][bytes - 1])
          << rows << " " << bytes;
  // -1 marks sizes that decode to no width, such as 7 bytes for one row. 16 bytes for one row
  // decodes to 128 even though no item size holds that width. The largest row count still gives 8
  // because bytes equals rows.
  struct Case {
    int64_t rows, bytes;
    int width;
  } cases[] = {{1, 0, 0},   {1, 8, 64},     {1, 7, -1},
               {8, 1, 1},   {8, 3, -1},     {10, 3, 2},
               {10, 5, 4},  {100, 400, 32}, {100, 800, 64},
               {3, 24, 64}, {1, 16, 128},   {2147483647, 2147483647, 8},
               {7, 12, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(c4_IntColumn::FitWidth(c.rows, c.bytes), c.width)
        << c.rows << " " << c.bytes;
}

// Sizes per width (4, 2, 1 bits) for 1 to 4 rows. FitByteSize(true) pads short columns to a size
// whose decoding is unambiguous; FitByteSize(false) returns to ceil(rows*width/8). Example: 3 rows
// of 1 bit fit in 1 byte, but FitWidth(3, 1) is 2, so the commit uses 4 bytes, which decode to 1.
TEST(IntColumn, DistinctSizesOfSmallColumnsDecodeBackToTheirWidth) {
  const int sizes[3][4] = {{6, 1, 2, 2}, {5, 5, 1, 1}, {3, 3, 4, 5}};
  const int widths[3] = {4, 2, 1};
  for (int w = 0; w < 3; ++w) {
    for (int rows = 1; rows <= 4; ++rows) {
      c4_IntColumn column(nullptr, 4);
      ASSERT_TRUE(column.ResizeEntries(0, rows, true));
      // 1, 3 and 15 are the largest values of widths 1, 2 and 4, so the width is exactly the one
      // under test.
      column.SetIntAt(0, widths[w] == 1 ? 1 : widths[w] == 2 ? 3 : 15);
      ASSERT_EQ(column.Width(), widths[w]);
      ASSERT_TRUE(column.FitByteSize(true));
      EXPECT_EQ(column.ColSize(), sizes[w][rows - 1])
          << widths[w] << " bits, " << rows << " rows";
      EXPECT_EQ(c4_IntColumn::FitWidth(rows, column.ColSize()), widths[w]);
      ASSERT_TRUE(column.FitByteSize(false));
      EXPECT_EQ(column.ColSize(), (rows * widths[w] + 7) >> 3);
    }
  }
}

TEST(IntColumn, StoringWidensOneStepAtATime) {
  c4_IntColumn column(nullptr, 4);
  // An empty c4_Bytes inserts a zero row, and zeros at width 0 occupy no bytes.
  ASSERT_TRUE(column.Insert(0, c4_Bytes(), 1));
  EXPECT_EQ(column.ColSize(), 0);
  column.SetIntAt(0, 0);
  EXPECT_EQ(column.ColSize(), 0);
  EXPECT_EQ(column.GetIntAt(0), 0);
  struct Step {
    int value, width;
  } steps[] = {{1, 1},  {3, 2},    {15, 4},     {16, 8},
               {-1, 8}, {200, 16}, {40000, 32}, {5, 32}};
  for (const Step& s : steps) {
    ASSERT_TRUE(column.SetIntAt(0, s.value));
    EXPECT_EQ(column.Width(), s.width) << s.value;
    EXPECT_EQ(column.GetIntAt(0), s.value);
  }
}

TEST(IntColumn, OneRowColumnsCommitAndReloadAtTheirWidth) {
  struct Case {
    int value, width, committedBytes;
  } cases[] = {{1, 1, 3},  {2, 2, 5},    {9, 4, 6},
               {-7, 8, 1}, {300, 16, 2}, {-70000, 32, 4}};
  for (const Case& c : cases) {
    c4_IntColumn column(nullptr, 4);
    ASSERT_TRUE(column.Insert(0, c4_Bytes(&c.value, 4), 1));
    ASSERT_EQ(column.Width(), c.width);
    ASSERT_TRUE(column.FitByteSize(true));
    EXPECT_EQ(column.ColSize(), c.committedBytes) << c.value;
    c4_IntColumn reloaded(nullptr, 4);
    Reload(reloaded, BytesOf(column));
    EXPECT_TRUE(reloaded.SetRowCount(1));
    EXPECT_EQ(reloaded.Width(), c.width) << c.value;
    EXPECT_EQ(reloaded.GetIntAt(0), c.value);
  }
  c4_IntColumn zeros(nullptr, 4);
  ASSERT_TRUE(zeros.SetRowCount(2));
  // Six 0xFF bytes over 2 rows decode to width 0, so the content is ignored and every row reads 0.
  Reload(zeros, std::vector<t4_byte>(6, 0xFF));
  EXPECT_TRUE(zeros.SetRowCount(2));  // 2 rows in 6 bytes: width 0
  EXPECT_EQ(zeros.Width(), 0);
  EXPECT_EQ(zeros.GetIntAt(1), 0);
}

TEST(IntColumn, EntriesAreLaidOutByteForByteInBothByteOrders) {
  struct Case {
    std::vector<int> values;
    std::vector<t4_byte> native, swapped;
  } cases[] = {
      {{1, 0, 1, 1, 0, 0, 0, 1, 1}, {0x8D, 0x01}, {0x8D, 0x01}},
      {{1, 2, 3, 0, 1}, {0x39, 0x01}, {0x39, 0x01}},
      {{1, 10, 15}, {0xA1, 0x0F}, {0xA1, 0x0F}},
      {{-2, 127}, {0xFE, 0x7F}, {0xFE, 0x7F}},
      {{0x1234, -2}, {0x34, 0x12, 0xFE, 0xFF}, {0x12, 0x34, 0xFF, 0xFE}},
      {{0x12345678}, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases) {
    for (bool swap : {false, true}) {
      c4_IntColumn column(nullptr, 4);
      if (swap) column.ForceSwap();
      ASSERT_TRUE(column.Insert(0, c4_Bytes(), int(c.values.size())));
      for (size_t i = 0; i < c.values.size(); ++i)
        ASSERT_TRUE(column.SetIntAt(int(i), c.values[i]));
      EXPECT_EQ(BytesOf(column), swap ? c.swapped : c.native)
          << c.values[0] << " swap " << swap;
      for (size_t i = 0; i < c.values.size(); ++i) {
        EXPECT_EQ(column.GetIntAt(int(i)), c.values[i]);
        // The direct read gives the same at every width and in both orders.
        EXPECT_EQ(column.IntAt(int(i)), c.values[i]);
      }
      // Get reports the full item size, 4, even when the stored width is narrower.
      int size = 0;
      column.Get(0, size);
      EXPECT_EQ(size, 4);
    }
  }
  // 8-byte items: all 8 bytes, reversed when swapping.
  int64_t big = 0x0102030405060708LL;
  for (bool swap : {false, true}) {
    c4_IntColumn column(nullptr, 8);
    if (swap) column.ForceSwap();
    // The 8-byte value is inserted as 2 rows, so 16 bytes are stored. The first byte is the
    // value's low byte natively and its high byte when swapping.
    ASSERT_TRUE(column.Insert(0, c4_Bytes(&big, 8), 2));
    std::vector<t4_byte> bytes = BytesOf(column);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[0], swap ? 0x01 : 0x08);
    int size = 0;
    const t4_byte* p = column.Get(1, size);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(memcmp(p, &big, 8), 0);
  }
}

TEST(IntColumn, SwapAllEntriesReversesEntriesOfSixteenBitsAndMore) {
  c4_IntColumn wide(nullptr, 4);
  ASSERT_TRUE(wide.Insert(0, c4_Bytes(), 3));
  for (int i = 0; i < 3; ++i) wide.SetIntAt(i, 0x01020304 * (i + 1));
  // SwapAllEntries reverses every 32-bit entry in place. Turning on ForceSwap afterwards makes
  // reads interpret that reversed order, so each value reads back unchanged.
  wide.SwapAllEntries();
  wide.ForceSwap();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wide.GetIntAt(i), 0x01020304 * (i + 1));

  // 100 and -3 both need 8 bits, and 8-bit entries have no byte order to reverse.
  c4_IntColumn narrow(nullptr, 4);
  ASSERT_TRUE(narrow.Insert(0, c4_Bytes(), 2));
  narrow.SetIntAt(0, 100);
  narrow.SetIntAt(1, -3);
  std::vector<t4_byte> before = BytesOf(narrow);
  narrow.SwapAllEntries();
  EXPECT_EQ(BytesOf(narrow), before);
}

TEST(IntColumn, InsertingIntoABitColumnShiftsTheEntriesBehind) {
  c4_IntColumn column(nullptr, 4);
  ASSERT_TRUE(column.Insert(0, c4_Bytes(), 10));
  for (int i = 0; i < 10; ++i) column.SetIntAt(i, i % 4);
  ASSERT_EQ(column.Width(), 2);
  int three = 3;
  // Inserting 3 rows at width 2 shifts the later entries by 6 bits, which is not a whole byte, so
  // they must move across byte boundaries.
  ASSERT_TRUE(column.Insert(5, c4_Bytes(&three, 4), 3));
  ASSERT_EQ(column.RowCount(), 13);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(column.GetIntAt(i), i % 4) << i;
  for (int i = 5; i < 8; ++i) EXPECT_EQ(column.GetIntAt(i), 3) << i;
  for (int i = 8; i < 13; ++i) EXPECT_EQ(column.GetIntAt(i), (i - 3) % 4) << i;
  // 13 rows x 2 bits = 26 bits, which is 4 bytes.
  EXPECT_EQ(column.ColSize(), (13 * 2 + 7) >> 3);

  c4_IntColumn nibbles(nullptr, 4);
  ASSERT_TRUE(nibbles.Insert(0, c4_Bytes(), 9));
  // Values 5..13 all fit 4 bits. Remove(2, 3) drops 7, 8 and 9, leaving 6 rows x 4 bits = 3 bytes.
  for (int i = 0; i < 9; ++i) nibbles.SetIntAt(i, i + 5);
  nibbles.Remove(2, 3);
  ASSERT_EQ(nibbles.RowCount(), 6);
  const int left[] = {5, 6, 10, 11, 12, 13};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(nibbles.GetIntAt(i), left[i]) << i;
  EXPECT_EQ(nibbles.ColSize(), 3);
}

TEST(IntColumn, EightByteItemsKeepValuesWhoseLowHalfIsZero) {
  c4_IntColumn column(nullptr, 8);
  ASSERT_TRUE(column.Insert(0, c4_Bytes(), 4));
  EXPECT_EQ(column.ColSize(), 0);
  // The low 32 bits of 2^40 are zero, so the width must come from all 8 bytes. It becomes 64, and
  // 4 rows x 8 bytes = 32.
  int64_t high = int64_t(1) << 40;
  ASSERT_TRUE(column.Set(2, c4_Bytes(&high, 8)));
  EXPECT_EQ(column.Width(), 64);
  EXPECT_EQ(column.ColSize(), 32);
  int size = 0;
  int64_t got = 0;
  memcpy(&got, column.Get(2, size), 8);
  EXPECT_EQ(got, high);
  memcpy(&got, column.Get(1, size), 8);
  EXPECT_EQ(got, 0);
}

TEST(IntColumn, StoredSizesThatDecodeToNoWidthAreRefused) {
  struct Case {
    int itemSize, rows, bytes;
  } cases[] = {{4, 1, 7}, {4, 3, 10}, {4, 1, 16},
               {8, 1, 4}, {8, 2, 2},  {8, 1, 16}};
  for (const Case& c : cases) {
    c4_IntColumn column(nullptr, c.itemSize);
    Reload(column, std::vector<t4_byte>(size_t(c.bytes), 0x55));
    EXPECT_FALSE(column.SetRowCount(c.rows))
        << c.itemSize << " " << c.rows << " " << c.bytes;
    // After a refusal the width stays 0, so the placed bytes are not interpreted.
    EXPECT_EQ(column.Width(), 0);
    EXPECT_EQ(column.GetIntAt(c.rows - 1), 0);
  }
}

TEST(IntColumn, SizesOf2To31BytesAreRefusedAndChangeNothing) {
  c4_IntColumn column(nullptr, 4);
  // Width 0 holds any number of rows in no bytes.
  ASSERT_TRUE(column.ResizeEntries(0, 1 << 30, true));
  EXPECT_EQ(column.ColSize(), 0);
  // 2^30 + 2^30 rows would exceed the int range, so the resize fails and the row count is
  // unchanged.
  EXPECT_FALSE(column.ResizeEntries(0, 1 << 30, true));  // 2^31 rows
  EXPECT_EQ(column.RowCount(), 1 << 30);
  // Width 32 over 2^30 rows needs 2^32 bytes, so the store is refused and the column is left at
  // width 0 with no bytes.
  EXPECT_FALSE(column.SetIntAt(5, 40000));  // 2^30 rows x 32 bits
  EXPECT_EQ(column.Width(), 0);
  EXPECT_EQ(column.GetIntAt(5), 0);
  EXPECT_EQ(column.ColSize(), 0);

  c4_IntColumn wide(nullptr, 8);
  ASSERT_TRUE(wide.ResizeEntries(0, 1 << 28, true));
  int64_t one = 1;
  EXPECT_FALSE(wide.Set(0, c4_Bytes(&one, 8)));  // 2^28 rows x 8 bytes
  EXPECT_EQ(wide.ColSize(), 0);
}

// Random sets, inserts and removes are mirrored in a vector, and the column must match it. Runs
// cover both item sizes and both byte orders, with a fixed seed per run.
TEST(IntColumn, ChangesFollowAModel) {
  for (int itemSize : {4, 8}) {
    for (bool swap : {false, true}) {
      std::mt19937 random(unsigned(itemSize * 2 + swap));
      c4_IntColumn column(nullptr, itemSize);
      if (swap) column.ForceSwap();
      std::vector<int64_t> model;
      // Values from ever wider ranges, so the column widens step by step.
      auto draw = [&](int step) -> int64_t {
        // bits grows from 1 at step 0 to 40 at step 2999; for example, step 1500 gives 21. range
        // is capped at 2^31. Negative values appear only once bits exceeds 4, so the early column
        // passes through widths 1, 2 and 4.
        int bits = 1 + step * 40 / 3000;
        int64_t range = int64_t(1) << std::min(bits, 31);
        int64_t v = int64_t(random() % uint64_t(range)) -
                    (bits > 4 && random() % 2 ? range / 2 : 0);
        // From step 2475 on, half the 8-byte draws are shifted up 20 bits and mixed, giving values
        // beyond 32 bits.
        if (itemSize == 8 && bits > 33 && random() % 2)
          v = v * (int64_t(1) << 20) ^ int64_t(random());
        return v;
      };
      for (int step = 0; step < 3000; ++step) {
        int rows = int(model.size());
        int row = int(random() % (rows + 1));
        int64_t value = draw(step);
        c4_Bytes bytes(&value, itemSize);
        // Cases 0 and 1 set an existing row. With no rows yet they fall through to an insert. Case
        // 2 inserts 0 to 11 copies, a third of them zeros. The default case removes rows.
        switch (random() % 4) {
          case 0:
          case 1:
            if (rows > 0) {
              row = row % rows;
              ASSERT_TRUE(column.Set(row, bytes));
              model[size_t(row)] = value;
              break;
            }
            [[fallthrough]];  // nothing to set yet
          case 2: {
            int count = int(random() % 12);
            if (random() % 3 == 0) value = 0;
            c4_Bytes inserted(&value, itemSize);
            ASSERT_TRUE(column.Insert(row, inserted, count));
            model.insert(model.begin() + row, size_t(count), value);
            break;
          }
          default: {
            // count is clipped to rows - row, so a removal never runs past the end. row may equal
            // rows, which makes count 0.
            int count = std::min(int(random() % 12), rows - row);
            column.Remove(row, count);
            model.erase(model.begin() + row, model.begin() + row + count);
          }
        }
        ASSERT_EQ(column.RowCount(), int(model.size()));
        // Whatever the operations, the stored bytes must always cover rows x width bits.
        ASSERT_GE(int64_t(column.ColSize()) * 8,
                  int64_t(column.RowCount()) * column.Width());
        // All values are compared every 25 steps and at each of the last 49 steps.
        if (step % 25 == 0 || step > 2950) {
          for (size_t i = 0; i < model.size(); ++i) {
            int size = 0;
            int64_t got = 0;
            memcpy(&got, column.Get(int(i), size), size_t(itemSize));
            // 4-byte items keep only the low 32 bits, so both sides are truncated to int32 before
            // comparing.
            if (itemSize == 4) got = int32_t(got);
            int64_t want =
                itemSize == 4 ? int64_t(int32_t(model[i])) : model[i];
            ASSERT_EQ(got, want) << "item " << itemSize << " swap " << swap
                                 << " step " << step << " row " << i;
          }
        }
      }
      // Late draws span 2^31 shifted down by 2^30, which needs 32 bits.
      EXPECT_GE(column.Width(), 32);
      // A commit and reload gives the same width and values back.
      if (!model.empty()) {
        ASSERT_TRUE(column.FitByteSize(true));
        c4_IntColumn reloaded(nullptr, itemSize);
        // The reload uses the same byte order as the writer; otherwise entries of 16 bits and more
        // would read reversed.
        if (swap) reloaded.ForceSwap();
        Reload(reloaded, BytesOf(column));
        ASSERT_TRUE(reloaded.SetRowCount(int(model.size())));
        EXPECT_EQ(reloaded.Width(), column.Width());
        for (size_t i = 0; i < model.size(); ++i)
          ASSERT_EQ(reloaded.GetIntAt(int(i)), int32_t(model[i])) << i;
      }
    }
  }
}

// The store's swap flag, not only ForceSwap, selects the reversing routines.
TEST(IntColumn, AStoreMarkedSwappedGetsReversedEntries) {
  // SetSwapsBytes(true) on the store, reached through StoreOwner, stands in for ForceSwap here.
  // 0x0A0B needs 16 bits and is stored high byte first.
  c4_StreamStrategy store(64);
  store.SetSwapsBytes(true);
  StoreOwner owner(store);
  c4_IntColumn column(&owner, 4);
  ASSERT_TRUE(column.Insert(0, c4_Bytes(), 1));
  column.SetIntAt(0, 0x0A0B);
  EXPECT_EQ(BytesOf(column), (std::vector<t4_byte>{0x0A, 0x0B}));
  EXPECT_EQ(column.GetIntAt(0), 0x0A0B);
  // Storing 7 keeps width 16, so the entry stays two bytes in swapped order.
  column.SetIntAt(0, 7);
  EXPECT_EQ(BytesOf(column), (std::vector<t4_byte>{0x00, 0x07}));
}

}  // namespace

// Rows appended one at a time, as a view filled row by row adds them, take
// the in-place path while they fit the width and the general one when they
// widen it or land elsewhere; across segment ends, both byte orders and
// both item sizes the column must read as the same values and lay them out
// as a column built by inserting every value at the front in reverse.
TEST(IntColumn,
     EntriesAppendedOneByOneMatchAModelAndTheLayoutOfOtherInserts) {
  for (int itemSize : {4, 8}) {
    for (bool swap : {false, true}) {
      std::mt19937 random(unsigned(itemSize * 10 + swap));
      c4_IntColumn appended(nullptr, itemSize);
      c4_IntColumn reversed(nullptr, itemSize);
      if (swap) {
        appended.ForceSwap();
        reversed.ForceSwap();
      }
      std::vector<int64_t> model;
      // Rows are only ever appended at the end. Every 13th step also overwrites the row just
      // appended.
      for (int step = 0; step < 6000; ++step) {
        // Mostly small values, with rarer wide ones that widen the column
        // part way; some zeros, which take the clearing path.
        int64_t v = int64_t(random() % 100) - 20;
        if (step % 997 == 500) v = int64_t(random() % 60000) - 30000;
        if (step % 1999 == 1500) v = int64_t(int32_t(random()));
        if (itemSize == 8 && step % 7 == 0) v = int64_t(random()) << 31 | 5;
        if (step % 11 == 0) v = 0;
        const c4_Bytes bytes(&v, itemSize);
        ASSERT_TRUE(appended.Insert(appended.RowCount(), bytes, 1));
        model.push_back(v);
        if (step % 13 == 0) {
          // A store over the row just appended keeps it where it is.
          v = -v;
          const c4_Bytes stored(&v, itemSize);
          ASSERT_TRUE(appended.Set(appended.RowCount() - 1, stored));
          model.back() = v;
        }
      }
      // Inserting each value at row 0 from last to first gives the same sequence through a
      // different insert path. Its width, values and committed bytes must equal those of the
      // appended column.
      for (size_t i = model.size(); i-- > 0;) {
        const c4_Bytes bytes(&model[i], itemSize);
        ASSERT_TRUE(reversed.Insert(0, bytes, 1));
      }
      ASSERT_EQ(appended.RowCount(), int(model.size()));
      EXPECT_EQ(appended.Width(), reversed.Width()) << itemSize << swap;
      for (size_t i = 0; i < model.size(); ++i) {
        int size = 0;
        int64_t got = 0;
        memcpy(&got, appended.Get(int(i), size), size_t(itemSize));
        if (itemSize == 4) got = int32_t(got);
        const int64_t want =
            itemSize == 4 ? int64_t(int32_t(model[i])) : model[i];
        ASSERT_EQ(got, want) << itemSize << " swap " << swap << " row " << i;
      }
      // Both columns are committed before comparing, so the padded sizes of short columns are
      // compared too.
      ASSERT_TRUE(appended.FitByteSize(true));
      ASSERT_TRUE(reversed.FitByteSize(true));
      EXPECT_TRUE(BytesOf(appended) == BytesOf(reversed)) << itemSize << swap;
    }
  }
}
