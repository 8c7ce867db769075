/*
 * Exercises c4_Storage as a whole: adding, reshaping and removing top-level views through layout
 * text, committing to memory stores and real files and reopening the bytes, and saving to and
 * loading from streams. Most tests write rows through c4_Row, commit, then open the result again
 * (a MemoryStore built from the old store's contents, or the temp file) to see what survived. File
 * tests also check the header at the data start and a database appended behind foreign bytes. The
 * commit cycles apply seeded Changer edits mirrored in a Model and compare renderings of the
 * storage and the model after each commit.
 */
#include "storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fileformat.h"
#include "support/byte_stream.h"
#include "support/memory_store.h"
#include "support/temp_file.h"
#include "support/tree_model.h"
#include "persist.h"
#include "spacemap.h"
#include "store.h"

namespace {

using Bytes = MemoryStore::Bytes;
using namespace tree_model;

// A property built elsewhere with the same type and name, like c4_Property('I', "n") below,
// reaches the same field.
const c4_Property kName('S', "name");
const c4_Property kAge('I', "age");

TEST(Storage, ViewByLayoutAddsReshapesAndRemovesTopLevelViews) {
  c4_Storage storage;
  // A fresh storage with no file has no top-level views, so its layout text is empty.
  EXPECT_STREQ(storage.LayoutText(), "");
  c4_View people = storage.ViewByLayout("people[name:S,age:I]");
  EXPECT_STREQ(storage.LayoutText(), "people[name:S,age:I]");
  c4_Row row;
  row(kName).SetString("ann");
  row(kAge).SetInt(33);
  people.AppendRow(row);

  // The same description in other letter case: the same view, unchanged.
  c4_View again = storage.ViewByLayout("PEOPLE[NAME:S,AGE:I]");
  // Names match whatever their letter case, and the spelling given first is the one kept in the
  // layout text.
  EXPECT_EQ(again.Sequence(), people.Sequence());
  EXPECT_STREQ(storage.LayoutText(), "people[name:S,age:I]");

  storage.ViewByLayout("pets[kind:S]");
  // A view not described yet is appended after the existing descriptions.
  EXPECT_STREQ(storage.LayoutText(), "people[name:S,age:I],pets[kind:S]");
  // Reshaped in place: it keeps its position among the root's fields.
  c4_View narrower = storage.ViewByLayout("people[name:S]");
  EXPECT_STREQ(storage.LayoutText(), "people[name:S],pets[kind:S]");
  EXPECT_STREQ(narrower[0](kName).GetString(), "ann");
  EXPECT_STREQ(storage.LayoutText("people"), "name:S");
  // With a name, LayoutText gives only that view's inner description, and nullptr for a name it
  // does not hold.
  EXPECT_EQ(storage.LayoutText("nobody"), nullptr);

  // A bare name removes the field.
  c4_View removed = storage.ViewByLayout("people");
  // The view handed back for a removed name has neither rows nor fields.
  EXPECT_EQ(removed.RowCount(), 0);
  EXPECT_EQ(removed.HandlerCount(), 0);
  EXPECT_STREQ(storage.LayoutText(), "pets[kind:S]");
}

TEST(Storage, ApplyLayoutRefusesInvalidStructures) {
  c4_Storage storage;
  ASSERT_TRUE(storage.ApplyLayout("a[x:I],b[y:S]"));
  // Each bad text is refused as a whole and the earlier layout stays exactly as it was: a type
  // letter that is refused, two fields differing only in case, two views differing only in case,
  // and text that does not parse.
  for (const char* bad : {"a[x:Q]", "a[x:I,X:S]", "a,A", "^"}) {
    EXPECT_FALSE(storage.ApplyLayout(bad)) << bad;
    EXPECT_STREQ(storage.LayoutText(), "a[x:I],b[y:S]") << bad;
  }
  // Handing back what LayoutText gave changes nothing.
  EXPECT_TRUE(storage.ApplyLayout(storage.LayoutText()));
  EXPECT_STREQ(storage.LayoutText(), "a[x:I],b[y:S]");
}

TEST(Storage, InMemoryStorageNeitherCommitsNorRollsBack) {
  c4_Storage storage;
  c4_View people = storage.ViewByLayout("people[name:S,age:I]");
  c4_Row row;
  row(kAge).SetInt(7);
  people.AppendRow(row);
  // With no file behind it there is nothing to commit to or roll back from, so both return false
  // while the appended row stays in memory.
  EXPECT_FALSE(storage.Commit());
  EXPECT_FALSE(storage.Rollback());
  EXPECT_EQ(storage.ViewRef("people").GetView()[0](kAge).GetInt(), 7);
  EXPECT_FALSE(storage.Strategy().IsOpen());
}

TEST(Storage, UndescribedViewIsTransient) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, false, 1);
  storage.ViewByLayout("kept[n:I]");
  // A name absent from the layout still yields a usable view, but it is not described, so the
  // commit leaves it out and the reopened storage finds it empty.
  c4_View loose = storage.ViewRef("loose").GetView();
  EXPECT_EQ(loose.RowCount(), 0);
  c4_Row row;
  row(c4_Property('I', "n")).SetInt(1);
  loose.AppendRow(row);
  storage.ViewRef("kept").GetView().AppendRow(row);
  ASSERT_TRUE(storage.Commit());
  c4_Storage reopened(*new MemoryStore(store->Contents()), true, 1);
  EXPECT_STREQ(reopened.LayoutText(), "kept[n:I]");
  EXPECT_EQ(reopened.ViewRef("kept").GetView().RowCount(), 1);
  EXPECT_EQ(reopened.ViewRef("loose").GetView().RowCount(), 0);
  delete store;
}

