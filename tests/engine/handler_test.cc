// Handlers and stored sequences: the shared handler operations, reshaping a
// sequence to a new description, and loading its layout from a walk.
#include "stored_sequence.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "column.h"
#include "compare.h"
#include "description.h"
#include "storage.h"
#include "structure_view.h"
#include "support/temp_file.h"
#include "support/vector_handler.h"
#include "view.h"

namespace {

// Wraps text as exactly strlen bytes with no trailing zero, so a stored "r0" is two bytes and
// Fetched can compare it straight against a literal.
c4_Bytes Bytes(const char* text) { return c4_Bytes(text, int(strlen(text))); }

// Builds the string from exactly Size() bytes of the copied value, so the result holds what the
// handler stores and nothing read past it.
std::string Fetched(c4_Handler& handler, int row) {
  c4_Bytes value;
  handler.CopyValue(row, value);
  return std::string(reinterpret_cast<const char*>(value.Contents()),
                     size_t(value.Size()));
}

// Traced from the expectations: taking r2 out of index 2 shifts r3 and r4 down, and r2 lands just
// before r5, the value that stood at index 5, ending at index 4.
TEST(Handler, MoveRowLeavesTheValueBeforeTheOneAtTheDestination) {
  VectorHandler handler(c4_Property('B', "hmove"));
  const char* values[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6"};
  for (int i = 0; i < 7; ++i) handler.InsertValues(i, Bytes(values[i]), 1);
  MoveValue(handler, 2, 5);
  const char* expected[] = {"r0", "r1", "r3", "r4", "r2", "r5", "r6"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Fetched(handler, i), expected[i]);
  // A move onto its own index leaves the order unchanged.
  MoveValue(handler, 4, 4);
  EXPECT_EQ(Fetched(handler, 4), "r2");
}

TEST(Handler, CompareAtCopiesAValueTheFetchWouldOverwrite) {
  // Both fetches share one buffer, as values assembled in a scratch buffer
  // do: the given value must not change under the comparison.
  VectorHandler handler(c4_Property('B', "hcmp"), true);
  handler.InsertValues(0, Bytes("abc"), 1);
  handler.InsertValues(1, Bytes("xyz"), 1);
  c4_Bytes first;
  handler.CopyValue(0, first);
  // Bytewise "xyz" sorts after "abc", so row 1 compared against row 0's value is positive.
  EXPECT_GT(CompareAt(handler, 1, first), 0);
  // Row 0 is fetched again so the equality check starts from its value once more.
  handler.CopyValue(0, first);
  EXPECT_EQ(CompareAt(handler, 0, first), 0);
}

// Expected zero widths per type: 'V' takes a pointer's width, while 'B', 'M' and the unknown '?'
// give an empty value.
TEST(Handler, ZeroValueWidthsPerTypeShareOneStaticArea) {
  const struct {
    char type;
    int width;
  } cases[] = {{'I', 4}, {'L', 8}, {'F', 4},
               {'D', 8}, {'S', 1}, {'V', int(sizeof(void*))},
               {'B', 0}, {'M', 0}, {'?', 0}};
  for (const auto& test : cases) {
    VectorHandler handler(c4_Property(test.type, "hzero"));
    c4_Bytes zero, again;
    handler.ZeroValue(zero);
    handler.ZeroValue(again);
    EXPECT_EQ(zero.Size(), test.width) << test.type;
    for (int i = 0; i < zero.Size(); ++i) EXPECT_EQ(zero.Contents()[i], 0);
    // Only values with contents are checked for sharing, since an empty value has no area to
    // compare.
    if (test.width > 0) {
      EXPECT_EQ(zero.Contents(), again.Contents());
    }
  }
}

TEST(Handler, CopyValueCopiesOnlySmallValuesWhenAsked) {
  VectorHandler handler(c4_Property('B', "hcopy"));
  // 8 and 9 bytes sit on either side of the size up to which a copy is made when asked.
  handler.InsertValues(0, Bytes("12345678"), 1);
  handler.InsertValues(1, Bytes("123456789"), 1);
  // length is filled by each fetch and then unused; only the returned pointers are compared.
  int length = 0;
  const uint8_t* small = handler.FetchValue(0, length);
  const uint8_t* large = handler.FetchValue(1, length);
  c4_Bytes a, b, c;
  handler.CopyValue(0, a, true);
  handler.CopyValue(1, b, true);
  handler.CopyValue(0, c, false);
  // Asked to copy, the 8-byte value gets storage of its own, while the 9-byte one below still
  // points into the handler.
  EXPECT_NE(a.Contents(), small);
  EXPECT_EQ(b.Contents(), large);
  EXPECT_EQ(c.Contents(), small);
}

// ---- reshaping ----

// A root sequence of formats following text, with the given rows.
class Reshaping : public ::testing::Test {
 protected:
  // view_ is built on root_, which must exist first; the members are declared in that order.
  // MakeRoot and a zero row count come before any reshape.
  Reshaping() : root_(new c4_HandlerSeq), view_(root_) {
    root_->MakeRoot();
    root_->SetRowCount(0);
  }

  // The parsed tree is deleted here only when Reshape refuses it; after a success the test no
  // longer deletes it.
  bool Reshape(const char* text) {
    c4_FieldDesc* tree = c4_FieldDesc::Parse(text, int(strlen(text)));
    if (tree == nullptr) return false;
    if (!root_->Reshape(tree)) {
      delete tree;
      return false;
    }
    return true;
  }
  // A tree parsed without the parser's checks, as any caller may build one.
  bool ReshapeUnchecked(const char* text) {
    // The brackets let the constructor read the whole list as one node; it advances cursor up to
    // the given end, and nullptr is passed as the parent.
    const std::string all = std::string("[") + text + "]";
    const char* cursor = all.c_str();
    c4_FieldDesc* tree =
        new c4_FieldDesc(cursor, all.c_str() + all.size(), nullptr);
    if (!root_->Reshape(tree)) {
      delete tree;
      return false;
    }
    return true;
  }
  // Lists every column held in memory as "name:type", which can include columns that StructureText
  // no longer describes.
  std::string Columns() {
    std::string names;
    for (int c = 0; c < root_->HandlerCount(); ++c) {
      if (c > 0) names += ",";
      names += std::string(view_.PropertyAt(c).Name()) + ":" +
               root_->TypeOfColumn(c);
    }
    return names;
  }

  c4_HandlerSeq* root_;
  c4_View view_;
};

TEST_F(Reshaping, ReorderAddAndDropKeepTheDataOfSurvivingColumns) {
  ASSERT_TRUE(Reshape("a:I,b:S"));
  const c4_Property a('I', "a"), b('S', "b"), c('D', "c");
  // Three rows are filled before the reshape so that moved columns must carry their data.
  view_.ResizeTo(3);
  for (int r = 0; r < 3; ++r) {
    view_[r](a).SetInt(10 + r);
    view_[r](b).SetString(std::to_string(r).c_str());
  }
  ASSERT_TRUE(Reshape("b:S,c:D,a:I"));
  EXPECT_EQ(Columns(), "b:S,c:D,a:I");
  EXPECT_STREQ(root_->StructureText(), "b:S,c:D,a:I");
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(view_[r](a).GetInt(), 10 + r);
    EXPECT_STREQ(view_[r](b).GetString(), std::to_string(r).c_str());
    // Column c is new, so every row reads it as zero.
    EXPECT_EQ(view_[r](c).GetDouble(), 0.0);
  }
  // Undescribed columns stay in memory behind the described ones.
  ASSERT_TRUE(Reshape("a:I"));
  EXPECT_EQ(Columns(), "a:I,b:S,c:D");
  // HandlerCount stays 3 while only one field is described.
  EXPECT_EQ(root_->FieldCount(), 1);
  EXPECT_STREQ(root_->StructureText(), "a:I");
  EXPECT_STREQ(view_[1](b).GetString(), "1");
}

TEST_F(Reshaping, MatchByNameIgnoresCaseAndNeverChangesTheType) {
  ASSERT_TRUE(Reshape("a:I"));
  const c4_Property a('I', "a");
  view_.ResizeTo(2);
  view_[1](a).SetInt(42);
  // "A" matches "a" without regard to case, so no column is added and the value 42 survives.
  ASSERT_TRUE(Reshape("A:I"));
  EXPECT_EQ(root_->HandlerCount(), 1);
  EXPECT_EQ(view_[1](a).GetInt(), 42);
  // The type in the description differs, but the column stays 'I' and keeps its data.
  ASSERT_TRUE(Reshape("a:S"));
  EXPECT_EQ(root_->HandlerCount(), 1);
  EXPECT_EQ(root_->TypeOfColumn(0), 'I');
  EXPECT_EQ(view_[1](a).GetInt(), 42);
}

TEST_F(Reshaping, BadDescriptionsAreRefusedBeforeAnythingMoves) {
  ASSERT_TRUE(Reshape("a:I,b:S"));
  view_.ResizeTo(1);
  view_[0](c4_Property('I', "a")).SetInt(5);
  // Refused in turn: an unknown type, two names equal but for case, such a pair inside a subview,
  // and an empty type.
  const char* refused[] = {"b:S,x:Q", "b:S,a:I,B:S", "s[x:I,X:S]",
                           "a:I,b:,c:I"};
  for (const char* text : refused) {
    // The parser's checks are skipped so that Reshape itself must catch each case.
    EXPECT_FALSE(ReshapeUnchecked(text)) << text;
    EXPECT_EQ(Columns(), "a:I,b:S") << text;
    EXPECT_STREQ(root_->StructureText(), "a:I,b:S") << text;
  }
  EXPECT_EQ(view_[0](c4_Property('I', "a")).GetInt(), 5);
}

TEST_F(Reshaping, MemoItemsMakeBytesColumns) {
  ASSERT_TRUE(Reshape("m:M"));
  // A memo description yields a bytes column.
  EXPECT_EQ(Columns(), "m:B");
  EXPECT_STREQ(root_->StructureText(), "m:B");
}

TEST_F(Reshaping, RecursiveSubviewsGetTheEnclosingColumns) {
  // "^" makes kids repeat the enclosing columns, so every level holds n and kids.
  ASSERT_TRUE(Reshape("t[n:S,kids[^]]"));
  const c4_Property t('V', "t"), n('S', "n"), kids('V', "kids");
  view_.ResizeTo(1);
  c4_View top = view_[0](t).GetView();
  top.ResizeTo(1);
  top[0](n).SetString("parent");
  c4_View below = top[0](kids).GetView();
  below.ResizeTo(2);
  below[1](n).SetString("child");
  c4_View deepest = below[1](kids).GetView();
  ASSERT_EQ(deepest.HandlerCount(), 2);
  EXPECT_STREQ(deepest.PropertyAt(0).Name(), "n");
  EXPECT_STREQ(deepest.PropertyAt(1).Name(), "kids");
  EXPECT_STREQ(view_[0](t).GetView()[0](kids).GetView()[1](n).GetString(),
               "child");
}

TEST_F(Reshaping, FullRegistryRefusesANestedNameBeforeAnythingMoves) {
  ASSERT_TRUE(Reshape("full_t[full_n:I]"));
  const c4_Property t('V', "full_t"), n('I', "full_n");
  view_.ResizeTo(1);
  c4_View nested = view_[0](t).GetView();
  nested.ResizeTo(1);
  nested[0](n).SetInt(7);

  std::vector<c4_Property> live;
  // Registers fresh properties until LivePropertyIds reaches kMaxPropertyIds; the leading
  // character and the number keep every name distinct, and live keeps them registered.
  for (int i = 0, ids = LivePropertyIds(); ids < kMaxPropertyIds; ++i, ++ids) {
    const std::string name =
        std::string(1, char(1 + i % 255)) + "fill" + std::to_string(i);
    live.emplace_back('I', name.c_str());
  }
  // The new name is one level down: refused with the old tree kept, which
  // the nested sequence still follows.
  EXPECT_FALSE(Reshape("full_t[full_n:I,full_new:S]"));
  EXPECT_STREQ(root_->StructureText(), "full_t[full_n:I]");
  c4_HandlerSeq* below = root_->SubviewAt(0, 0);
  ASSERT_NE(below, nullptr);
  EXPECT_STREQ(below->StructureText(), "full_n:I");
  EXPECT_EQ(view_[0](t).GetView()[0](n).GetInt(), 7);
  // Releasing the filler properties frees room, so the same reshape now succeeds.
  live.clear();
  EXPECT_TRUE(Reshape("full_t[full_n:I,full_new:S]"));
  EXPECT_STREQ(root_->SubviewAt(0, 0)->StructureText(), "full_n:I,full_new:S");
}

TEST_F(Reshaping, StructureViewDescribesEveryLevel) {
  ASSERT_TRUE(Reshape("a:I,s[b:S,m:M]"));
  c4_View described;
  // -1 and 0 are passed for the top level; the expectations below show P holding -1 for the first
  // row and 0 for the nested one.
  FillStructureView(-1, 0, described, root_->FieldNode());
  const c4_Property p('I', "P"), c('I', "C"), f('V', "F"), n('S', "N"),
      t('S', "T");
  ASSERT_EQ(described.RowCount(), 2);
  EXPECT_EQ(described[0](p).GetInt(), -1);
  EXPECT_EQ(described[1](p).GetInt(), 0);
  EXPECT_EQ(described[1](c).GetInt(), 1);
  c4_View top = described[0](f).GetView();
  ASSERT_EQ(top.RowCount(), 2);
  EXPECT_STREQ(top[1](n).GetString(), "s");
  EXPECT_STREQ(top[1](t).GetString(), "V");
  c4_View inner = described[1](f).GetView();
  ASSERT_EQ(inner.RowCount(), 2);
  // The memo column m is described as "B".
  EXPECT_STREQ(inner[1](t).GetString(), "B");
}

TEST(StoredSequence, DroppingHandlersRemovesUndescribedStoredColumns) {
  c4_Storage storage;
  c4_View view = storage.ViewByLayout("drop_t[x:I]");
  const c4_Property x('I', "x"), extra('I', "drop_extra");
  view.ResizeTo(2);
  view[1](x).SetInt(4);
  // Writing a property missing from the layout adds a second column to the stored view.
  view[1](extra).SetInt(5);
  ASSERT_EQ(view.HandlerCount(), 2);
  // DropHandlers(false) removes the undescribed column, so extra reads back as zero while x keeps
  // its value.
  static_cast<c4_HandlerSeq*>(storage.Sequence())->DropHandlers(false);
  ASSERT_EQ(view.HandlerCount(), 1);
  EXPECT_EQ(view[1](x).GetInt(), 4);
  EXPECT_EQ(view[1](extra).GetInt(), 0);
}

TEST(StoredSequence, DestroyingARootWithAutoCommitCommitsFirst) {
  TempFile file("db");
  const std::string path = file.Path();
  const c4_Property x('I', "x");
  {
    c4_Storage storage(path.c_str(), 1);
    // No Commit is called; the writes must reach the file when the storage goes out of scope.
    storage.AutoCommit(true);
    c4_View view = storage.ViewByLayout("auto_t[x:I]");
    view.ResizeTo(3);
    view[2](x).SetInt(77);
  }
  {
    c4_Storage storage(path.c_str(), 0);
    c4_View view = storage.ViewByLayout("auto_t[x:I]");
    ASSERT_EQ(view.RowCount(), 3);
    EXPECT_EQ(view[2](x).GetInt(), 77);
  }
}

// ---- loading from a walk ----

class Walk : public ::testing::Test {
 protected:
  // WriteVarint advances end past the bytes it writes; the buffer holds the longest encoding.
  void Number(int value) {
    t4_byte buffer[kMaxVarintLength];
    t4_byte* end = buffer;
    WriteVarint(end, value);
    walk_.insert(walk_.end(), buffer, end);
  }
  // Appends the length as a number, then the raw characters, with no terminator.
  void Text(const std::string& text) {
    Number(int(text.size()));
    walk_.insert(walk_.end(), text.begin(), text.end());
  }
  bool Load(c4_HandlerSeq& seq, size_t cut, const t4_byte** end = nullptr) {
    const t4_byte* cursor = walk_.data();
    // Reads from the start of the walk up to cut; end, when given, receives where the cursor
    // stopped.
    const bool ok = seq.LoadFromWalk(&cursor, walk_.data() + cut, true);
    if (end != nullptr) *end = cursor;
    return ok;
  }
  c4_HandlerSeq* Root(c4_View& holder) {
    c4_HandlerSeq* root = new c4_HandlerSeq;
    holder = c4_View(root);
    // The holder view is attached before MakeRoot, as in the fixture above.
    root->MakeRoot();
    return root;
  }

