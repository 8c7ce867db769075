// Our engine side by side with SQLite on the same work, in one run: every
// workload is repeated, the peers alternating, and a table of medians with
// the ratio ours / SQLite is printed, followed by one line per workload
//   ratio <workload> <number>
// (lower is better for ours; for sizes the ratio of the bytes on disk).
// Beside sum, `ratio sum_floor` is ours against a plain C read of the same
// column's bytes from the file (pread into a reused buffer, summed); ours
// reads the column's runs into a reused buffer of the same size, and the
// plain read takes its own turn among the peers.
//
// Both sides are durable. Ours commits with its data syncs; SQLite runs with
// its default rollback journal and synchronous=FULL (the peer the ratios are
// taken against), and again with WAL and synchronous=NORMAL. SQLite goes
// through its C API with prepared statements, one transaction where the
// workload allows. All files lie in one temporary directory, removed at the
// end.
//
//   vs_sqlite [--quick] [--reps N] [--dir DIR] [--only insert,sum,...]
//
// The full form works on 10^6 rows (an int, a text of 8 to 16 letters and a
// double) and opens databases of 10, 100 and 1000 MB (the ratio line is the
// 100 MB one); --quick works on 10^5 rows and opens databases of 1 and 10 MB.
// Rows without a ratio line explain another: the sum repeated on the open
// database and row by row, the bytes of each opened database, opening a
// hashed view, updates of numbers only.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format_number.h"
#include "sequence.h"
#include "storage.h"
#include "view.h"

namespace {

// ---------------------------------------------------------------------------
// Run settings, data and files

struct Options {
  bool quick = false;
  int reps = 5;
  std::string dir;  // empty: a new directory under $TMPDIR or /tmp
  int64_t rows = 1000000;
  std::vector<int> openSizes{10, 100, 1000};  // MB
  size_t openRatioSize = 1;  // the size whose open gives the ratio line
  std::vector<std::string> only;               // empty: every workload
};

// The run's directory, removed also when a failure ends the run early.
std::string runDirectory;

// Removes the directory and the files in it (it holds no subdirectories).
void RemoveRunDirectory() {
  if (runDirectory.empty()) return;
  if (DIR* dir = opendir(runDirectory.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        unlink((runDirectory + "/" + entry->d_name).c_str());
    closedir(dir);
  }
  rmdir(runDirectory.c_str());
  runDirectory.clear();
}

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "vs_sqlite: %s\n", what.c_str());
  RemoveRunDirectory();
  exit(1);
}

// The same rows for every peer: ints over the whole 31-bit range, texts of 8
// to 16 lowercase letters (so that case-blind and byte order agree) and
// doubles in [0, 1).
struct Rows {
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  std::vector<double> doubles;

  Rows(int64_t n, uint64_t seed) {
    std::mt19937_64 random(seed);
    ints.resize(size_t(n));
    texts.resize(size_t(n));
    doubles.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
      ints[size_t(i)] = int32_t(random() & 0x7FFFFFFF);
      std::string& t = texts[size_t(i)];
      t.resize(8 + random() % 9);
      for (char& c : t) c = char('a' + random() % 26);
      doubles[size_t(i)] = double(random() >> 11) / double(uint64_t(1) << 53);
    }
  }
  int64_t Count() const { return int64_t(ints.size()); }
};

// Distinct keys for the lookup workload, spread so that neither side gains
// from dense numbering.
int32_t KeyOf(int64_t i) { return int32_t((uint64_t(i) * 2654435761u) & 0x7FFFFFFF); }

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

class TempDir {
 public:
  explicit TempDir(const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
      const char* tmp = getenv("TMPDIR");
      base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    }
    std::string pattern = base + "/vs_sqlite.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) Fail("cannot make a directory in " + base);
    path_ = name.data();
    runDirectory = path_;
  }
  ~TempDir() { RemoveRunDirectory(); }
  // A path in the directory.
  std::string File(const std::string& name) { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

  // The database and every file SQLite keeps beside it.
  static void RemoveDatabase(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
      unlink((path + suffix).c_str());
  }

 private:
  std::string path_;
};

