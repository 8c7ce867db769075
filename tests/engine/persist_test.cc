#include "persist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "column.h"
#include "fileformat.h"
#include "support/byte_stream.h"
#include "support/memory_store.h"
#include "support/tree_model.h"
#include "storage.h"

namespace {

using Bytes = MemoryStore::Bytes;
using namespace tree_model;

const c4_Property kInt('I', "i");

Bytes Database(unsigned seed, int changes, Model* model = nullptr) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  storage.ApplyLayout(kLayout);
  Model m;
  Changer changer(seed);
  for (int k = 0; k < changes; ++k) changer.Change(m, storage);
  EXPECT_TRUE(storage.Commit());
  if (model != nullptr) *model = m;
  return store->Contents();
}

// A database of one walk at 8 and its tail: header, walk, end, commit.
Bytes WithWalk(const Bytes& walk, const Bytes& columns = Bytes()) {
  Bytes out(kHeaderSize);
  // Resized and copied rather than inserted: at -O3 GCC 12 takes inserting
  // an empty range here for a copy out of bounds and warns.
  out.resize(out.size() + columns.size());
  std::copy(columns.begin(), columns.end(), out.begin() + kHeaderSize);
  const int64_t walkAt = int64_t(out.size());
  out.insert(out.end(), walk.begin(), walk.end());
  const int64_t tail = int64_t(out.size());
  t4_byte record[kRecordSize];
  MakeFileHeader(out.data(), tail + kTailSize, false, false);
  MakeTailMarker(record, tail, 0);
  out.insert(out.end(), record, record + kRecordSize);
  MakeTailMarker(record, walkAt, int64_t(walk.size()));
  out.insert(out.end(), record, record + kRecordSize);
  return out;
}

TEST(Persist, RollbackReloadsTheLastCommit) {
  Model model;
  Bytes bytes = Database(3, 25, &model);
  auto storage = Reopen(bytes);
  c4_View rows = storage->ViewRef("rows").GetView();
  c4_Row row;
  row(I()).SetInt(-5);
  rows.AppendRow(row);
  rows.RemoveRows(0);
  EXPECT_TRUE(storage->Rollback());
  EXPECT_EQ(RenderStorage(*storage), Render(model));
  EXPECT_EQ(StoreOf(*storage).Contents(), bytes);
}

TEST(Persist, DamagedHeaderedFileFailsToOpenInsteadOfLoadingEmpty) {
  Bytes bytes = Database(4, 20);
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto storage = Reopen(Bytes(bytes.begin(), bytes.begin() + n));
    // From 8 bytes on the file starts with a header whose tail is gone: it
    // must not open as an empty storage whose commit would reuse its bytes.
    EXPECT_EQ(storage->IsDamaged(), n >= size_t(kHeaderSize)) << n;
    storage->ApplyLayout("w[x:I]");
    EXPECT_EQ(storage->Commit(), n < size_t(kHeaderSize)) << n;
    if (n >= size_t(kHeaderSize)) {
      EXPECT_EQ(StoreOf(*storage).Writes(), 0) << n;
    }
  }
}

// The sweep itself checks nothing but that each image opens, reads and
// commits without a fault: its oracle is the sanitizer build, where a read
// out of bounds or of freed memory ends the run.
TEST(Persist, EveryTruncationAndByteChangeOpensSafely) {
  Bytes bytes = Database(5, 12);
  ASSERT_LT(bytes.size(), 4000u);
  const std::string whole = RenderStorage(*Reopen(bytes));
  auto check = [&](const Bytes& image, const char* what, size_t at) {
    for (int mode : {0, 1}) {
      auto storage = Reopen(image, mode);
      // Whatever opens must be readable to its last value, and committable.
      std::string got = RenderStorage(*storage);
      if (mode == 1) storage->Commit();
      (void)got;
    }
    (void)what;
    (void)at;
  };
  for (size_t n = 0; n < bytes.size(); ++n)
    check(Bytes(bytes.begin(), bytes.begin() + n), "truncated at", n);
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int flip : {0x01, 0x7F, 0x80, 0xFF}) {
      Bytes image = bytes;
      image[at] ^= t4_byte(flip);
      check(image, "changed at", at);
    }
  }
  EXPECT_EQ(RenderStorage(*Reopen(bytes)), whole);
}

