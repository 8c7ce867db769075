#include "commit.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "fileformat.h"
#include "support/cut_commit.h"
#include "support/memory_store.h"
#include "support/tree_model.h"
#include "persist.h"
#include "storage.h"

namespace {

using Bytes = MemoryStore::Bytes;
using namespace tree_model;

const c4_Property kInt('I', "i");

// The small database whose every byte is determined: one view "v[i:I]"
// with one row, committed three times with i = 1, 0, 1.
const Bytes kFirstCommit = {
    0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x2A,  // header, 42
    0x01, 0x00, 0x00,                                // i: 1 bit
    0x80, 0x81, 0x83, 0x88,                          // v: 1 row
    0x80, 0x86, 'v',  '[',  'i',  ':',  'I',  ']',  0x81, 0x84, 0x8B,  // walk
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A,  // end, 26
    0x80, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x0F,  // commit
};
// The second commit cannot reuse anything: a segment behind the old end,
// and the header at 0 takes the new length.
const Bytes kSecondSegment = {
    0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x2A,  // segment, 42
    0x00, 0x00, 0x00,                                // i = 0
    0x80, 0x81, 0x83, 0xB2,                          // at 50
    0x80, 0x86, 'v',  '[',  'i',  ':',  'I',  ']',  0x81, 0x84, 0xB5,  // at 53
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44,  // end, 68
    0x80, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x39,  // walk at 57
};

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void SetOneRow(c4_Storage& storage, int value) {
  c4_View v = storage.ViewByLayout("v[i:I]");
  if (v.RowCount() == 0) {
    c4_Row row;
    v.AppendRow(row);
  }
  v[0](kInt).SetInt(value);
}

TEST(Commit, OneRowDatabaseIsWrittenByteForByteAndReusesFreedSpace) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  SetOneRow(storage, 1);
  ASSERT_TRUE(storage.Commit());
  EXPECT_EQ(store->Contents(), kFirstCommit);

  SetOneRow(storage, 0);
  ASSERT_TRUE(storage.Commit());
  Bytes second = Concat(kFirstCommit, kSecondSegment);
  second[7] = 0x54;  // the header at 0 now gives the length 84
  EXPECT_EQ(store->Contents(), second);

  // The columns of the first commit are free now: the third commit fits
  // there, replaces only the commit record in place and keeps the length.
  SetOneRow(storage, 1);
  ASSERT_TRUE(storage.Commit());
  Bytes third = second;
  third[8] = 0x01;   // i again, over the first commit's column at 8
  third[83] = 0x0F;  // the commit record names the walk at 15
  EXPECT_EQ(store->Contents(), third);

  auto reopened = Reopen(third);
  EXPECT_EQ(reopened->ViewRef("v").GetView()[0](kInt).GetInt(), 1);
  EXPECT_STREQ(reopened->LayoutText(), "v[i:I]");
}

TEST(Commit, DatabaseBehindOtherBytesStartsAtTheirEnd) {
  Bytes leading(1000);
  for (size_t k = 0; k < leading.size(); ++k) leading[k] = t4_byte(k * 7);
  MemoryStore* store = new MemoryStore(leading);
  {
    c4_Storage storage(*store, true, 1);
    EXPECT_EQ(store->DataStart(), 1000);
    SetOneRow(storage, 1);
    ASSERT_TRUE(storage.Commit());
    Bytes expected = Concat(leading, kFirstCommit);
    EXPECT_EQ(store->Contents(), expected);
  }
  MemoryStore probe(Concat(leading, kFirstCommit));
  EXPECT_EQ(probe.LocateData(-1), 1042);
}

TEST(Commit, EmptyStorageOnEmptyFileWritesNothing) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  EXPECT_TRUE(storage.Commit());
  storage.ViewRef("transient");  // not described: not stored
  EXPECT_TRUE(storage.Commit());
  EXPECT_EQ(store->Contents().size(), 0u);
  EXPECT_EQ(store->Writes(), 0);
}

// A storage with every kind of column: small and own-column texts and
// bytes, subviews, numbers.
Bytes MixedDatabase(int mode, unsigned seed, int changes) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, mode);
  storage.ApplyLayout(kLayout);
  Model model;
  Changer changer(seed);
  for (int k = 0; k < changes; ++k) changer.Change(model, storage);
  EXPECT_TRUE(storage.Commit());
  return store->Contents();
}

