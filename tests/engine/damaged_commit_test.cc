// Damage found only when a commit parses the subviews nobody read yet: the
// storage is damaged, so the commit must refuse and leave the file as it
// was, like a commit after damage found at load.
#include <gtest/gtest.h>

#include <cstddef>

#include "fixtures/memory_store.h"
#include "storage.h"
#include "view.h"

namespace {

using Bytes = MemoryStore::Bytes;

// One row of t holding one nested row: the nested x column lies at 8, and
// its placement (size, position) is the one nested walk in the subview
// column, 0x80 0x81 <size> 0x88.
Bytes NestedDatabase(size_t& positionAt) {
  const c4_Property x('I', "x"), n('V', "n");
  c4_Storage storage(*new MemoryStore, true, 1);
  storage.ApplyLayout("t[n[x:I]],u[y:I]");
  c4_View t = storage.ViewRef("t").GetView();
  t.AppendRow(c4_Row());
  c4_Row nested;
  nested(x).SetInt(5);
  t[0](n).GetView().AppendRow(nested);
  EXPECT_TRUE(storage.Commit());
  const Bytes bytes = static_cast<MemoryStore&>(storage.Strategy()).Contents();
  positionAt = 0;
  for (size_t i = 8; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0x80 && bytes[i + 1] == 0x81 && bytes[i + 3] == 0x88)
      positionAt = i + 3;
  return bytes;
}

TEST(DamagedCommit, PlacementFoundDamagedOnlyByTheCommitRefusesIt) {
  const struct {
    const char* name;
    bool intoTail;  // else into the header
  } kCases[] = {{"nested column over the header", false},
                {"nested column over the tail", true}};
  for (const auto& c : kCases) {
    size_t at = 0;
    Bytes bytes = NestedDatabase(at);
    ASSERT_GT(at, size_t(0)) << c.name;
    // Single-byte varints: 2, or two bytes before the tail.
    const int position = c.intoTail ? int(bytes.size()) - 16 - 2 : 2;
    ASSERT_LT(position, 0x80) << c.name;
    bytes[at] = t4_byte(0x80 | position);

    c4_Storage storage(*new MemoryStore(bytes), true, 1);
    ASSERT_FALSE(storage.IsDamaged())
        << c.name << ": the subview is parsed later";
    c4_Row row;
    row(c4_Property('I', "y")).SetInt(7);
    storage.ViewRef("u").GetView().AppendRow(row);
    EXPECT_FALSE(storage.Commit()) << c.name;
    EXPECT_TRUE(storage.IsDamaged()) << c.name;
    EXPECT_EQ(static_cast<MemoryStore&>(storage.Strategy()).Contents(), bytes)
        << c.name;
  }
}

}  // namespace
