// Faults of the read and row paths found by random model loops: a storage
// that reads a file another storage commits to, rows of varying length set
// at random places, subviews, commits and reopening, each checked against a
// plain vector model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "storage.h"
#include "view.h"

namespace {

// A file path of its own for each test, removed when the test ends.
class TempFile {
 public:
  explicit TempFile(const char* tag) {
    path_ = ::testing::TempDir() + "rowpath_review_" + tag + "_" + std::to_string(getpid());
    remove(path_.c_str());
  }
  ~TempFile() { remove(path_.c_str()); }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

const c4_Property kNumber('I', "x");

// Reads the whole column in runs of chunk entries, as a scan does.
std::vector<int32_t> ReadInChunks(const c4_View& view, int chunk) {
  std::vector<int32_t> values(size_t(view.RowCount()));
  for (int first = 0; first < view.RowCount(); first += chunk) {
    const int count = std::min(chunk, view.RowCount() - first);
    view.GetInts(kNumber, first, count, values.data() + first);
  }
  return values;
}

// A reader that rolls back sees each commit another storage made to the
// file: bytes it read ahead before that commit are not served again.
TEST(SecondStorage, RollbackReadsWhatAnotherStorageCommittedToTheFile) {
  TempFile file("second_storage");
  std::mt19937 random(17);
  std::vector<int32_t> model;
  c4_Storage writer(file.Path(), 1);
  c4_View numbers = writer.ViewByLayout("a[x:I]");
  auto append = [&](int count) {
    c4_Row row;
    for (int i = 0; i < count; ++i) {
      const int32_t value = int32_t(random() | 0x40000000u);
      row(kNumber).SetInt(value);
      numbers.AppendRow(row);
      model.push_back(value);
    }
  };
  append(20000);
  ASSERT_TRUE(writer.Commit());

  c4_Storage reader(file.Path(), 0);
  for (int round = 0; round < 12; ++round) {
    ASSERT_TRUE(reader.Rollback()) << "round " << round;
    c4_View seen = reader.ViewRef("a").GetView();
    ASSERT_EQ(seen.RowCount(), int(model.size())) << "round " << round;
    const std::vector<int32_t> got = ReadInChunks(seen, 4096);
    for (size_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(got[i], model[i]) << "round " << round << " row " << i;
    // The next commit: rows appended (the column grows behind its bytes),
    // or values changed in place of others.
    if (round % 3 == 2) {
      for (int k = 0; k < 2000; ++k) {
        const int row = int(random() % model.size());
        model[size_t(row)] = int32_t(random() | 0x40000000u);
        numbers[row](kNumber).SetInt(model[size_t(row)]);
      }
    } else {
      append(3000 + int(random() % 3000));
    }
    ASSERT_TRUE(writer.Commit()) << "round " << round;
  }
}

}  // namespace
