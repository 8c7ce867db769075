// Sequences: the generic row operations against a model, the notices that
// dependents hear, the property-id cache and the dependents list.
#include "sequence.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "handler.h"
#include "storage.h"
#include "stored_sequence.h"
#include "support/vector_handler.h"
#include "view.h"

namespace {

// A dependent that logs what it hears as "name:B kind row count" and
// "name:A kind row count", and passes notices on to its own dependents.
class Recorder : public c4_DerivedSeq {
 public:
  // The recorder keeps a reference to the log, so the log must outlive it; each test declares the
  // log before any view that holds a recorder.
  Recorder(c4_Sequence* underlying, std::string name,
           std::vector<std::string>& log)
      : c4_DerivedSeq(underlying), name_(std::move(name)), log_(log) {}

  // The entry is logged before the base call passes the notice on, which is why the expected order
  // puts "p:B" ahead of "c:B". The base class's return value is handed back unchanged.
  c4_ChangeNotice* BeforeChange(c4_ChangeNotice& notice) override {
    log_.push_back(Entry("B", notice));
    return c4_DerivedSeq::BeforeChange(notice);
  }
  // Only logs; the model test still expects the child's "A" entry right after the parent's.
  void AfterChange(c4_ChangeNotice& notice) override {
    log_.push_back(Entry("A", notice));
  }

 private:
  // An insert of 2 rows at row 4 by the parent logs "p:B", a space, the notice kind as a plain
  // number, then " 4 2".
  std::string Entry(const char* when, const c4_ChangeNotice& notice) const {
    return name_ + ":" + when + " " + std::to_string(notice.kind) + " " +
           std::to_string(notice.row) + " " + std::to_string(notice.count);
  }

