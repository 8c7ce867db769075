// Commits of tables that grow at their end: a column that only grew is
// written in place behind its stored bytes, into room kept for it, so an
// appending commit costs what was added. The stored state must still come
// back exactly after every commit, a commit cut at any operation must leave
// the previous or the new state whole, and space given up by shrinking
// tables must be reused.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using namespace tree_model;

// A memory store that also counts the bytes written to it.
class CountingStore : public MemoryStore {
 public:
  explicit CountingStore(Bytes bytes = Bytes())
      : MemoryStore(std::move(bytes)) {}
  void WriteAt(int64_t offset, const void* data, int length) override {
    written_ += length;
    MemoryStore::WriteAt(offset, data, length);
  }
  int64_t Written() const { return written_; }

 private:
  int64_t written_ = 0;
};

std::unique_ptr<c4_Storage> NewStorage(Bytes bytes = Bytes()) {
  std::unique_ptr<c4_Storage> storage(
      new c4_Storage(*new CountingStore(bytes), true, 1));
  storage->ApplyLayout(kLayout);
  return storage;
}

CountingStore& CountingStoreOf(c4_Storage& storage) {
  return static_cast<CountingStore&>(storage.Strategy());
}

// Changes made to the model and the storage alike, mostly appends at the
// end of both views (the nested view of the last row too), sometimes a
// change in the middle or rows removed at the end.
class Appender {
 public:
  explicit Appender(unsigned seed) : random_(seed) {}

  void AppendRows(Model& m, c4_Storage& storage, int count) {
    c4_View rows = storage.ViewRef("rows").GetView();
    c4_View more = storage.ViewRef("more").GetView();
    for (int k = 0; k < count; ++k) {
      Row r;
      r.i = Pick(4) == 0 ? int(random_()) : Pick(1000);
      r.s = Text(8 + Pick(9));
      if (Pick(8) == 0) r.b = Text(Pick(300));
      c4_Row row;
      row(I()).SetInt(r.i);
      row(S()).SetString(r.s.c_str());
      row(B()).SetBytes(c4_Bytes(r.b.data(), int(r.b.size())));
      rows.AppendRow(row);
      m.rows.push_back(r);
      MoreRow q;
      q.d = double(Pick(100000)) / 8.0;
      q.l = int64_t(Pick(1 << 30)) * 3;
      c4_Row other;
      other(D()).SetDouble(q.d);
      other(L()).SetLong(q.l);
      more.AppendRow(other);
      m.more.push_back(q);
    }
  }

  void AppendNested(Model& m, c4_Storage& storage, int count) {
    if (m.rows.empty()) return;
    c4_View rows = storage.ViewRef("rows").GetView();
    const int last = int(m.rows.size()) - 1;
    c4_View nested = rows[last](Sub()).GetView();
    for (int k = 0; k < count; ++k) {
      SubRow q;
      q.x = Pick(50000);
      q.t = Text(Pick(20));
      c4_Row row;
      row(X()).SetInt(q.x);
      row(T()).SetString(q.t.c_str());
      nested.AppendRow(row);
      m.rows[last].sub.push_back(q);
    }
  }

  void ChangeMiddle(Model& m, c4_Storage& storage) {
    if (m.rows.empty()) return;
    c4_View rows = storage.ViewRef("rows").GetView();
    const int at = Pick(int(m.rows.size()));
    m.rows[at].i = int(random_());
    rows[at](I()).SetInt(m.rows[at].i);
    m.rows[at].s = Text(Pick(40));
    rows[at](S()).SetString(m.rows[at].s.c_str());
  }

  void RemoveAtEnd(Model& m, c4_Storage& storage, int count) {
    c4_View rows = storage.ViewRef("rows").GetView();
    c4_View more = storage.ViewRef("more").GetView();
    count = std::min(count, int(m.rows.size()));
    if (count <= 0) return;
    rows.RemoveRows(int(m.rows.size()) - count, count);
    m.rows.resize(m.rows.size() - size_t(count));
    more.RemoveRows(int(m.more.size()) - count, count);
    m.more.resize(m.more.size() - size_t(count));
  }

  // One random step, mostly appending.
  void Step(Model& m, c4_Storage& storage) {
    switch (Pick(10)) {
      case 0:
        ChangeMiddle(m, storage);
        break;
      case 1:
        RemoveAtEnd(m, storage, 1 + Pick(30));
        break;
      case 2:
        AppendNested(m, storage, 1 + Pick(10));
        break;
      case 3:
        AppendRows(m, storage, 1 + Pick(300));
        break;
      default:
        AppendRows(m, storage, 1 + Pick(60));
        break;
    }
  }

  int Pick(int n) { return n <= 0 ? 0 : int(random_() % unsigned(n)); }

 private:
  std::string Text(int length) {
    std::string s;
    for (int k = 0; k < length; ++k) s += char('a' + Pick(26));
    return s;
  }

  std::mt19937 random_;
};

