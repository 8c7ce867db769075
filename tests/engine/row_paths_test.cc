// Faults of the read and row paths found by random model loops: a storage
// that reads a file another storage commits to, rows of varying length set
// at random places, subviews, commits and reopening, each checked against a
// plain vector model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "storage.h"
#include "view.h"

namespace {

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

// A run of no entries writes nothing and needs no buffer, whatever the
// column's width (an empty vector's data may be null). Without a buffer the
// oracle is the sanitizer build: copying or clearing no bytes through a
// null pointer is undefined, though it seldom crashes.
TEST(RunReads, NoEntriesWriteNothingAndNeedNoBuffer) {
  for (int32_t value : {0, 1, 100, 1 << 20}) {
    for (int rows : {0, 3}) {
      c4_Storage storage;
      c4_View view = storage.ViewByLayout("a[x:I]");
      c4_Row row;
      row(kNumber).SetInt(value);
      for (int i = 0; i < rows; ++i) view.AppendRow(row);
      view.GetInts(kNumber, rows, 0, nullptr);
      view.GetInts(kNumber, 0, 0, nullptr);
      int32_t untouched = -7;
      for (int first : {0, rows}) {
        view.GetInts(kNumber, first, 0, &untouched);
        EXPECT_EQ(untouched, -7) << "value " << value << ", first " << first;
      }
      if (rows > 0) {
        view.GetInts(kNumber, rows - 1, 1, &untouched);
        EXPECT_EQ(untouched, value) << "the last row after the empty runs";
      }
    }
  }
}

// ---- a table of mixed rows against a vector model ----

const c4_Property kA('I', "a");
const c4_Property kL('L', "l");
const c4_Property kD('D', "d");
const c4_Property kS('S', "s");
const c4_Property kB('B', "b");
const c4_Property kSub('V', "sub");
const c4_Property kY('I', "y");
const char* const kLayout = "t[a:I,l:L,d:D,s:S,b:B,sub[y:I]]";

struct ModelRow {
  int32_t a = 0;
  int64_t l = 0;
  double d = 0;
  std::string s;
  std::string b;
  std::vector<int32_t> sub;
};

class MixedRows {
 public:
  explicit MixedRows(uint32_t seed) : random_(seed) {}

  int32_t Int() {
    // Every width: zero, bits, bytes, 16 and 32 bits.
    static const int32_t kLimits[] = {0, 1, 15, 127, 32767, 0x7fffffff};
    const int32_t limit = kLimits[random_() % 6];
    if (limit == 0) return 0;
    const int32_t v = int32_t(random_() % uint32_t(limit));
    return random_() % 4 == 0 && limit > 1 ? -v : v;
  }
  std::string Text() {
    static const int kLengths[] = {0, 1, 7, 40, 300};
    std::string text(size_t(kLengths[random_() % 5]), 'a');
    for (char& c : text) c = char('a' + random_() % 26);
    return text;
  }
  std::string Blob() {
    // Long ones get a column of their own.
    static const int kLengths[] = {0, 1, 9, 200, 5000, 20000};
    std::string blob(size_t(kLengths[random_() % (random_() % 8 == 0 ? 6 : 5)]),
                     '\0');
    for (char& c : blob) c = char(random_() % 4 == 0 ? 0 : random_());
    return blob;
  }
  ModelRow Row() {
    ModelRow row;
    row.a = Int();
    row.l = int64_t((uint64_t(uint32_t(Int())) << 32) ^ random_());
    row.d = double(Int()) / 8;
    row.s = Text();
    row.b = Blob();
    for (int k = int(random_() % 3); k > 0; --k) row.sub.push_back(Int());
    return row;
  }
  uint32_t Next(uint32_t bound) { return random_() % bound; }

 private:
  std::mt19937 random_;
};

c4_Bytes BytesOf(const std::string& blob) {
  return c4_Bytes(blob.data(), int(blob.size()));
}

// Fills a free-standing row with the model row's values (the subview apart).
void FillRow(c4_Row& row, const ModelRow& model) {
  row(kA).SetInt(model.a);
  row(kL).SetLong(model.l);
  row(kD).SetDouble(model.d);
  row(kS).SetString(model.s.c_str());
  row(kB).SetBytes(BytesOf(model.b));
}

void StoreSub(const c4_View& table, int row,
              const std::vector<int32_t>& values) {
  c4_View sub = table[row](kSub).GetView();
  sub.ResizeTo(0);
  c4_Row entry;
  for (int32_t v : values) {
    entry(kY).SetInt(v);
    sub.AppendRow(entry);
  }
}

void ExpectSame(const c4_View& table, const std::vector<ModelRow>& model,
                const char* where) {
  ASSERT_EQ(table.RowCount(), int(model.size())) << where;
  std::vector<int32_t> run(model.size());
  table.GetInts(kA, 0, int(model.size()), run.data());
  for (size_t i = 0; i < model.size(); ++i) {
    const ModelRow& m = model[i];
    const c4_Cursor row = table[int(i)];
    ASSERT_EQ(row(kA).GetInt(), m.a) << where << " row " << i;
    ASSERT_EQ(run[i], m.a) << where << " run read, row " << i;
    ASSERT_EQ(row(kL).GetLong(), m.l) << where << " row " << i;
    ASSERT_EQ(row(kD).GetDouble(), m.d) << where << " row " << i;
    ASSERT_EQ(std::string(row(kS).GetString()), m.s) << where << " row " << i;
    const c4_Bytes blob = row(kB).GetBytes();
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(blob.Contents()),
                          size_t(blob.Size())),
              m.b)
        << where << " row " << i;
    c4_View sub = row(kSub).GetView();
    ASSERT_EQ(sub.RowCount(), int(m.sub.size())) << where << " row " << i;
    for (size_t k = 0; k < m.sub.size(); ++k)
      ASSERT_EQ(sub[int(k)](kY).GetInt(), m.sub[k])
          << where << " row " << i << " sub " << k;
  }
}