TEST(Persist, TableOfContentsMustLieInsideTheDatabase) {
  const Bytes walk = {0x80, 0x86, 'v', '[', 'i', ':', 'I', ']', 0x81, 0x80};
  Bytes good = WithWalk(walk);
  EXPECT_FALSE(Reopen(good)->IsDamaged());
  Bytes bad = good;
  // The commit record names a walk reaching into the tail.
  MakeTailMarker(bad.data() + bad.size() - 8, 8, int64_t(walk.size()) + 5);
  EXPECT_TRUE(Reopen(bad)->IsDamaged());
}

TEST(Persist, PlacementsOutsideTheDatabaseFailTheLoad) {
  struct Case {
    const char* what;
    Bytes walk;
    bool opens;
  };
  // "v[i:I]" with one row whose subview column has the placement given.
  auto walkWith = [](const Bytes& placement) {
    Bytes walk = {0x80, 0x86, 'v', '[', 'i', ':', 'I', ']', 0x81};
    for (t4_byte b : placement) walk.push_back(b);
    return walk;
  };
  const Case cases[] = {
      {"no column", walkWith({0x80}), true},
      {"past the end", walkWith({0x84, 0x01, 0x00, 0x80}), false},
      {"inside the header", walkWith({0x84, 0x81}), false},
      {"reaching into the tail", walkWith({0x84, 0x91}), false},
      {"a negative size", walkWith({0x00, 0x83, 0x88}), false},
      {"an aside number without a log", walkWith({0x84, 0x00, 0x80}), false},
      {"a cut number", walkWith({0x84}), false},
      {"a description longer than the walk",
       {0x80, 0xC0, 'v', '[', ']', 0x81},
       false},
  };
  for (const Case& c : cases) {
    auto storage = Reopen(WithWalk(c.walk));
    EXPECT_EQ(!storage->IsDamaged(), c.opens) << c.what;
    RenderView(storage->ViewRef("v").GetView());
  }
  // A column ending just where the tail begins: the walk at 8 (11 bytes),
  // then the subview column of one empty row at 19.
  const Bytes walk = walkWith({0x82, 0x93});
  Bytes bytes(kHeaderSize);
  bytes.insert(bytes.end(), walk.begin(), walk.end());
  bytes.insert(bytes.end(), {0x80, 0x80});
  const int64_t tail = int64_t(bytes.size());
  ASSERT_EQ(tail, 21);
  MakeFileHeader(bytes.data(), tail + kTailSize, false, false);
  bytes.resize(size_t(tail + kTailSize));
  MakeTailMarker(bytes.data() + tail, tail, 0);
  MakeTailMarker(bytes.data() + tail + kRecordSize, kHeaderSize,
                 int64_t(walk.size()));
  auto storage = Reopen(bytes);
  EXPECT_FALSE(storage->IsDamaged()) << "just before the tail";
  EXPECT_EQ(storage->ViewRef("v").GetView().RowCount(), 0);
}

TEST(Persist, OldFormatFileLoadsAndItsFirstCommitConvertsIt) {
  // Header with 0x80 and the table of contents' position (9) little-endian;
  // the old layout: structure, then per subview row its row count, then
  // each column's size and position.
  const Bytes old = {0x4A, 0x4C, 0x1A, 0x80, 0x09, 0x00, 0x00, 0x00,  // header
                     0x07,                                            // i = 7
                     0x80, 0x86, 'v',  '[',  'i',  ':',  'I',  ']',   // walk
                     0x81, 0x81, 0x88};
  auto storage = Reopen(old);
  ASSERT_FALSE(storage->IsDamaged());
  EXPECT_STREQ(storage->LayoutText(), "v[i:I]");
  c4_View v = storage->ViewRef("v").GetView();
  ASSERT_EQ(v.RowCount(), 1);
  EXPECT_EQ(v[0](kInt).GetInt(), 7);
  v[0](kInt).SetInt(8);
  ASSERT_TRUE(storage->Commit());
  const Bytes& now = StoreOf(*storage).Contents();
  ASSERT_GT(now.size(), old.size());
  EXPECT_TRUE(IsFileHeader(now.data()));
  EXPECT_FALSE(IsOldFormatHeader(now.data()));
  EXPECT_EQ(HeaderValueBE(now.data()), now.size());
  EXPECT_TRUE(std::equal(old.begin() + 8, old.end(), now.begin() + 8))
      << "the old bytes stay in place";
  EXPECT_EQ(Reopen(now)->ViewRef("v").GetView()[0](kInt).GetInt(), 8);
}

