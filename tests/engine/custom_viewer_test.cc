// The custom viewer framework: a viewer presented as a view reads, writes,
// narrows searches and refuses changes as its viewer says; refused changes
// add no column and announce nothing; missing items read as zero values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "derived.h"
#include "support/viewer_rows.h"
#include "viewers/custom.h"

namespace {

using namespace viewer_test;

// What a test viewer was asked.
struct Calls {
  int finds = 0;
  int reads = 0;
  int writes = 0;
  int lastWriteColumn = -1;
  int deletes = 0;
  int destroyed = 0;
};

// One integer column "a" over a vector the test owns.
class VectorViewer : public c4_CustomViewer {
 public:
  VectorViewer(std::vector<int>* values, Calls* calls, bool writable)
      : values_(values), calls_(calls), writable_(writable) {}
  ~VectorViewer() override { ++calls_->destroyed; }

  // FindKey answers first and count as given; first -2 keeps the default.
  void AnswerFind(int first, int count) {
    findFirst_ = first;
    findCount_ = count;
  }

  c4_View StructureView() override { return c4_View(c4_Property('I', "a")); }
  int RowCount() override { return int(values_->size()); }
  int FindKey(c4_Cursor key, int& count) override {
    ++calls_->finds;
    if (findFirst_ == -2) return c4_CustomViewer::FindKey(key, count);
    if (findFirst_ >= 0) count = findCount_;
    return findFirst_;
  }
  bool ReadItem(int row, int column, c4_Bytes& value) override {
    ++calls_->reads;
    if (column != 0) return false;
    value = c4_Bytes(&(*values_)[row], 4);
    return true;
  }
  bool WriteItem(int row, int column, const c4_Bytes& value) override {
    ++calls_->writes;
    calls_->lastWriteColumn = column;
    if (!writable_ || value.Size() != 4) return false;
    memcpy(&(*values_)[row], value.Contents(), 4);
    return true;
  }
  bool DeleteRows(int row, int count) override {
    ++calls_->deletes;
    values_->erase(values_->begin() + row, values_->begin() + row + count);
    return true;
  }

 private:
  std::vector<int>* values_;
  Calls* calls_;
  bool writable_;
  int findFirst_ = -2;
  int findCount_ = 0;
};

// One row of every type, with no value for any of them.
class EmptyItemsViewer : public c4_CustomViewer {
 public:
  c4_View StructureView() override {
    c4_View structure;
    for (const char* spec : {"Ii", "Ll", "Ff", "Dd", "Ss", "Bb", "Vv"})
      structure.EnsureProperty(c4_Property(spec[0], spec + 1));
    return structure;
  }
  int RowCount() override { return 1; }
  bool ReadItem(int, int, c4_Bytes&) override { return false; }
};

TEST(CustomSeq, ItemWithoutValueReadsAsZeroOfItsType) {
  c4_View view(new EmptyItemsViewer);
  ASSERT_EQ(view.HandlerCount(), 7);
  EXPECT_EQ(c4_PropRef(view[0], c4_Property('I', "i")).GetInt(), 0);
  EXPECT_EQ(c4_PropRef(view[0], c4_Property('L', "l")).GetLong(), 0);
  EXPECT_EQ(c4_PropRef(view[0], c4_Property('F', "f")).GetFloat(), 0.0f);
  EXPECT_EQ(c4_PropRef(view[0], c4_Property('D', "d")).GetDouble(), 0.0);
  EXPECT_STREQ(c4_PropRef(view[0], c4_Property('S', "s")).GetString(), "");
  EXPECT_EQ(c4_PropRef(view[0], c4_Property('B', "b")).GetBytes().Size(), 0);
  for (int column = 0; column < view.HandlerCount(); ++column)
    EXPECT_EQ(view.Sequence()->ValueSize(0, view.PropertyAt(column).Id()), 0);
  // A subview item is a pointer-sized value naming a live empty sequence.
  c4_Bytes subview;
  ASSERT_TRUE(
      view.Sequence()->GetValue(0, c4_Property('V', "v").Id(), subview));
  ASSERT_EQ(subview.Size(), int(sizeof(c4_Sequence*)));
  c4_Sequence* nested;
  memcpy(&nested, subview.Contents(), sizeof nested);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->RowCount(), 0);
  c4_View empty = c4_PropRef(view[0], c4_Property('V', "v")).GetView();
  EXPECT_EQ(empty.RowCount(), 0);
}

TEST(CustomSeq, ReadsAndAcceptedWritesReachTheViewer) {
  std::vector<int> values = {4, 5, 6};
  Calls calls;
  c4_View view(new VectorViewer(&values, &calls, true));
  c4_Property a('I', "a");
  EXPECT_EQ(Ints(view, a), values);
  EXPECT_TRUE(c4_PropRef(view[1], a).SetInt(50));
  EXPECT_EQ(values, std::vector<int>({4, 50, 6}));
  values.push_back(7);
  EXPECT_EQ(view.RowCount(), 4);
  // An empty value writes the column's zero value.
  EXPECT_TRUE(view.Sequence()->SetValue(0, a, c4_Bytes()));
  EXPECT_EQ(values[0], 0);
}

