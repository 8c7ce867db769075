// Properties: the name registry (ids by name without regard to case, reuse
// of free ids, exhaustion) and typed and partial access through property
// references.
#include "property.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "handler.h"
#include "storage.h"
#include "support/vector_handler.h"
#include "view.h"

namespace {

// A name is registered in the spelling first used. Later properties whose names differ only in
// case share its id and report that spelling, while each keeps its own type letter.
TEST(PropertyRegistry, NamesMatchWithoutCaseAndKeepTheFirstForm) {
  const c4_Property first('I', "CaseName");
  const c4_Property upper('I', "CASENAME");
  const c4_Property text('S', "casename");
  EXPECT_EQ(first.Id(), upper.Id());
  EXPECT_EQ(first.Id(), text.Id());
  EXPECT_STREQ(upper.Name(), "CaseName");
  EXPECT_EQ(text.Type(), 'S');
  EXPECT_EQ(upper.Type(), 'I');
  // The names differ only in their last letter, not in case, so the ids must differ.
  const c4_Property other('I', "CaseNamf");
  EXPECT_NE(other.Id(), first.Id());
}

// After its last holder goes away, a name still owns its id until a new name claims it: "REUSE_A"
// in the next scope gets the same id and the old spelling.
TEST(PropertyRegistry, ReleasedNameGetsItsIdBackUntilTakenOver) {
  int id;
  {
    const c4_Property a('I', "reuse_a");
    id = a.Id();
  }
  {
    const c4_Property again('S', "REUSE_A");
    EXPECT_EQ(again.Id(), id);
    EXPECT_STREQ(again.Name(), "reuse_a");
  }
  // New names take the lowest free ids; keep making them until one takes
  // the released id over.
  std::vector<c4_Property> made;
  // Bounded by kMaxPropertyIds. If the registry fills before the released id comes back, IsValid
  // fails the test instead of the loop running on.
  for (int i = 0; i < kMaxPropertyIds; ++i) {
    made.emplace_back('I', ("reuse_new_" + std::to_string(i)).c_str());
    ASSERT_TRUE(made.back().IsValid());
    if (made.back().Id() == id) break;
  }
  // Reached without the break, this fails: no new name took the released id.
  ASSERT_EQ(made.back().Id(), id);
  const std::string last = "reuse_new_" + std::to_string(made.size() - 1);
  EXPECT_STREQ(made.back().Name(), last.c_str());
  // Once a new name owns the id, "reuse_a" is an unknown name again and gets some other id.
  const c4_Property gone('I', "reuse_a");
  EXPECT_NE(gone.Id(), id);
}

TEST(PropertyRegistry, CopiesAndAssignmentsHoldTheirId) {
  // Counting relative to before keeps the test independent of ids still held by properties made
  // elsewhere.
  const int before = LivePropertyIds();
  {
    c4_Property a('I', "refs_a");
    EXPECT_EQ(LivePropertyIds(), before + 1);
    c4_Property b('I', "refs_b");
    // A copy is one more holder of refs_a, not a new id.
    c4_Property copy(a);
    b = a;
    // refs_b is no longer held by anyone.
    EXPECT_EQ(LivePropertyIds(), before + 1);
    // Self-assignment must keep the id it already holds. Releasing it first would drop the count
    // and free an id b still uses.
    b = b;
    EXPECT_EQ(b.Id(), a.Id());
    EXPECT_EQ(LivePropertyIds(), before + 1);
  }
  // Leaving the scope releases every holder of refs_a, so the count returns to before.
  EXPECT_EQ(LivePropertyIds(), before);
}

// The empty name is registered like any other, so both type letters share its id.
TEST(PropertyRegistry, EmptyNameIsAValidName) {
  const c4_Property a('S', "");
  const c4_Property b('I', "");
  EXPECT_TRUE(a.IsValid());
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_STREQ(a.Name(), "");
}

// Fills the registry to exactly kMaxPropertyIds live ids, starting from however many are live
// already.
TEST(PropertyRegistry, ExhaustionRefusesNewNamesCleanly) {
  std::vector<c4_Property> live;
  live.reserve(kMaxPropertyIds);
  // Names spread over many first bytes keep the registry search quick.
  // Each new name takes one more id.
  for (int i = 0, ids = LivePropertyIds(); ids < kMaxPropertyIds; ++i, ++ids) {
    // The first byte cycles through 1 to 255 and is never 0, so no name is cut short at its first
    // byte.
    const std::string name =
        std::string(1, char(1 + i % 255)) + "full" + std::to_string(i);
    live.emplace_back('I', name.c_str());
    ASSERT_TRUE(live.back().IsValid()) << i;
  }
  ASSERT_EQ(LivePropertyIds(), kMaxPropertyIds);
  // A refused property is invalid, with a negative id and an empty name.
  const c4_Property refused('I', "one_too_many");
  EXPECT_FALSE(refused.IsValid());
  EXPECT_LT(refused.Id(), 0);
  EXPECT_STREQ(refused.Name(), "");
  // A name already registered is still found.
  const c4_Property known('S', live[5].Name());
  EXPECT_EQ(known.Id(), live[5].Id());

  // A sequence has no column for the refused property and will not add one.
  c4_View view;
  // One row and no columns, so every access below depends on refused alone.
  view.ResizeTo(1);
  // EnsureProperty answers -1 for a property with no id. The setter fails, the getter reads the
  // default 0, and no column is added.
  EXPECT_EQ(view.EnsureProperty(refused), -1);
  EXPECT_FALSE(view[0](refused).SetInt(1));
  EXPECT_EQ(view[0](refused).GetInt(), 0);
  EXPECT_EQ(view.HandlerCount(), 0);

  // Dropping one holder frees one id, and the name refused before now registers.
  live.pop_back();
  const c4_Property fits('I', "one_too_many");
  EXPECT_TRUE(fits.IsValid());
}

TEST(PropertyRegistry, CleanupStartsAnEmptyRegistry) {
  // After cleanup no id is live, and the next name starts again from id 0.
  CleanupPropertyRegistry();
  EXPECT_EQ(LivePropertyIds(), 0);
  const c4_Property fresh('I', "after_cleanup");
  EXPECT_EQ(fresh.Id(), 0);
  EXPECT_STREQ(fresh.Name(), "after_cleanup");
}

// ---- property references ----

std::string BytesOf(const c4_Bytes& b) {
  // Copies exactly Size() bytes, not up to a NUL, so values with embedded zeros compare whole.
  return std::string(reinterpret_cast<const char*>(b.Contents()),
                     size_t(b.Size()));
}

// A one-row view with no columns: each typed getter on an absent property gives its type's zero or
// empty value, and a subview read gives an empty view.
TEST(PropRef, MissingColumnReadsAsTheTypesDefault) {
  c4_View view;
  view.ResizeTo(1);
  const c4_Property i('I', "missing_i"), l('L', "missing_l"),
      d('D', "missing_d"), s('S', "missing_s"), b('B', "missing_b"),
      v('V', "missing_v");
  EXPECT_EQ(view[0](i).GetInt(), 0);
  EXPECT_EQ(view[0](l).GetLong(), 0);
  EXPECT_EQ(view[0](d).GetDouble(), 0.0);
  EXPECT_STREQ(view[0](s).GetString(), "");
  EXPECT_EQ(view[0](b).GetBytes().Size(), 0);
  const c4_View sub = view[0](v).GetView();
  EXPECT_EQ(sub.RowCount(), 0);
  EXPECT_EQ(sub.HandlerCount(), 0);
  EXPECT_EQ(view[0](b).ReadPart(0, 0).Size(), 0);
  // A part cannot be written where there is no column. These reads and the failed write leave the
  // view with no handler at all.
  EXPECT_FALSE(view[0](b).WritePart(c4_Bytes("x", 1), 0, 0));
  EXPECT_EQ(view.HandlerCount(), 0);
}

TEST(PropRef, TypedValuesRoundTrip) {
  c4_Row row;
  const c4_Property i('I', "rt_i"), l('L', "rt_l"), f('F', "rt_f"),
      d('D', "rt_d"), s('S', "rt_s");
  row(i).SetInt(-123456);
  // INT64_MIN + 5 needs all 64 bits, so a value cut to 32 bits would not compare equal.
  row(l).SetLong(INT64_MIN + 5);
  row(f).SetFloat(2.5);
  row(d).SetDouble(-1e300);
  row(s).SetString("hello");
  EXPECT_EQ(row(i).GetInt(), -123456);
  EXPECT_EQ(row(l).GetLong(), INT64_MIN + 5);
  // 2.5 is exact in a float, so exact equality is sound.
  EXPECT_EQ(row(f).GetFloat(), 2.5f);
  EXPECT_EQ(row(d).GetDouble(), -1e300);
  EXPECT_STREQ(row(s).GetString(), "hello");
  // The empty text is one byte, the NUL.
  row(s).SetString("");
  EXPECT_EQ(row(s).GetBytes().Size(), 1);
  EXPECT_STREQ(row(s).GetString(), "");
}

// Two bytes stored raw are read back under other type letters through the same name.
TEST(PropRef, ShortValuesAreZeroExtendedAndTextIsTerminated) {
  c4_Row row;
  const c4_Property raw('B', "short_raw");
  const t4_byte two[2] = {0x34, 0x12};
  row(raw).SetBytes(c4_Bytes(two, 2));
  // The getters see the same column under other type letters.
  const c4_Property asInt('I', "short_raw"), asLong('L', "short_raw"),
      asText('S', "short_raw");
  // memcpy into a zeroed int32 gives the expected value whatever the host byte order, with the
  // upper two bytes zero.
  int32_t expectInt = 0;
  memcpy(&expectInt, two, 2);
  EXPECT_EQ(row(asInt).GetInt(), expectInt);
  EXPECT_EQ(row(asLong).GetLong(), int64_t(expectInt));
  // Read as text, the two bytes come back terminated, so the string is exactly those two
  // characters.
  EXPECT_EQ(std::string(row(asText).GetString()), "\x34\x12");
}

TEST(PropRef, CompareAndAssignTreatAMissingValueAsZero) {
  const c4_Property x('I', "cmp_x");
  c4_Row zero, five, none;
  zero(x).SetInt(0);
  five(x).SetInt(5);
  // none has no value for x, and it compares equal to a stored 0 from either side.
  EXPECT_TRUE(zero(x) == none(x));
  EXPECT_TRUE(none(x) == zero(x));
  EXPECT_FALSE(five(x) == none(x));
  EXPECT_TRUE(five(x) != zero(x));

  c4_Row target;
  target(x) = five(x);
  EXPECT_EQ(target(x).GetInt(), 5);
  // Assigning from a missing value stores zero and overwrites the 5.
  target(x) = none(x);
  EXPECT_EQ(target(x).GetInt(), 0);
}

// ReadPart and WritePart over a 10-byte value "0123456789", both for a
// stored bytes column and for a column kept in a plain vector.
struct PartCase {
  const char* name;
  // Length 0 reads to the end of the value, as the "all" and "from 4" cases show.
  int offset, length;
  const char* expected;
};

struct WriteCase {
  const char* name;
  const char* data;
  // diff opens that many bytes at offset (zero-filled) before the data is written, or removes that
  // many when negative. For example, "insert" opens 3 at 2, then writes "abc" into them.
  int offset, diff;
  std::string expected;
};

class PropRefPart : public ::testing::TestWithParam<bool> {
 protected:
  // GetParam() true keeps the column in a VectorSeq; false uses a default view.
  PropRefPart()
      : view_(GetParam() ? c4_View(new VectorSeq) : c4_View()),
        p_('B', "part_bytes") {
    view_.ResizeTo(1);
    Reset();
  }
  // Every case starts from the same ten bytes "0123456789".
  void Reset() { view_[0](p_).SetBytes(c4_Bytes("0123456789", 10)); }
  std::string Value() { return BytesOf(view_[0](p_).GetBytes()); }