TEST(Storage, StorageOfAViewSharesItsRoot) {
  c4_Storage storage;
  storage.ViewByLayout("a[x:I]");
  // Built from a view that is already a storage root, the new storage shares that root; built from
  // a plain view it starts its own empty root.
  c4_Storage same(static_cast<const c4_View&>(storage));
  EXPECT_EQ(same.Sequence(), storage.Sequence());
  c4_View plain;
  c4_Storage fresh(plain);
  EXPECT_NE(fresh.Sequence(), plain.Sequence());
  EXPECT_STREQ(fresh.LayoutText(), "");
}

TEST(Storage, MissingFileOpensClosedReadOnlyOrIsCreated) {
  TempFile file("missing");
  {
    // Mode 0 on a missing file leaves the storage closed, and nothing is created on disk.
    c4_Storage readOnly(file.Path(), 0);
    EXPECT_FALSE(readOnly.Strategy().IsOpen());
    EXPECT_FALSE(readOnly.Commit());
    EXPECT_FALSE(readOnly.Rollback());
  }
  EXPECT_FALSE(file.Exists());
  {
    // Mode 1 creates the file at once, before any commit.
    c4_Storage created(file.Path(), 1);
    EXPECT_TRUE(created.Strategy().IsOpen());
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(created.Commit());  // empty: writes nothing
    EXPECT_EQ(file.Read().size(), 0u);
    c4_View v = created.ViewByLayout("v[i:I]");
    c4_Row row;
    row(c4_Property('I', "i")).SetInt(1);
    v.AppendRow(row);
    ASSERT_TRUE(created.Commit());
  }
  Bytes bytes = file.Read();
  ASSERT_GE(bytes.size(), 8u + 16u);
  EXPECT_TRUE(IsFileHeader(bytes.data()));
  // The header at the start holds, big-endian, the length of the whole file after this mode-1
  // commit.
  EXPECT_EQ(HeaderValueBE(bytes.data()), bytes.size());
}