  std::vector<t4_byte> walk_;
};

TEST_F(Walk, ZeroRowsReadNoPlacements) {
  Number(0);
  Text("a:I,b:I");
  Number(0);
  // A byte after this sequence's data: the load must stop short of it.
  walk_.push_back(0x55);  // not this sequence's any more
  c4_View holder;
  c4_HandlerSeq* root = Root(holder);
  const t4_byte* end = nullptr;
  ASSERT_TRUE(Load(*root, walk_.size(), &end));
  EXPECT_EQ(end, walk_.data() + walk_.size() - 1);
  EXPECT_STREQ(root->StructureText(), "a:I,b:I");
  // The row count is left as it was.
  EXPECT_EQ(root->RowCount(), 1);
}

TEST_F(Walk, RowsAndEmptyNumberColumnsLoad) {
  Number(0);
  Text("a:I,b:I");
  Number(3);
  // Each column is given a size of zero stored bytes.
  Number(0);  // a: no stored bytes
  Number(0);  // b: no stored bytes
  c4_View holder;
  c4_HandlerSeq* root = Root(holder);
  const t4_byte* end = nullptr;
  ASSERT_TRUE(Load(*root, walk_.size(), &end));
  EXPECT_EQ(end, walk_.data() + walk_.size());
  ASSERT_EQ(holder.RowCount(), 3);
  // Columns with no stored bytes read as zero in every row.
  EXPECT_EQ(holder[2](c4_Property('I', "b")).GetInt(), 0);
}

TEST_F(Walk, DamagedWalksFailAtEveryCut) {
  Number(0);
  Text("a:I,b:I");
  Number(3);
  Number(0);
  Number(0);
  // Each cut stops short of the full walk, which loads in full above, so every proper prefix must
  // fail.
  for (size_t cut = 0; cut < walk_.size(); ++cut) {
    c4_View holder;
    c4_HandlerSeq* root = Root(holder);
    EXPECT_FALSE(Load(*root, cut)) << "cut at " << cut;
  }
}

TEST_F(Walk, DescriptionLongerThanTheWalkFails) {
  Number(0);
  // The length claims 50 bytes while only three follow.
  Number(50);
  const std::string text = "a:I";
  walk_.insert(walk_.end(), text.begin(), text.end());
  Number(0);
  c4_View holder;
  c4_HandlerSeq* root = Root(holder);
  EXPECT_FALSE(Load(*root, walk_.size()));
  // The failed load leaves no described fields behind.
  EXPECT_EQ(root->FieldCount(), 0);
}

TEST_F(Walk, RefusedDescriptionFails) {
  // A name repeated but for case, an unknown type and an empty type.
  const char* texts[] = {"a:I,A:S", "a:Q", "a:I,b:"};
  for (const char* text : texts) {
    walk_.clear();
    Number(0);
    Text(text);
    Number(0);
    c4_View holder;
    c4_HandlerSeq* root = Root(holder);
    EXPECT_FALSE(Load(*root, walk_.size())) << text;
    EXPECT_EQ(root->HandlerCount(), 0) << text;
  }
}

TEST_F(Walk, OnlyARootReadsAStructure) {
  Number(0);
  Text("a:I");
  Number(0);
  c4_View free;
  // A plain view's sequence never had MakeRoot called, so it must refuse a structure.
  c4_HandlerSeq* seq = static_cast<c4_HandlerSeq*>(free.Sequence());
  EXPECT_FALSE(Load(*seq, walk_.size()));
  EXPECT_EQ(seq->FieldNode(), nullptr);
}

TEST(HandlerSeq, NullWalkLoadsNothing) {
  c4_View holder;
  c4_HandlerSeq* seq = static_cast<c4_HandlerSeq*>(holder.Sequence());
  // A null cursor is accepted as an empty walk: success with no rows.
  EXPECT_TRUE(seq->LoadFromWalk(nullptr, nullptr, false));
  EXPECT_EQ(seq->RowCount(), 0);
}

}  // namespace
