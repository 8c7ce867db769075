/*
 * Tests how file headers and tail records are built and recognized, and how a store finds a
 * database inside a longer byte sequence. The record tests build and read single 8-byte records
 * directly. The locating tests wrap bytes in a MemoryStore, call LocateData with a file length,
 * and then read DataStart, TocPosition, TocLength, the swap flag and the mapped window it left
 * behind. ErrorState staying 0 shows that no read went outside the store, even on cut or damaged
 * input.
 */
#include "fileformat.h"

#include <gtest/gtest.h>

#include "support/memory_store.h"

namespace {

using Bytes = MemoryStore::Bytes;

// One view "v[i:I]" with one row holding i = 1: header, the int column at 8,
// the subview column at 11, the root walk at 15, the tail at 26.
const Bytes kOneRow = {
    0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x2A,  // header
    0x01, 0x00, 0x00,                                // i
    0x80, 0x81, 0x83, 0x88,                          // v's rows
    0x80, 0x86, 'v',  '[',  'i',  ':',  'I',  ']',  0x81, 0x84, 0x8B,  // walk
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A,                    // end
    0x80, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x0F,                    // commit
};

// Takes the first vector by value, so appending to it leaves the caller's bytes untouched.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One builder serves both kinds of tail record: a count of 0 gives what IsEndRecord accepts, and a
// nonzero count gives what IsCommitRecord accepts.
Bytes Record(int64_t offset, int64_t count) {
  Bytes out(kRecordSize);
  MakeTailMarker(out.data(), offset, count);
  return out;
}

TEST(FileFormat, RecordsAreBuiltByteForByte) {
  struct Case {
    int64_t value;
    bool swap, segment;
    Bytes expected;
  };
  const Case headers[] = {
      {253742, false, false, {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x03, 0xDF, 0x2E}},
      {501, false, true, {0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x01, 0xF5}},
      {9223, false, true, {0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x24, 0x07}},
      {27, true, false, {0x4C, 0x4A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x1B}},
  };
  // The segment flag moves a header from IsFileHeader to IsSegmentHeader, and the swap flag shows
  // in the reversed first two bytes; either way HeaderValueBE returns the value passed in.
  for (const Case& c : headers) {
    Bytes out(kHeaderSize);
    MakeFileHeader(out.data(), c.value, c.swap, c.segment);
    EXPECT_EQ(out, c.expected) << c.value;
    EXPECT_EQ(IsFileHeader(out.data()), !c.segment);
    EXPECT_EQ(IsSegmentHeader(out.data()), c.segment);
    EXPECT_EQ(IsSwappedHeader(out.data()), c.swap);
    EXPECT_EQ(HeaderValueBE(out.data()), uint32_t(c.value));
  }
  // The offset 253726 is the header value 253742 minus 16, which is where the executable test
  // below places this end record.
  EXPECT_EQ(Record(253726, 0), (Bytes{0x80, 0, 0, 0, 0x00, 0x03, 0xDF, 0x1E}));
  EXPECT_EQ(Record(243813, 67),
            (Bytes{0x80, 0, 0, 0x43, 0x00, 0x03, 0xB8, 0x65}));
  EXPECT_TRUE(IsEndRecord(Record(26, 0).data()));
  EXPECT_FALSE(IsCommitRecord(Record(26, 0).data()));
  EXPECT_TRUE(IsCommitRecord(Record(15, 11).data()));
  EXPECT_FALSE(IsEndRecord(Record(0, 0).data()));  // offset must be above 0
  // The offset is read as signed, so this record names -16, and a negative offset is not taken as
  // a commit.
  const Bytes negative = {0x80, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0};
  EXPECT_EQ(TailOffset(negative.data()), -16);
  EXPECT_FALSE(IsCommitRecord(negative.data()));
}

// A file header needs both marker bytes in one of the two accepted orders and 0x1A after them;
// 0x0A there is the segment form, which is refused.
TEST(FileFormat, HeaderTestNeedsMarkAndSubstituteByte) {
  const Bytes accepted[] = {{0x4A, 0x4C, 0x1A, 0, 0, 0, 0, 0},
                            {0x4C, 0x4A, 0x1A, 0x80, 1, 2, 3, 4}};
  const Bytes refused[] = {{0x4A, 0x4A, 0x1A, 0, 0, 0, 0, 0},
                           {0x4B, 0x4D, 0x1A, 0, 0, 0, 0, 0},
                           {0x4A, 0x4C, 0x0A, 0, 0, 0, 0, 0},
                           {0x4A, 0x4C, 0x1B, 0, 0, 0, 0, 0}};
  for (auto& b : accepted) EXPECT_TRUE(IsFileHeader(b.data()));
  for (auto& b : refused) EXPECT_FALSE(IsFileHeader(b.data()));
  // 0x80 in the fourth byte marks the old format, whose value is read least significant byte
  // first.
  EXPECT_TRUE(IsOldFormatHeader(accepted[1].data()));
  EXPECT_EQ(HeaderValueLE(accepted[1].data()), 0x04030201u);
}

TEST(FileFormat, LocatesAPlainDatabase) {
  MemoryStore store(kOneRow);
  EXPECT_EQ(store.LocateData(int64_t(kOneRow.size())), int(kOneRow.size()));
  EXPECT_EQ(store.DataStart(), 0);
  // 15 and 11 are the offset and count of kOneRow's closing commit record, matching the root walk
  // at 15 that is 11 bytes long.
  EXPECT_EQ(store.TocPosition(), 15);
  EXPECT_EQ(store.TocLength(), 11);
  EXPECT_FALSE(store.SwapsBytes());
  EXPECT_EQ(store.ErrorState(), 0);
}

TEST(FileFormat, LocatesADatabaseBehindOtherBytes) {
  // The leading bytes look like an old-format header and a tail: none of
  // that may be taken for the database.
  Bytes leading(1000, 0x55);
  const Bytes fake = {0x4A, 0x4C, 0x1A, 0x80, 0x10, 0, 0, 0};
  std::copy(fake.begin(), fake.end(), leading.begin());
  MemoryStore store(Concat(leading, kOneRow));
  const t4_byte* window = store.MapStart();
  // The fake old-format header at offset 0 is ignored; the header reached through kOneRow's own
  // tail wins, so DataStart is 1000.
  EXPECT_EQ(store.LocateData(store.FileLength()), 1000 + int(kOneRow.size()));
  EXPECT_EQ(store.DataStart(), 1000);
  EXPECT_EQ(store.TocPosition(), 15);
  EXPECT_EQ(store.TocLength(), 11);
  // The window still shows the same bytes, only from the data start on.
  EXPECT_EQ(store.MapStart(), window + 1000);
  EXPECT_EQ(store.MapLength(), int64_t(kOneRow.size()));
  EXPECT_EQ(store.MapStart()[0], 0x4A);
}

TEST(FileFormat, SkipRecordsEndTheDatabaseEarlier) {
  // The 34-byte kOneRow gets 24 filler bytes, so the record starts at 58, and its offset of 24
  // reaches back exactly to kOneRow's end. The result is therefore kOneRow's length, not the
  // file's.
  Bytes file = Concat(Concat(kOneRow, Bytes(24, 0xEE)), Record(24, 0));
  MemoryStore store(file);
  EXPECT_EQ(store.LocateData(int64_t(file.size())), int(kOneRow.size()));
  EXPECT_EQ(store.TocPosition(), 15);
  // Two skip records in a row.
  file = Concat(Concat(file, Bytes(8, 0)), Record(8, 0));
  MemoryStore twice(file);
  EXPECT_EQ(twice.LocateData(int64_t(file.size())), int(kOneRow.size()));
}

TEST(FileFormat, SwapFlagFollowsTheMark) {
  Bytes swapped = kOneRow;
  swapped[0] = 0x4C;
  swapped[1] = 0x4A;
  MemoryStore store(swapped);
  EXPECT_EQ(store.LocateData(int64_t(swapped.size())), int(swapped.size()));
  EXPECT_TRUE(store.SwapsBytes());
  MemoryStore plain(kOneRow);
  // LocateData overwrites any earlier swap flag with what the found header's marker says.
  plain.SetSwapsBytes(true);
  plain.LocateData(int64_t(kOneRow.size()));
  EXPECT_FALSE(plain.SwapsBytes());
}

TEST(FileFormat, SearchWithoutEndChangesOnlyTheSwapFlag) {
  Bytes file = Concat(Bytes(100, 0), kOneRow);
  MemoryStore store(file);
  // Given -1 instead of a length, LocateData returns the whole size and leaves the start at 0 and
  // the table of contents unknown.
  EXPECT_EQ(store.LocateData(-1), int(file.size()));
  EXPECT_EQ(store.DataStart(), 0);
  EXPECT_EQ(store.TocPosition(), -1);
  EXPECT_EQ(store.TocLength(), -1);
}

TEST(FileFormat, FindsNothingWhereNoTailLeadsToAHeader) {
  Bytes oldHeaderAt16(64, 0);
  const Bytes old = {0x4A, 0x4C, 0x1A, 0x80, 40, 0, 0, 0};
  std::copy(old.begin(), old.end(), oldHeaderAt16.begin() + 16);

  // The commit record sits right after the old header, with no end record before it.
  Bytes commitWithoutEnd = Concat(oldHeaderAt16, Record(20, 3));
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than a record", {0x4A, 0x4C, 0x1A, 0, 0, 0, 0}},
      {"no records at all", Bytes(5000, 0x42)},
      {"commit record not after an end record", commitWithoutEnd},
      {"end record pointing before the store",
       Concat(Bytes(8, 0), Concat(Record(5000, 0), Record(8, 1)))},
  };
  for (auto& c : cases) {
    MemoryStore store(c.bytes);
    // Every case reports -1 and resets DataStart to 0.
    EXPECT_EQ(store.LocateData(int64_t(c.bytes.size())), -1) << c.what;
    EXPECT_EQ(store.DataStart(), 0) << c.what;
    EXPECT_EQ(store.ErrorState(), 0) << c.what << ": read outside the store";
  }
}

