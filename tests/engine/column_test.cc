// Segmented columns with a movable gap, and variable-length integers.
#include "column.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "intcolumn.h"
#include "store.h"
#include "support/mapped_pages.h"
#include "support/memory_store.h"
#include "support/store_owner.h"
#include "support/temp_file.h"

namespace {

// ---------------------------------------------------------------------------
// Variable-length integers

struct VarintCase {
  // The integer that WriteVarint must turn into bytes and that ReadVarint must give back from
  // them.
  int value;
  // The exact encoding expected from WriteVarint; its length is also what VarintLength must report
  // for value.
  std::vector<t4_byte> bytes;
};

// Cases of both signs up to the int limits, shared by the round-trip test and the cut-encoding
// test below.
const VarintCase kVarints[] = {
    {0, {0x80}},
    {1, {0x81}},
    {127, {0xFF}},
    {128, {0x01, 0x80}},
    {200, {0x01, 0xC8}},
    {4096, {0x20, 0x80}},
    {16384, {0x01, 0x00, 0x80}},
    {2147483647, {0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
    {-1, {0x00, 0x80}},
    {-2, {0x00, 0x81}},
    {-200, {0x00, 0x01, 0xC7}},
    {int(-2147483647 - 1), {0x00, 0x07, 0x7F, 0x7F, 0x7F, 0xFF}},
};

// Writes each case through a moving end pointer, checks the bytes and the predicted length, then
// reads them back with an end bound equal to the encoding's size, so a read needing one byte more
// would fail.
TEST(Varint, EncodesTheTableByteForByteAndReadsItBack) {
  for (const VarintCase& c : kVarints) {
    // WriteVarint takes no bound, so the buffer must hold the longest possible encoding.
    t4_byte buffer[kMaxVarintLength];
    t4_byte* end = buffer;
    // WriteVarint advances end past the bytes it wrote, so buffer up to end is the whole encoding.
    WriteVarint(end, c.value);
    EXPECT_EQ(std::vector<t4_byte>(buffer, end), c.bytes) << c.value;
    EXPECT_EQ(VarintLength(c.value), int(c.bytes.size()));
    const t4_byte* cursor = c.bytes.data();
    // A start value that no case uses shows that ReadVarint really assigns value, the zero case
    // included.
    int value = 12345;
    ASSERT_TRUE(ReadVarint(cursor, c.bytes.data() + c.bytes.size(), value))
        << c.value;
    EXPECT_EQ(value, c.value);
    // The cursor must stop right after the encoding; this is what lets values stored back to back
    // be read one after another.
    EXPECT_EQ(cursor, c.bytes.data() + c.bytes.size());
  }
}

// Every proper prefix of every case, the empty one included, must be refused and must leave the
// cursor where it started.
TEST(Varint, EveryCutEncodingFailsWithoutMovingTheCursor) {
  for (const VarintCase& c : kVarints) {
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      // Only the first n bytes are copied, and the end bound passed below is exact.get() + n, so
      // the one extra byte lies outside what ReadVarint may read.
      std::unique_ptr<t4_byte[]> exact(new t4_byte[n + 1]);
      memcpy(exact.get(), c.bytes.data(), n);
      const t4_byte* cursor = exact.get();
      int value = 0;
      EXPECT_FALSE(ReadVarint(cursor, exact.get() + n, value))
          << c.value << " cut at " << n;
      // A failed read consumes none of the bytes.
      EXPECT_EQ(cursor, exact.get());
    }
  }
}

// Encodings whose value does not fit in an int, or that use more groups than allowed, are refused
// with the cursor unmoved, even when their value would fit.
TEST(Varint, RefusesTooManyGroupsAndValuesOutOfRange) {
  const std::vector<t4_byte> refused[] = {
      {0x08, 0x00, 0x00, 0x00, 0x80},        // 2^31
      {0x0F, 0x7F, 0x7F, 0x7F, 0xFF},        // 2^32 - 1
      {0x00, 0x08, 0x00, 0x00, 0x00, 0x80},  // ~2^31
      {0x01, 0x01, 0x01, 0x01, 0x01, 0x80},  // six groups
      {0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x80},
      {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x80},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},  // in range, but six groups
  };
  for (const auto& bytes : refused) {
    const t4_byte* cursor = bytes.data();
    int value = 0;
    EXPECT_FALSE(ReadVarint(cursor, bytes.data() + bytes.size(), value))
        << bytes.size();
    EXPECT_EQ(cursor, bytes.data());
  }
  // Leading zero groups are not canonical but fit: they are accepted.
  const t4_byte padded[] = {0x00, 0x00, 0x81};
  const t4_byte* cursor = padded;
  int value = 0;
  // The end bound is the array's own three bytes, so acceptance also means nothing past them was
  // needed.
  EXPECT_TRUE(ReadVarint(cursor, padded + 3, value));
  // ~1 is -2.
  EXPECT_EQ(value, ~1);
}

// Values 2^bit - 1, 2^bit and 2^bit + 1 and their negations for bit 0 to 30, written into one
// stream and read back in the same order.
TEST(Varint, RoundTripsAroundEveryPowerOfTwo) {
  std::vector<int> values;
  for (int bit = 0; bit < 31; ++bit) {
    for (int delta = -1; delta <= 1; ++delta) {
      // The sum is formed in 64 bits; the largest result, 2^30 + 1, still fits in int.
      values.push_back(int((int64_t(1) << bit) + delta));
      values.push_back(-int((int64_t(1) << bit) + delta));
    }
  }
  // Sized for the longest encoding of every value, since WriteVarint does not check for room.
  std::vector<t4_byte> stream(values.size() * kMaxVarintLength);
  t4_byte* end = stream.data();
  for (int v : values) WriteVarint(end, v);
  const t4_byte* cursor = stream.data();
  // The stream's real end is the bound for every read, so each value must end exactly where the
  // next begins.
  for (int v : values) {
    int got = 0;
    ASSERT_TRUE(ReadVarint(cursor, end, got));
    EXPECT_EQ(got, v);
  }
  // All written bytes were consumed, none were left over.
  EXPECT_EQ(cursor, end);
}

// ---------------------------------------------------------------------------
// Columns

// The column's layout invariants, checked from the outside.
void ExpectSound(const c4_Column& column) {
  // A column that is not loaded has no segment table to check.
  if (!column.IsLoaded()) return;
  // rawEnd counts the data and the gap together, which is what the segments span.
  int rawEnd = column.ColSize() + column.GapLength();
  // The gap stays shorter than one segment.
  ASSERT_LT(column.GapLength(), kSegmentSize);
  ASSERT_GE(column.GapLength(), 0);
  ASSERT_LE(column.GapStart(), column.ColSize());
  // One segment per full kSegmentSize of raw bytes plus one more: rawEnd = 2 * kSegmentSize + 5
  // gives 3 segments, and exactly 2 * kSegmentSize gives 3 as well.
  ASSERT_EQ(column.SegmentCount(), (rawEnd >> kSegmentBits) + 1);
  // Every segment but the last must exist.
  for (int i = 0; i + 1 < column.SegmentCount(); ++i)
    ASSERT_TRUE(column.Segment(i) != nullptr) << i;
  // The last segment is null exactly when the raw end falls on a segment boundary, so it would
  // hold no bytes.
  ASSERT_EQ(column.Segment(column.SegmentCount() - 1) == nullptr,
            (rawEnd & kSegmentMask) == 0);
}

// The forced read makes the whole column come back as one contiguous run, whatever its segments
// and gap.
std::vector<t4_byte> Contents(c4_Column& column) {
  c4_Bytes scratch;
  const t4_byte* p = column.ReadRange(0, column.ColSize(), scratch, true);
  return std::vector<t4_byte>(p, p + column.ColSize());
}

// A pattern that depends on seed and position; keep receives the bytes and stays with the caller
// as the model's copy.
c4_Bytes Filler(int n, int seed, std::vector<t4_byte>& keep) {
  keep.resize(size_t(n));
  // Example: seed 2, i = 3 gives byte 62 + 21 = 83.
  for (int i = 0; i < n; ++i) keep[size_t(i)] = t4_byte(seed * 31 + i * 7);
  return c4_Bytes(keep.data(), n);
}

// A column holding n pattern bytes (also in bytes) with its gap closed.
void Fill(c4_Column& column, int n, int seed, std::vector<t4_byte>& bytes) {
  // Inserted without clearing, since every byte is written next.
  ASSERT_TRUE(column.InsertBytes(0, n, false));
  column.WriteRange(0, Filler(n, seed, bytes));
  // With the gap closed the data lies contiguously across the segments, which the tests that
  // compare segment pointers rely on.
  column.CloseGap();
}

// A default column reads zero bytes without touching scratch, writes nothing out, and ends with a
// single null segment.
TEST(Column, AnEmptyColumnLoadsToOneNullSegmentAndWritesNothing) {
  c4_Column column;
  c4_Bytes scratch;
  // Even an empty read gives a non-null pointer.
  EXPECT_TRUE(column.ReadRange(0, 0, scratch) != nullptr);
  EXPECT_EQ(scratch.Size(), 0);
  c4_StreamStrategy out(16);
  column.WriteOut(out, 0);
  EXPECT_EQ(out.FileLength(), 0);
  // Zero raw bytes give one segment by the rule in ExpectSound, null since it holds nothing.
  EXPECT_EQ(column.SegmentCount(), 1);
  EXPECT_EQ(column.Segment(0), nullptr);
}

TEST(Column, AColumnOfWholeSegmentsHasANullLastEntryAndWalksToItsEnd) {
  c4_Column column;
  // Exactly two full segments of cleared bytes.
  ASSERT_TRUE(column.InsertBytes(0, 2 * kSegmentSize, true));
  column.CloseGap();
  ExpectSound(column);
  EXPECT_EQ(column.SegmentCount(), 3);
  EXPECT_EQ(column.Segment(2), nullptr);
  c4_ColumnWalker walker(column, 0, column.ColSize());
  int total = 0;
  while (walker.Next(kSegmentSize)) total += walker.Size();
  EXPECT_EQ(total, 2 * kSegmentSize);
  // The end offset falls into the null last segment, so LoadNow gives null there.
  EXPECT_EQ(column.LoadNow(column.ColSize()), nullptr);
}

// Random inserts (cleared or written), removals, overwrites and reads, each mirrored in a vector;
// three seeds give three different sequences.
TEST(Column, InsertsRemovalsAndWritesFollowAModel) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    c4_Column column;
    std::vector<t4_byte> model;
    for (int step = 0; step < 3000; ++step) {
      int size = int(model.size());
      // offset lies in [0, size], so inserts at the very end are included.
      int offset = int(random() % (size + 1));
      // Mostly small changes, now and then one spanning several segments.
      int n = random() % 10 == 0 ? int(random() % 20000) : int(random() % 300);
      std::vector<t4_byte> bytes;
      switch (random() % 5) {
        // Inserts take two of the five cases, so the column tends to grow.
        case 0:
        case 1: {
          // A cleared insert must read back as zeros, so the model takes zeros instead of the
          // filler.
          bool clear = random() % 2 == 0;
          ASSERT_TRUE(column.InsertBytes(offset, n, clear));
          c4_Bytes value = Filler(n, step, bytes);
          if (clear) {
            bytes.assign(size_t(n), 0);
          } else {
            column.WriteRange(offset, value);
          }
          model.insert(model.begin() + offset, bytes.begin(), bytes.end());
          break;
        }
        case 2: {
          // Removals, overwrites and reads are clipped to the bytes after offset; n may become 0.
          n = std::min(n, size - offset);
          column.RemoveBytes(offset, n);
          model.erase(model.begin() + offset, model.begin() + offset + n);
          break;
        }
        case 3: {
          n = std::min(n, size - offset);
          column.WriteRange(offset, Filler(n, step, bytes));
          std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
          break;
        }
        default: {
          n = std::min(n, size - offset);
          c4_Bytes scratch;
          const t4_byte* p =
              column.ReadRange(offset, n, scratch, random() % 2 == 0);
          // With n == 0 the comparison is skipped, so p is not used.
          ASSERT_TRUE(n == 0 ||
                      memcmp(p, model.data() + offset, size_t(n)) == 0);
          // Now and then the gap is closed, so later changes must open it again.
          if (random() % 20 == 0) column.CloseGap();
        }
      }
      ASSERT_EQ(column.ColSize(), int(model.size()));
      ASSERT_NO_FATAL_FAILURE(ExpectSound(column))
          << "seed " << seed << " step " << step;
      // A full comparison is costly, so it runs every 50th step; size and layout are checked at
      // every step.
      if (step % 50 == 0) {
        ASSERT_EQ(Contents(column), model)
            << "seed " << seed << " step " << step;
      }
    }
    ASSERT_EQ(Contents(column), model);
  }
}

