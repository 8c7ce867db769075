// Reading and storing runs of integer values: c4_IntColumn::GetInts and
// SetInts against entries read and stored one by one, and c4_View::GetInts
// against GetInt row by row, over every width, gaps, segment boundaries,
// swapped bytes, the file mapping and views that are not stored sequences.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "intcolumn.h"
#include "storage.h"
#include "view.h"
#include "support/temp_file.h"

namespace {

struct Width {
  const char* what;
  int32_t low, high;  // values drawn from [low, high]
};
const Width kWidths[] = {
    {"all zero", 0, 0},
    {"one bit", 0, 1},
    {"two bits", 0, 3},
    {"four bits", 0, 15},
    {"bytes", -128, 127},
    {"16 bits", -32768, 32767},
    {"32 bits", INT32_MIN, INT32_MAX},
};

// Ranges that start and end inside entries' runs, on segment boundaries of
// every width, and cover the whole column.
std::vector<std::pair<int, int>> Ranges(int rows) {
  std::vector<std::pair<int, int>> ranges = {
      {0, rows}, {0, 0}, {rows, 0}, {0, 1}, {rows - 1, 1}, {1, rows - 2}};
  for (int boundary : {1024, 2048, 4096})
    if (boundary < rows) ranges.push_back({boundary - 3, 7});
  std::mt19937 random(5);
  for (int k = 0; k < 20; ++k) {
    int first = int(random() % uint32_t(rows));
    ranges.push_back({first, int(random() % uint32_t(rows - first + 1))});
  }
  return ranges;
}

void ExpectRunsMatchEntries(c4_IntColumn& column) {
  const int rows = column.RowCount();
  std::vector<int32_t> expected(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row)
    expected[size_t(row)] = column.GetIntAt(row);
  for (const auto& range : Ranges(rows)) {
    std::vector<int32_t> got(size_t(range.second) + 1, 0x5A5A5A5A);
    column.GetInts(range.first, range.second, got.data());
    for (int i = 0; i < range.second; ++i)
      ASSERT_EQ(expected[size_t(range.first + i)], got[size_t(i)])
          << "range " << range.first << "+" << range.second << " at " << i;
    EXPECT_EQ(0x5A5A5A5A, got[size_t(range.second)]) << "wrote past the range";
  }
}

TEST(IntColumnRuns, MatchEntriesAtEveryWidthWithGapAndSwappedBytes) {
  const int rows = 10000;
  for (const Width& w : kWidths) {
    for (int layout = 0; layout < 3; ++layout) {
      SCOPED_TRACE(std::string(w.what) + (layout == 0   ? ", appended"
                                          : layout == 1 ? ", gap in the middle"
                                                        : ", swapped bytes"));
      c4_IntColumn column(nullptr, 4);
      if (layout == 2) column.ForceSwap();
      std::mt19937 random(7);
      std::uniform_int_distribution<int32_t> value(w.low, w.high);
      // The last insertions go into the middle, which leaves the gap there.
      for (int row = 0; row < rows; ++row) {
        const int at = layout == 1 && row > rows / 2 ? rows / 4 : row;
        const int32_t v = value(random);
        ASSERT_TRUE(column.Insert(at, c4_Bytes(&v, 4), 1));
      }
      if (layout == 1 && column.Width() >= 8) {
        EXPECT_GT(column.GapLength(), 0);
      }
      ExpectRunsMatchEntries(column);
    }
  }
}

// Stores runs into columns of every width and layout, then every entry must
// read back as stored one by one would have left it.
TEST(IntColumnRuns, StoredRunsEqualEntriesStoredOneByOne) {
  const int rows = 6000;
  for (const Width& w : kWidths) {
    for (int layout = 0; layout < 3; ++layout) {
      SCOPED_TRACE(std::string(w.what) + (layout == 0   ? ", appended"
                                          : layout == 1 ? ", gap in the middle"
                                                        : ", swapped bytes"));
      c4_IntColumn runs(nullptr, 4), single(nullptr, 4);
      if (layout == 2) {
        runs.ForceSwap();
        single.ForceSwap();
      }
      // Both start narrow (a few small values), so runs widen them.
      const int32_t one = 1;
      for (c4_IntColumn* c : {&runs, &single})
        for (int row = 0; row < rows; ++row) {
          const int at = layout == 1 && row > rows / 2 ? rows / 4 : row;
          ASSERT_TRUE(c->Insert(at, c4_Bytes(&one, 4), 1));
        }
      std::mt19937 random(17);
      std::uniform_int_distribution<int32_t> value(w.low, w.high);
      for (const auto& range : Ranges(rows)) {
        std::vector<int32_t> values(size_t(range.second) + 1);
        for (int32_t& v : values) v = value(random);
        ASSERT_TRUE(runs.SetInts(range.first, range.second, values.data()));
        for (int i = 0; i < range.second; ++i)
          ASSERT_TRUE(single.SetIntAt(range.first + i, values[size_t(i)]));
      }
      for (int row = 0; row < rows; ++row)
        ASSERT_EQ(single.GetIntAt(row), runs.GetIntAt(row)) << row;
      EXPECT_EQ(single.Width(), runs.Width());
    }
  }
}

class ViewRuns : public ::testing::Test {
 protected:

  // Every row of view read both ways.
  static void ExpectRunsMatchRows(const c4_View& view, const c4_Property& p) {
    const int rows = view.RowCount();
    for (const auto& range : Ranges(rows)) {
      std::vector<int32_t> got(size_t(range.second) + 1, 0x5A5A5A5A);
      view.GetInts(p, range.first, range.second, got.data());
      for (int i = 0; i < range.second; ++i)
        ASSERT_EQ(view[range.first + i](p).GetInt(), got[size_t(i)])
            << "range " << range.first << "+" << range.second << " at " << i;
      EXPECT_EQ(0x5A5A5A5A, got[size_t(range.second)])
          << "wrote past the range";
    }
  }

  TempFile file_{"db"};
  const std::string path_{file_.Path()};
};

TEST_F(ViewRuns, StoredColumnsInMemoryAndMappedFromTheFile) {
  c4_Property n('I', "n"), wide('L', "wide"), text('S', "text");
  const int rows = 6000;
  for (const Width& w : kWidths) {
    SCOPED_TRACE(w.what);
    remove(path_.c_str());
    std::mt19937 random(9);
    std::uniform_int_distribution<int32_t> value(w.low, w.high);
    {
      c4_Storage storage(path_.c_str(), 1);
      c4_View view = storage.ViewByLayout("t[n:I,wide:L,text:S]");
      c4_Row row;
      for (int i = 0; i < rows; ++i) {
        row(n).SetInt(value(random));
        row(wide).SetLong(int64_t(value(random)) * (int64_t(1) << 20));
        row(text).SetString(i % 2 ? "odd" : "even");
        view.AppendRow(row);
      }
      ExpectRunsMatchRows(view, n);
      ASSERT_TRUE(storage.Commit());
    }
    c4_Storage reopened(path_.c_str(), 0);
    c4_View view = reopened.ViewRef("t").GetView();
    ASSERT_EQ(rows, view.RowCount());
    ExpectRunsMatchRows(view, n);
    // Not an I column: read as GetInt reads it, row by row.
    ExpectRunsMatchRows(view, wide);
    ExpectRunsMatchRows(view, text);
  }
}

TEST_F(ViewRuns, DerivedViewsAndMissingColumnsReadRowByRow) {
  c4_Property n('I', "n"), other('I', "other");
  c4_Storage storage;
  c4_View view = storage.ViewByLayout("t[n:I]");
  c4_Row row;
  for (int i = 0; i < 3000; ++i) {
    row(n).SetInt((i * 7919) % 3001 - 1500);
    view.AppendRow(row);
  }
  ExpectRunsMatchRows(view.SortBy(c4_View(n)), n);
  ExpectRunsMatchRows(view.Slice(5, -1, 3), n);
  std::vector<int32_t> zeros(10, 1);
  view.GetInts(other, 100, 10, zeros.data());
  EXPECT_EQ(std::vector<int32_t>(10, 0), zeros);
}

}  // namespace