TEST(FileFormat, FallsBackToTheOldFormatScan) {
  Bytes file(200, 0);
  const Bytes old = {0x4A, 0x4C, 0x1A, 0x80, 100, 0, 0, 0};
  std::copy(old.begin(), old.end(), file.begin() + 24);
  // A tail whose end record points at a position without a header.
  file = Concat(Concat(file, Record(64, 0)), Record(100, 5));
  MemoryStore store(file);
  EXPECT_EQ(store.LocateData(int64_t(file.size())), int(file.size()));
  EXPECT_EQ(store.DataStart(), 24);
  EXPECT_EQ(store.TocPosition(), 100);
  EXPECT_EQ(store.TocLength(), -1);
}

TEST(FileFormat, OldFormatScanStopsAfter4096Bytes) {
  // A header at 4088 ends exactly at byte 4096 and is found; one starting at 4096 is not.
  for (int at : {4088, 4096}) {
    Bytes file(at + 200, 0);
    const Bytes old = {0x4A, 0x4C, 0x1A, 0x80, 100, 0, 0, 0};
    std::copy(old.begin(), old.end(), file.begin() + at);
    MemoryStore store(file);
    EXPECT_EQ(store.LocateData(int64_t(file.size())),
              at == 4088 ? int(file.size()) : -1)
        << at;
  }
}