// Where a session under test keeps its bytes: a memory store, or a real
// file, whose window is a shared mapping that shows writes at once.
class Place {
 public:
  explicit Place(bool file)
      : file_(file ? new TempFile("db") : nullptr),
        path_(file ? file_->Path() : "") {}
  std::unique_ptr<c4_Storage> Open(const Bytes& bytes) {
    if (path_.empty()) return NewStorage(bytes);
    std::unique_ptr<c4_Storage> storage(new c4_Storage(path_.c_str(), 1));
    storage->ApplyLayout(kLayout);
    return storage;
  }
  Bytes Contents(c4_Storage& storage) {
    return path_.empty() ? CountingStoreOf(storage).Contents()
                         : FileBytes(path_);
  }

 private:
  std::unique_ptr<TempFile> file_;
  std::string path_;
};

TEST(AppendCommit, AppendingCommitsReadBackAfterEveryCommitAndReopen) {
  const struct {
    bool file;
    unsigned seed;
  } kRuns[] = {{false, 1}, {false, 2}, {false, 3}, {true, 4}};
  for (const auto& run : kRuns) {
    {
      const bool file = run.file;
      const unsigned seed = run.seed;
      const std::string where = std::string(file ? "file" : "memory") +
                                ", seed " + std::to_string(seed);
      Place place(file);
      Model model;
      Appender appender(seed);
      std::unique_ptr<c4_Storage> storage = place.Open(Bytes());
      for (int step = 0; step < 50; ++step) {
        appender.Step(model, *storage);
        ASSERT_TRUE(storage->Commit()) << where << ", step " << step;
        const Bytes bytes = place.Contents(*storage);
        ASSERT_EQ(RenderStorage(*Reopen(bytes)), Render(model))
            << where << ", step " << step;
        // The session reads back its own commits through its window too.
        ASSERT_EQ(RenderStorage(*storage), Render(model))
            << where << ", step " << step;
        if (step % 5 == 4) {
          // A commit without change writes nothing, rooms kept or not.
          ASSERT_TRUE(storage->Commit());
          EXPECT_EQ(place.Contents(*storage), bytes)
              << where << ", step " << step;
        }
        // Go on from a freshly loaded state now and then: no room is known
        // there, only the free space found on file.
        if (step % 7 == 6) {
          storage.reset();
          storage = place.Open(bytes);
        }
      }
    }
  }
}

TEST(AppendCommit, AppendingCommitsWriteWhatWasAddedWithTwoSyncsMostly) {
  Model model;
  Appender appender(11);
  std::unique_ptr<c4_Storage> storage = NewStorage();
  CountingStore& store = CountingStoreOf(*storage);
  const int kCommits = 60;
  const int kRows = 500;
  int twoSyncs = 0;
  for (int c = 0; c < kCommits; ++c) {
    appender.AppendRows(model, *storage, kRows);
    const int syncs = store.Syncs();
    ASSERT_TRUE(storage->Commit());
    if (store.Syncs() - syncs == 2) ++twoSyncs;
  }
  ASSERT_EQ(RenderStorage(*Reopen(store.Contents())), Render(model));
  // Rewriting the grown columns whole at every commit would write about
  // kCommits / 2 times the final size; writing only what grew, plus the
  // moves of columns that outgrew their room, stays within a few times it.
  const int64_t size = int64_t(store.Contents().size());
  EXPECT_LT(store.Written(), 5 * size) << "file " << size;
  // Growth in place ends with the commit record replaced where it was:
  // one sync for the data, one for the record.
  EXPECT_GE(twoSyncs, kCommits * 3 / 4);
}

struct CutCase {
  const char* name;
  int rows;     // appended before the cut commit
  int nested;   // rows appended to the last row's nested view
  bool middle;  // also a change in the middle
};

const CutCase kCutCases[] = {
    {"growth within the kept room", 20, 0, false},
    {"growth past the kept room", 500, 0, false},
    {"nested growth", 0, 6, false},
    {"growth and a change in the middle", 30, 2, true},
};

// The session under test: appending commits, so rooms are kept, then the
// changes of the cut commit. The same every time it is built.
std::unique_ptr<c4_Storage> SessionBeforeCut(const CutCase& c, Model& model,
                                             std::string& previous) {
  std::unique_ptr<c4_Storage> storage = NewStorage();
  Appender appender(5);
  for (int k = 0; k < 5; ++k) {
    appender.AppendRows(model, *storage, 120);
    appender.AppendNested(model, *storage, 3);
    EXPECT_TRUE(storage->Commit());
  }
  previous = Render(model);
  appender.AppendRows(model, *storage, c.rows);
  appender.AppendNested(model, *storage, c.nested);
  if (c.middle) appender.ChangeMiddle(model, *storage);
  return storage;
}