  std::string name_;
  std::vector<std::string>& log_;
};

// String values are compared with their terminating zero byte, so Text("") is a single zero byte
// and not an empty string.
std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

std::string Int(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// The bytes a view holds for property at row; "<missing>" without a column.
std::string ValueOf(const c4_View& view, int row, const c4_Property& p) {
  c4_Bytes value;
  // A false GetValue means the sequence has no column for the property. Check skips such
  // properties before calling this.
  if (!view.Sequence()->GetValue(row, p.Id(), value)) return "<missing>";
  return std::string(reinterpret_cast<const char*>(value.Contents()),
                     size_t(value.Size()));
}

// Every kind of property is set through raw bytes here, so the caller must pass bytes already in
// that column's form (Int or Text).
void Put(c4_Cursor row, const c4_Property& p, const std::string& bytes) {
  row(p).SetBytes(c4_Bytes(bytes.data(), int(bytes.size())));
}

// The model of one row: the bytes of each of three properties.
struct ModelRow {
  // The defaults are the bytes a row reads back when it never received a value: a zero integer, an
  // empty terminated string and an empty blob.
  std::string a = Int(0), s = Text(""), b;
};

// Over a sequence of plain vector columns, and over the stored formats.
class SequenceModel : public ::testing::TestWithParam<bool> {
 protected:
  // With a false parameter the view is backed by VectorSeq, which lets Check compare each column's
  // entry count with the row count.
  SequenceModel()
      : a_('I', "seq_a"),
        s_('S', "seq_s"),
        b_('B', "seq_b"),
        view_(GetParam() ? c4_View() : c4_View(new VectorSeq)) {}

  // Indices 0, 1 and 2 map to a, s and b, in the same order as Prop and Zero; all three must stay
  // in step.
  std::string& Field(ModelRow& row, int k) {
    return k == 0 ? row.a : k == 1 ? row.s : row.b;
  }
  const c4_Property& Prop(int k) { return k == 0 ? a_ : k == 1 ? s_ : b_; }
  std::string Zero(int k) { return k == 0 ? Int(0) : k == 1 ? Text("") : ""; }

  // Integers fall below 300 two times in three and take any 32-bit value otherwise. Text is 0 to
  // 39 letters, or one time in 16 between 4000 and 9999 letters; only the S property gets the zero
  // terminator.
  std::string RandomValue(int k, std::mt19937& rng) {
    if (k == 0) return Int(int32_t(rng() % 3 ? rng() % 300 : rng()));
    // Now and then a value that spans column segments.
    std::string s(rng() % 16 ? rng() % 40 : 4000 + rng() % 6000, 'x');
    for (char& c : s) c = char('a' + rng() % 26);
    return k == 1 ? Text(s) : s;
  }

  // Every column holds one value per row, each as the model says.
  void Check(const std::vector<ModelRow>& model, int step) {
    c4_Sequence* seq = view_.Sequence();
    ASSERT_EQ(view_.RowCount(), int(model.size())) << "step " << step;
    if (!GetParam()) {
      // Per-column counts can only be read through VectorSeq, so the stored case checks values
      // alone.
      for (int c = 0; c < seq->HandlerCount(); ++c)
        ASSERT_EQ(static_cast<VectorSeq*>(seq)->Column(c)->Count(),
                  int(model.size()))
            << "step " << step << " column " << c;
    }
    for (int k = 0; k < 3; ++k) {
      // A property gets a column only once some value for it arrives, so until then there is
      // nothing to compare.
      if (seq->ColumnOfProp(Prop(k).Id()) < 0) continue;
      for (size_t r = 0; r < model.size(); ++r) {
        // Field needs a non-const row, so the model row is copied first.
        ModelRow row = model[r];
        ASSERT_EQ(ValueOf(view_, int(r), Prop(k)), Field(row, k))
            << "step " << step << " row " << r << " prop " << k;
      }
    }
  }

  c4_Property a_, s_, b_;
  c4_View view_;
};

// Random inserts (from free rows and from the sequence's own rows), removals,
// moves, value and row stores and resizes, checked against a vector of rows
// after each step, together with the notices a dependent and its own
// dependent hear.
TEST_P(SequenceModel, RandomRowOperationsMatchModelAndNotices) {
  std::vector<std::string> log;
  // The parent depends on the view's sequence and the child on the parent, so each change should
  // reach both recorders in that order.
  c4_View parent(new Recorder(view_.Sequence(), "p", log));
  c4_View child(new Recorder(parent.Sequence(), "c", log));
  std::vector<ModelRow> model;
  std::mt19937 rng(20240611);

  for (int step = 0; step < 3000; ++step) {
    // The log is emptied before each step, so it holds only the notices that one operation causes.
    log.clear();
    const int n = int(model.size());
    const int op = int(rng() % 8);
    int kind = 0, row = 0, count = 0;
    // With no rows, every operation except an insert would need a row to act on, so an insert is
    // forced.
    if (op <= 1 || n == 0) {
      // Insert copies of a free row holding a random subset of properties.
      c4_Row source;
      ModelRow values;
      for (int k = 0; k < 3; ++k) {
        // Each property is left out with even odds; the model row keeps its default, zero value
        // for any property left out.
        if (rng() % 2) continue;
        Field(values, k) = RandomValue(k, rng);
        Put(source, Prop(k), Field(values, k));
      }
      row = int(rng() % (n + 1));
      count = 1 + int(rng() % 3);
      ASSERT_TRUE(view_.InsertRows(row, source, count));
      model.insert(model.begin() + row, size_t(count), values);
      kind = c4_ChangeNotice::kInsertRows;
    } else if (op == 2) {
      // Insert copies of one of the sequence's own rows.
      const int from = int(rng() % n);
      row = int(rng() % (n + 1));
      count = 1 + int(rng() % 3);
      // The values are copied before the model insert, which shifts the elements behind the
      // insertion point.
      const ModelRow values = model[from];
      ASSERT_TRUE(view_.InsertRows(row, view_[from], count));
      model.insert(model.begin() + row, size_t(count), values);
      kind = c4_ChangeNotice::kInsertRows;
    } else if (op == 3) {
      row = int(rng() % n);
      // The count runs from 1 to 3 and never passes the last row: with n = 5 and row = 4, min(3,
      // 1) gives a count of 1.
      count = 1 + int(rng() % std::min(3, n - row));
      ASSERT_TRUE(view_.RemoveRows(row, count));
      model.erase(model.begin() + row, model.begin() + row + count);
      kind = c4_ChangeNotice::kRemoveRows;
    } else if (op == 4) {
      row = int(rng() % n);
      // The destination runs from 0 to n inclusive and is the position the row lands before.
      count = int(rng() % (n + 1));
      ASSERT_TRUE(view_.Sequence()->MoveRow(row, count));
      if (row != count) {
        const ModelRow moved = model[row];
        model.erase(model.begin() + row);
        // Erasing first shifts later rows down by one. Moving row 1 to 4 among 5 rows inserts at
        // index 3, giving {0, 2, 3, 1, 4}, the same as in the MoveRow test below.
        model.insert(model.begin() + (count > row ? count - 1 : count), moved);
      }
      // A move notice is expected even when row equals its destination and nothing moves.
      kind = c4_ChangeNotice::kMoveRow;
    } else if (op == 5) {
      row = int(rng() % n);
      const int k = int(rng() % 3);
      // An empty value stores the column's zero value.
      const std::string value = rng() % 4 ? RandomValue(k, rng) : "";
      Put(view_[row], Prop(k), value);
      Field(model[row], k) = value.empty() ? Zero(k) : value;
      kind = c4_ChangeNotice::kSetValue;
    } else if (op == 6) {
      row = int(rng() % n);
      ModelRow values;
      // SetRowValues replaces the whole row, so any property missing from the source ends up at
      // its zero value. The fresh ModelRow reflects this with its defaults.
      if (rng() % 2) {
        const int from = int(rng() % n);
        values = model[from];
        ASSERT_TRUE(view_.Sequence()->SetRowValues(row, view_[from]));
      } else {
        c4_Row source;
        for (int k = 0; k < 3; ++k) {
          if (rng() % 2) continue;
          Field(values, k) = RandomValue(k, rng);
          Put(source, Prop(k), Field(values, k));
        }
        ASSERT_TRUE(view_.Sequence()->SetRowValues(row, source));
      }
      model[row] = values;
      kind = c4_ChangeNotice::kSetRow;
    } else {
      // The new size runs from 0 to n + 3. When it equals n, kind stays 0 and no notice may be
      // heard.
      const int size = int(rng() % (n + 4));
      ASSERT_TRUE(view_.ResizeTo(size));
      if (size > n) {
        kind = c4_ChangeNotice::kInsertRows;
        row = n;
        count = size - n;
      } else if (size < n) {
        kind = c4_ChangeNotice::kRemoveRows;
        row = size;
        count = n - size;
      }
      model.resize(size_t(size));
    }
    ASSERT_NO_FATAL_FAILURE(Check(model, step));

    if (kind == 0) {
      EXPECT_TRUE(log.empty()) << "step " << step;
      continue;
    }
    // Set-value and set-row notices are expected to carry a count of 0, whatever count the step
    // computed.
    const std::string tail =
        " " + std::to_string(kind) + " " + std::to_string(row) + " " +
        std::to_string(kind == c4_ChangeNotice::kSetValue ||
                               kind == c4_ChangeNotice::kSetRow
                           ? 0
                           : count);
    // Both "before" notices arrive, parent first, before either "after" notice.
    const std::vector<std::string> expected = {"p:B" + tail, "c:B" + tail,
                                               "p:A" + tail, "c:A" + tail};
    ASSERT_EQ(log, expected) << "step " << step;
  }
}

// Runs the model test once over VectorSeq (false) and once over a default view (true).
INSTANTIATE_TEST_SUITE_P(PlainAndStored, SequenceModel, ::testing::Bool());

TEST(Sequence, InsertAddsSourceColumnsAndZeroesMissingOnes) {
  const c4_Property a('I', "ins_a"), b('S', "ins_b"), c('I', "ins_c");
  c4_View view(new VectorSeq);
  c4_Row start;
  start(a).SetInt(1);
  start(b).SetString("kept");
  view.InsertRows(0, start, 2);

  // The source lacks b and brings c.
  c4_Row source;
  source(a).SetInt(9);
  source(c).SetInt(7);
  // Inserting 3 rows at row 1 puts them between the two starting rows. Column c is created, with
  // zeros in the old rows, and b is left empty in the new ones.
  ASSERT_TRUE(view.InsertRows(1, source, 3));

  VectorSeq* seq = static_cast<VectorSeq*>(view.Sequence());
  ASSERT_EQ(view.RowCount(), 5);
  // Every column, including the one added by this insert, must hold exactly one entry per row.
  for (int col = 0; col < view.HandlerCount(); ++col)
    EXPECT_EQ(seq->Column(col)->Count(), 5) << "column " << col;
  const int expectA[] = {1, 9, 9, 9, 1};
  const char* expectB[] = {"kept", "", "", "", "kept"};
  const int expectC[] = {0, 7, 7, 7, 0};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(view[r](a).GetInt(), expectA[r]);
    EXPECT_STREQ(view[r](b).GetString(), expectB[r]);
    EXPECT_EQ(view[r](c).GetInt(), expectC[r]);
  }
}

TEST(Sequence, ColumnWithoutFormatIsRefusedAndNothingChanges) {
  const c4_Property a('I', "nofmt_a"), memo('M', "nofmt_m"),
      odd('?', "nofmt_q");
  c4_View view(new VectorSeq);
  c4_Row start;
  start(a).SetInt(3);
  view.InsertRows(0, start, 1);

  // Neither M nor '?' has a format this sequence accepts, so no column is added and the setter
  // reports failure.
  EXPECT_EQ(view.EnsureProperty(memo), -1);
  EXPECT_FALSE(view[0](odd).SetInt(5));
  EXPECT_EQ(view.HandlerCount(), 1);

  // A source row whose sequence holds an M column.
  c4_View lenient(new VectorSeq(true));
  c4_Row free;
  free(a).SetInt(4);
  lenient.InsertRows(0, free, 1);
  lenient[0](memo).SetString("memo");
  ASSERT_EQ(lenient.HandlerCount(), 2);

  // Both the insert and the row store must fail as a whole, leaving the row count, the column
  // count and the value of a unchanged.
  EXPECT_FALSE(view.InsertRows(0, lenient[0], 2));
  EXPECT_FALSE(view.Sequence()->SetRowValues(0, lenient[0]));
  EXPECT_EQ(view.RowCount(), 1);
  EXPECT_EQ(view.HandlerCount(), 1);
  EXPECT_EQ(view[0](a).GetInt(), 3);
  EXPECT_EQ(static_cast<VectorSeq*>(view.Sequence())->Column(0)->Count(), 1);
}

TEST(Sequence, CompareRowsDecidesByTheFirstDifferingColumn) {
  const c4_Property i('I', "cmprow_i"), s('S', "cmprow_s"), d('D', "cmprow_d"),
      b('B', "cmprow_b");
  struct Values {
    int iv;
    const char* sv;
    double dv;
    const char* bv;
  };
  const struct {
    Values left, right;
    int sign;
  } cases[] = {
      {{1, "x", 0, ""}, {2, "a", 9, "z"}, -1},
      {{2, "abc", 0, ""}, {2, "ABD", 0, ""}, -1},
      {{2, "ABC", 0, "q"}, {2, "abc", 0, "q"}, 0},
      {{2, "a", 1.5, ""}, {2, "a", -2, ""}, +1},
      {{2, "a", 1, "ab"}, {2, "a", 1, "abc"}, -1},
      {{-1, "", 0, "\xff"}, {-1, "", 0, "\x01"}, +1},
  };
  // The cases show the rules: the first differing column decides; strings compare without regard
  // to case ("ABC" equals "abc"); a shorter blob that is a prefix sorts first; and blob bytes
  // compare as unsigned (0xff after 0x01).
  for (const auto& test : cases) {
    c4_Row left, right;
    const Values* values[] = {&test.left, &test.right};
    c4_Row* rows[] = {&left, &right};
    for (int k = 0; k < 2; ++k) {
      (*rows[k])(i).SetInt(values[k]->iv);
      (*rows[k])(s).SetString(values[k]->sv);
      (*rows[k])(d).SetDouble(values[k]->dv);
      (*rows[k])(b).SetBytes(
          c4_Bytes(values[k]->bv, int(strlen(values[k]->bv))));
    }
    // Each free row keeps its values in its own one-row sequence, so row 0 is compared with row 0.
    const int result = left.sequence->CompareRows(0, right.sequence, 0);
    // Only the sign of the result is checked, not its size.
    EXPECT_EQ((result > 0) - (result < 0), test.sign)
        << test.left.sv << " / " << test.right.sv;
  }
  // A column the other row lacks compares against its zero value; columns
  // only the other row has play no part.
  c4_Row zero, three, lacking;
  zero(i).SetInt(0);
  three(i).SetInt(3);
  lacking(s).SetString("only here");
  // The missing i in lacking compares as 0, which equals zero's 0. The s column exists only in
  // lacking, so it is not compared.
  EXPECT_EQ(zero.sequence->CompareRows(0, lacking.sequence, 0), 0);
  EXPECT_GT(three.sequence->CompareRows(0, lacking.sequence, 0), 0);
}

// A derived sequence showing only the first half of the rows beneath it.
class HalfSeq : public c4_DerivedSeq {
 public:
  explicit HalfSeq(c4_Sequence* underlying) : c4_DerivedSeq(underlying) {}
  // Only the row count is halved; every other call reaches the underlying sequence through the
  // base class.
  int RowCount() override { return underlying_->RowCount() / 2; }
};

TEST(Sequence, ColumnAddedThroughADerivedViewFillsEveryStoredRow) {
  const c4_Property a('I', "half_a"), b('S', "half_b");
  c4_View view(new VectorSeq);
  c4_Row row;
  row(a).SetInt(1);
  view.InsertRows(0, row, 4);
  c4_View half(new HalfSeq(view.Sequence()));
  EXPECT_EQ(half.RowCount(), 2);
  // Adding b through the two-row derived view returns column index 1, yet the column gets an entry
  // for all four stored rows.
  EXPECT_EQ(half.EnsureProperty(b), 1);
  EXPECT_EQ(static_cast<VectorSeq*>(view.Sequence())->Column(1)->Count(), 4);
  EXPECT_STREQ(view[3](b).GetString(), "");
}

TEST(Sequence, ResizeWithAndWithoutColumns) {
  c4_View bare(new VectorSeq);
  // A sequence without columns still tracks a row count of its own.
  EXPECT_TRUE(bare.ResizeTo(4));
  EXPECT_EQ(bare.RowCount(), 4);
  EXPECT_TRUE(bare.ResizeTo(0));
  EXPECT_EQ(bare.RowCount(), 0);

  const c4_Property a('I', "resize_a");
  c4_View view(new VectorSeq);
  view.ResizeTo(3);
  // A column created on a resized view is filled out to the full three rows, and later growth
  // fills new rows with zeros.
  view[2](a).SetInt(8);
  EXPECT_EQ(static_cast<VectorSeq*>(view.Sequence())->Column(0)->Count(), 3);
  view.ResizeTo(5);
  EXPECT_EQ(view[4](a).GetInt(), 0);
  view.ResizeTo(0);
  EXPECT_EQ(view.RowCount(), 0);
  EXPECT_EQ(static_cast<VectorSeq*>(view.Sequence())->Column(0)->Count(), 0);
}

// A column's entries live in one block below 2^31 bytes. A row count that
// some column cannot follow is refused, with nothing changed: the columns
// left short of the rows were read past their end (a subview column gave
// its next row to a crash). Zero integers take no bits, so a view of them
// alone grows as far as a row number reaches.
TEST(Sequence, ResizeNoColumnCanHoldIsRefusedTable) {
  struct Case {
    const char* layout;
    // This is checked as type 'I' by way of PropertyAt(0), because in "v[x:D]" the property x is a
    // double.
    int value;  // stored into x of every row first, where there is an x
    int rows;
    bool taken;
  };
  // 70000 needs 32 bits per entry, and 2^29 rows times 4 bytes reaches 2^31 bytes, one past the
  // limit. Likewise 2^28 doubles take 8 bytes each, which is again 2^31.
  const Case cases[] = {
      {"v[name:S,kids[y:I]]", 0, INT32_MAX, false},
      {"v[kids[y:I]]", 0, 1 << 28, false},
      {"v[name:S]", 0, 1 << 29, false},
      {"v[x:D]", 0, 1 << 28, false},
      {"v[x:I]", 70000, 1 << 29, false},
      {"v[x:I]", 0, INT32_MAX, true},
  };
  const c4_Property x('I', "x"), kids('V', "kids"), name('S', "name");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " to " + std::to_string(c.rows));
    c4_Storage storage;
    c4_View view = storage.ViewByLayout(c.layout);
    ASSERT_TRUE(view.ResizeTo(3));
    const bool hasX = view.Sequence()->ColumnOfProp(x.Id()) >= 0;
    if (hasX && view.PropertyAt(0).Type() == 'I')
      for (int r = 0; r < 3; ++r) view[r](x).SetInt(c.value);
    EXPECT_EQ(view.ResizeTo(c.rows), c.taken);
    EXPECT_EQ(view.RowCount(), c.taken ? c.rows : 3);
    // After a refusal the view must still grow normally, and its new rows must read as empty.
    ASSERT_TRUE(view.ResizeTo(6));
    EXPECT_EQ(view.RowCount(), 6);
    if (view.Sequence()->ColumnOfProp(kids.Id()) >= 0) {
      EXPECT_EQ(view[5](kids).GetView().RowCount(), 0);
    }
    if (view.Sequence()->ColumnOfProp(name.Id()) >= 0) {
      EXPECT_EQ(std::string(view[5](name).GetString()), "");
    }
    if (hasX && view.PropertyAt(0).Type() == 'I') {
      EXPECT_EQ(view[2](x).GetInt(), c.value);
    }
  }
}