// A zero-filled column with a short last segment is extended five times; the bytes written near
// its end must survive each append.
TEST(Column, AppendingToAShortLastSegmentCopiesItsHeadForward) {
  c4_Column column;
  column.PointAt(0,
                 5000);  // no stored place: zero-filled, last block 904 bytes
  std::vector<t4_byte> model(5000, 0);
  std::vector<t4_byte> bytes;
  // The write lands in the short last segment, whose bytes appends must carry along.
  column.WriteRange(4500, Filler(500, 1, bytes));
  std::copy(bytes.begin(), bytes.end(), model.begin() + 4500);
  for (int round = 0; round < 5; ++round) {
    // n runs 3000, 3997, 4994, 5991, 6988, so appends end at varying places relative to segment
    // boundaries.
    int n = 3000 + round * 997;
    ASSERT_TRUE(column.InsertBytes(column.ColSize(), n, false));
    // After the insert the new bytes are the last n, starting at ColSize() - n.
    column.WriteRange(column.ColSize() - n, Filler(n, round, bytes));
    model.insert(model.end(), bytes.begin(), bytes.end());
    ExpectSound(column);
  }
  EXPECT_EQ(Contents(column), model);
}

// Removes the second and third of five full segments: the old segments 3 and 4 must become 1 and 2
// with the same buffers.
TEST(Column, RemovingWholeSegmentsFreesThemWithoutMovingOtherBytes) {
  c4_Column column;
  std::vector<t4_byte> bytes;
  // Five whole segments with the gap closed: six table entries, the last null.
  Fill(column, 5 * kSegmentSize, 9, bytes);
  const t4_byte* kept[] = {column.Segment(0), column.Segment(3),
                           column.Segment(4)};
  column.RemoveBytes(kSegmentSize, 2 * kSegmentSize);
  ExpectSound(column);
  // Three data segments plus the null last entry.
  ASSERT_EQ(column.SegmentCount(), 4);
  EXPECT_EQ(column.Segment(0), kept[0]);
  EXPECT_EQ(column.Segment(1), kept[1]);
  EXPECT_EQ(column.Segment(2), kept[2]);
  bytes.erase(bytes.begin() + kSegmentSize, bytes.begin() + 3 * kSegmentSize);
  EXPECT_EQ(Contents(column), bytes);
}

