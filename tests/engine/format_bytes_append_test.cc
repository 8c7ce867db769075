// Appending commits of the bytes and text formats: columns grown in place
// behind their stored bytes, checked against a fresh commit.
#include "format_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage.h"
#include "support/byte_stream.h"
#include "support/bytes_format_values.h"
#include "support/memory_store.h"
#include "support/stored_columns.h"
#include "view.h"

namespace {

using format_test::AsBytes;
using format_test::BytesOf;
using format_test::Hex;
using format_test::Pattern;
using format_test::ReadBack;

// ---- appending commits ----

std::string ColumnBytes(const c4_Column& column) {
  c4_Column& readable = const_cast<c4_Column&>(column);
  c4_Bytes bytes;
  if (readable.ColSize() > 0)
    readable.ReadRange(0, readable.ColSize(), bytes, true);
  return BytesOf(bytes);
}

// What the last commit stored for a bytes or text column: its data and
// sizes columns byte for byte, and the rows that have an own column.
struct StoredColumns {
  std::string data;
  std::string sizes;
  std::vector<int> ownRows;
};

c4_FormatB& HandlerOf(c4_View& v) {
  return dynamic_cast<c4_FormatB&>(*v.Sequence()->HandlerAt(0));
}

StoredColumns StoredOf(c4_FormatB& h) {
  StoredColumns stored;
  stored.data = ColumnBytes(h.DataColumn());
  stored.sizes = ColumnBytes(h.SizesColumn());
  for (int row = 0; row < h.Rows(); ++row)
    if (h.HasOwnColumn(row)) stored.ownRows.push_back(row);
  return stored;
}

void SetValue(char type, const c4_PropRef& ref, const std::string& s) {
  if (type == 'S')
    ref.SetString(s.c_str());
  else
    ref.SetBytes(AsBytes(s));
}

// The columns that one commit of values into a new database stores.
StoredColumns FreshlyCommitted(char type,
                               const std::vector<std::string>& values) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, 1);
  c4_View v = storage.ViewByLayout(type == 'B' ? "v[x:B]" : "v[x:S]");
  const c4_Property x(type, "x");
  v.ResizeTo(int(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    SetValue(type, v[int(i)](x), values[i]);
  EXPECT_TRUE(storage.Commit());
  return StoredOf(HandlerOf(v));
}

void ExpectSameColumns(const StoredColumns& expected,
                       const StoredColumns& got) {
  EXPECT_EQ(expected.ownRows, got.ownRows);
  EXPECT_EQ(expected.data.size(), got.data.size());
  EXPECT_TRUE(expected.data == got.data) << "data columns differ";
  EXPECT_EQ(Hex(expected.sizes), Hex(got.sizes));
}

// count values of lengths first, first + 1, ... last, first, ... (texts
// get their zero on top).
std::vector<std::string> Lengths(int count, int first, int last, int seed) {
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i)
    values.push_back(Pattern(first + i % (last - first + 1), seed + i));
  return values;
}

// A view of one bytes or text column with the model of its values, changed
// through the view the way callers change it.
struct ModelColumn {
  ModelColumn(c4_View view, char type) : v(view), type(type), x(type, "x") {}
  void Append(const std::vector<std::string>& values) {
    for (const std::string& s : values) {
      c4_Row row;
      SetValue(type, row(x), s);
      v.AppendRow(row);
      model.push_back(s);
    }
  }
  void Store(int at, const std::string& s) {
    SetValue(type, v[at](x), s);
    model[size_t(at)] = s;
  }
  void Insert(int at, const std::string& s, int count) {
    c4_Row row;
    SetValue(type, row(x), s);
    v.InsertRows(at, row, count);
    model.insert(model.begin() + at, size_t(count), s);
  }
  void Remove(int at, int count) {
    v.RemoveRows(at, count);
    model.erase(model.begin() + at, model.begin() + at + count);
  }
  void ExpectValues() {
    ASSERT_EQ(int(model.size()), v.RowCount());
    for (size_t i = 0; i < model.size(); ++i) {
      const c4_PropRef ref = v[int(i)](x);
      ASSERT_EQ(model[i],
                type == 'S' ? std::string(ref.GetString()) : BytesOf(ref))
          << "row " << i;
    }
  }
  // The stored columns equal those of one fresh commit of the model (a
  // view without rows stores no columns).
  void ExpectFreshColumns() {
    if (model.empty()) return;
    ExpectSameColumns(FreshlyCommitted(type, model), StoredOf(HandlerOf(v)));
  }

