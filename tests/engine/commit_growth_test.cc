// Commits of columns that grow, shrink, empty and fill again, checked
// against the same changes made to a storage that is never committed:
// after every commit the file reopened from its bytes, the session itself
// and a reader that opened the file before the commit must each read the
// state they stand for; commits cut at random operations, several in a row,
// must leave the previous or the new state whole at every crash.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/cut_commit.h"
#include "support/memory_store.h"
#include "support/temp_file.h"
#include "support/tree_model.h"
#include "storage.h"
#include "view.h"

namespace {

using Bytes = MemoryStore::Bytes;

const char kGrowthLayout[] = "g[a:I,b:S,c:B,d:I,n[x:I,y:S]],h[z:L,w:S]";

const c4_Property& A() {
  static c4_Property p('I', "a");
  return p;
}
const c4_Property& Bs() {
  static c4_Property p('S', "b");
  return p;
}
const c4_Property& C() {
  static c4_Property p('B', "c");
  return p;
}
const c4_Property& Dd() {
  static c4_Property p('I', "d");
  return p;
}
const c4_Property& N() {
  static c4_Property p('V', "n");
  return p;
}
const c4_Property& Nx() {
  static c4_Property p('I', "x");
  return p;
}
const c4_Property& Ny() {
  static c4_Property p('S', "y");
  return p;
}
const c4_Property& Z() {
  static c4_Property p('L', "z");
  return p;
}
const c4_Property& W() {
  static c4_Property p('S', "w");
  return p;
}

std::string RenderGrowth(c4_Storage& storage) {
  return "g:" + tree_model::RenderView(storage.ViewRef("g").GetView()) +
         " h:" + tree_model::RenderView(storage.ViewRef("h").GetView());
}

// Random changes made alike to the storage under test and to a storage in
// memory that is never committed (the model). Mostly growth at the end of
// the views, so columns are extended in place; also values that widen an
// integer column, fields holding equal values (equal columns may share a
// stored place), rows removed at the end, and a view emptied and filled
// again with its old rows (a column that had no place comes back with the
// bytes of one).
class Grower {
 public:
  explicit Grower(unsigned seed) : random_(seed) {}

  void Step(c4_Storage& tested, c4_Storage& model) {
    const int op = Pick(12);
    if (op == 8) {
      // Remember h and empty it; a later step brings its rows back.
      c4_View h = model.ViewRef("h").GetView();
      saved_.clear();
      for (int r = 0; r < h.RowCount(); ++r)
        saved_.push_back(
            {h[r](Z()).GetLong(), std::string(h[r](W()).GetString())});
    }
    if (op == 9 && saved_.empty()) return;
    const int count = Pick(4) == 0 ? 1 + Pick(400) : 1 + Pick(40);
    const int wide = Pick(5) == 0;
    std::vector<int> values;
    std::vector<std::string> texts;
    for (int k = 0; k < count; ++k) {
      values.push_back(wide ? int(random_()) : Pick(90));
      texts.push_back(Text(Pick(3) == 0 ? Pick(200) : Pick(12)));
    }
    const int pick = int(random_());
    for (c4_Storage* storage : {&tested, &model})
      Apply(op, *storage, values, texts, pick);
    if (op == 9) saved_.clear();
  }

 private:
  struct Saved {
    int64_t z;
    std::string w;
  };