// Each insert leaves the gap right after its bytes, so the next insert at the gap start only uses
// up gap and no segment is replaced.
TEST(Column, InsertingRightBehindThePreviousInsertLeavesTheGapInPlace) {
  c4_Column column;
  std::vector<t4_byte> bytes;
  Fill(column, 3 * kSegmentSize, 2, bytes);
  int offset = 1000;
  // After 10 bytes at 1000 the gap starts at 1010, the first offset the loop checks.
  ASSERT_TRUE(column.InsertBytes(offset, 10, false));
  std::vector<const t4_byte*> segments;
  for (int i = 0; i < column.SegmentCount(); ++i)
    segments.push_back(column.Segment(i));
  for (int i = 0; i < 100; ++i) {
    offset += 10;
    EXPECT_EQ(column.GapStart(), offset);
    ASSERT_TRUE(column.InsertBytes(offset, 10, true));
  }
  // The same pointers in every entry: no segment was reallocated or moved.
  for (int i = 0; i < column.SegmentCount(); ++i)
    EXPECT_EQ(column.Segment(i), segments[size_t(i)]);
}

TEST(Column, ATailGapWithRoomToSpareIsTrimmed) {
  c4_Column column;
  // 2 * kSegmentSize + 100 cleared bytes, gap closed below.
  ASSERT_TRUE(column.InsertBytes(0, 2 * kSegmentSize + 100, true));
  column.CloseGap();
  // Opening a gap before the last 100 bytes that ends on a segment boundary
  // with far more room than the tail needs: the tail moves down.
  column.RemoveBytes(kSegmentSize + 1000, kSegmentSize - 1000);
  ExpectSound(column);
  // The kept kSegmentSize + 1000 bytes plus the 100 tail bytes.
  EXPECT_EQ(column.ColSize(), kSegmentSize + 1100);
  // The removal opened kSegmentSize - 1000 bytes of gap; moving the 100 tail bytes into it shrinks
  // the gap by 100, so the raw end is 2 * kSegmentSize and the third entry is null.
  EXPECT_EQ(column.GapLength(), kSegmentSize - 1000 - 100);
  EXPECT_EQ(column.SegmentCount(), 3);
  EXPECT_EQ(column.Segment(2), nullptr);
}