TEST(Sequence, MoveRowLandsBeforeTheRowAtTheDestination) {
  const c4_Property a('I', "move_a");
  struct Case {
    int from, to;
    std::vector<int> expected;
  } cases[] = {
      {1, 4, {0, 2, 3, 1, 4}},
      {4, 1, {0, 4, 1, 2, 3}},
      {2, 2, {0, 1, 2, 3, 4}},
      {0, 5, {1, 2, 3, 4, 0}},
  };
  for (const Case& test : cases) {
    c4_View view(new VectorSeq);
    for (int i = 0; i < 5; ++i) {
      c4_Row row;
      row(a).SetInt(i);
      view.InsertRows(i, row);
    }
    // The destination counts positions before the move, so 5 means past the last row.
    view.Sequence()->MoveRow(test.from, test.to);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(view[i](a).GetInt());
    EXPECT_EQ(got, test.expected) << test.from << " -> " << test.to;
  }
}

TEST(Sequence, ColumnCacheGrowsToTheNextMultipleOfEight) {
  c4_View view(new VectorSeq);
  const c4_Property first('I', "cache_first");
  const c4_Property second('I', "cache_second");
  view.EnsureProperty(first);
  view.EnsureProperty(second);
  c4_Sequence* seq = view.Sequence();
  // The cache is dropped first so that its length reflects only the lookups made below. An id of 5
  // gives a length of 8; an id of 8 gives 16.
  seq->DropColumnCache();
  ASSERT_EQ(seq->ColumnCacheLength(), 0);
  EXPECT_EQ(seq->ColumnOfProp(first.Id()), 0);
  EXPECT_EQ(seq->ColumnCacheLength(), (first.Id() + 8) / 8 * 8);
  EXPECT_EQ(seq->ColumnOfProp(second.Id()), 1);
  EXPECT_EQ(seq->ColumnCacheLength(),
            (std::max(first.Id(), second.Id()) + 8) / 8 * 8);
  // A miss is not remembered: a column added later is found.
  const c4_Property later('I', "cache_later");
  EXPECT_EQ(seq->ColumnOfProp(later.Id()), -1);
  view.EnsureProperty(later);
  EXPECT_EQ(seq->ColumnOfProp(later.Id()), 2);
}

