// Damage found only when a commit parses the subviews nobody read yet: the
// storage is damaged, so the commit must refuse and leave the file as it
// was, like a commit after damage found at load.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/memory_store.h"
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

// One row of t holding a subview n of three rows whose column a has the
// given letter; the offset in the file of the size of a's column that
// decides the width of its entries (its data column for a number, its
// sizes column for bytes and text) is returned in sizeAt.
Bytes NestedColumnDatabase(char letter, size_t& sizeAt) {
  const c4_Property a(letter, "a"), n('V', "n");
  c4_Storage storage(*new MemoryStore, true, 1);
  const std::string layout = std::string("t[n[a:") + letter + "]],u[y:I]";
  storage.ApplyLayout(layout.c_str());
  c4_View t = storage.ViewRef("t").GetView();
  t.AppendRow(c4_Row());
  c4_View nested = t[0](n).GetView();
  for (int r = 0; r < 3; ++r) {
    c4_Row row;
    if (letter == 'S' || letter == 'B')
      row(a).SetString("ab");
    else
      row(a).SetInt(5 + r);
    nested.AppendRow(row);
  }
  EXPECT_TRUE(storage.Commit());
  const Bytes bytes = static_cast<MemoryStore&>(storage.Strategy()).Contents();
  // t's one row holds n's walk: 0, the row count 3, then a's placements.
  sizeAt = 0;
  for (size_t i = 8; i + 4 < bytes.size(); ++i) {
    if (bytes[i] != 0x80 || bytes[i + 1] != 0x83) continue;
    sizeAt = i + 2;
    // Bytes and text: the data column's size and position come first.
    if (letter == 'S' || letter == 'B') sizeAt += 2;
  }
  return bytes;
}

TEST(DamagedCommit, NestedColumnSizeOfNoWidthMarksTheStorageDamaged) {
  // The entries of three rows take one to six bytes, twelve or
  // twenty-four: seven bytes give no width. Whatever the column's letter,
  // its rows cannot be read, and a commit must not store them emptied.
  for (char letter : {'I', 'L', 'F', 'D', 'S', 'B'}) {
    SCOPED_TRACE(letter);
    size_t at = 0;
    Bytes bytes = NestedColumnDatabase(letter, at);
    ASSERT_GT(at, size_t(0));
    ASSERT_EQ(bytes[at] & 0x80, 0x80);
    bytes[at] = 0x87;

    c4_Storage storage(*new MemoryStore(bytes), true, 1);
    ASSERT_FALSE(storage.IsDamaged()) << "the subview is parsed later";
    c4_View nested = storage.ViewRef("t").GetView()[0](c4_Property('V', "n")).GetView();
    nested.RowCount();
    EXPECT_TRUE(storage.IsDamaged());
    c4_Row row;
    row(c4_Property('I', "y")).SetInt(7);
    storage.ViewRef("u").GetView().AppendRow(row);
    EXPECT_FALSE(storage.Commit());
    EXPECT_EQ(static_cast<MemoryStore&>(storage.Strategy()).Contents(), bytes);
  }
}

}  // namespace