// A range in one segment comes back in place with scratch untouched; a forced read, or one
// crossing a segment end, is copied into scratch.
TEST(Column, ReadRangeCopiesOnlyWhenTheBytesAreApartOrForced) {
  c4_Column column;
  std::vector<t4_byte> bytes;
  Fill(column, 6000, 4, bytes);
  c4_Bytes scratch;
  const t4_byte* within = column.ReadRange(10, 100, scratch);
  EXPECT_EQ(within, column.Segment(0) + 10);
  EXPECT_EQ(scratch.Size(), 0);
  const t4_byte* forced = column.ReadRange(10, 100, scratch, true);
  EXPECT_EQ(forced, scratch.Contents());
  // 4000 + 200 runs past the first segment's end, so it is assembled in scratch.
  const t4_byte* across = column.ReadRange(4000, 200, scratch);
  EXPECT_EQ(across, scratch.Contents());
  EXPECT_EQ(memcmp(across, bytes.data() + 4000, 200), 0);
}

// The fast read of a few bytes: every range that lies in one segment and
// on one side of the gap comes back in place, every other range (across the
// gap, across a segment end, past the end) as null for the caller's slow
// path, never as bytes that are not the column's.
TEST(Column, LoadedRangeGivesOnlyBytesThatLieTogether) {
  c4_Column column;
  std::vector<t4_byte> model;
  Fill(column, 3 * kSegmentSize, 9, model);
  // A gap of an odd length in the second segment shifts every later raw
  // position off the entry grid.
  const int gapAt = kSegmentSize + 1001;
  std::vector<t4_byte> inserted;
  // The gap sits right after the three inserted bytes, and removing the eight after them widens it
  // there.
  ASSERT_TRUE(column.InsertBytes(gapAt, 3, false));
  column.WriteRange(gapAt, Filler(3, 77, inserted));
  model.insert(model.begin() + gapAt, inserted.begin(), inserted.end());
  column.RemoveBytes(gapAt + 3, 8);
  model.erase(model.begin() + gapAt + 3, model.begin() + gapAt + 11);
  ASSERT_GT(column.GapLength(), 0);
  // Gap start and size are taken once; LoadedRange must not move the gap.
  const int gap = column.GapStart();
  const int size = column.ColSize();
  for (int count : {1, 2, 4, 8}) {
    // Offsets from -1 up to size cover a range before the start and ranges running past the end.
    for (int offset = -1; offset <= size; ++offset) {
      const t4_byte* p = column.LoadedRange(offset, count);
      if (offset < 0 || offset + count > size) {
        EXPECT_EQ(p, nullptr) << offset << " " << count;
        continue;
      }
      // Offsets at or after the gap start lie GapLength() further on in the raw layout.
      const int raw = offset < gap ? offset : offset + column.GapLength();
      // A range lies together when it ends before the gap or starts at or after it, and fits in
      // the segment its raw start is in; raw start kSegmentSize - 2 with count 4 crosses the
      // segment end and must give null.
      const bool together = (offset >= gap || offset + count <= gap) &&
                            (raw & kSegmentMask) + count <= kSegmentSize;
      // Every range that lies together must be served, and every other one refused.
      ASSERT_EQ(p != nullptr, together) << offset << " " << count;
      if (p != nullptr) {
        ASSERT_EQ(memcmp(p, model.data() + offset, size_t(count)), 0)
            << offset << " " << count;
      }
    }
  }
}

// A column bound to an owner on a buffer store, whose window is the buffer.
class MappedColumn : public ::testing::Test {
 protected:
  // The store's buffer gets a pattern through WriteAt; bytes_ keeps the same bytes to prove later
  // that column changes never reach the buffer.
  MappedColumn() : store_(kLength), owner_(store_) {
    bytes_.resize(kLength);
    // Byte i is (i * 13 + 5) mod 256; byte 1 is 18.
    for (int i = 0; i < kLength; ++i) bytes_[size_t(i)] = t4_byte(i * 13 + 5);
    store_.WriteAt(0, bytes_.data(), kLength);
  }