TEST(Sequence, DependentListRemoveReportsWhetherEntriesRemain) {
  c4_DependentList list;
  c4_HandlerSeq x, y, z;
  list.Add(&x);
  list.Add(&y);
  // Remove reports whether any entries remain, so removing an entry that was never added still
  // returns true and leaves the count at 2.
  EXPECT_TRUE(list.Remove(&z));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.Remove(&x));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.At(0), &y);
  EXPECT_FALSE(list.Remove(&y));
  EXPECT_EQ(list.Count(), 0);
}

TEST(Sequence, DetachingTheLastDependentDropsListAndReference) {
  c4_View view(new VectorSeq);
  c4_Sequence* seq = view.Sequence();
  EXPECT_EQ(seq->RefCount(), 1);
  {
    // The derived view takes a reference to seq and registers as its dependent. Leaving the block
    // releases both, and the list itself is dropped.
    c4_View derived(new c4_DerivedSeq(seq));
    EXPECT_EQ(seq->RefCount(), 2);
    ASSERT_NE(seq->Dependents(), nullptr);
    EXPECT_EQ(seq->Dependents()->Count(), 1);
  }
  EXPECT_EQ(seq->Dependents(), nullptr);
  EXPECT_EQ(seq->RefCount(), 1);
}

TEST(Sequence, MapRowToAnswersOnlyForItsOwnNumbering) {
  c4_View view(new VectorSeq);
  c4_View other(new VectorSeq);
  c4_View derived(new c4_DerivedSeq(view.Sequence()));
  EXPECT_EQ(view.Sequence()->MapRowTo(5, view.Sequence()), 5);
  // A sequence unrelated to this one maps no row, which is shown by the -1.
  EXPECT_EQ(view.Sequence()->MapRowTo(5, other.Sequence()), -1);
  EXPECT_EQ(derived.Sequence()->MapRowTo(5, view.Sequence()), 5);
  EXPECT_EQ(derived.Sequence()->MapRowTo(5, derived.Sequence()), 5);
}