  void Apply(int op, c4_Storage& storage, const std::vector<int>& values,
             const std::vector<std::string>& texts, int pick) {
    c4_View g = storage.ViewRef("g").GetView();
    c4_View h = storage.ViewRef("h").GetView();
    const int rows = g.RowCount();
    const int count = int(values.size());
    switch (op) {
      case 4:
        for (int k = 0; k < count; ++k) {
          c4_Row row;
          row(Z()).SetLong(int64_t(values[size_t(k)]) * 7);
          row(W()).SetString(texts[size_t(k)].c_str());
          h.AppendRow(row);
        }
        break;
      case 5:
        if (rows > 0) {
          c4_View nested =
              g[pick % 2 == 0 ? rows - 1 : unsigned(pick) % unsigned(rows)](N())
                  .GetView();
          for (int k = 0; k < count && k < 30; ++k) {
            c4_Row row;
            row(Nx()).SetInt(values[size_t(k)]);
            row(Ny()).SetString(texts[size_t(k)].c_str());
            nested.AppendRow(row);
          }
        }
        break;
      case 6:
        if (rows > 0)
          g[unsigned(pick) % unsigned(rows)](A()).SetInt(pick | 0x40000000);
        break;
      case 7:
        if (rows > 0) {
          const int drop =
              1 + int(unsigned(pick) % unsigned(std::min(rows, 300)));
          g.RemoveRows(rows - drop, drop);
        }
        break;
      case 8:
        h.RemoveRows(0, h.RowCount());
        break;
      case 9:
        for (const Saved& s : saved_) {
          c4_Row row;
          row(Z()).SetLong(s.z);
          row(W()).SetString(s.w.c_str());
          h.AppendRow(row);
        }
        break;
      case 10:
        if (rows > 0) {
          const std::string longer =
              std::string(g[rows - 1](Bs()).GetString()) + texts[0];
          g[rows - 1](Bs()).SetString(longer.c_str());
        }
        break;
      default:
        for (int k = 0; k < count; ++k) {
          const std::string& text = texts[size_t(k)];
          c4_Row row;
          row(A()).SetInt(values[size_t(k)]);
          // d mostly equals a, so the two columns hold equal bytes.
          row(Dd()).SetInt(pick % 3 == 0 ? values[size_t(k)] + 1
                                         : values[size_t(k)]);
          row(Bs()).SetString(text.c_str());
          if (k % 5 == 0)
            row(C()).SetBytes(c4_Bytes(text.data(), int(text.size())));
          g.AppendRow(row);
        }
        break;
    }
  }

  int Pick(int n) { return n <= 0 ? 0 : int(random_() % unsigned(n)); }

  std::string Text(int length) {
    std::string s;
    for (int k = 0; k < length; ++k) s += char('a' + Pick(26));
    return s;
  }