  static const int kLength = 20000;
  // Declared before owner_, so it is built first and owner_ can be bound to it.
  c4_StreamStrategy store_;
  StoreOwner owner_;
  std::vector<t4_byte> bytes_;
};

TEST_F(MappedColumn, SegmentsPointIntoTheWindowUntilTheirFirstWrite) {
  c4_Column column(&owner_);
  // Three segments and 50 bytes from store offset 100, not yet loaded.
  column.PointAt(100, 3 * kSegmentSize + 50);
  EXPECT_FALSE(column.IsDirty());
  EXPECT_TRUE(column.DataInMapping());
  c4_Bytes scratch;
  // An unchanged column is read in the window without a segment table: the
  // whole range comes back directly.
  const t4_byte* whole = column.ReadRange(0, column.ColSize(), scratch);
  // The pointer lies in the store's buffer itself, so nothing was copied.
  EXPECT_EQ(whole, store_.Buffer() + 100);
  EXPECT_FALSE(column.IsLoaded());

  *column.WritableAt(kSegmentSize + 7) = 0xAB;
  EXPECT_TRUE(column.IsDirty());
  EXPECT_FALSE(column.PointsIntoMapping(column.Segment(1)));
  // The untouched segments still point at their places in the buffer, kSegmentSize apart from
  // offset 100.
  for (int i : {0, 2, 3})
    EXPECT_EQ(column.Segment(i), store_.Buffer() + 100 + i * kSegmentSize);
  // The write did not reach the store's buffer.
  EXPECT_EQ(store_.Buffer()[100 + kSegmentSize + 7],
            bytes_[100 + kSegmentSize + 7]);

  std::vector<t4_byte> expected(bytes_.begin() + 100,
                                bytes_.begin() + 100 + column.ColSize());
  expected[kSegmentSize + 7] = 0xAB;
  EXPECT_EQ(Contents(column), expected);
  ExpectSound(column);

  // A gap moved into segment 0 copies segment 0 only.
  ASSERT_TRUE(column.InsertBytes(50, 3, true));
  expected.insert(expected.begin() + 50, 3, 0);
  EXPECT_FALSE(column.PointsIntoMapping(column.Segment(0)));
  EXPECT_TRUE(column.AnySegmentMapped());
  EXPECT_EQ(Contents(column), expected);
  EXPECT_EQ(memcmp(store_.Buffer(), bytes_.data(), kLength),
            0);  // the window is untouched

  // After detaching no segment points into the window, and the contents stay the same.
  column.DetachFromMapping();
  EXPECT_FALSE(column.AnySegmentMapped());
  EXPECT_EQ(Contents(column), expected);
}

// A column read in the window has no segment table; a write over several
// segments then goes through the table it builds, one segment at a time.
TEST_F(MappedColumn, AWriteAfterAReadInTheWindowChangesOnlyItsBytes) {
  c4_Column column(&owner_);
  column.PointAt(100, 3 * kSegmentSize + 50);
  std::vector<t4_byte> expected(bytes_.begin() + 100,
                                bytes_.begin() + 100 + column.ColSize());
  // The read goes through the window without building the segment table.
  EXPECT_EQ(Contents(column), expected);
  EXPECT_FALSE(column.IsLoaded());
  std::vector<t4_byte> filler;
  // From 10 bytes before segment 1, a write of 2 * kSegmentSize bytes touches segments 0, 1 and 2.
  const int at = kSegmentSize - 10;
  column.WriteRange(at, Filler(2 * kSegmentSize, 3, filler));
  std::copy(filler.begin(), filler.end(), expected.begin() + at);
  ExpectSound(column);
  EXPECT_EQ(Contents(column), expected);
  // None of the copied segments wrote through to the store.
  EXPECT_EQ(memcmp(store_.Buffer(), bytes_.data(), kLength), 0);
}

TEST_F(MappedColumn, MappedColumnsFollowAModelThroughEveryKindOfChange) {
  std::mt19937 random(5);
  c4_Column column(&owner_);
  // The column starts at store offset 8 and spans four segments plus 123 bytes.
  column.PointAt(8, 4 * kSegmentSize + 123);
  std::vector<t4_byte> model(bytes_.begin() + 8,
                             bytes_.begin() + 8 + column.ColSize());
  for (int step = 0; step < 400; ++step) {
    int size = int(model.size());
    int offset = int(random() % (size + 1));
    // Changes of up to 4999 bytes; removals are clipped to the bytes after offset.
    int n = int(random() % 5000);
    std::vector<t4_byte> bytes;
    if (random() % 2 == 0) {
      ASSERT_TRUE(column.InsertBytes(offset, n, false));
      column.WriteRange(offset, Filler(n, step, bytes));
      model.insert(model.begin() + offset, bytes.begin(), bytes.end());
    } else {
      n = std::min(n, size - offset);
      column.RemoveBytes(offset, n);
      model.erase(model.begin() + offset, model.begin() + offset + n);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSound(column)) << step;
    ASSERT_EQ(Contents(column), model) << step;
  }
  // After 400 changes the store's buffer is still the original pattern.
  EXPECT_EQ(memcmp(store_.Buffer(), bytes_.data(), kLength), 0);
}