TEST(Commit, CommitWithoutChangeLeavesTheFileByteIdentical) {
  for (int mode : {1, 2}) {
    Bytes before = MixedDatabase(mode, 11, 60);
    auto storage = Reopen(before, mode);
    // Reading everything (subviews parsed, columns loaded) is no change.
    RenderStorage(*storage);
    EXPECT_TRUE(storage->Commit()) << mode;
    EXPECT_TRUE(storage->Commit()) << mode;
    EXPECT_EQ(StoreOf(*storage).Contents(), before) << "mode " << mode;
    EXPECT_EQ(StoreOf(*storage).Writes(), 0) << "mode " << mode;
  }
}

TEST(Commit, ModeTwoOnlyAppends) {
  Bytes before = MixedDatabase(2, 5, 40);
  auto storage = Reopen(before, 2);
  c4_View rows = storage->ViewRef("rows").GetView();
  ASSERT_GT(rows.RowCount(), 0);
  rows[0](I()).SetInt(12345);
  ASSERT_TRUE(storage->Commit());
  const Bytes& after = StoreOf(*storage).Contents();
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()))
      << "mode 2 changed bytes of the previous state";
  EXPECT_TRUE(IsSegmentHeader(after.data() + before.size()));
}

// Random changes, commit, reopen, compare with the model.
void RunCommitCycles(int mode, unsigned seed) {
  Model model;
  Changer changer(seed);
  MemoryStore* store = new MemoryStore;
  std::unique_ptr<c4_Storage> storage(new c4_Storage(*store, true, mode));
  ASSERT_TRUE(storage->ApplyLayout(kLayout));
  for (int cycle = 0; cycle < 40; ++cycle) {
    int changes = 1 + changer.Pick(12);
    for (int k = 0; k < changes; ++k) changer.Change(model, *storage);
    ASSERT_TRUE(storage->Commit()) << "cycle " << cycle;
    auto reopened = Reopen(StoreOf(*storage).Contents(), mode);
    ASSERT_EQ(RenderStorage(*reopened), Render(model)) << "cycle " << cycle;
    if (cycle % 5 == 4) {
      // Uncommitted changes vanish on rollback.
      Model scratch = model;
      for (int k = 0; k < 5; ++k) changer.Change(scratch, *storage);
      ASSERT_TRUE(storage->Rollback());
      ASSERT_EQ(RenderStorage(*storage), Render(model)) << "rollback " << cycle;
    }
    if (cycle % 7 == 6) {
      // Carry on from a reopened storage, as a new session would.
      storage.reset(new c4_Storage(
          *new MemoryStore(StoreOf(*storage).Contents()), true, mode));
      store = &StoreOf(*storage);
    }
  }
}

TEST(Commit, CommitCyclesMatchTheModelInModeOne) { RunCommitCycles(1, 1); }
TEST(Commit, CommitCyclesMatchTheModelInModeTwo) { RunCommitCycles(2, 2); }

TEST(Commit, CommitCyclesThroughAnAsideLogOnAReadOnlyFile) {
  Bytes base = MixedDatabase(1, 3, 30);
  Model model;
  Changer changer(3);
  {
    // Rebuild the model of the base database with the same changes.
    c4_Storage scratch;
    scratch.ApplyLayout(kLayout);
    for (int k = 0; k < 30; ++k) changer.Change(model, scratch);
  }
  MemoryStore* asideStore = new MemoryStore;
  c4_Storage aside(*asideStore, true, 1);
  auto storage = Reopen(base, 0);
  EXPECT_FALSE(storage->Commit());
  ASSERT_TRUE(storage->AttachAside(aside));
  for (int cycle = 0; cycle < 15; ++cycle) {
    for (int k = 0; k < 4; ++k) changer.Change(model, *storage);
    ASSERT_TRUE(storage->Commit()) << cycle;
    EXPECT_EQ(StoreOf(*storage).Contents(), base) << "the file must not change";
    ASSERT_TRUE(aside.Commit()) << cycle;
    auto reopenedAside = Reopen(asideStore->Contents(), 1);
    auto reopened = Reopen(base, 0);
    ASSERT_TRUE(reopened->AttachAside(*reopenedAside));
    ASSERT_EQ(RenderStorage(*reopened), Render(model)) << "cycle " << cycle;
  }
  int diffs = aside.ViewRef("_C").GetView().RowCount();
  EXPECT_GT(diffs, 0);
  // A commit without change records nothing more.
  EXPECT_TRUE(storage->Commit());
  EXPECT_EQ(aside.ViewRef("_C").GetView().RowCount(), diffs);
}

