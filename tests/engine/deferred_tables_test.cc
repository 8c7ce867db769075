// Text and bytes columns loaded from a file build their per-row tables only
// when first used. Whatever the first operation after opening is (one that
// never touches the text column, a commit, a stream save, a change of the
// text column itself), every text must come back intact after a commit and
// a reopening. Damaged sizes fail the load of a small column and leave the
// rows of a large one empty once its tables are built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/byte_stream.h"
#include "support/memory_store.h"
#include "format_bytes.h"
#include "support/stored_columns.h"
#include "support/temp_file.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

const c4_Property kNumber('I', "number");
const c4_Property kText('S', "text");
const c4_Property kBlob('B', "blob");

struct Model {
  std::vector<int> numbers;
  std::vector<std::string> texts;
};

// Reads the whole stream back; records what is written.
class DeferredTables : public ::testing::Test {
 protected:

  // A file of rows rows, texts of varied lengths including empty ones.
  Model Write(int rows) {
    remove(path_.c_str());
    Model model;
    std::mt19937 random(11);
    c4_Storage storage(path_.c_str(), 1);
    c4_View view = storage.ViewByLayout("t[number:I,text:S,blob:B]");
    c4_Row row;
    for (int i = 0; i < rows; ++i) {
      std::string text(random() % 20, char('a' + i % 26));
      model.numbers.push_back(int(random() % 1000));
      model.texts.push_back(text);
      row(kNumber).SetInt(model.numbers.back());
      row(kText).SetString(text.c_str());
      row(kBlob).SetBytes(c4_Bytes(text.data(), int(text.size())));
      view.AppendRow(row);
    }
    EXPECT_TRUE(storage.Commit());
    return model;
  }

  static void Expect(const c4_View& view, const Model& model) {
    ASSERT_EQ(int(model.texts.size()), view.RowCount());
    for (int i = 0; i < view.RowCount(); ++i) {
      ASSERT_EQ(model.numbers[size_t(i)], view[i](kNumber).GetInt()) << i;
      ASSERT_STREQ(model.texts[size_t(i)].c_str(), view[i](kText).GetString())
          << i;
      const c4_Bytes blob = view[i](kBlob).GetBytes();
      ASSERT_EQ(model.texts[size_t(i)],
                std::string(reinterpret_cast<const char*>(blob.Contents()),
                            size_t(blob.Size())))
          << i;
    }
  }

  TempFile file_{"db"};
  const std::string path_{file_.Path()};
};

TEST_F(DeferredTables, EveryFirstOperationAfterOpeningKeepsTheTexts) {
  struct Case {
    const char* what;
    // Changes the freshly opened view and the model alike; the stream case
    // points the view at a copy loaded from the saved stream.
    std::function<void(c4_Storage&, c4_View&, Model&)> first;
  };
  const Case cases[] = {
      {"commit without a change", [](c4_Storage&, c4_View&, Model&) {}},
      {"numbers changed, texts never read",
       [](c4_Storage&, c4_View& v, Model& m) {
         for (int i = 0; i < v.RowCount(); i += 7) {
           v[i](kNumber).SetInt(i);
           m.numbers[size_t(i)] = i;
         }
       }},
      {"numbers read in runs",
       [](c4_Storage&, c4_View& v, Model&) {
         std::vector<int32_t> all(size_t(v.RowCount()));
         v.GetInts(kNumber, 0, v.RowCount(), all.data());
       }},
      {"a row appended",
       [](c4_Storage&, c4_View& v, Model& m) {
         c4_Row row;
         row(kNumber).SetInt(5);
         row(kText).SetString("appended");
         row(kBlob).SetBytes(c4_Bytes("appended", 8));
         v.AppendRow(row);
         m.numbers.push_back(5);
         m.texts.push_back("appended");
       }},
      {"rows removed from the middle",
       [](c4_Storage&, c4_View& v, Model& m) {
         v.RemoveRows(3, 10);
         m.numbers.erase(m.numbers.begin() + 3, m.numbers.begin() + 13);
         m.texts.erase(m.texts.begin() + 3, m.texts.begin() + 13);
       }},
      {"a text lengthened",
       [](c4_Storage&, c4_View& v, Model& m) {
         const std::string longer(300, 'z');
         v[40](kText).SetString(longer.c_str());
         v[40](kBlob).SetBytes(c4_Bytes(longer.data(), int(longer.size())));
         m.texts[40] = longer;
       }},
      {"saved to a stream, the view a copy loaded from it",
       [](c4_Storage& s, c4_View& v, Model&) {
         ByteStream stream;
         ASSERT_TRUE(s.SaveToStream(stream));
         c4_Storage copy;
         ASSERT_TRUE(copy.LoadFromStream(stream));
         v = copy.ViewRef("t").GetView().DeepCopy();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model = Write(500);
    {
      c4_Storage storage(path_.c_str(), 1);
      c4_View view = storage.ViewRef("t").GetView();
      c.first(storage, view, model);
      Expect(view, model);
      ASSERT_TRUE(storage.Commit());
    }
    c4_Storage reopened(path_.c_str(), 0);
    Expect(reopened.ViewRef("t").GetView(), model);
  }
}

// Rows one byte each; the sizes column one 8-bit entry per row.
TEST(DeferredTablesLayout,
     SmallColumnsFailTheLoadOnDamagedSizesLargeOnesReadEmpty) {
  struct Case {
    const char* what;
    int rows;
    int damagedRow;  // -1: intact
    int size;        // what the damaged row's size says
    bool loads, readsBack;
  } cases[] = {
      {"intact, checked at the load", 4096, -1, 1, true, true},
      {"intact, checked at first use", 5000, -1, 1, true, true},
      {"negative size, checked at the load", 4096, 100, -1, false, false},
      {"negative size, checked at first use", 5000, 4999, -1, true, false},
      {"sizes past the data, checked at the load", 4096, 0, 2, false, false},
      {"sizes past the data, checked at first use", 5000, 0, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data(size_t(c.rows), 'x');
    std::string sizes(size_t(c.rows), '\x01');
    if (c.damagedRow >= 0) sizes[size_t(c.damagedRow)] = char(c.size);
    const int dataAt = 8, sizesAt = 8 + c.rows;
    format_test::MemoryDatabase db(std::string(8, 'H') + data + sizes);
    c4_FormatB h(c4_Property('B', "x"), db.Owner());
    EXPECT_EQ(c.loads,
              format_test::LoadLayout(
                  h, c.rows,
                  format_test::Varints({c.rows, dataAt, c.rows, sizesAt, 0})));
    ASSERT_EQ(c.rows, h.Rows());
    for (int row : {0, c.rows / 2, c.rows - 1}) {
      int length = -1;
      h.FetchValue(row, length);
      EXPECT_EQ(c.readsBack ? 1 : 0, length) << row;
      EXPECT_EQ(c.readsBack ? 1 : 0, h.ValueSize(row)) << row;
    }
  }
}

}  // namespace