TEST_F(MappedColumn,
       ARangeBeyondTheWindowIsReadThroughTheStoreAndZeroFilled) {
  c4_Column column(&owner_);
  // 300 bytes from 100 before the end: 200 of them lie past the 20000-byte store, so the column is
  // not read from the window.
  column.PointAt(kLength - 100, 300);
  EXPECT_FALSE(column.DataInMapping());
  std::vector<t4_byte> contents = Contents(column);
  ASSERT_EQ(contents.size(), 300u);
  EXPECT_TRUE(
      std::equal(contents.begin(), contents.begin() + 100, bytes_.end() - 100));
  // The part past the store reads as zeros, and the store records an error.
  for (size_t i = 100; i < 300; ++i) ASSERT_EQ(contents[i], 0) << i;
  EXPECT_NE(store_.ErrorState(), 0);
}

TEST_F(MappedColumn, PlacementsAreCheckedBeforeUse) {
  // Encodes the values as consecutive varints and trims the vector to the bytes used.
  auto encode = [](std::vector<int> values) {
    std::vector<t4_byte> bytes(values.size() * kMaxVarintLength);
    t4_byte* end = bytes.data();
    for (int v : values) WriteVarint(end, v);
    bytes.resize(size_t(end - bytes.data()));
    return bytes;
  };
  // values are read as size, then position; size and position are what an accepted case must set.
  // A size of 0 needs no position; otherwise 19992 bytes at 8 end exactly at 20000 and pass, while
  // 19993 at 8 do not.
  struct Case {
    std::vector<int> values;
    bool accepted;
    int size = 0, position = 0;
  } cases[] = {
      {{0}, true, 0, 0},
      {{100, 8}, true, 100, 8},
      {{kLength - 8, 8}, true, kLength - 8, 8},
      {{kLength - 7, 8}, false},  // one byte beyond the store
      {{10, 2147483640}, false},  // beyond the store, also in 32 bits
      {{-1}, false},              // negative size
      {{5, 0}, false},            // a size without a place
      {{5, -1}, false},           // an aside number nobody knows
      {{5}, false},               // cut before the position
  };
  for (const Case& c : cases) {
    std::vector<t4_byte> bytes = encode(c.values);
    const t4_byte* cursor = bytes.data();
    c4_Column column(&owner_);
    // A zero placement that a refused read must leave in place.
    column.PointAt(0, 0);
    bool ok = column.ReadPlacement(cursor, bytes.data() + bytes.size());
    EXPECT_EQ(ok, c.accepted) << c.values[0];
    if (ok) {
      EXPECT_EQ(column.ColSize(), c.size);
      EXPECT_EQ(column.Position(), c.position);
      EXPECT_FALSE(column.IsDirty());
      EXPECT_EQ(cursor, bytes.data() + bytes.size());
    } else {
      // Refused input consumes nothing and leaves the column empty.
      EXPECT_EQ(cursor, bytes.data());
      EXPECT_EQ(column.ColSize(), 0);
    }
  }
  std::vector<t4_byte> bytes = encode({100, 8});
  const t4_byte* cursor = bytes.data();
  // A column without an owner refuses even a placement the bound column accepts.
  c4_Column freeStanding;
  EXPECT_FALSE(freeStanding.ReadPlacement(cursor, bytes.data() + bytes.size()));
}

TEST_F(MappedColumn,
       WriteOutCopiesTheDataInPiecesAndStopsAtTheFirstFailure) {
  // The column's 10000 bytes at store offset 8 get 10 cleared bytes inserted at 5000, then go out
  // to offset 16 of a new stream store.
  c4_Column column(&owner_);
  column.PointAt(8, 10000);
  ASSERT_TRUE(column.InsertBytes(5000, 10, true));
  c4_StreamStrategy out(20000);
  column.WriteOut(out, 16);
  EXPECT_EQ(out.ErrorState(), 0);
  // Expected: store bytes 8 to 5007, ten zeros, then store bytes 5008 to 10007.
  std::vector<t4_byte> expected(bytes_.begin() + 8, bytes_.begin() + 5008);
  expected.insert(expected.end(), 10, 0);
  expected.insert(expected.end(), bytes_.begin() + 5008,
                  bytes_.begin() + 10008);
  EXPECT_EQ(memcmp(out.Buffer() + 16, expected.data(), expected.size()), 0);

  // A base c4_Strategy as target: after the write its error state is 1.
  c4_Strategy failing;
  column.WriteOut(failing, 0);
  EXPECT_EQ(failing.ErrorState(), 1);
}

// A column bound to an owner on a file store, whose window is a real file
// mapping (a buffer store's window has no pages to map in).
class FileMappedColumn : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.resize(size_t(kLength));
    // The i / 4096 term shifts the pattern in each 4096-byte page; without it every page would
    // hold the same bytes, since the pattern repeats every 256.
    for (int i = 0; i < kLength; ++i)
      bytes_[size_t(i)] = char(i * 13 + 5 + i / 4096);
    ASSERT_TRUE(WriteFileInPages(path_, bytes_));
    ASSERT_TRUE(store_.OpenFile(path_.c_str(), 0));
    // The tests below need a real mapping of the file.
    ASSERT_TRUE(store_.MapStart() != nullptr);
    owner_.reset(new StoreOwner(store_));
  }
  // The owner goes while the store is still open.
  void TearDown() override { owner_.reset(); }
  std::vector<t4_byte> FileBytes(int position, int size) const {
    return std::vector<t4_byte>(bytes_.begin() + position,
                                bytes_.begin() + position + size);
  }

  // 100 pages of 4096 bytes plus 123, so the file ends inside a page.
  static const int kLength = 100 * 4096 + 123;
  TempFile file_{"column"};
  const std::string path_{file_.Path()};
  std::string bytes_;
  c4_FileStrategy store_;
  std::unique_ptr<StoreOwner> owner_;
};

