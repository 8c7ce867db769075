// Growth of live derived views under appends: a view gains n rows one at a
// time while a filtered or a sorted view over it follows every insert. The
// cost per appended row should stay nearly flat from 10^4 to 10^6 rows (the
// whole run O(n log n)), next to the same appends without a derived view and
// to SQLite keeping an index on the same column.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "derived.h"
#include "view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time per appended row over all iterations since start.
double NanosecondsPerRow(Clock::time_point start, int n,
                         const benchmark::State& state) {
  const double elapsed = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    Clock::now() - start)
                                    .count());
  return elapsed / (double(n) * double(state.iterations()));
}

enum class Follower { kNone, kFilter, kSort };

// Appends n rows with random keys to a fresh view that follower watches.
void AppendRows(benchmark::State& state, Follower follower) {
  const int n = int(state.range(0));
  const c4_Property key('I', "key");
  const c4_Property value('I', "value");
  int64_t shown = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    c4_View base;
    base.EnsureProperty(key);
    base.EnsureProperty(value);
    c4_Row low, high, row;
    c4_PropRef(low, key).SetInt(0);
    c4_PropRef(high, key).SetInt(1 << 29);
    c4_View derived;
    if (follower == Follower::kFilter)
      derived = c4_View(NewFilterSeq(base.Sequence(), low, high));
    else if (follower == Follower::kSort)
      derived = c4_View(NewSortSeq(base.Sequence(), nullptr));
    std::mt19937 random(1);
    for (int i = 0; i < n; ++i) {
      c4_PropRef(row, key).SetInt(int32_t(random() >> 1));
      c4_PropRef(row, value).SetInt(i);
      base.AppendRow(row);
    }
    shown = derived.RowCount();
    benchmark::DoNotOptimize(shown);
  }
  state.counters["rows_shown"] = double(shown);
  state.counters["ns_per_row"] = NanosecondsPerRow(start, n, state);
}

void BM_AppendPlain(benchmark::State& state) {
  AppendRows(state, Follower::kNone);
}

void BM_AppendUnderFilter(benchmark::State& state) {
  AppendRows(state, Follower::kFilter);
}

void BM_AppendUnderSort(benchmark::State& state) {
  AppendRows(state, Follower::kSort);
}

// The peer: one transaction of n single-row inserts into a table with an
// index on the key, the index playing the sorted view.
void BM_SqliteAppendIndexed(benchmark::State& state) {
  const int n = int(state.range(0));
  const auto start = Clock::now();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(key INTEGER, value INTEGER);"
                     "CREATE INDEX t_key ON t(key, value); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    std::mt19937 random(1);
    for (int i = 0; i < n; ++i) {
      sqlite3_bind_int(insert, 1, int(random() >> 1));
      sqlite3_bind_int(insert, 2, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.counters["ns_per_row"] = NanosecondsPerRow(start, n, state);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(10000)->Arg(100000)->Arg(1000000);
  bench->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_AppendPlain)->Apply(Sizes);
BENCHMARK(BM_AppendUnderFilter)->Apply(Sizes);
BENCHMARK(BM_AppendUnderSort)->Apply(Sizes);
BENCHMARK(BM_SqliteAppendIndexed)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