// Random inserts (from free rows and from rows of the same view), removals,
// stores of every length, subview changes, commits, rollbacks, reopening
// and a second storage reading the committed file.
TEST(MixedRowsModel, EveryChangeReadsBackAfterCommitReopenAndInASecondStorage) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFile file(("mixed_" + std::to_string(seed)).c_str());
    MixedRows random(seed);
    std::vector<ModelRow> model, committed;
    auto storage = std::make_unique<c4_Storage>(file.Path(), 1);
    c4_View table = storage->ViewByLayout(kLayout);
    // Rollbacks go back to a committed structure.
    ASSERT_TRUE(storage->Commit());
    for (int step = 0; step < 1200; ++step) {
      const int rows = int(model.size());
      const uint32_t op = random.Next(rows < 50 ? 3 : 16);
      if (op <= 2) {
        // Rows come in through a free row, at the end or anywhere.
        const int at = op == 0 ? rows : int(random.Next(uint32_t(rows) + 1));
        // Runs of rows too, so that stores far from the end wait.
        const int count = random.Next(10) == 0 ? 1 + int(random.Next(300)) : 1;
        ModelRow m = random.Row();
        c4_Row row;
        FillRow(row, m);
        ASSERT_TRUE(table.InsertRows(at, row, count));
        for (int k = 0; k < count; ++k) StoreSub(table, at + k, m.sub);
        model.insert(model.begin() + at, size_t(count), m);
        continue;
      }
      const int row = int(random.Next(uint32_t(rows)));
      // Commits, rollbacks and reopening now and then: each costs a sync.
      if (op >= 11 && random.Next(5) != 0) continue;
      switch (op) {
        case 3: {
          const int count =
              1 + int(random.Next(uint32_t(std::min(rows - row, 30))));
          ASSERT_TRUE(table.RemoveRows(row, count));
          model.erase(model.begin() + row, model.begin() + row + count);
          break;
        }
        case 4:
          model[size_t(row)].a = random.Int();
          table[row](kA).SetInt(model[size_t(row)].a);
          break;
        case 5:
          model[size_t(row)].s = random.Text();
          table[row](kS).SetString(model[size_t(row)].s.c_str());
          break;
        case 6:
          model[size_t(row)].b = random.Blob();
          table[row](kB).SetBytes(BytesOf(model[size_t(row)].b));
          break;
        case 7: {
          // A row of the view itself, copied into it.
          const int at = int(random.Next(uint32_t(rows) + 1));
          ASSERT_TRUE(table.InsertRows(at, table[row]));
          model.insert(model.begin() + at, ModelRow(model[size_t(row)]));
          break;
        }
        case 8: {
          const int to = int(random.Next(uint32_t(rows)));
          ASSERT_TRUE(table.Sequence()->SetRowValues(to, table[row]));
          model[size_t(to)] = ModelRow(model[size_t(row)]);
          break;
        }
        case 9: {
          const int32_t v = random.Int();
          c4_Row entry;
          entry(kY).SetInt(v);
          table[row](kSub).GetView().AppendRow(entry);
          model[size_t(row)].sub.push_back(v);
          break;
        }
        case 10:
          model[size_t(row)].l = int64_t(random.Int()) * 65537;
          table[row](kL).SetLong(model[size_t(row)].l);
          model[size_t(row)].d = double(random.Int()) / 4;
          table[row](kD).SetDouble(model[size_t(row)].d);
          break;
        case 11:
        case 12:
          ASSERT_TRUE(storage->Commit()) << "step " << step;
          committed = model;
          break;
        case 13:
          if (random.Next(4) == 0) {
            ASSERT_TRUE(storage->Rollback()) << "step " << step;
            table = storage->ViewRef("t").GetView();
            model = committed;
            ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, "after rollback"));
          }
          break;
        case 14: {
          ASSERT_TRUE(storage->Commit()) << "step " << step;
          committed = model;
          c4_Storage second(file.Path(), 0);
          ASSERT_NO_FATAL_FAILURE(ExpectSame(second.ViewRef("t").GetView(),
                                             committed, "second storage"));
          break;
        }
        default:
          if (random.Next(3) == 0) {
            ASSERT_TRUE(storage->Commit()) << "step " << step;
            committed = model;
            table = c4_View();
            storage.reset();
            storage = std::make_unique<c4_Storage>(file.Path(), 1);
            table = storage->ViewRef("t").GetView();
            ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, "reopened"));
          }
          break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, "at the end"));
    ASSERT_TRUE(storage->Commit());
    table = c4_View();
    storage.reset();
    c4_Storage reopened(file.Path(), 0);
    ASSERT_NO_FATAL_FAILURE(
        ExpectSame(reopened.ViewRef("t").GetView(), model, "final"));
  }
}

}  // namespace