// A commit cut at its k-th operation, for every k: the commit fails, each
// crash image opens to exactly the previous or exactly the new state, and
// a retry once the fault clears commits everything.
void RunCutCommits(int mode, unsigned seed, int commits) {
  Model model;
  Changer changer(seed);
  MemoryStore* first = new MemoryStore;
  std::unique_ptr<c4_Storage> base(new c4_Storage(*first, true, mode));
  base->ApplyLayout(kLayout);
  Bytes bytes;
  for (int c = 0; c < commits; ++c) {
    for (int k = 0; k < 6; ++k) changer.Change(model, *base);
    ASSERT_TRUE(base->Commit());
  }
  bytes = StoreOf(*base).Contents();
  const std::string previous = Render(model);
  base.reset();

  // One set of changes, replayed on a fresh reopen for every cut.
  int operations = 0;
  for (int cut = 1;; ++cut) {
    auto storage = Reopen(bytes, mode);
    if (commits == 0) storage->ApplyLayout(kLayout);
    Model next = model;
    Changer again(seed * 31 + 7);
    for (int k = 0; k < 8; ++k) again.Change(next, *storage);
    const std::string wanted = Render(next);
    Model scratchModel = model;
    MemoryStore& store = StoreOf(*storage);
    store.FailFrom(cut);
    bool ok = storage->Commit();
    if (ok) {
      operations = cut - 1;
      break;
    }
    ASSERT_TRUE(
        EveryCrashImageOpensAs(store, mode, RenderStorage, previous, wanted))
        << "cut " << cut;
    {
      // A later session commits over what the cut left behind.
      auto later = Reopen(store.Contents(), mode);
      if (RenderStorage(*later) == previous) {
        Changer other(seed * 37 + cut);
        for (int k = 0; k < 8; ++k) other.Change(scratchModel, *later);
        ASSERT_TRUE(later->Commit()) << "commit after cut " << cut;
        ASSERT_EQ(RenderStorage(*Reopen(StoreOf(*later).Contents(), mode)),
                  RenderStorage(*later))
            << "commit after cut " << cut;
      }
    }
    store.FailFrom(0);
    ASSERT_TRUE(storage->Commit()) << "retry after cut " << cut;
    auto reopened = Reopen(store.Contents(), mode);
    ASSERT_EQ(RenderStorage(*reopened), wanted) << "retry after cut " << cut;
  }
  EXPECT_GT(operations, 3);
}

TEST(Commit, CutFirstCommitOpensToNothingOrToTheNewState) {
  RunCutCommits(1, 21, 0);
}
TEST(Commit, CutCommitInModeOneKeepsOneWholeState) { RunCutCommits(1, 22, 1); }
TEST(Commit, CutCommitReusingFreeSpaceKeepsOneWholeState) {
  RunCutCommits(1, 23, 4);
}
TEST(Commit, CutCommitInModeTwoKeepsOneWholeState) { RunCutCommits(2, 24, 3); }

