// Stores that the bytes and text formats keep pending and fold in, against
// a model through changes, commits and reopening.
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
#include "stored_sequence.h"

namespace {

using format_test::AsBytes;
using format_test::BytesOf;
using format_test::Fetch;
using format_test::Pattern;
using format_test::ReadBack;

// ---- stores kept pending ----

TEST(FormatB, PendingStoresMatchAModelThroughChangesCommitsAndReopening) {
  // Length changes far from the column's end wait as pending values; every
  // read, copy, partial access, insert, removal and commit must see them as
  // stored, and a commit must store the inline values end to end.
  for (char type : {'B', 'S'}) {
    SCOPED_TRACE(type);
    TempFile path("db");
    std::mt19937 random(type == 'B' ? 71 : 73);
    const int lengths[] = {0, 1, 5, 8, 16, 40, 101, 400, 12000};
    const int lengthCount = int(sizeof lengths / sizeof *lengths);
    const c4_Property x(type, "x");
    const char* layout = type == 'B' ? "v[x:B]" : "v[x:S]";
    auto valueOf = [&](int k) {
      // Mostly short values, so that most stores stay inline.
      const int pick = int(random() % 16);
      return Pattern(lengths[pick < lengthCount ? pick : int(random() % 6)], k);
    };
    auto set = [&](const c4_PropRef& ref, const std::string& s) {
      if (type == 'S')
        ref.SetString(s.c_str());
      else
        ref.SetBytes(AsBytes(s));
    };
    auto get = [&](const c4_PropRef& ref) {
      return type == 'S' ? std::string(ref.GetString()) : BytesOf(ref);
    };

    std::unique_ptr<c4_Storage> storage(new c4_Storage(path.Path(), 1));
    c4_View v = storage->ViewByLayout(layout);
    std::vector<std::string> model;
    for (int i = 0; i < 3000; ++i) {
      c4_Row row;
      model.push_back(valueOf(i));
      set(row(x), model.back());
      v.InsertRows(i, row, 1);
    }
    auto handler = [&]() -> c4_FormatB& {
      return dynamic_cast<c4_FormatB&>(*v.Sequence()->HandlerAt(0));
    };
    // Every row now and then, else a sample and the row just touched.
    auto check = [&](int step, bool everyRow, int touched) {
      ASSERT_EQ(int(model.size()), v.RowCount()) << step;
      const int n = int(model.size());
      for (int k = 0; k < (everyRow ? n : 17); ++k) {
        const int i = everyRow ? k
                      : k == 0 ? std::min(touched, n - 1)
                               : int(random() % n);
        ASSERT_EQ(model[size_t(i)], get(v[i](x))) << step << " row " << i;
      }
    };
    auto commit = [&](int step) {
      ASSERT_TRUE(storage->Commit()) << step;
      c4_FormatB& h = handler();
      EXPECT_EQ(0, h.PendingCount()) << step;
      std::string expected;
      for (size_t i = 0; i < model.size(); ++i) {
        if (h.HasOwnColumn(int(i))) continue;
        expected += model[i];
        if (type == 'S' && !model[i].empty()) expected += '\0';
      }
      // The data column as the commit wrote it (reopening checks the file).
      c4_Column& data = const_cast<c4_Column&>(h.DataColumn());
      c4_Bytes bytes;
      if (data.ColSize() > 0) data.ReadRange(0, data.ColSize(), bytes, true);
      ASSERT_EQ(expected, BytesOf(bytes)) << step;
    };

    bool sawPending = false;
    int lastStored = 0;
    for (int step = 0; step < 500; ++step) {
      const int op = int(random() % 20);
      const int n = int(model.size());
      int at = int(random() % n);
      if (op < 11) {
        const std::string s = valueOf(step);
        set(v[at](x), s);
        model[size_t(at)] = s;
        lastStored = at;
      } else if (op < 13) {
        // A value fetched from a pending row, stored into another.
        const int from = int(random() % n);
        if (type == 'S')
          v[at](x).SetString(v[from](x).GetString());
        else
          v[at](x).SetBytes(v[from](x).GetBytes());
        model[size_t(at)] = model[size_t(from)];
      } else if (op < 14) {
        const int count = 1 + int(random() % 3);
        c4_Row row;
        const std::string s = valueOf(step);
        set(row(x), s);
        v.InsertRows(at, row, count);
        model.insert(model.begin() + at, size_t(count), s);
      } else if (op < 15) {
        const int count = std::min(1 + int(random() % 3), n - at);
        v.RemoveRows(at, count);
        model.erase(model.begin() + at, model.begin() + at + count);
      } else if (op < 17) {
        // Partial access gives the row an own column, taking a pending
        // value along: mostly of the row stored last, likely pending.
        if (op == 15 && lastStored < n) at = lastStored;
        const std::string& value = model[size_t(at)];
        const int offset = int(random() % (value.size() + 1));
        ASSERT_EQ(value.substr(size_t(offset), 3),
                  BytesOf(v[at](x).ReadPart(offset, 3)))
            << step;
      } else if (op < 19) {
        commit(step);
      } else {
        commit(step);
        v = c4_View();
        storage.reset();  // its writer lock goes with it
        storage.reset(new c4_Storage(path.Path(), 1));
        v = storage->ViewByLayout(layout);
      }
      sawPending = sawPending || handler().PendingCount() > 0;
      check(step, op >= 17 || step % 25 == 0, at);
    }
    EXPECT_TRUE(sawPending);
    commit(500);
    v = c4_View();
    storage.reset();
    EXPECT_EQ(model, ReadBack(path, type));
  }
}

TEST(FormatS, PendingStoresFoldInRowOrderBeforeInsertsRemovalsAndReads) {
  // Texts stored in random order into a column of empty rows, then one
  // change that needs the data column as it is: afterwards the values and
  // the data column (every text with its zero, end to end) match a model.
  struct Case {
    const char* what;
    int stores;  // of the 5000 rows; more than an eighth fold on the way
    std::function<void(c4_FormatB&, std::vector<std::string>&)> change;
  } cases[] = {
      {"insert", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         h.InsertValues(17, c4_Bytes("new", 4), 2);
         m.insert(m.begin() + 17, 2, "new");
       }},
      {"remove", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         h.RemoveValues(3, 40);
         m.erase(m.begin() + 3, m.begin() + 43);
       }},
      {"store near the end", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         h.StoreValue(4990, c4_Bytes("longer value", 13));
         m[4990] = "longer value";
       }},
      {"store again into a pending row", 300,
       [](c4_FormatB& h, std::vector<std::string>& m) {
         for (int row = 0; row < 5000; ++row) {
           if (m[size_t(row)].empty()) continue;
           h.StoreValue(row, c4_Bytes("", 1));
           m[size_t(row)].clear();
           break;
         }
       }},
      {"many stores", 5000, [](c4_FormatB&, std::vector<std::string>&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int rows = 5000;
    std::mt19937 random(5);
    c4_HandlerSeq owner;
    c4_FormatS h(c4_Property('S', "s"), owner);
    h.InsertValues(0, c4_Bytes("", 1), rows);
    std::vector<std::string> model(static_cast<size_t>(rows));
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    int most = 0;
    for (int k = 0; k < c.stores; ++k) {
      const int row = order[size_t(k)];
      std::string& value = model[size_t(row)];
      value = Pattern(1 + int(random() % 20), k);
      h.StoreValue(row, c4_Bytes(value.c_str(), int(value.size()) + 1));
      most = std::max(most, h.PendingCount());
    }
    EXPECT_GT(most, 100);
    c.change(h, model);

    ASSERT_EQ(int(model.size()), h.Rows());
    std::string expected;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(model[i] + '\0', Fetch(h, int(i))) << i;
      if (!model[i].empty()) expected += model[i] + '\0';
    }
    c4_Column& data = const_cast<c4_Column&>(h.DataColumn());
    EXPECT_EQ(0, h.PendingCount());
    ASSERT_EQ(int(expected.size()), data.ColSize());
    c4_Bytes bytes;
    data.ReadRange(0, data.ColSize(), bytes, true);
    EXPECT_EQ(expected, BytesOf(bytes));
  }
}

}  // namespace
