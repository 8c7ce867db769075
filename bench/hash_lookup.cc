// Keyed lookup and random insertion, side by side with SQLite in one run:
// - one key looked up in a hash view of n rows against SQLite's lookup by
//   INTEGER PRIMARY KEY in a table of the same n rows (both in memory);
// - one row inserted at a random position of n rows, in a blocked view
//   against a flat view of the same rows (both stored-kind, in memory).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "storage.h"
#include "view.h"
#include "viewers/custom.h"

namespace {

// Keys are spread out so that neither side benefits from dense numbering.
int32_t KeyOf(int64_t i) { return int32_t((i * 2654435761u) & 0x7FFFFFFF); }

std::vector<int32_t> LookupKeys(int64_t rows) {
  std::mt19937 random(1);
  std::vector<int32_t> keys(4096);
  for (int32_t& k : keys) k = KeyOf(int64_t(random() % uint64_t(rows)));
  return keys;
}

struct HashedView {
  c4_Property key{'I', "key"};
  c4_Property value{'I', "value"};
  c4_View data, map, hashed;

  explicit HashedView(int64_t rows) {
    data.EnsureProperty(key);
    data.EnsureProperty(value);
    c4_Row row;
    for (int64_t i = 0; i < rows; ++i) {
      row(key).SetInt(KeyOf(i));
      row(value).SetInt(int32_t(i));
      data.AppendRow(row);
    }
    hashed = data.Hash(map, 1);  // builds the map once for all rows
  }
};

// One key looked up per iteration: either the lookup itself (the hash
// viewer narrows the search to the row) or the general search, which also
// copies the key row and checks the narrowed rows.
void LookUpKeys(benchmark::State& state, bool narrowOnly) {
  HashedView view(state.range(0));
  const std::vector<int32_t> keys = LookupKeys(state.range(0));
  c4_Row key;
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    key(view.key).SetInt(keys[next++ & 4095]);
    int row = -1;
    if (narrowOnly) {
      int count = view.hashed.RowCount();
      row = 0;
      view.hashed.NarrowSearch(key, row, count);
      if (count != 1) row = -1;
    } else {
      row = view.hashed.Find(key);
    }
    found += row >= 0 && view.hashed[row](view.value).GetInt() >= 0;
  }
  if (found != int64_t(state.iterations())) state.SkipWithError("key missed");
}

void BM_HashViewNarrowSearch(benchmark::State& state) { LookUpKeys(state, true); }

void BM_HashViewFind(benchmark::State& state) { LookUpKeys(state, false); }

void BM_SqliteIntegerPrimaryKey(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(key INTEGER PRIMARY KEY, value INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  for (int64_t i = 0; i < state.range(0); ++i) {
    sqlite3_bind_int64(insert, 1, KeyOf(i));
    sqlite3_bind_int64(insert, 2, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM t WHERE key = ?", -1, &select,
                     nullptr);
  const std::vector<int32_t> keys = LookupKeys(state.range(0));
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(select, 1, keys[next++ & 4095]);
    if (sqlite3_step(select) == SQLITE_ROW)
      found += sqlite3_column_int64(select, 0) >= 0;
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (found != int64_t(state.iterations())) state.SkipWithError("key missed");
}

// ---- random insertion ----

struct StoredViews {
  c4_Property v{'I', "v"};
  c4_Storage storage;
  c4_View view;

  StoredViews(int64_t rows, bool blocked) {
    c4_Row row;
    row(v).SetInt(7);
    if (blocked) {
      view = storage.ViewByLayout("big[_B[v:I]]").Blocked();
    } else {
      view = storage.ViewByLayout("flat[v:I]");
    }
    view.InsertRows(0, row, int(rows));
  }
};

void InsertAtRandom(benchmark::State& state, bool blocked) {
  StoredViews views(state.range(0), blocked);
  std::mt19937 random(2);
  c4_Row row;
  row(views.v).SetInt(1);
  for (auto _ : state) {
    int position = int(random() % uint32_t(views.view.RowCount() + 1));
    views.view.InsertRows(position, row, 1);
  }
  if (views.view.RowCount() != state.range(0) + int64_t(state.iterations()))
    state.SkipWithError("rows lost");
}

void BM_BlockedViewInsertAtRandom(benchmark::State& state) {
  InsertAtRandom(state, true);
}

void BM_FlatViewInsertAtRandom(benchmark::State& state) {
  InsertAtRandom(state, false);
}

}  // namespace

BENCHMARK(BM_HashViewNarrowSearch)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_HashViewFind)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_SqliteIntegerPrimaryKey)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_BlockedViewInsertAtRandom)->Arg(1000000);
BENCHMARK(BM_FlatViewInsertAtRandom)->Arg(1000000);

BENCHMARK_MAIN();