TEST(AppendCommit, AppendingCommitCutAtEveryOperationLeavesOneWholeState) {
  for (const CutCase& c : kCutCases) {
    int operations = 0;
    for (int cut = 1;; ++cut) {
      Model model;
      std::string previous;
      std::unique_ptr<c4_Storage> storage =
          SessionBeforeCut(c, model, previous);
      const std::string wanted = Render(model);
      MemoryStore& store = StoreOf(*storage);
      store.FailFrom(store.Operations() + cut);
      if (storage->Commit()) {
        operations = cut - 1;
        break;
      }
      ASSERT_TRUE(
          EveryCrashImageOpensAs(store, 1, RenderStorage, previous, wanted))
          << c.name << ", cut " << cut;
      store.FailFrom(0);
      ASSERT_TRUE(storage->Commit()) << c.name << ", retry after cut " << cut;
      ASSERT_EQ(RenderStorage(*Reopen(store.Contents())), wanted)
          << c.name << ", retry after cut " << cut;
    }
    EXPECT_GT(operations, 3) << c.name;
  }
}

TEST(AppendCommit, TableThatGrowsAndShrinksAgainKeepsItsFileBounded) {
  Model model;
  Appender appender(7);
  std::unique_ptr<c4_Storage> storage = NewStorage();
  MemoryStore& store = StoreOf(*storage);
  size_t early = 0;
  for (int cycle = 0; cycle < 16; ++cycle) {
    for (int k = 0; k < 8; ++k) {
      appender.AppendRows(model, *storage, 400);
      ASSERT_TRUE(storage->Commit());
    }
    for (int k = 0; k < 4; ++k) {
      appender.RemoveAtEnd(model, *storage, 800);
      ASSERT_TRUE(storage->Commit());
    }
    const size_t size = store.Contents().size();
    if (cycle < 4) {
      early = std::max(early, size);
    } else {
      // Later cycles fit into the space the early ones gave up.
      EXPECT_LE(size, early + early / 4) << "cycle " << cycle;
    }
  }
  EXPECT_EQ(RenderStorage(*Reopen(store.Contents())), Render(model));
}

}  // namespace

namespace {

// Fields holding equal bytes may come to share one stored place (a rebuilt
// column keeps an equal stored copy); when they grow, apart or together,
// no field may take the room or the bytes of another.
TEST(AppendCommit, FieldsHoldingEqualBytesGrowApartIntact) {
  const c4_Property a('S', "a"), b('S', "b"), c('S', "c");
  std::mt19937 random(17);
  std::vector<std::string> rowsA, rowsB, rowsC;
  std::unique_ptr<c4_Storage> storage(
      new c4_Storage(*new MemoryStore, true, 1));
  for (int commit = 0; commit < 40; ++commit) {
    c4_View view = storage->ViewByLayout("t[a:S,b:S,c:S]");
    const int count = commit % 12 == 3 ? 0 : 1 + int(random() % 80);
    // Phases: all three equal, then b apart, then all equal again; c is
    // made to differ from a and then equal to it again in place, so that
    // it keeps a's stored copy and the two share a place as they grow.
    const bool bApart = commit % 12 >= 6;
    if (commit % 12 == 1 || commit % 12 == 3) {
      for (size_t r = 0; r < rowsC.size(); ++r) {
        rowsC[r] = commit % 12 == 1 ? rowsA[r] + "?" : rowsA[r];
        view[int(r)](c).SetString(rowsC[r].c_str());
      }
    }
    for (int k = 0; k < count; ++k) {
      std::string text(size_t(1 + random() % 12), char('a' + random() % 26));
      std::string other = bApart ? text + "!" : text;
      // Right after c came to share a's place, the two grow differently.
      std::string third = text;
      if (commit % 12 == 2) third += "?";
      if (commit % 12 == 4) third += "#";
      c4_Row row;
      row(a).SetString(text.c_str());
      row(b).SetString(other.c_str());
      row(c).SetString(third.c_str());
      view.AppendRow(row);
      rowsA.push_back(text);
      rowsB.push_back(other);
      rowsC.push_back(third);
    }
    ASSERT_TRUE(storage->Commit()) << commit;
    const Bytes bytes = StoreOf(*storage).Contents();
    auto reopened = Reopen(bytes);
    c4_View back = reopened->ViewByLayout("t[a:S,b:S,c:S]");
    ASSERT_EQ(back.RowCount(), int(rowsA.size())) << commit;
    for (int r = 0; r < back.RowCount(); ++r) {
      ASSERT_STREQ(back[r](a).GetString(), rowsA[size_t(r)].c_str())
          << commit << " row " << r;
      ASSERT_STREQ(back[r](b).GetString(), rowsB[size_t(r)].c_str())
          << commit << " row " << r;
      ASSERT_STREQ(back[r](c).GetString(), rowsC[size_t(r)].c_str())
          << commit << " row " << r;
    }
    // Reloading makes the fields find their equal stored copies anew.
    if (commit % 5 == 4) storage = Reopen(bytes);
  }
}

}  // namespace