TEST(FileFormat, TailNamingATableOfContentsOutsideIsDamaged) {
  struct Case {
    const char* what;
    int64_t tocPosition, tocLength;
  };
  const Case cases[] = {
      {"inside the header", 4, 3},
      {"reaching into the tail", 20, 7},
      {"behind the tail", 30, 2},
  };
  for (const Case& c : cases) {
    Bytes file = kOneRow;
    Bytes commit = Record(c.tocPosition, c.tocLength);
    // Replaces kOneRow's commit record, its last 8 bytes, with one whose range falls in the 8-byte
    // header, runs past byte 26 where the tail starts, or lies behind it.
    std::copy(commit.begin(), commit.end(), file.end() - 8);
    MemoryStore store(file);
    // The search reports kLocateDamaged and clears TocPosition.
    EXPECT_EQ(store.LocateData(int64_t(file.size())), kLocateDamaged) << c.what;
    EXPECT_EQ(store.TocPosition(), -1) << c.what;
  }
}

TEST(FileFormat, LocatesTheAttachedDatabaseOfAnExecutable) {
  // The database behind the executable: three commits, the last of which
  // put its 67-byte table of contents at 243813, inside the first segment.
  const int64_t image = 70000;
  // The header value is the database length, and each segment header holds its distance from the
  // end: segment 2 sits 9223 bytes before the end, segment 1 another 501 before it.
  const int64_t length = 253742;
  Bytes file(size_t(image + length), 0x90);
  t4_byte* db = file.data() + image;
  const Bytes header = {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x03, 0xDF, 0x2E};
  const Bytes segment1 = {0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x01, 0xF5};
  const Bytes segment2 = {0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x24, 0x07};
  const Bytes tail = {0x80, 0x00, 0x00, 0x00, 0x00, 0x03, 0xDF, 0x1E,
                      0x80, 0x00, 0x00, 0x43, 0x00, 0x03, 0xB8, 0x65};
  std::copy(header.begin(), header.end(), db);
  std::copy(segment2.begin(), segment2.end(), db + length - 9223);
  std::copy(segment1.begin(), segment1.end(), db + length - 9223 - 501);
  // The last 16 bytes are the end record (offset 253726 = 253742 - 16) and the commit naming
  // 243813 with 67 bytes.
  std::copy(tail.begin(), tail.end(), db + length - 16);
  MemoryStore store(file);
  EXPECT_EQ(store.LocateData(int64_t(file.size())), int(file.size()));
  EXPECT_EQ(store.DataStart(), image);
  // The table position is relative to DataStart, here 70000.
  EXPECT_EQ(store.TocPosition(), 243813);
  EXPECT_EQ(store.TocLength(), 67);
}