  c4_View v;
  char type;
  c4_Property x;
  std::vector<std::string> model;
};

TEST(FormatBLayout,
     CommitsAfterChangesNearTheEndStoreWhatOneFreshCommitStores) {
  // A commit writes only the sizes of rows past those it wrote before when
  // no earlier row changed; every case must still store the columns, byte
  // for byte, that one commit of the same rows into a new database stores:
  // the same entry width, the same packed bits, the same own columns.
  struct Case {
    const char* what;
    char type;
    std::vector<std::string> first;
    // The change after the first commit; it may commit on the way.
    std::function<void(ModelColumn&, c4_Storage&)> change;
  };
  const Case cases[] = {
      {"empty values gain bytes", 'B', std::vector<std::string>(10),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(5, 1, 3, 0)); }},
      {"packed entries, appended ones fit", 'B', Lengths(100, 0, 3, 1),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(37, 1, 3, 2)); }},
      {"packed entries widen to bytes", 'B', Lengths(100, 0, 3, 1),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(50, 9, 17, 3)); }},
      {"packed entries, rows not filling their last byte", 'B',
       Lengths(13, 0, 15, 1),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(6, 0, 15, 4)); }},
      {"byte entries widen to 16 bits", 'S', Lengths(3000, 8, 16, 5),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(10, 200, 210, 6)); }},
      {"wide rows removed at the end, narrow ones appended", 'S',
       Lengths(200, 8, 16, 7),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Append(Lengths(5, 200, 210, 8));
         ASSERT_TRUE(storage.Commit());
         m.Remove(200, 5);
         m.Append(Lengths(2, 8, 9, 9));
       }},
      {"wide rows removed at the end, as wide ones appended", 'S',
       Lengths(200, 8, 16, 7),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Append(Lengths(5, 200, 210, 8));
         ASSERT_TRUE(storage.Commit());
         m.Remove(202, 3);
         m.Append(Lengths(4, 300, 301, 9));
       }},
      {"wide rows removed at the end only", 'S', Lengths(200, 8, 16, 7),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Append(Lengths(5, 200, 210, 8));
         ASSERT_TRUE(storage.Commit());
         m.Remove(200, 5);
       }},
      // 4-bit entries: the last byte of 31 rows holds a removed row's bits.
      {"packed rows removed at the end, others appended", 'B',
       Lengths(40, 0, 15, 10),
       [](ModelColumn& m, c4_Storage&) {
         m.Remove(31, 9);
         m.Append(Lengths(2, 8, 9, 11));
       }},
      {"one to four rows", 'B', Lengths(1, 1, 1, 12),
       [](ModelColumn& m, c4_Storage& storage) {
         for (int k = 0; k < 3; ++k) {
           m.Append(Lengths(1, 1 + k, 1 + k, 13));
           ASSERT_TRUE(storage.Commit());
         }
       }},
      {"two rows become seven", 'S', Lengths(2, 0, 2, 14),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(5, 0, 2, 15)); }},
      {"every row removed, then rows appended", 'S', Lengths(20, 3, 9, 16),
       [](ModelColumn& m, c4_Storage& storage) {
         m.Remove(0, 20);
         ASSERT_TRUE(storage.Commit());
         m.Append(Lengths(2, 3, 4, 17));
       }},
      {"an appended row needs an own column", 'S', Lengths(50, 3, 9, 17),
       [](ModelColumn& m, c4_Storage&) {
         m.Append({Pattern(12000, 18), "x"});
       }},
      {"an inline row outgrows the grown row count", 'B',
       [] {
         std::vector<std::string> values = Lengths(10, 3, 5, 19);
         values[3] = Pattern(400, 20);
         return values;
       }(),
       [](ModelColumn& m, c4_Storage&) { m.Append(Lengths(3000, 4, 6, 21)); }},
      {"an early row changes length, rows are appended", 'S',
       Lengths(3000, 8, 16, 22),
       [](ModelColumn& m, c4_Storage&) {
         m.Store(10, Pattern(12, 23));
         m.Append(Lengths(20, 8, 9, 24));
       }},
      {"a row near the end changes length, rows are appended", 'B',
       Lengths(3000, 8, 16, 22),
       [](ModelColumn& m, c4_Storage&) {
         m.Store(2995, Pattern(12, 23));
         m.Append(Lengths(20, 8, 9, 24));
       }},
      {"the widest early row narrows, rows are appended", 'S',
       [] {
         std::vector<std::string> values = Lengths(3000, 8, 16, 25);
         values[20] = Pattern(300, 26);
         return values;
       }(),
       [](ModelColumn& m, c4_Storage&) {
         m.Store(20, "a");
         m.Append(Lengths(20, 8, 9, 27));
       }},
      {"rows inserted in the middle", 'B', Lengths(2000, 1, 30, 28),
       [](ModelColumn& m, c4_Storage&) { m.Insert(500, Pattern(7, 29), 3); }},
      {"rows removed in the middle", 'B', Lengths(2000, 1, 30, 30),
       [](ModelColumn& m, c4_Storage&) { m.Remove(3, 6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore* store = new MemoryStore;
    c4_Storage storage(*store, true, 1);
    ModelColumn m(storage.ViewByLayout(c.type == 'B' ? "v[x:B]" : "v[x:S]"),
                  c.type);
    m.Append(c.first);
    ASSERT_TRUE(storage.Commit());
    m.ExpectFreshColumns();
    c.change(m, storage);
    ASSERT_TRUE(storage.Commit());
    m.ExpectFreshColumns();
    // A commit without change keeps them.
    ASSERT_TRUE(storage.Commit());
    m.ExpectFreshColumns();
    m.ExpectValues();
  }
}

TEST(FormatB, AppendsStoresRemovalsCommitsAndReopeningMatchAFreshCommit) {
  // Mostly appends, one row at a time, with stores (near the end and far
  // from it), removals, insertions, commits and reopening in between; after
  // every commit the file's columns equal those of one fresh commit of the
  // model, and after reopening every value reads back. Value lengths go
  // through phases, so the sizes' entries narrow and widen and rows go into
  // and out of own columns.
  for (char type : {'B', 'S'}) {
    SCOPED_TRACE(type);
    TempFile path("db");
    std::mt19937 random(type == 'B' ? 97 : 101);
    const char* layout = type == 'B' ? "v[x:B]" : "v[x:S]";
    std::unique_ptr<c4_Storage> storage(new c4_Storage(path.Path(), 1));
    std::unique_ptr<ModelColumn> m(
        new ModelColumn(storage->ViewByLayout(layout), type));
    int phase = 0;
    auto valueOf = [&](int seed) {
      const int pick = int(random() % 100);
      switch (phase) {
        case 0:
          return Pattern(int(random() % 4), seed);
        case 1:
          return Pattern(int(random() % 16), seed);
        case 2:
          return Pattern(8 + int(random() % 9), seed);
        default:
          // Values that need an own column now or once the rows grow.
          if (pick == 0) return Pattern(12000, seed);
          if (pick < 6) return Pattern(101 + int(random() % 400), seed);
          return Pattern(8 + int(random() % 9), seed);
      }
    };
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(step);
      if (step % 25 == 0) {
        // Long values leave with their phase, so that most commits see no
        // own column.
        for (size_t i = 0; phase == 3 && i < m->model.size(); ++i)
          if (m->model[i].size() > 100) m->Store(int(i), Pattern(5, step));
        phase = int(random() % 4);
      }
      const int op = int(random() % 20);
      const int n = int(m->model.size());
      if (op < 9 || n == 0) {
        std::vector<std::string> values;
        for (int k = int(random() % 100); k >= 0; --k)
          values.push_back(valueOf(step));
        m->Append(values);
      } else if (op < 11) {
        m->Store(int(random() % n), valueOf(step));
      } else if (op < 12) {
        m->Store(n - 1 - int(random() % std::min(n, 20)), valueOf(step));
      } else if (op < 13) {
        const int at = int(random() % n);
        m->Remove(at, std::min(n - at, 1 + int(random() % 3)));
      } else if (op < 14) {
        const int count = std::min(n, 1 + int(random() % 30));
        m->Remove(n - count, count);
      } else if (op < 15) {
        m->Insert(int(random() % n), valueOf(step), 1 + int(random() % 3));
      } else {
        ASSERT_TRUE(storage->Commit());
        m->ExpectFreshColumns();
        if (op == 19) {
          const std::vector<std::string> model = m->model;
          m.reset();
          storage.reset();  // its writer lock goes with it
          storage.reset(new c4_Storage(path.Path(), 1));
          m.reset(new ModelColumn(storage->ViewByLayout(layout), type));
          m->model = model;
          m->ExpectValues();
        }
      }
    }
    ASSERT_TRUE(storage->Commit());
    m->ExpectFreshColumns();
    const std::vector<std::string> model = m->model;
    m.reset();
    storage.reset();
    EXPECT_EQ(model, ReadBack(path, type));
  }
}

