// Restructuring a stored database: a description that gives an existing
// column another type letter keeps that column, and whatever the commits
// after it write must read back as the data that was there, for every pair
// of letters, at the top level and nested, in subview rows made before and
// after the change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/memory_store.h"
#include "support/tree_model.h"
#include "storage.h"
#include "view.h"

namespace {

using Bytes = MemoryStore::Bytes;
using tree_model::Reopen;
using tree_model::StoreOf;

const char kLetters[] = "ILFDSBMV";

// The item for a in a description: a subview of q values for V.
std::string Item(char letter) {
  if (letter == 'V') return "a[q:I]";
  return std::string("a:") + letter;
}

const c4_Property kQ('I', "q");

// Stores the value number n of a property a of this letter into row.
void SetValue(c4_Cursor row, char letter, int n) {
  const c4_Property a(letter == 'M' ? 'B' : letter, "a");
  switch (letter) {
    case 'I':
      row(a).SetInt(100 + n);
      break;
    case 'L':
      row(a).SetLong((int64_t(1) << 40) + n);
      break;
    case 'F':
      row(a).SetFloat(1.5 + n);
      break;
    case 'D':
      row(a).SetDouble(2.25 + n);
      break;
    case 'S':
      row(a).SetString(("text " + std::to_string(n)).c_str());
      break;
    case 'B':
    case 'M': {
      const t4_byte bytes[3] = {'b', 0, t4_byte(n)};
      row(a).SetBytes(c4_Bytes(bytes, 3));
      break;
    }
    case 'V': {
      c4_View sub = row(c4_Property('V', "a")).GetView();
      for (int k = 0; k <= n; ++k) {
        c4_Row q;
        q(kQ).SetInt(10 * n + k);
        sub.AppendRow(q);
      }
      break;
    }
  }
}

// The value of a in row, read as the letter says, as text.
std::string Render(c4_Cursor row, char letter) {
  const c4_Property a(letter == 'M' ? 'B' : letter, "a");
  switch (letter) {
    case 'I':
      return std::to_string(row(a).GetInt());
    case 'L':
      return std::to_string(row(a).GetLong());
    case 'F':
      return std::to_string(row(a).GetFloat());
    case 'D':
      return std::to_string(row(a).GetDouble());
    case 'S':
      return row(a).GetString();
    case 'B':
    case 'M': {
      const c4_Bytes bytes = row(a).GetBytes();
      return std::string(reinterpret_cast<const char*>(bytes.Contents()), size_t(bytes.Size()));
    }
    case 'V': {
      c4_View sub = row(c4_Property('V', "a")).GetView();
      std::string text = "[";
      for (int k = 0; k < sub.RowCount(); ++k) text += std::to_string(sub[k](kQ).GetInt()) + ",";
      return text + "]";
    }
  }
  return "?";
}

// What Render gives for the value number n that SetValue stores.
std::string Expected(char letter, int n) {
  switch (letter) {
    case 'I':
      return std::to_string(100 + n);
    case 'L':
      return std::to_string((int64_t(1) << 40) + n);
    case 'F':
      return std::to_string(float(1.5 + n));
    case 'D':
      return std::to_string(2.25 + n);
    case 'S':
      return "text " + std::to_string(n);
    case 'V': {
      std::string text = "[";
      for (int k = 0; k <= n; ++k) text += std::to_string(10 * n + k) + ",";
      return text + "]";
    }
    default:
      return std::string("b", 1) + std::string(1, '\0') + std::string(1, char(n));
  }
}

// What a row that never had a value of this letter renders as.
std::string Empty(char letter) {
  switch (letter) {
    case 'I':
    case 'L':
      return "0";
    case 'F':
    case 'D':
      return std::to_string(0.0);
    case 'V':
      return "[]";
    default:
      return "";
  }
}

// The letter a column made from a description item of this letter has.
char Stored(char letter) { return letter == 'M' ? 'B' : letter; }

const c4_Property kZ('I', "z");
const c4_Property kT('V', "t");
const c4_Property kP('V', "p");

TEST(Restructure, NestedTypeLetterChangeKeepsTheDataReadable) {
  for (const char* from = kLetters; *from != 0; ++from) {
    for (const char* to = kLetters; *to != 0; ++to) {
      if (Stored(*from) == Stored(*to)) continue;
      SCOPED_TRACE(std::string("from ") + *from + " to " + *to);
      // Two rows of p, each with a subview t of two rows; a third row of p
      // is made after the change, so its t is a subview made from the
      // changed description.
      const std::string before = "p[t[" + Item(*from) + ",z:I]]";
      const std::string after = "p[t[" + Item(*to) + ",z:I]]";
      Bytes bytes;
      {
        c4_Storage storage(*new MemoryStore, true, 1);
        ASSERT_TRUE(storage.ApplyLayout(before.c_str()));
        c4_View p = storage.ViewRef("p").GetView();
        for (int r = 0; r < 2; ++r) {
          p.AppendRow(c4_Row());
          c4_View t = p[r](kT).GetView();
          for (int n = 0; n < 2; ++n) {
            c4_Row row;
            row(kZ).SetInt(10 * r + n);
            const int at = t.AppendRow(row);
            SetValue(t[at], *from, 2 * r + n);
          }
        }
        ASSERT_TRUE(storage.Commit());
        bytes = StoreOf(storage).Contents();
      }
      {
        auto storage = Reopen(bytes);
        ASSERT_FALSE(storage->IsDamaged());
        ASSERT_TRUE(storage->ApplyLayout(after.c_str()));
        c4_View p = storage->ViewRef("p").GetView();
        c4_Row row;
        row(kZ).SetInt(20);
        const int at = p.AppendRow(c4_Row());
        p[at](kT).GetView().AppendRow(row);
        ASSERT_TRUE(storage->Commit());
        bytes = StoreOf(*storage).Contents();
      }
      // Committed once more unchanged, then read back read-only.
      {
        auto storage = Reopen(bytes);
        ASSERT_FALSE(storage->IsDamaged());
        ASSERT_TRUE(storage->Commit());
        bytes = StoreOf(*storage).Contents();
      }
      auto storage = Reopen(bytes, 0);
      ASSERT_FALSE(storage->IsDamaged());
      // The existing column kept its letter, and the description says so.
      EXPECT_EQ(std::string(storage->LayoutText("p")), "t[" + Item(Stored(*from)) + ",z:I]");
      c4_View p = storage->ViewRef("p").GetView();
      ASSERT_EQ(p.RowCount(), 3);
      for (int r = 0; r < 2; ++r) {
        c4_View t = p[r](kT).GetView();
        ASSERT_EQ(t.RowCount(), 2) << "row " << r;
        for (int n = 0; n < 2; ++n) {
          EXPECT_EQ(Render(t[n], *from), Expected(*from, 2 * r + n)) << r << "." << n;
          EXPECT_EQ(t[n](kZ).GetInt(), 10 * r + n) << r << "." << n;
        }
      }
      c4_View made = p[2](kT).GetView();
      ASSERT_EQ(made.RowCount(), 1);
      EXPECT_EQ(made[0](kZ).GetInt(), 20);
      EXPECT_EQ(Render(made[0], *from), Empty(*from));
    }
  }
}

TEST(Restructure, TopLevelTypeLetterChangeKeepsTheDataReadable) {
  for (const char* from = kLetters; *from != 0; ++from) {
    for (const char* to = kLetters; *to != 0; ++to) {
      if (Stored(*from) == Stored(*to)) continue;
      SCOPED_TRACE(std::string("from ") + *from + " to " + *to);
      const std::string before = Item(*from) + ",t[z:I]";
      const std::string after = Item(*to) + ",t[z:I]";
      Bytes bytes;
      {
        c4_Storage storage(*new MemoryStore, true, 1);
        ASSERT_TRUE(storage.ApplyLayout(before.c_str()));
        SetValue(storage[0], *from, 3);
        c4_Row row;
        row(kZ).SetInt(7);
        storage.ViewRef("t").GetView().AppendRow(row);
        ASSERT_TRUE(storage.Commit());
        bytes = StoreOf(storage).Contents();
      }
      {
        auto storage = Reopen(bytes);
        ASSERT_FALSE(storage->IsDamaged());
        ASSERT_TRUE(storage->ApplyLayout(after.c_str()));
        ASSERT_TRUE(storage->Commit());
        bytes = StoreOf(*storage).Contents();
      }
      auto storage = Reopen(bytes, 0);
      ASSERT_FALSE(storage->IsDamaged());
      EXPECT_EQ(std::string(storage->LayoutText()), Item(Stored(*from)) + ",t[z:I]");
      EXPECT_EQ(Render((*storage)[0], *from), Expected(*from, 3));
      c4_View t = storage->ViewRef("t").GetView();
      ASSERT_EQ(t.RowCount(), 1);
      EXPECT_EQ(t[0](kZ).GetInt(), 7);
    }
  }
}

TEST(Restructure, ColumnDescribedAgainUnderAnotherLetterStartsEmpty) {
  // A column the description dropped stays in memory until a commit, but
  // nothing of it is stored: named again under another letter it gives way
  // to a fresh column of that letter, and the rows stay readable.
  const c4_Property a('I', "a"), text('S', "a"), b('S', "b");
  Bytes bytes;
  {
    c4_Storage storage(*new MemoryStore, true, 1);
    c4_View t = storage.ViewByLayout("t[a:I,b:S]");
    for (int n = 0; n < 3; ++n) {
      c4_Row row;
      row(a).SetInt(n + 1);
      row(b).SetString("kept");
      t.AppendRow(row);
    }
    ASSERT_TRUE(storage.Commit());
    ASSERT_TRUE(storage.ApplyLayout("t[b:S]"));
    ASSERT_TRUE(storage.ApplyLayout("t[a:S,b:S]"));
    t = storage.ViewRef("t").GetView();
    EXPECT_STREQ(t[0](text).GetString(), "");
    t[1](text).SetString("new");
    ASSERT_TRUE(storage.Commit());
    bytes = StoreOf(storage).Contents();
  }
  auto storage = Reopen(bytes, 0);
  ASSERT_FALSE(storage->IsDamaged());
  EXPECT_STREQ(storage->LayoutText("t"), "a:S,b:S");
  c4_View t = storage->ViewRef("t").GetView();
  ASSERT_EQ(t.RowCount(), 3);
  EXPECT_STREQ(t[1](text).GetString(), "new");
  for (int n = 0; n < 3; ++n) EXPECT_STREQ(t[n](b).GetString(), "kept") << n;
}

// A subview item turned into "^" while a nested row's sequence holds a
// column of that name under another letter. The item is the enclosing
// item's own child: the reshape of the nested sequence replaced it, and so
// freed the node it was still reshaping, and the view's own subview was
// then described as that letter. The letter is settled by the outer
// sequence (the view reads back as laid out); the nested column is kept in
// memory and committed as the settled letter's empty values.
TEST(Restructure, NestedColumnOfAnotherLetterUnderARecursiveItemTable) {
  struct Case {
    const char* before;
    const char* after;
    const char* view;
    const char* layout;  // the view's layout text afterwards
    const char* nested;  // the subview turned recursive
    const char* text;    // the nested rows' text column of the same name
  };
  const Case cases[] = {
      {"people[self[self:S]]", "people[self[^]]", "people", "self[^]", "self",
       "self"},
      {"t[a:I,kids[a:S,n:I]]", "t[a:I,kids[^]]", "t", "a:I,kids[^]", "kids",
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    const std::string top = c.view;
    const c4_Property nested('V', c.nested);
    const c4_Property text('S', c.text);
    Bytes bytes;
    {
      c4_Storage storage(*new MemoryStore, true, 1);
      ASSERT_TRUE(storage.ApplyLayout(c.before));
      c4_View view = storage.ViewRef(top.c_str()).GetView();
      view.ResizeTo(1);
      c4_View inner = view[0](nested).GetView();
      inner.ResizeTo(1);
      inner[0](text).SetString("hello");
      ASSERT_TRUE(storage.ApplyLayout(c.after));
      EXPECT_STREQ(storage.LayoutText(top.c_str()), c.layout);
      // Kept in memory as it was.
      EXPECT_STREQ(inner[0](text).GetString(), "hello");
      ASSERT_TRUE(storage.Commit());
      bytes = StoreOf(storage).Contents();
    }
    auto storage = Reopen(bytes);
    ASSERT_FALSE(storage->IsDamaged());
    c4_View view = storage->ViewRef(top.c_str()).GetView();
    ASSERT_EQ(view.RowCount(), 1);
    c4_View inner = view[0](nested).GetView();
    ASSERT_EQ(inner.RowCount(), 1);
    // The nested row now has the view's own columns, with empty values.
    const int column = inner.Sequence()->ColumnOfProp(text.Id());
    EXPECT_TRUE(column < 0 || inner.PropertyAt(column).Type() != 'S');
    EXPECT_EQ(inner[0](nested).GetView().RowCount(), 0);
    inner[0](nested).GetView().ResizeTo(2);
    ASSERT_TRUE(storage->Commit());
    auto again = Reopen(StoreOf(*storage).Contents(), 0);
    ASSERT_FALSE(again->IsDamaged());
    c4_View reread = again->ViewRef(top.c_str()).GetView();
    EXPECT_EQ(reread[0](nested).GetView()[0](nested).GetView().RowCount(), 2);
  }
}

// A description that would add a column beside more rows than it can hold
// (its entries live in one block below 2^31 bytes) is refused with nothing
// changed, at the top and in a nested sequence; the new column was made
// short of the rows, and reading a row past its end read out of bounds.
// Zero integers take no room, and floats fit beside 2^24 rows.
TEST(Restructure, ColumnsThatCannotHoldTheRowsAreRefused) {
  struct Case {
    const char* before;
    bool nested;  // the rows are those of t[0].kids, else of t
    int rows;
    const char* after;
    bool taken;
  };
  const Case cases[] = {
      {"t[a:I]", false, 1 << 30, "t[a:I,kids[x:I]]", false},
      {"t[a:I]", false, 1 << 30, "t[a:I,b:L]", false},
      {"t[a:I]", false, 1 << 30, "t[a:I,b:S]", false},
      {"t[a:I,kids[x:I]]", true, 1 << 30, "t[a:I,kids[x:I,y:D]]", false},
      {"t[a:I]", false, 1 << 30, "t[a:I,b:I]", true},
      {"t[a:I,kids[x:I]]", true, 1 << 30, "t[a:I,kids[x:I,y:I]]", true},
      {"t[a:I]", false, (1 << 24) + 1, "t[a:I,f:F]", true},
  };
  const c4_Property kids('V', "kids");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    c4_Storage storage(*new MemoryStore, true, 1);
    ASSERT_TRUE(storage.ApplyLayout(c.before));
    const std::string before = storage.LayoutText();
    c4_View t = storage.ViewRef("t").GetView();
    c4_View rows = t;
    if (c.nested) {
      ASSERT_TRUE(t.ResizeTo(1));
      rows = t[0](kids).GetView();
    }
    ASSERT_TRUE(rows.ResizeTo(c.rows));
    const int columns = rows.HandlerCount();
    EXPECT_EQ(storage.ApplyLayout(c.after), c.taken);
    const std::string after = storage.LayoutText();
    if (!c.taken) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(rows.HandlerCount(), columns);
      EXPECT_EQ(rows.RowCount(), c.rows);
      continue;
    }
    EXPECT_EQ(after, std::string(c.after));
    ASSERT_EQ(rows.HandlerCount(), columns + 1);
    ASSERT_EQ(rows.RowCount(), c.rows);
    // The new column holds a zero value for every row, the last among them.
    const c4_Property added = rows.PropertyAt(columns);
    const c4_PropRef last = rows[c.rows - 1](added);
    if (added.Type() == 'F') {
      EXPECT_EQ(last.GetFloat(), 0.0f);
    } else {
      EXPECT_EQ(last.GetInt(), 0);
    }
  }
}

}  // namespace