  std::mt19937 random_;
  std::vector<Saved> saved_;
};

std::unique_ptr<c4_Storage> ModelStorage() {
  std::unique_ptr<c4_Storage> model(new c4_Storage());
  model->ApplyLayout(kGrowthLayout);
  return model;
}

// On a real file, whose window is a shared mapping that shows the writes of
// a commit at once: a reader that opened the file before a commit reads the
// state it opened even after the commit landed (nothing of that state may
// be written over), the file reopened reads the new state, and so does the
// session through its kept window.
// One run has the database behind other bytes of its file, whose positions
// all count from where the database starts.
TEST(GrowthCommit, CommitsOnAFileKeepTheStateAnEarlierReaderOpened) {
  const struct {
    unsigned seed;
    int prefix;  // bytes in front of the database
  } kRuns[] = {{1, 0}, {2, 0}, {3, 1000}};
  for (const auto& run : kRuns) {
    const unsigned seed = run.seed;
    TempFile file(("seed" + std::to_string(seed)).c_str());
    const std::string path = file.Path();
    if (run.prefix > 0) {
      Bytes prefix;
      for (int k = 0; k < run.prefix; ++k) prefix.push_back(t4_byte(k % 251));
      ASSERT_TRUE(file.Write(prefix));
    }
    std::unique_ptr<c4_Storage> model = ModelStorage();
    std::unique_ptr<c4_Storage> storage(new c4_Storage(path.c_str(), 1));
    storage->ApplyLayout(kGrowthLayout);
    Grower grower(seed);
    std::string previous = RenderGrowth(*model);
    for (int step = 0; step < 90; ++step) {
      const std::string where =
          "seed " + std::to_string(seed) + ", step " + std::to_string(step);
      grower.Step(*storage, *model);
      if (step % 3 == 1) grower.Step(*storage, *model);
      const std::string wanted = RenderGrowth(*model);
      // Opened, but read only once the commit has landed.
      std::unique_ptr<c4_Storage> reader(
          step > 0 ? new c4_Storage(path.c_str(), 0) : nullptr);
      ASSERT_TRUE(storage->Commit()) << where;
      if (reader != nullptr) {
        ASSERT_EQ(RenderGrowth(*reader), previous) << where;
      }
      reader.reset();
      const Bytes bytes = FileBytes(path);
      ASSERT_GE(bytes.size(), size_t(run.prefix)) << where;
      for (int k = 0; k < run.prefix; ++k)
        ASSERT_EQ(bytes[size_t(k)], t4_byte(k % 251))
            << where << ": byte " << k << " in front";
      auto reopened = tree_model::Reopen(bytes);
      ASSERT_FALSE(reopened->IsDamaged()) << where;
      ASSERT_EQ(RenderGrowth(*reopened), wanted) << where;
      ASSERT_EQ(RenderGrowth(*storage), wanted) << where;
      if (step % 4 == 3) {
        ASSERT_TRUE(storage->Commit()) << where;
        EXPECT_EQ(FileBytes(path), bytes)
            << where << ": a commit without change wrote";
      }
      if (step % 9 == 8) {
        storage.reset();  // its writer lock goes with it
        storage.reset(new c4_Storage(path.c_str(), 1));
        ASSERT_EQ(RenderGrowth(*storage), wanted) << where << ", reopened";
      }
      previous = wanted;
    }
    storage.reset();
  }
}

// Commits cut at a random operation, up to three in a row before one that
// succeeds, on a memory store whose window is freed at every remap: each
// crash image opens whole as the last committed or the wanted state, the
// room and free space of a cut commit are never handed out over bytes it
// may have landed, and the state found on reopening carries on.
TEST(GrowthCommit, CommitsCutInARowLeaveOneWholeStateAtEveryCrash) {
  for (unsigned seed : {11u, 12u, 13u}) {
    std::mt19937 random(seed * 977);
    std::unique_ptr<c4_Storage> model = ModelStorage();
    std::unique_ptr<c4_Storage> storage(
        new c4_Storage(*new MemoryStore, true, 1));
    storage->ApplyLayout(kGrowthLayout);
    Grower grower(seed);
    std::string previous = RenderGrowth(*model);
    for (int step = 0; step < 60; ++step) {
      const std::string where =
          "seed " + std::to_string(seed) + ", step " + std::to_string(step);
      grower.Step(*storage, *model);
      const std::string wanted = RenderGrowth(*model);
      const int cuts = int(random() % 4);
      for (int cut = 0; cut < cuts; ++cut) {
        MemoryStore& store = tree_model::StoreOf(*storage);
        store.FailFrom(store.Operations() + 1 + int(random() % 12));
        const bool landed = storage->Commit();
        store.FailFrom(0);
        if (landed) {
          previous = wanted;
          break;
        }
        ASSERT_TRUE(
            EveryCrashImageOpensAs(store, 1, RenderGrowth, previous, wanted))
            << where << ", cut " << cut;
        ASSERT_EQ(RenderGrowth(*storage), wanted) << where << ", cut " << cut;
      }
      ASSERT_TRUE(storage->Commit()) << where;
      const Bytes bytes = tree_model::StoreOf(*storage).Contents();
      ASSERT_EQ(RenderGrowth(*tree_model::Reopen(bytes)), wanted) << where;
      ASSERT_EQ(RenderGrowth(*storage), wanted) << where;
      previous = wanted;
      if (step % 11 == 10) storage = tree_model::Reopen(bytes);
    }
  }
}

}  // namespace