// Rows appended one at a time go straight into the gap at the end of the
// data column while they fit its segment; values of every length around the
// segment size, empty ones and ones that cross a segment's end take the
// general path. Whatever path a value took, it reads back the same before
// and after commits and a reopen, and rows appended after a reopen too.
TEST(FormatB, ValuesAppendedOneByOneReadBackThroughCommitsAndAReopen) {
  TempFile file("append");
  c4_Property bytes('B', "b");
  c4_Property text('S', "s");
  std::mt19937 random(17);
  std::vector<std::string> blobs, texts;
  auto append = [&](c4_View& view, int count) {
    c4_Row row;
    for (int i = 0; i < count; ++i) {
      const int pick = int(random() % 8);
      const size_t length = pick == 0   ? 0
                            : pick == 1 ? 4000 + random() % 300
                                        : random() % 40;
      std::string blob(length, 0), word(random() % 20, 0);
      for (char& c : blob) c = char(random());
      for (char& c : word) c = char('a' + random() % 26);
      row(bytes).SetBytes(c4_Bytes(blob.data(), int(blob.size())));
      row(text).SetString(word.c_str());
      view.AppendRow(row);
      blobs.push_back(blob);
      texts.push_back(word);
    }
  };
  auto expectRows = [&](c4_View view, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(view.RowCount(), int(blobs.size()));
    for (int r = 0; r < view.RowCount(); ++r) {
      c4_Bytes b = view[r](bytes).GetBytes();
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(b.Contents()),
                            size_t(b.Size())),
                blobs[size_t(r)])
          << r;
      ASSERT_EQ(std::string(view[r](text).GetString()), texts[size_t(r)]) << r;
    }
  };
  {
    c4_Storage storage(file.Path(), 1);
    c4_View view = storage.ViewByLayout("t[b:B,s:S]");
    for (int round = 0; round < 3; ++round) {
      append(view, 700);
      expectRows(view, "before the commit");
      ASSERT_TRUE(storage.Commit());
      expectRows(view, "after the commit");
    }
  }
  c4_Storage storage(file.Path(), 1);
  c4_View view = storage.ViewRef("t").GetView();
  expectRows(view, "reopened");
  append(view, 500);
  ASSERT_TRUE(storage.Commit());
  expectRows(view, "appended after the reopen");
}

}  // namespace