TEST(FileFormat, EveryTruncationOrSingleByteChangeIsSearchedSafely) {
  Bytes file = Concat(Bytes(50, 0x33), kOneRow);
  for (size_t n = 0; n <= file.size(); ++n) {
    Bytes cut(file.begin(), file.begin() + n);
    MemoryStore store(cut);
    int result = store.LocateData(int64_t(n));
    EXPECT_EQ(store.ErrorState(), 0) << n;
    // Only the complete file is found; every shorter prefix gives -1.
    EXPECT_EQ(result, n == file.size() ? int(n) : -1) << n;
  }
  for (size_t at = 0; at < file.size(); ++at) {
    for (int flip : {0x01, 0x80, 0xFF}) {
      Bytes changed = file;
      changed[at] ^= t4_byte(flip);
      MemoryStore store(changed);
      int result = store.LocateData(int64_t(changed.size()));
      EXPECT_EQ(store.ErrorState(), 0) << at;
      // Any byte change that is still found must leave the table of contents past the header and
      // inside the file.
      if (result >= 0) {
        EXPECT_LE(result, int(changed.size()));
        EXPECT_GE(store.TocPosition(), kHeaderSize);
        if (store.TocLength() >= 0) {
          EXPECT_LE(store.DataStart() + store.TocPosition() + store.TocLength(),
                    int64_t(changed.size()));
        }
      }
    }
  }
}

}  // namespace