TEST_F(FileMappedColumn,
       RunsReadInPiecesMapInTheColumnsPagesOnlyAndReadTheFile) {
  // Pages are checked only where the kernel maps them in on request and a page is one segment.
  const bool checkPages =
      KernelMapsPagesInOnRequest() && PageSize() == kSegmentSize;
  struct Case {
    int position, size, piece;
  } cases[] = {
      {8, 10 * kSegmentSize, 4 * kSegmentSize},
      {kLength - 5 * kSegmentSize - 7, 5 * kSegmentSize + 7,
       kSegmentSize},                   // to the end
      {kLength - 20000, 20000, 20000},  // at once, to the end
      {8 * kSegmentSize + 8, 36 * kSegmentSize, kSegmentSize},  // amid the file
      {100, kLength - 100, 1000},  // pieces below a page: left to fault in
      {kLength - 3000, 3000, 3000},
  };
  for (const Case& c : cases) {
    // A mapping of its own, in which nothing is mapped in yet.
    c4_FileStrategy store;
    ASSERT_TRUE(store.OpenFile(path_.c_str(), 0));
    StoreOwner owner(store);
    c4_Column column(&owner);
    column.PointAt(c.position, c.size);
    // Pieces of c.piece bytes, the last one clipped to the column's end.
    for (int offset = 0; offset < c.size; offset += c.piece)
      column.PopulateRange(offset, std::min(c.piece, c.size - offset));
    // Asked twice, nothing changes.
    column.PopulateRange(0, c.size);
    if (checkPages && c.piece >= kSegmentSize) {
      const t4_byte* file = store.MapStart();
      // The first and last page the column touches; 64 bits keep position + size from overflowing.
      const int64_t first = c.position / kSegmentSize;
      const int64_t last = (int64_t(c.position) + c.size - 1) / kSegmentSize;
      // Pages in the column's span must be mapped in; pages farther than kFaultAroundPages from it
      // must not be, those between are left to the kernel.
      for (int64_t k = 0; k * kSegmentSize < kLength; ++k) {
        if (first <= k && k <= last) {
          EXPECT_TRUE(PageMappedIn(file + k * kSegmentSize))
              << c.position << " page " << k;
        } else if (k < first - kFaultAroundPages ||
                   k > last + kFaultAroundPages) {
          EXPECT_FALSE(PageMappedIn(file + k * kSegmentSize))
              << c.position << " page " << k;
        }
      }
    }
    // Populating never changes what the column reads, nor makes it dirty.
    EXPECT_EQ(Contents(column), FileBytes(c.position, c.size)) << c.position;
    EXPECT_FALSE(column.IsDirty());
  }
  // The contents were checked either way; only the page checks are reported as skipped.
  if (!PageMapReadable()) GTEST_SKIP() << kPageMapUnreadable;
  if (!checkPages)
    GTEST_SKIP() << "the kernel does not map pages in on request, or its "
                    "pages are not segments: the pages were not checked";
}