TEST(Commit, ChangedColumnNeverLandsOnAnUnloadedSubviewsColumn) {
  // Subview rows whose columns lie low in the file, and a second view whose
  // change needs space: after reopening, nothing has parsed "rows".
  Model model;
  Changer changer(77);
  MemoryStore* store = new MemoryStore;
  Bytes bytes;
  {
    c4_Storage storage(*store, true, 1);
    storage.ApplyLayout(kLayout);
    for (int k = 0; k < 80; ++k) changer.Change(model, storage);
    ASSERT_TRUE(storage.Commit());
    // A second commit frees the first commit's copies of changed columns.
    c4_View more = storage.ViewRef("more").GetView();
    c4_Row row;
    row(L()).SetLong(1);
    more.AppendRow(row);
    model.more.push_back({0, 1});
    ASSERT_TRUE(storage.Commit());
    bytes = store->Contents();
  }
  const std::string rowsBefore =
      RenderView(Reopen(bytes)->ViewRef("rows").GetView());
  auto storage = Reopen(bytes);
  c4_View more = storage->ViewRef("more").GetView();
  for (int k = 0; k < 30; ++k) {
    c4_Row row;
    row(D()).SetDouble(k);
    row(L()).SetLong(int64_t(k) << 40);
    more.AppendRow(row);
  }
  ASSERT_TRUE(storage->Commit());
  auto reopened = Reopen(StoreOf(*storage).Contents());
  EXPECT_EQ(RenderView(reopened->ViewRef("rows").GetView()), rowsBefore);
}

TEST(Commit, UndescribedColumnsLetGoOfTheWindowBeforeItIsRebuilt) {
  // In mode 2 a field dropped from the structure keeps its handler, which
  // still points into the window; the commit rebuilds the window (the
  // test store frees the old one), so the handler must have let go.
  Bytes bytes = MixedDatabase(2, 9, 50);
  auto storage = Reopen(bytes, 2);
  c4_View more = storage->ViewRef("more").GetView();
  const std::string before = RenderView(more);
  ASSERT_TRUE(storage->ApplyLayout("rows[i:I,s:S,b:B,sub[x:I,t:S]]"));
  c4_View rows = storage->ViewRef("rows").GetView();
  c4_Row row;
  row(I()).SetInt(99);
  rows.AppendRow(row);
  ASSERT_TRUE(storage->Commit());
  EXPECT_EQ(RenderView(more), before);
}

// The database attached behind the executable, rebuilt around its 67-byte
// table of contents: 0x80, 0xBC (60 bytes of text), the text, 0x81 (one
// row), 0x92 (the dirs column's size, 18) and 0x0E 0x70 0xD3 (243795).
Bytes AttachedDatabase(const Bytes& image) {
  const char text[] =
      "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]";
  Bytes toc = {0x80, 0xBC};
  for (int k = 0; k < 60; ++k) toc.push_back(t4_byte(text[k]));
  for (t4_byte b : {0x81, 0x92, 0x0E, 0x70, 0xD3}) toc.push_back(b);
  EXPECT_EQ(toc.size(), 67u);
  // One directory "lib" with parent 5 and no files: its name's data, sizes
  // and memo list, its parent column and its files column.
  const Bytes dirs = {0x80, 0x81, 0x84, 0x06, 0x0D, 0xA0, 0x81, 0x06, 0x0D,
                      0xA4, 0x80, 0x86, 0x06, 0x0D, 0xA8, 0x82, 0x01, 0xC8};
  EXPECT_EQ(dirs.size(), 18u);
  const size_t length = 253742;
  Bytes db(length, 0);
  auto put = [&](size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), db.begin() + at);
  };
  put(0, {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x03, 0xDF, 0x2E});
  put(200, {0x80, 0x80});
  put(100000, {'l', 'i', 'b', 0});
  put(100004, {0x04});
  put(100008, {0x05, 0, 0, 0, 0, 0});
  put(243795, dirs);
  put(243813, toc);
  put(244018, {0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x01, 0xF5});
  put(244519, {0x4A, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x24, 0x07});
  put(length - 16, {0x80, 0x00, 0x00, 0x00, 0x00, 0x03, 0xDF, 0x1E, 0x80, 0x00,
                    0x00, 0x43, 0x00, 0x03, 0xB8, 0x65});
  return Concat(image, db);
}

TEST(Commit, TableOfContentsOfTheAttachedDatabaseIsReadAndWrittenByteForByte) {
  const Bytes file = AttachedDatabase(Bytes(5000, 0x90));
  auto storage = Reopen(file, 0);
  EXPECT_EQ(storage->Strategy().DataStart(), 5000);
  EXPECT_STREQ(storage->LayoutText(),
               "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]");
  c4_View dirs = storage->ViewRef("dirs").GetView();
  ASSERT_EQ(dirs.RowCount(), 1);
  EXPECT_STREQ(dirs[0](c4_Property('S', "name")).GetString(), "lib");
  EXPECT_EQ(dirs[0](c4_Property('I', "parent")).GetInt(), 5);
  EXPECT_EQ(dirs[0](c4_Property('V', "files")).GetView().RowCount(), 0);
  // Every walk written again from what was read, the 67 bytes included,
  // equals what is stored: committing writes nothing.
  for (int mode : {1, 2}) {
    auto writable = Reopen(file, mode);
    RenderView(writable->ViewRef("dirs").GetView());
    EXPECT_TRUE(writable->Commit());
    EXPECT_EQ(StoreOf(*writable).Writes(), 0) << mode;
  }
}