TEST(CustomSeq, RefusedChangesChangeNothingAndAnnounceNothing) {
  std::vector<int> values = {4, 5, 6};
  Calls calls;
  c4_View view(new VectorViewer(&values, &calls, false));
  c4_Property a('I', "a");
  c4_Property other('I', "other");
  c4_View filter(NewFilterSeq(view.Sequence(), IntRow(a, 5), c4_Row()));
  ASSERT_EQ(Ints(filter, a), std::vector<int>({5, 6}));

  // A refused write: the filter above must not act on a change that did not
  // happen.
  EXPECT_FALSE(c4_PropRef(view[1], a).SetInt(0));
  EXPECT_EQ(Ints(filter, a), std::vector<int>({5, 6}));

  // A property the viewer does not list gains no column and never reaches
  // the viewer with a column past its structure.
  const int writes = calls.writes;
  EXPECT_FALSE(c4_PropRef(view[1], other).SetInt(1));
  c4_Row wider = IntRow(a, 7);
  c4_PropRef(wider, other).SetInt(1);
  view.Sequence()->SetRowValues(0, wider);
  EXPECT_EQ(view.HandlerCount(), 1);
  EXPECT_EQ(calls.lastWriteColumn, 0);
  EXPECT_EQ(calls.writes, writes);

  // Inserts with the refusing default, removals out of range, moves.
  EXPECT_FALSE(view.InsertRows(0, IntRow(a, 9), 2));
  view.AppendRow(IntRow(a, 9));
  EXPECT_EQ(view.RowCount(), 3);
  EXPECT_FALSE(view.RemoveRows(2, 5));
  EXPECT_EQ(calls.deletes, 0);
  EXPECT_FALSE(view.Sequence()->MoveRow(0, 2));
  EXPECT_EQ(values, std::vector<int>({4, 5, 6}));
  EXPECT_TRUE(view.RemoveRows(0, 1));
  EXPECT_EQ(values, std::vector<int>({5, 6}));
}

TEST(CustomSeq, AcceptedWriteIsAnnouncedToDependents) {
  std::vector<int> values = {4, 5, 6};
  Calls calls;
  c4_View view(new VectorViewer(&values, &calls, true));
  c4_Property a('I', "a");
  c4_View filter(NewFilterSeq(view.Sequence(), IntRow(a, 5), c4_Row()));
  c4_View sorted(NewSortSeq(view.Sequence(), nullptr));
  c4_PropRef(view[1], a).SetInt(0);
  c4_PropRef(view[0], a).SetInt(9);
  EXPECT_EQ(Ints(filter, a), std::vector<int>({9, 6}));
  EXPECT_EQ(Ints(sorted, a), std::vector<int>({0, 6, 9}));
}

TEST(CustomSeq, NarrowSearchTable) {
  struct Case {
    const char* name;
    int pos, count;         // range given
    int first, candidates;  // the viewer's FindKey answer
    bool result;
    int pos2, count2;  // range after
    int finds;         // FindKey calls
  };
  const std::vector<Case> cases = {
      {"count 0 answers false without asking", 0, 0, 1, 1, false, 0, 0, 0},
      {"a viewer that cannot narrow leaves the range", 2, 5, -1, 0, true, 2, 5,
       1},
      {"no candidates", 0, 10, 3, 0, false, 0, 0, 1},
      {"candidates inside the range", 0, 10, 3, 2, true, 3, 2, 1},
      {"range inside the candidates", 4, 2, 3, 9, true, 4, 2, 1},
      {"overlap at the start", 4, 6, 2, 4, true, 4, 2, 1},
      {"candidates past the range", 0, 3, 5, 2, false, 0, 0, 1},
      {"candidates before the range", 6, 3, 1, 2, false, 6, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<int> values(10, 0);
    Calls calls;
    auto* viewer = new VectorViewer(&values, &calls, false);
    viewer->AnswerFind(c.first, c.candidates);
    c4_View view(viewer);
    int pos = c.pos, count = c.count;
    c4_Row key = IntRow(c4_Property('I', "a"), 0);
    EXPECT_EQ(view.Sequence()->NarrowSearch(key.sequence, 0, pos, count),
              c.result)
        << c.name;
    EXPECT_EQ(count, c.count2) << c.name;
    if (c.result) {
      EXPECT_EQ(pos, c.pos2) << c.name;
    }
    EXPECT_EQ(calls.finds, c.finds) << c.name;
  }
}

TEST(CustomSeq, FindScansOnlyTheNarrowedRows) {
  std::vector<int> values = {1, 2, 3, 2, 5, 2};
  Calls calls;
  auto* viewer = new VectorViewer(&values, &calls, false);
  viewer->AnswerFind(3, 1);
  c4_View view(viewer);
  c4_Property a('I', "a");
  EXPECT_EQ(view.Find(IntRow(a, 2)), 3);
  EXPECT_LE(calls.reads, 2);
  viewer->AnswerFind(0, 0);
  EXPECT_EQ(view.Find(IntRow(a, 2)), -1);
}

TEST(CustomSeq, ViewerIsDeletedWithTheLastViewOnIt) {
  std::vector<int> values = {1};
  Calls calls;
  {
    c4_View view(new VectorViewer(&values, &calls, false));
    c4_View copy = view;
    c4_View filter(NewFilterSeq(view.Sequence(), c4_Row(), c4_Row()));
    view = c4_View();
    copy = c4_View();
    EXPECT_EQ(calls.destroyed, 0);
  }
  EXPECT_EQ(calls.destroyed, 1);
}

}  // namespace