// ---------------------------------------------------------------------------
// The peers

enum Peer { kOurs, kSqlite, kSqliteWal, kPeers };
const char* const kPeerNames[kPeers] = {"ours", "sqlite", "sqlite-wal"};

// Our side: the table of every workload and its properties.
struct OurTable {
  c4_Property n{'I', "n"};
  c4_Property s{'S', "s"};
  c4_Property d{'D', "d"};
  static constexpr const char* kLayout = "t[n:I,s:S,d:D]";
};

void SetRow(const OurTable& t, c4_Row& row, const Rows& rows, int64_t i) {
  row(t.n).SetInt(rows.ints[size_t(i)]);
  row(t.s).SetString(rows.texts[size_t(i)].c_str());
  row(t.d).SetDouble(rows.doubles[size_t(i)]);
}

// SQLite's side: a connection with the durability of its peer row.
class Sqlite {
 public:
  Sqlite(const std::string& path, Peer peer, bool readOnly = false) {
    int flags = readOnly ? SQLITE_OPEN_READONLY
                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
      Fail("sqlite open " + path + ": " + sqlite3_errmsg(db_));
    if (readOnly) return;
    if (peer == kSqliteWal) {
      Exec("PRAGMA journal_mode=WAL");
      Exec("PRAGMA synchronous=NORMAL");
    } else {
      Exec("PRAGMA journal_mode=DELETE");
      Exec("PRAGMA synchronous=FULL");
    }
  }
  ~Sqlite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK)
      Fail(std::string("sqlite: ") + sql + ": " + (message ? message : "?"));
  }
  // Finalized with the connection.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
      Fail(std::string("sqlite: ") + sql + ": " + sqlite3_errmsg(db_));
    statements_.push_back(statement);
    return statement;
  }
  // Runs a statement that returns no rows, then resets it.
  void Step(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE)
      Fail(std::string("sqlite step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(statement);
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

void BindRow(sqlite3_stmt* insert, const Rows& rows, int64_t i, int first = 1) {
  sqlite3_bind_int(insert, first, rows.ints[size_t(i)]);
  const std::string& text = rows.texts[size_t(i)];
  sqlite3_bind_text(insert, first + 1, text.data(), int(text.size()), SQLITE_STATIC);
  sqlite3_bind_double(insert, first + 2, rows.doubles[size_t(i)]);
}

const char* const kSqliteTable = "CREATE TABLE t(n INTEGER, s TEXT, d REAL)";

// ---------------------------------------------------------------------------
// Building databases (also the timed part of insert and append)

// Creates path with count rows (the data's rows, repeated as needed) and
// commits every commitEvery rows (0: once at the end).
void BuildOurs(const std::string& path, const Rows& rows, int64_t count,
               int64_t commitEvery) {
  OurTable t;
  c4_Storage storage(path.c_str(), 1);
  c4_View view = storage.ViewByLayout(OurTable::kLayout);
  c4_Row row;
  for (int64_t i = 0; i < count; ++i) {
    SetRow(t, row, rows, i % rows.Count());
    view.AppendRow(row);
    if (commitEvery > 0 && (i + 1) % commitEvery == 0 && !storage.Commit())
      Fail("commit failed: " + path);
  }
  if (!storage.Commit()) Fail("commit failed: " + path);
}

void BuildSqlite(const std::string& path, Peer peer, const Rows& rows,
                 int64_t count, int64_t commitEvery) {
  Sqlite db(path, peer);
  db.Exec(kSqliteTable);
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t VALUES(?, ?, ?)");
  db.Exec("BEGIN");
  for (int64_t i = 0; i < count; ++i) {
    BindRow(insert, rows, i % rows.Count());
    db.Step(insert);
    if (commitEvery > 0 && (i + 1) % commitEvery == 0 && i + 1 < count) {
      db.Exec("COMMIT");
      db.Exec("BEGIN");
    }
  }
  db.Exec("COMMIT");
}

void Build(Peer peer, const std::string& path, const Rows& rows, int64_t count,
           int64_t commitEvery) {
  TempDir::RemoveDatabase(path);
  if (peer == kOurs)
    BuildOurs(path, rows, count, commitEvery);
  else
    BuildSqlite(path, peer, rows, count, commitEvery);
}

// ---------------------------------------------------------------------------
// Results

// Samples of one workload per peer, in seconds or bytes.
struct Result {
  std::string name;
  // The name of its machine-readable ratio line; empty for the rows that
  // only explain another (row by row, file sizes, setup).
  std::string workload;
  bool bytes = false;
  std::vector<double> samples[kPeers];
  double floor = -1;  // the plain C loop of sum, seconds
  // The plain read of sum: the same column's bytes read from the file by a
  // C loop (pread into a reused buffer, summed), seconds per round.
  std::vector<double> readFloor;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs work(peer, round) reps times per peer, alternating the peers and
// rotating which goes first, so drift of the machine falls on all alike.
// A floor, when given, takes its turn in the rotation as one more side (its
// samples into result.readFloor), so that it meets the machine and the
// caches as the peers do rather than always just before one of them.
void Alternate(Result& result, int reps,
               const std::function<double(Peer, int)>& work,
               const std::function<double()>& floorRead = nullptr) {
  const int sides = floorRead ? kPeers + 1 : kPeers;
  for (int r = 0; r < reps; ++r)
    for (int k = 0; k < sides; ++k) {
      const int side = (r + k) % sides;
      if (side == kPeers) {
        result.readFloor.push_back(floorRead());
        continue;
      }
      result.samples[side].push_back(work(Peer(side), r));
    }
}

// ---------------------------------------------------------------------------
// Workloads. Each checks that both sides computed the same answer.

class Bench {
 public:
  Bench(const Options& options, TempDir& dir)
      : o_(options), dir_(dir), rows_(options.rows, 1) {
    for (int p = 0; p < kPeers; ++p)
      main_[p] = dir.File(std::string(kPeerNames[p]) + ".main");
  }

  // Runs the workloads named in only (all when it is empty), in an order
  // where the ones that change the main database come after its readers.
  void Run(const std::vector<std::string>& only) {
    const struct {
      const char* name;
      void (Bench::*work)();
    } kWorkloads[] = {
        {"insert", &Bench::Insert}, {"size", &Bench::Size},
        {"sum", &Bench::Sum},       {"open", &Bench::Open},
        {"lookup", &Bench::Lookup}, {"sort", &Bench::Sort},
        {"update", &Bench::Update}, {"append", &Bench::Append},
    };
    for (const auto& w : kWorkloads) {
      if (!only.empty() && std::find(only.begin(), only.end(), w.name) == only.end())
        continue;
      fprintf(stderr, "vs_sqlite: %s\n", w.name);
      (this->*w.work)();
    }
  }

  const std::deque<Result>& Results() const { return results_; }

 private:
  // A workload's row; workload "" for a row that explains another.
  Result& Add(const std::string& name, const std::string& workload,
              bool bytes = false) {
    results_.push_back(Result());
    results_.back().name = name;
    results_.back().workload = workload;
    results_.back().bytes = bytes;
    return results_.back();
  }
  // The databases insert leaves behind, built when insert did not run.
  void EnsureMain() {
    for (int p = 0; p < kPeers; ++p)
      if (FileSize(main_[p]) == 0) Build(Peer(p), main_[p], rows_, rows_.Count(), 0);
  }
  void Agree(const char* workload, const int64_t (&answers)[kPeers]) {
    for (int p = 1; p < kPeers; ++p)
      if (answers[p] != answers[0])
        Fail(std::string(workload) + ": " + kPeerNames[p] + " answered " +
             std::to_string(answers[p]) + ", ours " + std::to_string(answers[0]));
  }

  // 1. Create, append every row, commit, close.
  void Insert() {
    Result& r = Add("insert", "insert");
    Alternate(r, o_.reps, [&](Peer p, int) {
      TempDir::RemoveDatabase(main_[p]);
      double t0 = Now();
      Build(p, main_[p], rows_, rows_.Count(), 0);
      return Now() - t0;
    });
  }

  // 3. Bytes on disk after insert, and for one int column of small values.
  void Size() {
    EnsureMain();
    Result& mixed = Add("size", "size", true);
    for (int p = 0; p < kPeers; ++p)
      mixed.samples[p].push_back(double(FileSize(main_[p])));

    Result& ints = Add("size_int", "size_int", true);
    OurTable t;
    for (int p = 0; p < kPeers; ++p) {
      std::string path = dir_.File(std::string(kPeerNames[p]) + ".int");
      if (p == kOurs) {
        c4_Storage storage(path.c_str(), 1);
        c4_View view = storage.ViewByLayout("t[n:I]");
        c4_Row row;
        for (int64_t i = 0; i < rows_.Count(); ++i) {
          row(t.n).SetInt(rows_.ints[size_t(i)] % 1000);
          view.AppendRow(row);
        }
        if (!storage.Commit()) Fail("commit failed: " + path);
      } else {
        Sqlite db(path, Peer(p));
        db.Exec("CREATE TABLE t(n INTEGER)");
        sqlite3_stmt* insert = db.Prepare("INSERT INTO t VALUES(?)");
        db.Exec("BEGIN");
        for (int64_t i = 0; i < rows_.Count(); ++i) {
          sqlite3_bind_int(insert, 1, rows_.ints[size_t(i)] % 1000);
          db.Step(insert);
        }
        db.Exec("COMMIT");
      }
      ints.samples[p].push_back(double(FileSize(path)));
      TempDir::RemoveDatabase(path);
    }
  }

  // Where the int column of our main database lies in the file: its offset
  // and bytes, 32 bits per entry. False when it is not stored that way.
  bool IntColumnPlace(int64_t& offset, int64_t& bytes) {
    c4_Storage storage(main_[kOurs].c_str(), 0);
    c4_View view = storage.ViewRef("t").GetView();
    OurTable t;
    const int column = view.Sequence()->ColumnOfProp(t.n.Id());
    if (column < 0) return false;
    auto* format = dynamic_cast<c4_FormatX*>(view.Sequence()->HandlerAt(column));
    if (format == nullptr) return false;
    const c4_IntColumn& data = format->Column();
    offset = data.Position();
    bytes = data.ColSize();
    return data.Width() == 32 && offset > 0 &&
           bytes == 4 * int64_t(view.RowCount());
  }

  // The plain read of one column: opens the file, preads its bytes into a
  // reused buffer and sums them as the entries they are.
  static int64_t ReadAndSum(const std::string& path, int64_t offset,
                            int64_t bytes, std::vector<int32_t>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Fail("open failed: " + path);
    int64_t sum = 0;
    const int64_t piece = int64_t(buffer.size() * sizeof(int32_t));
    for (int64_t done = 0; done < bytes;) {
      const int64_t want = std::min(piece, bytes - done);
      const ssize_t got = pread(fd, buffer.data(), size_t(want), off_t(offset + done));
      if (got <= 0 || got % 4 != 0) Fail("pread failed: " + path);
      for (ssize_t i = 0; i < got / 4; ++i) sum += buffer[size_t(i)];
      done += got;
    }
    close(fd);
    return sum;
  }

  // 2. Reopen and sum the int column; the floors are a plain read of the
  //    same column from the file and a C loop over an array.
  void Sum() {
    EnsureMain();
    int64_t columnOffset = 0, columnBytes = 0;
    if (!IntColumnPlace(columnOffset, columnBytes))
      Fail("sum: the int column is not stored as 32-bit entries");
    std::vector<int32_t> readBuffer(size_t(64) << 10);
    // Our sum reads its runs into a reused buffer of the same size, so that
    // both sides do the same work: one copy out of the system's cache per
    // 256 KB, then the summing loop. (A smaller buffer makes ours copy each
    // run twice, through the store's read-ahead block.)
    std::vector<int32_t> chunk(readBuffer.size());
    const int chunkEntries = int(chunk.size());
    int64_t readSum = 0;
    Result& r = Add("sum", "sum");
    // The same sum once more on the database just summed, so that its bytes
    // are at hand: what the scan costs beside first touching the file.
    Result& again = Add("sum_again", "");
    // The same sum through a value fetch per row, to show what runs save.
    Result& byRow = Add("sum_by_row", "");
    int64_t answers[kPeers] = {};
    // The plain read is a side of its own in the rotation, so that it and
    // our sum each come after another side's work, mostly a SQLite scan of
    // its whole file. Run just before ours it would bring the column's bytes
    // into the processor's cache for ours and leave its own cold start to
    // itself.
    const std::function<double()> plainRead = [&]() {
      const double f0 = Now();
      readSum = ReadAndSum(main_[kOurs], columnOffset, columnBytes, readBuffer);
      return Now() - f0;
    };
    for (Result* result : {&r, &again, &byRow}) {
      Alternate(*result, o_.reps, [&](Peer p, int) {
        double t0 = Now();
        int64_t sum = 0;
        if (p == kOurs) {
          OurTable t;
          c4_Storage storage(main_[p].c_str(), 0);
          c4_View view = storage.ViewRef("t").GetView();
          const int n = view.RowCount();
          for (int pass = result == &again ? 2 : 1; pass > 0; --pass) {
            if (pass == 1 && result == &again) t0 = Now();
            sum = 0;
            if (result == &byRow) {
              for (int i = 0; i < n; ++i) sum += view[i](t.n).GetInt();
              continue;
            }
            for (int first = 0; first < n; first += chunkEntries) {
              const int count = std::min(chunkEntries, n - first);
              view.GetInts(t.n, first, count, chunk.data());
              for (int i = 0; i < count; ++i) sum += chunk[i];
            }
          }
        } else {
          Sqlite db(main_[p], p, true);
          sqlite3_stmt* select = db.Prepare("SELECT sum(n) FROM t");
          for (int pass = result == &again ? 2 : 1; pass > 0; --pass) {
            if (pass == 1 && result == &again) t0 = Now();
            if (sqlite3_step(select) == SQLITE_ROW) sum = sqlite3_column_int64(select, 0);
            sqlite3_reset(select);
          }
        }
        answers[p] = sum;
        return Now() - t0;
      }, result == &r ? plainRead : nullptr);
      Agree("sum", answers);
    }
    if (readSum != answers[kOurs]) Fail("sum: the plain read disagrees");

    std::vector<double> loop;
    for (int k = 0; k < o_.reps; ++k) {
      double t0 = Now();
      int64_t sum = 0;
      for (int32_t v : rows_.ints) sum += v;
      // Keeps the compiler from dropping the loop.
      if (sum != answers[kOurs]) Fail("sum: the C loop disagrees");
      loop.push_back(Now() - t0);
    }
    r.floor = again.floor = Median(loop);
  }

  // 4. Open a database of a given size and read one value, closing again;
  //    the time of one such cycle, averaged over a few.
  void Open() {
    const int cycles = 20;
    for (int mb : o_.openSizes) {
      // About 30 bytes a row on either side.
      const int64_t count = int64_t(mb) * 1000000 / 30;
      std::string paths[kPeers];
      for (int p = 0; p < kPeers; ++p) {
        paths[p] = dir_.File(std::string(kPeerNames[p]) + ".open");
        Build(Peer(p), paths[p], rows_, count, 0);
      }
      // The writeback of freshly built files would fall on whichever side
      // is timed while it runs.
      sync();
      Result& r = Add("open_" + std::to_string(mb) + "MB",
                      mb == o_.openSizes[o_.openRatioSize] ? "open" : "");
      int64_t answers[kPeers] = {};
      const int row = int(count / 2);
      Alternate(r, o_.reps, [&](Peer p, int) {
        double t0 = Now();
        for (int k = 0; k < cycles; ++k) {
          if (p == kOurs) {
            OurTable t;
            c4_Storage storage(paths[p].c_str(), 0);
            answers[p] = storage.ViewRef("t").GetView()[row](t.n).GetInt();
          } else {
            Sqlite db(paths[p], p, true);
            sqlite3_stmt* select = db.Prepare("SELECT n FROM t WHERE rowid = ?");
            sqlite3_bind_int64(select, 1, row + 1);
            if (sqlite3_step(select) == SQLITE_ROW)
              answers[p] = sqlite3_column_int(select, 0);
          }
        }
        return (Now() - t0) / cycles;
      });
      Agree("open", answers);
      Result& size = Add("open_" + std::to_string(mb) + "MB_bytes", "", true);
      for (int p = 0; p < kPeers; ++p) {
        size.samples[p].push_back(double(FileSize(paths[p])));
        TempDir::RemoveDatabase(paths[p]);
      }
    }
  }

  // 5. Random key lookups: a hash view against INTEGER PRIMARY KEY.
  void Lookup() {
    const int lookups = 100000;
    std::string paths[kPeers];
    OurTable t;
    c4_Property key('I', "key");
    for (int p = 0; p < kPeers; ++p) {
      paths[p] = dir_.File(std::string(kPeerNames[p]) + ".keyed");
      TempDir::RemoveDatabase(paths[p]);
      if (p == kOurs) {
        c4_Storage storage(paths[p].c_str(), 1);
        c4_View data = storage.ViewByLayout("k[key:I,s:S,d:D]");
        c4_View map = storage.ViewByLayout("map[_H:I,_R:I]");
        c4_View hashed = data.Hash(map, 1);
        c4_Row row;
        for (int64_t i = 0; i < rows_.Count(); ++i) {
          row(key).SetInt(KeyOf(i));
          row(t.s).SetString(rows_.texts[size_t(i)].c_str());
          row(t.d).SetDouble(rows_.doubles[size_t(i)]);
          hashed.AppendRow(row);
        }
        if (!storage.Commit()) Fail("commit failed: " + paths[p]);
      } else {
        Sqlite db(paths[p], Peer(p));
        db.Exec("CREATE TABLE k(key INTEGER PRIMARY KEY, s TEXT, d REAL)");
        sqlite3_stmt* insert = db.Prepare("INSERT INTO k VALUES(?, ?, ?)");
        db.Exec("BEGIN");
        for (int64_t i = 0; i < rows_.Count(); ++i) {
          sqlite3_bind_int(insert, 1, KeyOf(i));
          const std::string& text = rows_.texts[size_t(i)];
          sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_STATIC);
          sqlite3_bind_double(insert, 3, rows_.doubles[size_t(i)]);
          db.Step(insert);
        }
        db.Exec("COMMIT");
      }
    }
    std::vector<int32_t> keys(lookups);
    std::mt19937_64 random(3);
    for (int32_t& k : keys) k = KeyOf(int64_t(random() % uint64_t(rows_.Count())));

    Result& r = Add("lookup", "lookup");
    Result& setup = Add("lookup_open", "");
    int64_t answers[kPeers] = {};
    Alternate(r, o_.reps, [&](Peer p, int) {
      double found = 0, t0 = Now(), t1 = 0;
      if (p == kOurs) {
        c4_Storage storage(paths[p].c_str(), 0);
        c4_View hashed = storage.ViewRef("k").GetView().Hash(
            storage.ViewRef("map").GetView(), 1);
        c4_Row probe;
        t1 = Now();
        for (int32_t k : keys) {
          probe(key).SetInt(k);
          int row = hashed.Find(probe);
          if (row >= 0) found += hashed[row](t.d).GetDouble();
        }
      } else {
        Sqlite db(paths[p], p, true);
        sqlite3_stmt* select = db.Prepare("SELECT d FROM k WHERE key = ?");
        t1 = Now();
        // One read transaction, so the lookups share its lock and cache.
        db.Exec("BEGIN");
        for (int32_t k : keys) {
          sqlite3_bind_int(select, 1, k);
          if (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_double(select, 0);
          sqlite3_reset(select);
        }
        db.Exec("COMMIT");
      }
      double t2 = Now();
      setup.samples[p].push_back(t1 - t0);
      answers[p] = int64_t(found * 1000);
      return t2 - t1;
    });
    Agree("lookup", answers);
    for (int p = 0; p < kPeers; ++p) TempDir::RemoveDatabase(paths[p]);
  }

  // 7. A sorted view on the text column, read in order, against ORDER BY on
  //    an unindexed column.
  void Sort() {
    EnsureMain();
    Result& r = Add("sort", "sort");
    int64_t answers[kPeers] = {};
    Alternate(r, o_.reps, [&](Peer p, int) {
      double t0 = Now();
      uint64_t check = 0;
      int64_t count = 0;
      if (p == kOurs) {
        OurTable t;
        c4_Storage storage(main_[p].c_str(), 0);
        c4_View sorted = storage.ViewRef("t").GetView().SortBy(c4_View(t.s));
        const int n = sorted.RowCount();
        for (int i = 0; i < n; ++i) {
          const char* text = sorted[i](t.s).GetString();
          check = check * 31 + uint8_t(text[0]) + strlen(text);
          ++count;
        }
      } else {
        Sqlite db(main_[p], p, true);
        sqlite3_stmt* select = db.Prepare("SELECT s FROM t ORDER BY s");
        while (sqlite3_step(select) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(select, 0);
          check = check * 31 + text[0] + size_t(sqlite3_column_bytes(select, 0));
          ++count;
        }
      }
      answers[p] = int64_t(check ^ uint64_t(count));
      return Now() - t0;
    });
    Agree("sort", answers);
  }

  // 6. Change 1% of the rows at random positions and commit: every field
  //    (texts of new lengths), and again only the number fields.
  void Update() {
    EnsureMain();
    Result& rows = Add("update", "update");
    Result& numbers = Add("update_numbers", "");
    const int64_t changes = rows_.Count() / 100;
    for (Result* result : {&rows, &numbers}) {
      const bool texts = result == &rows;
      Alternate(*result, o_.reps, [&](Peer p, int round) {
        // The same positions and values on every side; others each round,
        // so that no round finds its values in place already.
        std::mt19937_64 random(uint64_t(4 + 2 * round + (texts ? 0 : 1)));
        double t0 = Now();
        if (p == kOurs) {
          OurTable t;
          c4_Storage storage(main_[p].c_str(), 1);
          c4_View view = storage.ViewRef("t").GetView();
          for (int64_t k = 0; k < changes; ++k) {
            int row = int(random() % uint64_t(rows_.Count()));
            size_t from = size_t(random() % uint64_t(rows_.Count()));
            view[row](t.n).SetInt(rows_.ints[from]);
            if (texts) view[row](t.s).SetString(rows_.texts[from].c_str());
            view[row](t.d).SetDouble(rows_.doubles[from]);
          }
          if (!storage.Commit()) Fail("commit failed: " + main_[p]);
        } else {
          Sqlite db(main_[p], p);
          sqlite3_stmt* update = db.Prepare(
              texts ? "UPDATE t SET n = ?1, s = ?2, d = ?3 WHERE rowid = ?4"
                    : "UPDATE t SET n = ?1, d = ?3 WHERE rowid = ?4");
          db.Exec("BEGIN");
          for (int64_t k = 0; k < changes; ++k) {
            int row = int(random() % uint64_t(rows_.Count()));
            int64_t from = int64_t(random() % uint64_t(rows_.Count()));
            BindRow(update, rows_, from);
            sqlite3_bind_int64(update, 4, row + 1);
            db.Step(update);
          }
          db.Exec("COMMIT");
        }
        return Now() - t0;
      });
      // Both sides must hold the same rows afterwards: the integers and text
      // lengths exactly, the doubles up to the order of adding them.
      int64_t answers[kPeers] = {};
      double doubles[kPeers] = {};
      for (int p = 0; p < kPeers; ++p) {
        if (p == kOurs) {
          OurTable t;
          c4_Storage storage(main_[p].c_str(), 0);
          c4_View view = storage.ViewRef("t").GetView();
          for (int i = 0; i < view.RowCount(); ++i) {
            answers[p] += view[i](t.n).GetInt() + int64_t(strlen(view[i](t.s).GetString()));
            doubles[p] += view[i](t.d).GetDouble();
          }
        } else {
          Sqlite db(main_[p], Peer(p), true);
          sqlite3_stmt* select =
              db.Prepare("SELECT sum(n) + sum(length(s)), sum(d) FROM t");
          if (sqlite3_step(select) == SQLITE_ROW) {
            answers[p] = sqlite3_column_int64(select, 0);
            doubles[p] = sqlite3_column_double(select, 1);
          }
        }
        if (std::fabs(doubles[p] - doubles[0]) > 1e-9 * std::fabs(doubles[0]))
          Fail(std::string("update: the doubles of ") + kPeerNames[p] + " differ");
      }
      Agree("update", answers);
    }
  }

  // 8. Append rows one at a time to a new database, committing every 1000.
  void Append() {
    const int64_t count = rows_.Count() / 10;
    Result& r = Add("append", "append");
    std::string paths[kPeers];
    for (int p = 0; p < kPeers; ++p)
      paths[p] = dir_.File(std::string(kPeerNames[p]) + ".append");
    Alternate(r, o_.reps, [&](Peer p, int) {
      TempDir::RemoveDatabase(paths[p]);
      double t0 = Now();
      Build(p, paths[p], rows_, count, 1000);
      return Now() - t0;
    });
    for (int p = 0; p < kPeers; ++p) TempDir::RemoveDatabase(paths[p]);
  }

  const Options& o_;
  TempDir& dir_;
  Rows rows_;
  std::string main_[kPeers];
  // A deque, so references to earlier results survive later additions.
  std::deque<Result> results_;
};

// ---------------------------------------------------------------------------
// Report

std::string Show(double v, bool bytes) {
  char text[32];
  if (bytes)
    snprintf(text, sizeof text, "%.2f MB", v / 1e6);
  else if (v < 1e-3)
    snprintf(text, sizeof text, "%.1f us", v * 1e6);
  else
    snprintf(text, sizeof text, "%.1f ms", v * 1e3);
  return text;
}

void Report(const std::deque<Result>& results, const Options& o) {
  printf("\n%" PRId64 " rows, medians of %d rounds; ratio = ours / peer\n\n",
         o.rows, o.reps);
  printf("%-20s %12s %12s %7s %12s %7s\n", "workload", "ours", "sqlite",
         "ratio", "sqlite-wal", "ratio");
  for (const Result& r : results) {
    double m[kPeers];
    for (int p = 0; p < kPeers; ++p) m[p] = Median(r.samples[p]);
    printf("%-20s %12s %12s %7.3f %12s %7.3f\n", r.name.c_str(),
           Show(m[kOurs], r.bytes).c_str(), Show(m[kSqlite], r.bytes).c_str(),
           m[kOurs] / m[kSqlite], Show(m[kSqliteWal], r.bytes).c_str(),
           m[kOurs] / m[kSqliteWal]);
    if (!r.readFloor.empty())
      printf("%-20s %12s %12s %7.3f   (ours / plain read)\n", "  pread of the column",
             Show(Median(r.readFloor), false).c_str(), "", m[kOurs] / Median(r.readFloor));
    if (r.floor >= 0)
      printf("%-20s %12s %12s %7.3f   (ours / C loop)\n", "  C loop over array",
             Show(r.floor, false).c_str(), "", m[kOurs] / r.floor);
  }
  printf("\n");
  for (const Result& r : results) {
    if (r.workload.empty()) continue;
    printf("ratio %s %.4f\n", r.workload.c_str(),
           Median(r.samples[kOurs]) / Median(r.samples[kSqlite]));
    if (!r.readFloor.empty())
      printf("ratio %s_floor %.4f\n", r.workload.c_str(),
             Median(r.samples[kOurs]) / Median(r.readFloor));
  }
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
      o.rows = 100000;
      o.openSizes = {1, 10};
      o.openRatioSize = 1;
    } else if (a == "--reps" && i + 1 < argc) {
      o.reps = std::max(1, atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      // A comma-separated list of workloads, for profiling one of them.
      std::string list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        o.only.push_back(list.substr(start, end - start));
        start = end + 1;
      }
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--quick] [--reps N] [--dir DIR] [--only a,b]\n", argv[0]);
      exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  TempDir dir(options.dir);
  printf("vs_sqlite: files in %s, SQLite %s\n", dir.Path().c_str(), sqlite3_libversion());
  fflush(stdout);
  Bench bench(options, dir);
  bench.Run(options.only);
  Report(bench.Results(), options);
  return 0;
}