TEST(Sequence, SequenceWithoutDependentsSendsNothing) {
  std::vector<std::string> log;
  c4_View view(new VectorSeq);
  c4_View watched(new VectorSeq);
  c4_View recorder(new Recorder(watched.Sequence(), "r", log));
  const c4_Property a('I', "quiet_a");
  c4_Row row;
  row(a).SetInt(1);
  // Changes to a sequence nobody depends on reach no recorder.
  view.InsertRows(0, row, 2);
  view[0](a).SetInt(2);
  EXPECT_TRUE(log.empty());
  watched.InsertRows(0, row, 1);
  // One insert on the watched sequence yields exactly one "before" entry and one "after" entry.
  EXPECT_EQ(log.size(), 2u);
}

TEST(Sequence, ScratchTextCopiesEvenFromTheScratchBuffer) {
  c4_View view(new VectorSeq);
  c4_Sequence* seq = view.Sequence();
  const char* first = seq->ScratchText("a text longer than sixteen bytes");
  EXPECT_STREQ(first, "a text longer than sixteen bytes");
  // The argument points into the buffer that ScratchText itself returned, so the copy reads from
  // the memory it is about to overwrite.
  EXPECT_STREQ(seq->ScratchText(first + 2), "text longer than sixteen bytes");
}

}  // namespace
