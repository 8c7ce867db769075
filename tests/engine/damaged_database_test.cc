// Databases whose header, table of contents or top-level view walks were
// overwritten: each must open as damaged (and refuse every commit, leaving
// the bytes alone), never as a store without a database, whose first commit
// would start a new database over or behind the old one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "column.h"
#include "fileformat.h"
#include "support/memory_store.h"
#include "support/tree_model.h"
#include "storage.h"

namespace {

using Bytes = MemoryStore::Bytes;
using namespace tree_model;

// A database of kLayout after commits of random changes in mode, behind
// lead other bytes.
Bytes Database(int mode, int commits, size_t lead = 0) {
  MemoryStore* store = new MemoryStore(Bytes(lead, 0x5A));
  c4_Storage storage(*store, true, mode);
  storage.ApplyLayout(kLayout);
  Model model;
  Changer changer(17);
  for (int c = 0; c < commits; ++c) {
    for (int k = 0; k < 6; ++k) changer.Change(model, storage);
    EXPECT_TRUE(storage.Commit());
  }
  return store->Contents();
}

struct Place {
  size_t at;
  size_t size;
};

// The newest table of contents, from the commit record at the end.
Place TableOfContents(const Bytes& bytes, size_t lead) {
  const t4_byte* commit = bytes.data() + bytes.size() - kRecordSize;
  return {lead + size_t(TailOffset(commit)), size_t(TailCount(commit))};
}

// The column of the first top-level view holding rows, read from the
// table of contents: the leading 0, the structure text, the row count, then
// each view's size and place.
Place FirstViewColumn(const Bytes& bytes, size_t lead) {
  const Place toc = TableOfContents(bytes, lead);
  const t4_byte* cursor = bytes.data() + toc.at;
  const t4_byte* limit = cursor + toc.size;
  int zero = 0, length = 0, rows = 0, size = 0, position = 0;
  EXPECT_TRUE(ReadVarint(cursor, limit, zero));
  EXPECT_TRUE(ReadVarint(cursor, limit, length));
  cursor += length;
  EXPECT_TRUE(ReadVarint(cursor, limit, rows));
  while (ReadVarint(cursor, limit, size)) {
    if (size > 0) {
      EXPECT_TRUE(ReadVarint(cursor, limit, position));
    }
    // Two bytes are the walk of an empty view.
    if (size > 2) return {lead + size_t(position), size_t(size)};
  }
  ADD_FAILURE() << "no top-level view with rows";
  return {lead, 0};
}

void Fill(Bytes& bytes, Place place, t4_byte value) {
  std::fill(bytes.begin() + long(place.at),
            bytes.begin() + long(place.at + place.size), value);
}

TEST(DamagedDatabase, OverwrittenHeaderTableOrViewWalkOpensDamaged) {
  const struct {
    const char* what;
    std::function<void(Bytes&, size_t lead)> damage;
  } damages[] = {
      {"first header byte changed", [](Bytes& b, size_t lead) { b[lead] ^= 1; }},
      {"first header byte zero", [](Bytes& b, size_t lead) { b[lead] = 0; }},
      {"header zeroed",
       [](Bytes& b, size_t lead) { Fill(b, {lead, kHeaderSize}, 0); }},
      {"header substitute byte changed",
       [](Bytes& b, size_t lead) { b[lead + 2] = 0x0A; }},
      {"table of contents filled with 0x80",
       [](Bytes& b, size_t lead) { Fill(b, TableOfContents(b, lead), 0x80); }},
      {"table of contents with its last byte changed",
       [](Bytes& b, size_t lead) {
         const Place toc = TableOfContents(b, lead);
         b[toc.at + toc.size - 1] = 0x80;
       }},
      {"top-level view column filled with 0x80",
       [](Bytes& b, size_t lead) { Fill(b, FirstViewColumn(b, lead), 0x80); }},
  };
  const struct {
    const char* what;
    int mode, commits;
    size_t lead;
  } databases[] = {
      {"one commit", 1, 1, 0},
      {"mode 1, four commits", 1, 4, 0},
      {"mode 2, four commits", 2, 4, 0},
      {"behind 300 other bytes", 1, 3, 300},
  };
  for (const auto& d : databases) {
    const Bytes whole = Database(d.mode, d.commits, d.lead);
    ASSERT_FALSE(Reopen(whole)->IsDamaged()) << d.what;
    for (const auto& damage : damages) {
      Bytes bytes = whole;
      damage.damage(bytes, d.lead);
      ASSERT_NE(bytes, whole);
      for (int mode : {0, 1, 2}) {
        const std::string where =
            std::string(d.what) + ", " + damage.what + ", mode " +
            std::to_string(mode);
        auto storage = Reopen(bytes, mode);
        EXPECT_TRUE(storage->IsDamaged()) << where;
        RenderStorage(*storage);
        storage->ViewByLayout("other[x:I]");
        EXPECT_FALSE(storage->Commit()) << where;
        EXPECT_EQ(StoreOf(*storage).Contents(), bytes) << where;
      }
    }
  }
}

// Below the storage: the last records form a tail whose end record points
// at no header inside the store (and no old-format header is found).
TEST(DamagedDatabase, TailLeadingToNoHeaderIsDamagedNotMissing) {
  Bytes bytes(40, 0x11);
  Bytes record(kRecordSize);
  MakeTailMarker(record.data(), 40, 0);
  bytes.insert(bytes.end(), record.begin(), record.end());
  MakeTailMarker(record.data(), 20, 3);
  bytes.insert(bytes.end(), record.begin(), record.end());
  MemoryStore store(bytes);
  EXPECT_EQ(store.LocateData(int64_t(bytes.size())), kLocateDamaged);
  EXPECT_EQ(store.DataStart(), 0);
  EXPECT_EQ(store.ErrorState(), 0);
}

// What the format allows still opens, including a top-level view column
// whose walks are those of several rows and a header whose length no
// longer matches.
TEST(DamagedDatabase, SoundDatabasesStillOpen) {
  for (int mode : {1, 2}) {
    Bytes bytes = Database(mode, 3);
    const std::string whole = RenderStorage(*Reopen(bytes));
    bytes[4] ^= 0x40;  // the header's length is never relied on
    auto storage = Reopen(bytes);
    EXPECT_FALSE(storage->IsDamaged()) << mode;
    EXPECT_EQ(RenderStorage(*storage), whole) << mode;
  }
}

}  // namespace