TEST_F(FileMappedColumn,
       ChangedColumnsCopyAndReadTheirModelAfterPopulatingAnyRange) {
  std::mt19937 random(11);
  c4_Column column(owner_.get());
  // 30 segments plus 5 bytes from file offset 8.
  column.PointAt(8, 30 * kSegmentSize + 5);
  std::vector<t4_byte> model = FileBytes(8, column.ColSize());
  for (int step = 0; step < 200; ++step) {
    const int size = int(model.size());
    const int offset = int(random() % (size + 1));
    int n = int(random() % 6000);
    std::vector<t4_byte> bytes;
    switch (random() % 5) {
      case 0:
        ASSERT_TRUE(column.InsertBytes(offset, n, false));
        column.WriteRange(offset, Filler(n, step, bytes));
        model.insert(model.begin() + offset, bytes.begin(), bytes.end());
        break;
      case 1:
        n = std::min(n, size - offset);
        column.RemoveBytes(offset, n);
        model.erase(model.begin() + offset, model.begin() + offset + n);
        break;
      case 2: {
        // Copies, through the file or from memory, give the data bytes.
        n = std::min(n * 8, size - offset);
        // One extra byte of 0xEE catches a copy that writes past n.
        std::vector<t4_byte> copy(size_t(n) + 1, 0xEE);
        column.CopyRange(offset, n, copy.data());
        ASSERT_EQ(copy.back(), 0xEE) << step;
        copy.pop_back();
        ASSERT_TRUE(
            std::equal(copy.begin(), copy.end(), model.begin() + offset))
            << step;
        break;
      }
      default: {
        // Populating reads nothing and changes nothing, wherever it lands.
        n = std::min(n * 8, size - offset);
        column.PopulateRange(offset, n);
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSound(column)) << step;
    ASSERT_EQ(Contents(column), model) << step;
  }
  // The file mapping saw none of the changes.
  EXPECT_EQ(memcmp(store_.MapStart(), bytes_.data(), size_t(kLength)), 0);
}

// The entry of row at width bits in bytes, decoded by hand (host order,
// or the other one when reversed).
int32_t EntryIn(const std::string& bytes, int row, int width, bool reversed) {
  const auto* p = reinterpret_cast<const t4_byte*>(bytes.data());
  // Sub-byte entries pack from the low bits: width 2, row 5 is byte 10 / 8 = 1, shifted right by
  // 10 % 8 = 2, masked with 3.
  if (width < 8)
    return (p[row * width / 8] >> (row * width % 8)) & ((1 << width) - 1);
  // 8-bit entries are signed.
  if (width == 8) return static_cast<int8_t>(p[row]);
  t4_byte entry[4];
  const int n = width / 8;
  // The entry's bytes are gathered, reversed when asked, then read in host order as a signed 16-
  // or 32-bit value.
  for (int i = 0; i < n; ++i)
    entry[i] = p[n * row + (reversed ? n - 1 - i : i)];
  if (width == 16) {
    int16_t h;
    memcpy(&h, entry, sizeof h);
    return h;
  }
  int32_t v;
  memcpy(&v, entry, sizeof v);
  return v;
}

TEST_F(FileMappedColumn,
       IntegerRunsReadFromTheMappingGiveEveryEntryUpToItsEnd) {
  const int rows = 20000;
  for (int width : {1, 2, 4, 8, 16, 32, -16, -32}) {
    // A negative width: entries in the other byte order.
    const bool reversed = width < 0;
    width = reversed ? -width : width;
    // Bytes for all entries: width 4 gives 10000.
    const int size = rows * width / 8;
    // The column's last byte is the mapping's last byte.
    const int position = kLength - size;
    // stored holds exactly the column's bytes, from which EntryIn decodes the expected entries.
    const std::string stored = bytes_.substr(size_t(position));
    // Runs of 1, of lengths that do and do not match segment boundaries, and of the whole column
    // at once.
    for (int run : {1, 1000, 1024, 4096, 7000, rows}) {
      StoreOwner owner(store_);
      c4_IntColumn column(&owner, 4);
      if (reversed) column.ForceSwap();
      column.PointAt(position, size);
      // The width follows from byte size and row count: 10000 bytes for 20000 rows gives 4.
      ASSERT_TRUE(column.SetRowCount(rows));
      ASSERT_EQ(column.Width(), width);
      std::vector<int32_t> got(size_t(rows), -1);
      // Consecutive runs, the last clipped, together cover every row.
      for (int first = 0; first < rows; first += run)
        column.GetInts(first, std::min(run, rows - first), got.data() + first);
      for (int row = 0; row < rows; ++row)
        ASSERT_EQ(got[size_t(row)], EntryIn(stored, row, width, reversed))
            << "width " << width << (reversed ? " reversed" : "") << ", run "
            << run << ", row " << row;
    }
  }
}

}  // namespace

namespace {

// Read hints look at bytes only where they already lie in memory: a peek
// never loads a column, and never points outside it.
TEST_F(MappedColumn, PeekingGivesBytesInMemoryAndNeverLoads) {
  c4_Column column(&owner_);
  const int size = 3 * kSegmentSize + 50;
  column.PointAt(100, size);
  // An unloaded column peeks straight into the window.
  EXPECT_EQ(column.PeekAt(0), store_.Buffer() + 100);
  EXPECT_EQ(column.PeekAt(size - 1), store_.Buffer() + 100 + size - 1);
  // Offsets before the start, at the end or past it give null.
  for (int outside : {-1, size, size + 1}) {
    EXPECT_EQ(column.PeekAt(outside), nullptr) << outside;
  }
  EXPECT_FALSE(column.IsLoaded());
  // The last four bytes lie in the window in place; four bytes from size - 3 would run past the
  // end.
  EXPECT_EQ(column.LoadedRange(size - 4, 4), store_.Buffer() + 100 + size - 4);
  EXPECT_EQ(column.LoadedRange(size - 3, 4), nullptr);
  // Loaded by a write: the segments' bytes, as a read finds them.
  *column.WritableAt(kSegmentSize + 7) = 0xAB;
  ASSERT_TRUE(column.IsLoaded());
  EXPECT_EQ(*column.PeekAt(kSegmentSize + 7), 0xAB);
  // A peek and LoadNow agree on a loaded column.
  EXPECT_EQ(column.PeekAt(2 * kSegmentSize), column.LoadNow(2 * kSegmentSize));

  // A store without a window: the bytes are not in memory until loaded.
  MemoryStore unmapped(MemoryStore::Bytes(bytes_.begin(), bytes_.end()), false);
  StoreOwner owner(unmapped);
  c4_Column stored(&owner);
  stored.PointAt(100, size);
  // Without a window and without loading, neither peek nor LoadedRange has bytes to give.
  EXPECT_EQ(stored.PeekAt(0), nullptr);
  EXPECT_EQ(stored.LoadedRange(0, 4), nullptr);
  EXPECT_FALSE(stored.IsLoaded());
  // Peeking left the store's error state at 0.
  EXPECT_EQ(unmapped.ErrorState(), 0);
}

}  // namespace