TEST(Storage, OnlyReadWriteFileStoragesHaveASpaceMap) {
  c4_Storage memory;
  EXPECT_EQ(memory.SpaceMap(), nullptr);
  TempFile file("space");
  {
    c4_Storage readWrite(file.Path(), 1);
    ASSERT_NE(readWrite.SpaceMap(), nullptr);
    // The storage's space map is the same object as its manager's; modes 0 and 2 below have none.
    EXPECT_EQ(readWrite.SpaceMap(), readWrite.Manager()->SpaceMap());
    c4_View v = readWrite.ViewByLayout("v[i:I]");
    v.ResizeTo(3);
    ASSERT_TRUE(readWrite.Commit());
    EXPECT_GT(readWrite.SpaceMap()->UsedEnd(), 1);
  }
  c4_Storage readOnly(file.Path(), 0);
  EXPECT_EQ(readOnly.SpaceMap(), nullptr);
  c4_Storage extend(file.Path(), 2);
  EXPECT_EQ(extend.SpaceMap(), nullptr);
}

TEST(Storage, FileWithOtherBytesGetsItsDatabaseAppended) {
  TempFile file("attached");
  Bytes image(1000);
  // These bytes are not a database; the storage must keep all 1000 of them and put its own header
  // right behind them.
  for (size_t k = 0; k < image.size(); ++k) image[k] = t4_byte(k * 13 + 1);
  file.Write(image);
  {
    c4_Storage storage(file.Path(), 1);
    EXPECT_EQ(storage.ViewRef("dirs").GetView().RowCount(), 0);
    c4_View dirs = storage.ViewByLayout("dirs[name:S]");
    c4_Row row;
    row(kName).SetString("lib");
    dirs.AppendRow(row);
    ASSERT_TRUE(storage.Commit());
  }
  Bytes bytes = file.Read();
  ASSERT_GT(bytes.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
  EXPECT_TRUE(IsFileHeader(bytes.data() + 1000));
  c4_FileStrategy probe;
  ASSERT_TRUE(probe.OpenFile(file.Path(), 0));
  EXPECT_EQ(probe.LocateData(-1), int(bytes.size()));
  c4_Storage reopened(file.Path(), 0);
  // The reopened storage counts its data from the end of the foreign prefix, and reads its
  // committed row back from there.
  EXPECT_EQ(reopened.Strategy().DataStart(), 1000);
  EXPECT_STREQ(reopened.ViewRef("dirs").GetView()[0](kName).GetString(), "lib");
}

TEST(Storage, DamagedFileOpensAsDamagedAndIsNeverWritten) {
  TempFile file("damaged");
  {
    c4_Storage storage(file.Path(), 1);
    storage.ApplyLayout(kLayout);
    Model model;
    Changer changer(5);
    for (int k = 0; k < 20; ++k) changer.Change(model, storage);
    ASSERT_TRUE(storage.Commit());
  }
  Bytes bytes = file.Read();
  // Cutting three bytes off the end damages the file: the storage reports it, and neither
  // AutoCommit nor a new view gets a commit through, so the cut bytes stay on disk unchanged.
  bytes.resize(bytes.size() - 3);
  file.Write(bytes);
  {
    c4_Storage storage(file.Path(), 1);
    EXPECT_TRUE(storage.IsDamaged());
    storage.AutoCommit();
    storage.ViewByLayout("other[x:I]");
    EXPECT_FALSE(storage.Commit());
  }
  EXPECT_EQ(file.Read(), bytes);
}

// Commit cycles on a real file: the window is unmapped and mapped again at
// every commit, under whatever still points into it.
void RunFileCycles(int mode, unsigned seed, const char* tag) {
  TempFile file(tag);
  Model model;
  Changer changer(seed);
  std::unique_ptr<c4_Storage> storage(new c4_Storage(file.Path(), mode));
  storage->ApplyLayout(kLayout);
  // Held across commits and re-rendered after each one, so a view taken before the window was
  // mapped again must still read.
  c4_View held = storage->ViewRef("rows").GetView();
  for (int cycle = 0; cycle < 12; ++cycle) {
    for (int k = 0; k < 8; ++k) changer.Change(model, *storage);
    ASSERT_TRUE(storage->Commit()) << cycle;
    ASSERT_EQ(RenderStorage(*storage), Render(model)) << cycle;
    RenderView(held);
    // A read-only open beside the open writer must already see everything the commit wrote.
    c4_Storage reopened(file.Path(), 0);
    ASSERT_EQ(RenderStorage(reopened), Render(model)) << cycle;
    // Cycles 3, 7 and 11 close and reopen the writer; reset comes first so the old storage is gone
    // before the new one opens the file.
    if (cycle % 4 == 3) {
      storage.reset();  // its writer lock goes with it
      storage.reset(new c4_Storage(file.Path(), mode));
      held = storage->ViewRef("rows").GetView();
    }
  }
  // Mode 1 rewrites the header's length at every commit, mode 2 only at the
  // first.
  Bytes bytes = file.Read();
  if (mode == 1) {
    EXPECT_EQ(HeaderValueBE(bytes.data()), bytes.size());
  } else {
    EXPECT_LT(HeaderValueBE(bytes.data()), bytes.size());
  }
}

TEST(Storage, CommitCyclesOnAFileInModeOne) { RunFileCycles(1, 41, "mode1"); }
TEST(Storage, CommitCyclesOnAFileInModeTwo) { RunFileCycles(2, 42, "mode2"); }

TEST(Storage, LoadFromStreamReplacesStructureAndRows) {
  c4_Storage source;
  c4_View people = source.ViewByLayout("people[name:S,age:I]");
  c4_Row row;
  row(kName).SetString("bo");
  row(kAge).SetInt(4);
  people.AppendRow(row);
  MemoryStore* store = new MemoryStore;
  ByteStream stream;
  ASSERT_TRUE(source.SaveToStream(stream));
  {
    c4_Storage target(*store, false, 1);
    // The earlier "old" view does not survive the load: the stream's layout replaces it entirely,
    // and the commit then stores only what was loaded.
    target.ViewByLayout("old[x:I]");
    ASSERT_TRUE(target.LoadFromStream(stream));
    EXPECT_STREQ(target.LayoutText(), "people[name:S,age:I]");
    EXPECT_EQ(target.RowCount(), 1);
    ASSERT_TRUE(target.Commit());
  }
  c4_Storage reopened(*new MemoryStore(store->Contents()), true, 1);
  c4_View loaded = reopened.ViewRef("people").GetView();
  ASSERT_EQ(loaded.RowCount(), 1);
  EXPECT_STREQ(loaded[0](kName).GetString(), "bo");
  EXPECT_EQ(loaded[0](kAge).GetInt(), 4);
  delete store;
}

TEST(Storage, LoadFromStreamKeepsOneRootRowWhateverTheStreamDeclares) {
  // Only damage gives a root other than one row; a stream declaring many
  // loads its first row, one declaring none loads empty views.
  for (int rootRows : {0, 1, 3, 5000}) {
    SCOPED_TRACE(rootRows);
    c4_Storage source;
    c4_View people = source.ViewByLayout("people[name:S,age:I]");
    people.ResizeTo(2);
    people[1](kAge).SetInt(7);
    // Sets the root's row count directly; with more than two root rows, row 2 gets 9 people rows,
    // which must not reach the target since only the first root row loads.
    source.ResizeTo(rootRows);
    if (rootRows > 2) {
      source[2](c4_Property('V', "people")).GetView().ResizeTo(9);
    }
    ByteStream stream;
    ASSERT_TRUE(source.SaveToStream(stream));
    c4_Storage target;
    target.ViewByLayout("old[x:I]");
    ASSERT_TRUE(target.LoadFromStream(stream));
    EXPECT_STREQ(target.LayoutText(), "people[name:S,age:I]");
    ASSERT_EQ(target.RowCount(), 1);
    c4_View loaded = target.ViewRef("people").GetView();
    // The first root row holds the 2 people rows, the second with age 7; a stream with no root
    // rows loads an empty people view.
    ASSERT_EQ(loaded.RowCount(), rootRows > 0 ? 2 : 0);
    if (rootRows > 0) {
      EXPECT_EQ(loaded[1](kAge).GetInt(), 7);
    }
  }
}

}  // namespace