// A store that claims to be nearly 2^31 bytes long; it holds only the
// bytes put into it (the rest reads as zero) and counts attempted writes.
class SparseStore : public c4_Strategy {
 public:
  explicit SparseStore(int64_t length) : length_(length) {}
  bool IsOpen() const override { return true; }
  int ReadAt(int64_t offset, void* buffer, int length) override {
    t4_byte* out = static_cast<t4_byte*>(buffer);
    for (int k = 0; k < length; ++k) {
      auto found = bytes_.find(dataStart_ + offset + k);
      out[k] = found != bytes_.end() ? found->second : 0;
    }
    return length;
  }
  void WriteAt(int64_t, const void*, int) override { ++writes_; }
  int64_t FileLength() override { return length_; }
  void Put(int64_t at, const t4_byte* data, int length) {
    for (int k = 0; k < length; ++k) bytes_[at + k] = data[k];
  }
  int writes_ = 0;

 private:
  int64_t length_;
  std::map<int64_t, t4_byte> bytes_;
};

TEST(Commit, CommitThatWouldPassTheThirtyTwoBitLimitWritesNothing) {
  // An append-only database ending 30 bytes below 2^31.
  const int64_t length = (int64_t(1) << 31) - 30;
  SparseStore* store = new SparseStore(length);
  const Bytes walk = {0x80, 0x86, 'v', '[', 'i', ':', 'I', ']', 0x81, 0x80};
  t4_byte record[kRecordSize];
  MakeFileHeader(record, length, false, false);
  store->Put(0, record, kRecordSize);
  store->Put(8, walk.data(), int(walk.size()));
  MakeTailMarker(record, length - 16, 0);
  store->Put(length - 16, record, kRecordSize);
  MakeTailMarker(record, 8, int64_t(walk.size()));
  store->Put(length - 8, record, kRecordSize);

  c4_Storage storage(*store, true, 2);
  ASSERT_FALSE(storage.IsDamaged());
  EXPECT_STREQ(storage.LayoutText(), "v[i:I]");
  SetOneRow(storage, 5);
  EXPECT_FALSE(storage.Commit());
  EXPECT_EQ(store->writes_, 0);
  EXPECT_NE(storage.Strategy().ErrorState(), 0);
  // The change is still there.
  EXPECT_EQ(storage.ViewRef("v").GetView()[0](kInt).GetInt(), 5);
}

TEST(Commit, ColumnRebuiltAtEveryCommitKeepsItsPlaceBesideAnEqualCopy) {
  // A text column with an own column rebuilds its sizes at every commit.
  // Here they equal the sizes of the field before it, stored lower: the
  // rebuilt copy took that lower place, so every commit without change
  // moved it there and wrote a new table of contents.
  const std::string big(12000, 'z');
  const char* first[] = {"x", "", "yy"};
  const char* second[] = {"p", big.c_str(), "qq"};
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MemoryStore* store = new MemoryStore;
    c4_Storage storage(*store, true, mode);
    c4_View v = storage.ViewByLayout("v[a:S,b:S]");
    v.ResizeTo(3);
    for (int row = 0; row < 3; ++row) {
      v[row](c4_Property('S', "a")).SetString(first[row]);
      v[row](c4_Property('S', "b")).SetString(second[row]);
    }
    ASSERT_TRUE(storage.Commit());
    const Bytes committed = store->Contents();
    const int writes = store->Writes();
    ASSERT_TRUE(storage.Commit());
    ASSERT_TRUE(storage.Commit());
    EXPECT_EQ(store->Writes(), writes);
    EXPECT_EQ(store->Contents(), committed);
  }
}

}  // namespace