TEST(Persist, EmptyStorageInStreamFormIsTwentySevenBytes) {
  c4_Storage storage;
  ByteStream stream;
  EXPECT_TRUE(storage.SaveToStream(stream));
  const Bytes expected = {0x4A, 0x4C, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x1B,  //
                          0x80, 0x80, 0x81,                                //
                          0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,  //
                          0x80, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x08};
  EXPECT_EQ(stream.bytes, expected);
}

TEST(Persist, StreamRoundTripCarriesEveryValue) {
  Model model;
  Bytes bytes = Database(6, 40, &model);
  auto source = Reopen(bytes);
  ByteStream stream;
  ASSERT_TRUE(source->SaveToStream(stream));
  // The stream form is a database written in one piece.
  ASSERT_GE(stream.bytes.size(), 27u);
  EXPECT_EQ(HeaderValueBE(stream.bytes.data()), stream.bytes.size());
  MemoryStore probe(stream.bytes);
  EXPECT_EQ(probe.LocateData(-1), int(stream.bytes.size()));

  c4_Storage target;
  ASSERT_TRUE(target.LoadFromStream(stream));
  EXPECT_EQ(RenderStorage(target), Render(model));
  // Loaded data is an uncommitted change of a file storage.
  MemoryStore* store = new MemoryStore;
  c4_Storage onFile(*store, true, 1);
  ByteStream again(stream.bytes);
  ASSERT_TRUE(onFile.LoadFromStream(again));
  ASSERT_TRUE(onFile.Commit());
  EXPECT_EQ(RenderStorage(*Reopen(store->Contents())), Render(model));
}

TEST(Persist, SwappedDatabaseSavesASwappedStream) {
  std::unique_ptr<MemoryStore> store(new MemoryStore);
  store->SetSwapsBytes(true);
  {
    c4_Storage storage(*store, false, 1);
    c4_View v = storage.ViewByLayout("v[i:I]");
    c4_Row row;
    row(kInt).SetInt(100000);
    v.AppendRow(row);
    ASSERT_TRUE(storage.Commit());
  }
  ASSERT_TRUE(IsSwappedHeader(store->Contents().data()));
  auto reopened = Reopen(store->Contents());
  EXPECT_TRUE(reopened->Strategy().SwapsBytes());
  EXPECT_EQ(reopened->ViewRef("v").GetView()[0](kInt).GetInt(), 100000);
  ByteStream stream;
  ASSERT_TRUE(reopened->SaveToStream(stream));
  EXPECT_TRUE(IsSwappedHeader(stream.bytes.data()));
  c4_Storage loaded;
  ASSERT_TRUE(loaded.LoadFromStream(stream));
  EXPECT_EQ(loaded.ViewRef("v").GetView()[0](kInt).GetInt(), 100000);
}

TEST(Persist, BadStreamsLoadNothingAndLeaveTheStorageAlone) {
  c4_Storage empty;
  ByteStream good;
  ASSERT_TRUE(Reopen(Database(7, 10))->SaveToStream(good));
  const Bytes& form = good.bytes;
  Bytes damagedTail = form;
  damagedTail[damagedTail.size() - 5] ^= 0x40;
  Bytes shortLength = form;
  MakeFileHeader(shortLength.data(), 26, false, false);
  Bytes hugeLength = form;
  MakeFileHeader(hugeLength.data(), int64_t(1) << 31, false, false);
  Bytes longerThanSent = form;
  MakeFileHeader(longerThanSent.data(), int64_t(form.size()) + 100, false,
                 false);
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"no header", Bytes(100, 0x20)},
      {"a segment header", {0x4A, 0x4C, 0x0A, 0, 0, 0, 0, 40}},
      {"a damaged tail", damagedTail},
      {"a length below the smallest database", shortLength},
      {"a length of 2^31", hugeLength},
      {"a stream that ends early", longerThanSent},
      {"cut in the header", Bytes(form.begin(), form.begin() + 5)},
      {"cut in the data", Bytes(form.begin(), form.end() - 1)},
  };
  MemoryStore* store = new MemoryStore(Database(8, 10));
  c4_Storage storage(*store, true, 1);
  const std::string before = RenderStorage(storage);
  for (auto& c : cases) {
    ByteStream stream(c.bytes);
    EXPECT_FALSE(storage.LoadFromStream(stream)) << c.what;
    EXPECT_LT(stream.reads, 1000) << c.what;
    EXPECT_EQ(RenderStorage(storage), before) << c.what;
  }
  ByteStream failing(form);
  failing.failReads = true;
  EXPECT_FALSE(storage.LoadFromStream(failing));
  c4_View fromNothing = LoadView(&failing);
  EXPECT_EQ(fromNothing.RowCount(), 0);
}

