// A file's window is mapped on first use: an open that reads a value or two
// reads them through the file into blocks of the column's own, and only a
// column read further maps the window. Either way every value reads as
// stored, pointers handed out before the window is mapped stay good, and
// runs read before it is mapped come straight from the file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "column.h"
#include "persist.h"
#include "storage.h"
#include "store.h"
#include "support/temp_file.h"
#include "view.h"

namespace {

const c4_Property kNumber('I', "n");
const c4_Property kText('S', "s");
const c4_Property kReal('D', "d");
const int kRows = 60000;

int NumberOf(int row) { return row * 7919 - 30000000; }
double RealOf(int row) { return row * 0.25 - 7.0; }
// Lengths from 0 to 40 bytes, so values cross the 4096-byte boundaries of
// the text column in every way.
std::string TextOf(int row) {
  const size_t length = size_t(row % 41);
  std::string s(length, 'a');
  for (size_t i = 0; i < length; ++i) s[i] = char('a' + (row + int(i)) % 26);
  return s;
}

void Fill(const char* path) {
  c4_Storage storage(path, 1);
  c4_View rows = storage.ViewByLayout("t[n:I,s:S,d:D]");
  c4_Row row;
  for (int i = 0; i < kRows; ++i) {
    row(kNumber).SetInt(NumberOf(i));
    row(kText).SetString(TextOf(i).c_str());
    row(kReal).SetDouble(RealOf(i));
    rows.AppendRow(row);
  }
  ASSERT_TRUE(storage.Commit());
}

class DeferredWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = new TempFile("rows");
    Fill(file_->Path());
  }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  static const char* Path() { return file_->Path(); }
  static TempFile* file_;
};

TempFile* DeferredWindow::file_ = nullptr;

// (A text column's first value reads all its sizes, and may map.)
TEST_F(DeferredWindow, AnOpenReadingAFewValuesMapsNothing) {
  for (int mode : {0, 1}) {
    c4_Storage storage(Path(), mode);
    c4_View rows = storage.ViewRef("t").GetView();
    ASSERT_EQ(rows.RowCount(), kRows);
    for (int row : {0, kRows / 2, kRows - 1, 997 * 3}) {
      EXPECT_EQ(rows[row](kNumber).GetInt(), NumberOf(row)) << row;
      EXPECT_EQ(rows[row](kReal).GetDouble(), RealOf(row)) << row;
    }
    EXPECT_TRUE(storage.Strategy().WindowDeferred()) << "mode " << mode;
    EXPECT_EQ(storage.Strategy().MappedStart(), nullptr) << "mode " << mode;
    EXPECT_FALSE(storage.Strategy().Failed());
  }
  // A change and a commit on top of values read cold.
  {
    c4_Storage storage(Path(), 1);
    c4_View rows = storage.ViewRef("t").GetView();
    EXPECT_EQ(rows[5](kNumber).GetInt(), NumberOf(5));
    rows[5](kNumber).SetInt(42);
    rows[6](kText).SetString("changed");
    ASSERT_TRUE(storage.Commit());
  }
  c4_Storage storage(Path(), 1);
  c4_View rows = storage.ViewRef("t").GetView();
  EXPECT_EQ(rows[5](kNumber).GetInt(), 42);
  EXPECT_EQ(std::string(rows[6](kText).GetString()), "changed");
  EXPECT_EQ(std::string(rows[7](kText).GetString()), TextOf(7));
  rows[5](kNumber).SetInt(NumberOf(5));
  rows[6](kText).SetString(TextOf(6).c_str());
  ASSERT_TRUE(storage.Commit());
}

TEST_F(DeferredWindow, ValuesReadInAnyOrderReadAsStored) {
  // Scattered reads use up the cold blocks and go on through the window;
  // the order of first touches differs per seed.
  for (unsigned seed : {1u, 2u, 3u}) {
    c4_Storage storage(Path(), 0);
    c4_View rows = storage.ViewRef("t").GetView();
    std::vector<int> order(static_cast<size_t>(kRows));
    for (int i = 0; i < kRows; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (int row : order) {
      ASSERT_EQ(rows[row](kNumber).GetInt(), NumberOf(row)) << row;
      ASSERT_EQ(std::string(rows[row](kText).GetString()), TextOf(row)) << row;
      ASSERT_EQ(rows[row](kReal).GetDouble(), RealOf(row)) << row;
    }
    EXPECT_NE(storage.Strategy().MappedStart(), nullptr);
    EXPECT_FALSE(storage.Strategy().Failed());
  }
}

TEST_F(DeferredWindow, RunsOfNumbersReadStraightFromTheFile) {
  struct Case {
    int first, count;
  } cases[] = {
      {0, kRows},          // the whole column
      {0, 1},              // one value, through a cold block
      {1, 1023},           // just below a segment
      {1000, 1024},        // a segment's worth across a boundary
      {kRows - 5000, 5000},  // to the end
      {12345, 20000},      // amid the column
  };
  for (const Case& c : cases) {
    // Twice on one storage: first straight from the file, then through
    // the window once something mapped it.
    c4_Storage storage(Path(), 0);
    c4_View rows = storage.ViewRef("t").GetView();
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int32_t> out(size_t(c.count), 77);
      rows.GetInts(kNumber, c.first, c.count, out.data());
      for (int i = 0; i < c.count; ++i)
        ASSERT_EQ(out[size_t(i)], NumberOf(c.first + i))
            << c.first << "+" << i << " pass " << pass;
      if (pass == 0) {
        EXPECT_EQ(storage.Strategy().MappedStart(), nullptr) << c.first;
        storage.Strategy().MapStart();
      }
    }
    EXPECT_FALSE(storage.Strategy().Failed());
  }
}