  c4_View view_;
  c4_Property p_;
};

// A length past the end is cut to the value. An offset at or past the end, or a negative offset,
// reads nothing.
TEST_P(PropRefPart, ReadPartCutsToTheValue) {
  const PartCase cases[] = {
      {"all", 0, 0, "0123456789"},    {"from 4", 4, 0, "456789"},
      {"past end", 4, 100, "456789"}, {"middle", 2, 3, "234"},
      {"at end", 10, 0, ""},          {"beyond", 12, 3, ""},
      {"negative", -1, 3, ""},
  };
  for (const PartCase& test : cases)
    EXPECT_EQ(BytesOf(view_[0](p_).ReadPart(test.offset, test.length)),
              test.expected)
        << test.name;
}

TEST_P(PropRefPart, WritePartOverwritesInsertsAndRemoves) {
  // Writing past the end pads with zeros: "write past end" puts two zero bytes at 10 and 11, then
  // "ab", for 14 bytes.
  const WriteCase cases[] = {
      {"overwrite", "abc", 2, 0, "01abc56789"},
      {"lengthen", "abc", 9, 0, "012345678abc"},
      {"append", "abc", 10, 0, "0123456789abc"},
      {"insert", "abc", 2, 3, "01abc23456789"},
      {"remove after", "abc", 2, -2, "01abc789"},
      {"grow with gap", "", 20, 0,
       std::string("0123456789") + std::string(10, '\0')},
      {"write past end", "ab", 12, 0,
       std::string("0123456789") + std::string(2, '\0') + "ab"},
      {"open more than written", "ab", 3, 4,
       std::string("012ab") + std::string(2, '\0') + "3456789"},
  };
  for (const WriteCase& test : cases) {
    // Reset first, so no case sees the result of the one before.
    Reset();
    EXPECT_TRUE(view_[0](p_).WritePart(
        c4_Bytes(test.data, int(strlen(test.data))), test.offset, test.diff))
        << test.name;
    EXPECT_EQ(Value(), test.expected) << test.name;
  }
}

TEST_P(PropRefPart, WritePartFromTheValueItself) {
  // The data lies in the value being changed.
  const c4_Bytes own = view_[0](p_).GetBytes();
  // Opens 10 bytes at 5 and writes own's ten bytes there. The result "01234" + "0123456789" +
  // "56789" shows the source is read as it was before the value moved.
  EXPECT_TRUE(view_[0](p_).WritePart(own, 5, 10));
  EXPECT_EQ(Value(),
            "012340123456789"
            "56789");
}

TEST_P(PropRefPart, WritePartIsHeardByViewsDerivedFromTheColumn) {
  // A write into the value's own column bypasses the sequence: a filter on
  // the value must still hear of it, and a write through the filter is the
  // filter's to refuse.
  c4_Row key;
  key(p_).SetBytes(c4_Bytes("0123456789", 10));
  // Select matches the one row whose bytes equal the key.
  const c4_View matching = view_.Select(key);
  ASSERT_EQ(matching.RowCount(), 1);
  // The write through the filter is refused, and the value beneath stays as it was.
  EXPECT_FALSE(matching[0](p_).WritePart(c4_Bytes("ab", 2), 0, 0));
  EXPECT_EQ(Value(), "0123456789");
  EXPECT_TRUE(view_[0](p_).WritePart(c4_Bytes("ab", 2), 0, 0));
  EXPECT_EQ(Value(), "ab23456789");
  // After the direct write the row no longer equals the key, so the filter drops it.
  EXPECT_EQ(matching.RowCount(), 0);
}

// Runs every PropRefPart test over both sequence kinds.
INSTANTIATE_TEST_SUITE_P(StoredAndPlain, PropRefPart, ::testing::Bool());

TEST(PropRefTextPart, TextSizeLeavesOutTheZeroInEveryKindOfSequence) {
  // However a sequence holds a text, its size and its parts end before the
  // terminating zero, so a reader of parts gets the same bytes everywhere.
  const c4_Property text('S', "part_text");
  c4_Storage storage;
  struct Kind {
    const char* name;
    // writable marks the kinds whose rows take WritePart below. Sorted and computed views are only
    // read.
    bool writable;
    std::function<c4_View(const c4_View& plain)> make;
  };
  const Kind kinds[] = {
      {"free-standing view", true, [](const c4_View& plain) { return plain; }},
      {"stored view", true,
       [&](const c4_View& plain) {
         c4_View stored = storage.ViewByLayout("t[part_text:S]");
         // The storage is shared across the values of the outer loop, so rows from the previous
         // value are removed before plain's row is copied in.
         stored.RemoveRows(0, stored.RowCount());
         stored.InsertViewAt(0, plain);
         return stored;
       }},
      {"sorted view", false, [](const c4_View& plain) { return plain.Sort(); }},
      {"computed view", false, [](const c4_View& plain) { return plain.Slice(0); }},
  };
  for (const char* value : {"hello", "", "a"}) {
    const std::string full(value);
    c4_View plain;
    c4_Row row;
    row(text).SetString(value);
    plain.AppendRow(row);
    std::vector<std::pair<std::string, c4_Cursor>> cursors;
    std::vector<c4_View> views;
    for (const Kind& kind : kinds) views.push_back(kind.make(plain));
    // One cursor on the first row of each view, plus the free-standing row itself.
    for (size_t k = 0; k < views.size(); ++k) cursors.emplace_back(kinds[k].name, views[k][0]);
    cursors.emplace_back("row", row);
    for (const auto& named : cursors) {
      SCOPED_TRACE(named.first + ", \"" + full + "\"");
      const c4_Cursor at = named.second;
      // The size excludes the terminator: 5 for "hello", 0 for "".
      EXPECT_EQ(at.sequence->ValueSize(at.index, text.Id()), int(full.size()));
      EXPECT_EQ(BytesOf(at(text).ReadPart(0, 0)), full);
      // Reads from offset 1 to the end, which is empty for "" and "a".
      EXPECT_EQ(BytesOf(at(text).ReadPart(1, 0)), full.size() > 1 ? full.substr(1) : "");
      EXPECT_EQ(BytesOf(at(text).ReadPart(0, 100)), full);
      EXPECT_EQ(BytesOf(at(text).ReadPart(int(full.size()), 0)), "");
    }
    // Written at its end, a text grows there, whatever holds it.
    for (size_t k = 0; k <= views.size(); ++k) {
      if (k < views.size() && !kinds[k].writable) continue;
      const c4_Cursor at = k < views.size() ? views[k][0] : c4_Cursor(row);
      SCOPED_TRACE(k < views.size() ? kinds[k].name : "row");
      // Writing "!" at offset full.size(), where the terminator sits, grows the text by one:
      // "hello" becomes "hello!" with size 6.
      ASSERT_TRUE(at(text).WritePart(c4_Bytes("!", 1), int(full.size()), 0));
      EXPECT_STREQ(at(text).GetString(), (full + "!").c_str());
      EXPECT_EQ(at.sequence->ValueSize(at.index, text.Id()), int(full.size()) + 1);
    }
  }
}

}  // namespace