TEST(Persist, SaveReportsAFailingStream) {
  auto storage = Reopen(Database(9, 10));
  ByteStream stream;
  stream.failWriteFrom = 1;
  EXPECT_FALSE(storage->SaveToStream(stream));
}

TEST(Persist, AsideLogKeepsCommitsOfAReadOnlyStorage) {
  Bytes bytes = Database(10, 15);
  auto storage = Reopen(bytes, 0);
  c4_View rows = storage->ViewRef("rows").GetView();
  c4_Row row;
  row(I()).SetInt(4242);
  row(S()).SetString("aside");
  rows.AppendRow(row);
  EXPECT_FALSE(storage->Commit());

  c4_Storage aside;
  ASSERT_TRUE(storage->AttachAside(aside));  // reloads: the row is gone
  rows = storage->ViewRef("rows").GetView();
  const int count = rows.RowCount();
  rows.AppendRow(row);
  const std::string wanted = RenderStorage(*storage);
  ASSERT_TRUE(storage->Commit());
  EXPECT_EQ(StoreOf(*storage).Contents(), bytes);
  EXPECT_STREQ(aside.LayoutText(), "_C[_O:I,_D[_K:I,_R:I,_B:B]]");
  EXPECT_GT(aside.ViewRef("_C").GetView().RowCount(), 0);

  auto reopened = Reopen(bytes, 0);
  EXPECT_EQ(reopened->ViewRef("rows").GetView().RowCount(), count);
  ASSERT_TRUE(reopened->AttachAside(aside));
  EXPECT_EQ(RenderStorage(*reopened), wanted);
  // A full commit on a read-only storage is refused, log or not.
  EXPECT_FALSE(storage->Commit(true));
}

TEST(Persist, AsideLogsThatWouldFormACircleAreRefused) {
  c4_Storage a, b, c;
  EXPECT_FALSE(a.AttachAside(a));
  ASSERT_TRUE(a.AttachAside(b));
  EXPECT_FALSE(b.AttachAside(a));
  ASSERT_TRUE(b.AttachAside(c));
  EXPECT_FALSE(c.AttachAside(a));
  EXPECT_FALSE(c.AttachAside(b));
  EXPECT_EQ(c.AsideLog(), nullptr);
  // A refused attach leaves the log a storage had.
  const c4_AsideLog* log = b.AsideLog();
  EXPECT_FALSE(b.AttachAside(a));
  EXPECT_EQ(b.AsideLog(), log);
}

TEST(Persist, FullCommitPastTheAsideLogIsWhatLaterLoadsSee) {
  // A writable storage logs a change, then commits another one to the file
  // itself while the log stays attached.
  Model model;
  Changer changer(12);
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  storage.ApplyLayout(kLayout);
  for (int k = 0; k < 20; ++k) changer.Change(model, storage);
  ASSERT_TRUE(storage.Commit());
  const Bytes onFile = store->Contents();

  c4_Storage aside;
  ASSERT_TRUE(storage.AttachAside(aside));
  for (int k = 0; k < 20; ++k) changer.Change(model, storage);
  ASSERT_TRUE(storage.Commit());
  ASSERT_EQ(store->Contents(), onFile)
      << "the logged commit left the file alone";
  ASSERT_TRUE(storage.Rollback());  // now loaded through the log
  ASSERT_EQ(RenderStorage(storage), Render(model));
  for (int k = 0; k < 20; ++k) changer.Change(model, storage);
  const std::string wanted = Render(model);
  ASSERT_TRUE(storage.Commit(true));

  // The state the file held stays intact until the new commit record lands:
  // the logged columns replaced some of its columns only in memory.
  const Bytes& now = store->Contents();
  ASSERT_GT(now.size(), onFile.size());
  EXPECT_TRUE(std::equal(onFile.begin() + kHeaderSize, onFile.end(),
                         now.begin() + kHeaderSize));
  EXPECT_EQ(RenderStorage(*Reopen(now)), wanted);
  // Loads through the log bring back the last commit, not the logged one.
  ASSERT_TRUE(storage.Rollback());
  EXPECT_EQ(RenderStorage(storage), wanted);
  auto reopened = Reopen(now);
  ASSERT_TRUE(reopened->AttachAside(aside));
  EXPECT_EQ(RenderStorage(*reopened), wanted);
}