// At column level: the cold blocks handed out stay good after the window
// is mapped for the segment that found no cold block left.
TEST(DeferredWindowColumn, PointersReadColdStayGoodOnceTheWindowIsMapped) {
  TempFile file("column");
  std::string bytes(40 * 4096 + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + i / 4096);
  ASSERT_TRUE(file.Write(BytesOf(bytes)));
  c4_FileStrategy store;
  ASSERT_TRUE(store.OpenFile(file.Path(), 0));
  c4_StoreManager manager(store, false, 0);
  c4_Column column(&manager);
  const int position = 8, size = int(bytes.size()) - position;
  column.PointAt(position, size);
  std::vector<const t4_byte*> taken;
  const int offsets[] = {5, 4096 * 9 + 1, size - 1, 4096 * 20 - 3, 4096 * 30,
                         4096 * 2};
  for (int offset : offsets) {
    const t4_byte* p = column.LoadNow(offset);
    ASSERT_NE(p, nullptr) << offset;
    const int run = column.ContiguousFrom(offset);
    ASSERT_GE(run, 1);
    ASSERT_LE(run, size - offset);
    // Every byte the run promises is there.
    EXPECT_EQ(memcmp(p, bytes.data() + position + offset, size_t(run)), 0) << offset;
    taken.push_back(p);
  }
  EXPECT_NE(store.MappedStart(), nullptr);
  for (size_t k = 0; k < taken.size(); ++k)
    EXPECT_EQ(*taken[k], t4_byte(bytes[size_t(position + offsets[k])])) << k;
  EXPECT_EQ(column.LoadNow(size), nullptr);
  // A range across many segments comes whole through the walker as well.
  c4_Bytes scratch;
  const t4_byte* range = column.ReadRange(4096 - 10, 3 * 4096, scratch);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(memcmp(range, bytes.data() + position + 4096 - 10, 3 * 4096), 0);
  EXPECT_FALSE(store.Failed());
}

// A run read in pieces is read ahead no further than where it ends: bytes
// behind it that another descriptor changed meanwhile read as they are now.
TEST(DeferredWindowColumn, ReadingAheadStopsAtTheRunsEnd) {
  TempFile file("store");
  std::string bytes(200 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
  ASSERT_TRUE(file.Write(BytesOf(bytes)));
  for (bool mapped : {false, true}) {
    c4_FileStrategy store;
    ASSERT_TRUE(store.OpenFile(file.Path(), 0));
    if (mapped) store.MapStart();
    const int piece = 16384, runEnd = 5 * piece;
    std::string copy(size_t(piece), '\0');
    for (int offset = 0; offset < runEnd; offset += piece) {
      store.CopyFromWindow(offset, &copy[0], piece, runEnd);
      ASSERT_EQ(copy, bytes.substr(size_t(offset), size_t(piece))) << offset;
    }
    // Changed behind the store's back, then read on past the run's end.
    const std::string changed(size_t(piece), mapped ? 'm' : 'c');
    const int fd = open(file.Path(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), runEnd), ssize_t(piece));
    close(fd);
    store.CopyFromWindow(runEnd, &copy[0], piece, runEnd + piece);
    EXPECT_EQ(copy, changed) << (mapped ? "mapped" : "not mapped");
    EXPECT_EQ(store.ErrorState(), 0);
  }
}

// Pieces read one after another before the window is mapped, short ones
// through the read-ahead block and long ones straight into the caller's
// buffer, from a file another descriptor cut short in the middle of the
// second piece: the bytes before the cut read as stored, those past it as
// zeros, and the error is raised.
TEST(DeferredWindowColumn, PiecesReadFromAFileCutShortReadZerosPastTheCut) {
  TempFile file("store");
  std::string bytes(1024 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + i / 4096 + 1);
  for (int piece : {16 * 1024, 64 * 1024 - 4, 64 * 1024, 200 * 1024, 256 * 1024}) {
    SCOPED_TRACE(piece);
    ASSERT_TRUE(file.Write(BytesOf(bytes)));
    c4_FileStrategy store;
    ASSERT_TRUE(store.OpenFile(file.Path(), 0));
    const int64_t runEnd = int64_t(bytes.size());
    std::string copy(size_t(piece), '\0');
    store.CopyFromWindow(0, &copy[0], piece, runEnd);
    ASSERT_EQ(copy, bytes.substr(0, size_t(piece)));
    const int cut = piece + piece / 2;
    ASSERT_EQ(truncate(file.Path(), cut), 0);
    store.CopyFromWindow(piece, &copy[0], piece, runEnd);
    const size_t kept = size_t(cut - piece);
    EXPECT_EQ(copy.substr(0, kept), bytes.substr(size_t(piece), kept));
    EXPECT_EQ(copy.substr(kept), std::string(size_t(piece) - kept, '\0'));
    EXPECT_NE(store.ErrorState(), 0);
  }
}

}  // namespace
