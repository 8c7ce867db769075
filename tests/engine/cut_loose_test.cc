// Sequences cut loose (rows removed, a rollback, the storage closed) are
// never read again: the nested rows they have not parsed stay unparsed,
// except where a commit still needs the places those rows hold on file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "storage.h"
#include "support/cut_commit.h"
#include "support/memory_store.h"
#include "view.h"

namespace {

// A memory store without a window, so every column is read through
// ReadAt, counted in reads (which outlives the store).
class CountingStore : public MemoryStore {
 public:
  CountingStore(Bytes bytes, int& reads)
      : MemoryStore(std::move(bytes), false), reads_(reads) {}
  int ReadAt(int64_t offset, void* buffer, int length) override {
    ++reads_;
    return MemoryStore::ReadAt(offset, buffer, length);
  }

 private:
  int& reads_;
};

const c4_Property kN('I', "n"), kKids('V', "kids"), kText('S', "text");

// Three rows a level, depth levels below level.
void Tree(c4_View level, int depth, int& counter) {
  level.ResizeTo(3);
  for (int row = 0; row < 3; ++row) {
    level[row](kN).SetInt(++counter);
    if (depth > 0) Tree(level[row](kKids).GetView(), depth - 1, counter);
  }
}

Bytes CommittedTree() {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  int counter = 0;
  Tree(storage.ViewByLayout("tree[n:I,kids[^]]"), 6, counter);
  EXPECT_TRUE(storage.Commit());
  return store->Contents();
}

TEST(CutLoose, SubtreesNeverTouchedAreNotParsedToBeDropped) {
  const Bytes file = CommittedTree();
  struct Case {
    const char* what;
    std::function<void(c4_Storage&)> cut;
    // Mode 1 parses the rows it drops until its first commit (see below).
    bool parsedInModeOne;
  } cases[] = {
      {"rows removed",
       [](c4_Storage& s) { s.ViewRef("tree").GetView().RemoveRows(0, 3); },
       true},
      {"a subview replaced",
       [](c4_Storage& s) {
         s.ViewRef("tree").GetView()[0](kKids).SetView(c4_View());
       },
       true},
      {"a rollback", [](c4_Storage& s) { EXPECT_TRUE(s.Rollback()); }, false},
  };
  for (int mode : {0, 1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in mode " + std::to_string(mode));
      int reads = 0;
      int opened;
      {
        c4_Storage storage(*new CountingStore(file, reads), true, mode);
        ASSERT_FALSE(storage.IsDamaged());
        ASSERT_EQ(storage.ViewRef("tree").GetView().RowCount(), 3);
        opened = reads;
        c.cut(storage);
        // A rollback reads the top again; nothing below it. The 1,093
        // sequences of the tree would take a read each.
        if (mode != 1 || !c.parsedInModeOne) {
          EXPECT_LE(reads - opened, opened);
        }
        EXPECT_FALSE(storage.IsDamaged());
        reads = opened;
      }
      EXPECT_LE(reads - opened, 1) << "closing the storage";
    }
  }
}

std::string Render(const c4_View& view) {
  std::string out = "(";
  for (int row = 0; row < view.RowCount(); ++row) {
    for (int c = 0; c < view.HandlerCount(); ++c) {
      const c4_Property& p = view.PropertyAt(c);
      if (p.Type() == 'I') out += std::to_string(view[row](p).GetInt());
      if (p.Type() == 'S') out += view[row](p).GetString();
      if (p.Type() == 'V') out += Render(view[row](p).GetView());
      out += ",";
    }
    out += ";";
  }
  return out + ")";
}

std::string RenderStorage(c4_Storage& storage) {
  return Render(storage.ViewRef("t").GetView());
}

std::string Filler(int k) { return std::string(60, char('a' + k % 26)); }

TEST(CutLoose, ARemovedSubtreeKeepsItsPlacesUntilTheCommitLands) {
  // Rows of t hold subviews whose own subviews hold the texts. The removed
  // row's texts are never read: their places on file are marked used only
  // if dropping the row parses them. Unmarked, the commit writes the new
  // texts over them before its record lands, and a crash then leaves the
  // previous state with another row's texts in the removed one.
  Bytes file;
  {
    MemoryStore* store = new MemoryStore;
    c4_Storage storage(*store, true, 1);
    c4_View t = storage.ViewByLayout("t[n:I,kids[n:I,sub[text:S]]]");
    t.ResizeTo(4);
    int k = 0;
    for (int row = 0; row < 4; ++row) {
      t[row](kN).SetInt(row);
      c4_View kids = t[row](kKids).GetView();
      kids.ResizeTo(2);
      for (int r = 0; r < 2; ++r) {
        c4_View sub = kids[r](c4_Property('V', "sub")).GetView();
        sub.ResizeTo(2);
        for (int s = 0; s < 2; ++s) sub[s](kText).SetString(Filler(k++).c_str());
      }
    }
    ASSERT_TRUE(storage.Commit());
    file = store->Contents();
  }
  std::string previous;
  {
    c4_Storage storage(*new MemoryStore(file), true, 0);
    previous = RenderStorage(storage);
  }
  const auto change = [](c4_Storage& storage) {
    c4_View t = storage.ViewRef("t").GetView();
    t.RemoveRows(0);
    c4_View kids = t[0](kKids).GetView();
    for (int r = 0; r < kids.RowCount(); ++r) {
      c4_View sub = kids[r](c4_Property('V', "sub")).GetView();
      for (int s = 0; s < sub.RowCount(); ++s)
        sub[s](kText).SetString(Filler(40 + r * 2 + s).c_str());
    }
  };
  for (int cut = 1;; ++cut) {
    SCOPED_TRACE("commit cut at operation " + std::to_string(cut));
    MemoryStore* store = new MemoryStore(file);
    c4_Storage storage(*store, true, 1);
    change(storage);
    const std::string wanted = RenderStorage(storage);
    store->FailFrom(cut);
    if (storage.Commit()) break;
    ASSERT_TRUE(
        EveryCrashImageOpensAs(*store, 1, RenderStorage, previous, wanted));
    ASSERT_LT(cut, 1000);
  }
}

}  // namespace