TEST(Persist, AsideLogFollowsARollbackOfTheAsideStorage) {
  Bytes bytes = Database(13, 15);
  auto storage = Reopen(bytes, 0);
  MemoryStore* asideStore = new MemoryStore;
  c4_Storage aside(*asideStore, true, 1);
  ASSERT_TRUE(storage->AttachAside(aside));
  c4_Row row;
  row(I()).SetInt(1);
  storage->ViewRef("rows").GetView().AppendRow(row);
  ASSERT_TRUE(storage->Commit());
  ASSERT_TRUE(aside.Commit());
  // The aside storage reloads its last commit: later commits of the logged
  // storage must land in the reloaded log, not in the one cut loose.
  ASSERT_TRUE(aside.Rollback());
  row(I()).SetInt(2);
  storage->ViewRef("rows").GetView().AppendRow(row);
  const std::string wanted = RenderStorage(*storage);
  ASSERT_TRUE(storage->Commit());
  ASSERT_TRUE(aside.Commit());
  ASSERT_TRUE(storage->Rollback());
  EXPECT_EQ(RenderStorage(*storage), wanted);
  auto reopened = Reopen(bytes, 0);
  auto asideAgain = Reopen(asideStore->Contents());
  ASSERT_TRUE(reopened->AttachAside(*asideAgain));
  EXPECT_EQ(RenderStorage(*reopened), wanted);
}

TEST(Persist, DamagedAsideEntriesFailTheLoad) {
  // A database whose one subview column lives in the aside diff number.
  auto walkFor = [](int number) {
    return Bytes{0x80, 0x86, 'v',  '[',  'i',  ':',
                 'I',  ']',  0x81, 0x82, 0x00, t4_byte(0x80 + number)};
  };
  const c4_Property diffs('V', "_C"), base('I', "_O"), entries('V', "_D");
  const c4_Property skip('I', "_K"), resize('I', "_R"), bytes('B', "_B");
  // Diff 0 (when count is 1) holds the column; the last diff, as in every
  // log, the root walk.
  auto asideWith = [&](int skipBy, int resizeBy, Bytes content, int count,
                       const Bytes& walk) {
    c4_Storage* aside = new c4_Storage;
    c4_View log = aside->ViewByLayout("_C[_O:I,_D[_K:I,_R:I,_B:B]]");
    auto append = [&](int k, int r, const Bytes& b) {
      c4_Row entry;
      entry(skip).SetInt(k);
      entry(resize).SetInt(r);
      entry(bytes).SetBytes(c4_Bytes(b.data(), int(b.size())));
      c4_View list;
      list.AppendRow(entry);
      c4_Row diff;
      diff(base).SetInt(0);
      diff(entries).SetView(list);
      log.AppendRow(diff);
    };
    if (count > 0) append(skipBy, resizeBy, content);
    append(0, 0, walk);
    return std::unique_ptr<c4_Storage>(aside);
  };
  const Bytes nested = {0x80, 0x80};  // one row without rows
  struct Case {
    const char* what;
    int skip, resize;
    Bytes content;
    int number;
    bool opens;
  };
  const Case cases[] = {
      {"a whole column", 0, 0, nested, 0, true},
      {"no such diff", 0, 0, nested, 5, false},
      {"bytes past the column", 0, 0, Bytes(9, 0x80), 0, false},
      {"a skip past the column", 7, 0, nested, 0, false},
      {"a negative skip", -1, 0, nested, 0, false},
      {"removing more than there is", 0, -9, {}, 0, false},
  };
  for (const Case& c : cases) {
    const Bytes walk = walkFor(c.number);
    auto aside = asideWith(c.skip, c.resize, c.content, 1, walk);
    auto storage = Reopen(WithWalk(walk), 0);
    EXPECT_TRUE(storage->IsDamaged()) << "without its log";
    storage->AttachAside(*aside);
    EXPECT_EQ(!storage->IsDamaged(), c.opens) << c.what;
    RenderView(storage->ViewRef("v").GetView());
  }
}

TEST(Persist, AutoCommitRunsWhenTheLastViewGoesAway) {
  MemoryStore* store = new MemoryStore;
  {
    c4_Storage storage(*store, false, 1);
    storage.AutoCommit();
    c4_View v = storage.ViewByLayout("v[i:I]");
    c4_Row row;
    row(kInt).SetInt(31);
    v.AppendRow(row);
  }
  EXPECT_EQ(Reopen(store->Contents())->ViewRef("v").GetView()[0](kInt).GetInt(),
            31);
  delete store;
}

}  // namespace
