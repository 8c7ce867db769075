// The script binding side by side with SQLite's own Tcl package, in one
// embedded interpreter (static Tcl, the binding linked in, `package require
// sqlite3`), on the same rows from one fixed seed: an int x (a permutation
// of 0 .. n-1, so every key names one row), a text s of 8 to 16 lowercase
// letters and a double d. Ours is an in-memory storage, SQLite's
// `sqlite3 sq :memory:`. Every workload is a Tcl script on each side, run
// in a procedure, repeated with the sides alternating; the table shows
// medians and the ratio ours / SQLite, followed by one line per workload
//   ratio <workload> <number>
// (lower is better for ours). Both sides must agree on every sum and count.
//
//   binding_vs_sqlite [--quick] [--reps N]
//
// Workloads: loop (sum x over every row: vb::loop with vb::get against db
// eval with a script), glob (a full scan for s GLOB 'ab*'), exact (a full
// scan for x = 4242, no index on SQLite's side), lookup_hash and
// lookup_ordered (10^4 random keys through a hash view and an ordered view
// on x, against x = ? with an index on x), load (every row appended with
// vb::row append against INSERTs in one transaction). The full form works
// on 10^6 rows, --quick on 10^5.
//
// The keyed views are made here through the engine (a hash view of the
// stored view, an ordered view of a copy stored in x order) and searched by
// the binding's row selection, the evaluator of vb::select, through a
// command of this program: `keyed hash|ordered word ...`.
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "registry.h"
#include "select.h"
#include "vb/storage.h"
#include "vb/view.h"
#include "vb4tcl.h"

namespace {

struct Options {
  bool quick = false;
  int reps = 5;
  int rows = 1000000;
};

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "binding_vs_sqlite: %s\n", what.c_str());
  exit(1);
}

double Now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The procedures of both sides. Each answers the figure both must agree on.
const char kScript[] = R"tcl(
proc ours_load {} {
    global xs ss ds
    catch {vb::file close db}
    vb::file open db
    vb::view layout db.t {x:I s:S d:D}
    foreach x $xs s $ss d $ds {vb::row append db.t x $x s $s d $d}
    vb::view size db.t
}
proc sqlite_load {} {
    global xs ss ds
    catch {sq close}
    sqlite3 sq :memory:
    sq eval {CREATE TABLE t(x INTEGER, s TEXT, d REAL)}
    sq transaction {
        foreach x $xs s $ss d $ds {sq eval {INSERT INTO t VALUES($x, $s, $d)}}
    }
    sq eval {SELECT count(*) FROM t}
}
proc ours_loop {} {
    set sum 0
    vb::loop c db.t {incr sum [vb::get $c x]}
    return $sum
}
proc sqlite_loop {} {
    set sum 0
    sq eval {SELECT x FROM t} {incr sum $x}
    return $sum
}
proc ours_glob {} {llength [vb::select db.t -glob s {ab*}]}
proc sqlite_glob {} {llength [sq eval {SELECT rowid FROM t WHERE s GLOB 'ab*'}]}
proc ours_exact {} {llength [vb::select db.t -exact x 4242]}
proc sqlite_exact {} {llength [sq eval {SELECT rowid FROM t WHERE x = 4242}]}
proc ours_lookup_hash {} {
    set hits 0
    foreach k $::keys {incr hits [llength [keyed hash x $k]]}
    return $hits
}
proc ours_lookup_ordered {} {
    set hits 0
    foreach k $::keys {incr hits [llength [keyed ordered x $k]]}
    return $hits
}
proc sqlite_lookup {} {
    set hits 0
    foreach k $::keys {incr hits [llength [sq eval {SELECT rowid FROM t WHERE x = $k}]]}
    return $hits
}
# The stored copy in x order, for the ordered view.
proc ours_sorted_copy {} {
    global xs ss ds order
    vb::view layout db.o {x:I s:S d:D}
    foreach i $order {
        vb::row append db.o x [lindex $xs $i] s [lindex $ss $i] d [lindex $ds $i]
    }
}
)tcl";

// The views `keyed` searches, made once the data is loaded.
c4_View hashView;
c4_View orderedView;

// keyed hash|ordered word ...: the row numbers of the keyed view that the
// words select, as vb::select would answer for a path naming that view.
int KeyedCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "hash|ordered ?word ...?");
    return TCL_ERROR;
  }
  const bool hash = strcmp(Tcl_GetString(objv[1]), "hash") == 0;
  TclCommandBase command(interp);
  return SelectRows(command, hash ? hashView : orderedView, objc - 2, objv + 2);
}

void Eval(Tcl_Interp* interp, const std::string& script) {
  if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
    Fail(script.substr(0, 60) + ": " + Tcl_GetStringResult(interp));
}

// Runs the procedure; returns its time in seconds, its answer in *answer.
double Time(Tcl_Interp* interp, const std::string& proc, std::string* answer) {
  const double start = Now();
  Eval(interp, proc);
  const double seconds = Now() - start;
  *answer = Tcl_GetStringResult(interp);
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Workload {
  Workload(const char* name, const char* ours, const char* peer)
      : name(name), ours(ours), peer(peer) {}
  std::string name;
  std::string ours;
  std::string peer;
  double oursSeconds = 0;
  double peerSeconds = 0;
  std::string answer;
};

// Times both sides reps times, alternating which goes first; fails when
// they answer differently.
void Measure(Tcl_Interp* interp, Workload& w, int reps) {
  std::vector<double> ours, peer;
  for (int r = 0; r < reps; ++r) {
    std::string a, b;
    if (r % 2 == 0) {
      ours.push_back(Time(interp, w.ours, &a));
      peer.push_back(Time(interp, w.peer, &b));
    } else {
      peer.push_back(Time(interp, w.peer, &b));
      ours.push_back(Time(interp, w.ours, &a));
    }
    if (a != b) Fail(w.name + ": ours answered " + a + ", SQLite " + b);
    w.answer = a;
  }
  w.oursSeconds = Median(ours);
  w.peerSeconds = Median(peer);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
      o.rows = 100000;
    } else if (a == "--reps" && i + 1 < argc) {
      o.reps = atoi(argv[++i]);
      if (o.reps < 1) o.reps = 1;
    } else {
      fprintf(stderr, "usage: %s [--quick] [--reps N]\n", argv[0]);
      exit(2);
    }
  }
  return o;
}

// The rows as three Tcl lists xs, ss, ds, the x order in order (row numbers
// by ascending x), and the lookup keys.
void MakeData(Tcl_Interp* interp, int n) {
  std::mt19937_64 random(20261216);
  std::vector<int32_t> xs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) xs[size_t(i)] = i;
  std::shuffle(xs.begin(), xs.end(), random);
  Tcl_Obj* xList = Tcl_NewListObj(0, nullptr);
  Tcl_Obj* sList = Tcl_NewListObj(0, nullptr);
  Tcl_Obj* dList = Tcl_NewListObj(0, nullptr);
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::string s;
  for (int i = 0; i < n; ++i) {
    Tcl_ListObjAppendElement(nullptr, xList, Tcl_NewIntObj(xs[size_t(i)]));
    s.resize(8 + random() % 9);
    for (char& c : s) c = char('a' + random() % 26);
    Tcl_ListObjAppendElement(nullptr, sList, Tcl_NewStringObj(s.data(), int(s.size())));
    const double d = double(random() >> 11) / double(uint64_t(1) << 53);
    Tcl_ListObjAppendElement(nullptr, dList, Tcl_NewDoubleObj(d));
    order[size_t(xs[size_t(i)])] = i;
  }
  Tcl_Obj* orderList = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, orderList, Tcl_NewIntObj(order[size_t(i)]));
  Tcl_Obj* keys = Tcl_NewListObj(0, nullptr);
  for (int k = 0; k < 10000; ++k)
    Tcl_ListObjAppendElement(nullptr, keys, Tcl_NewIntObj(int(random() % uint64_t(n))));
  Tcl_SetVar2Ex(interp, "xs", nullptr, xList, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "ss", nullptr, sList, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "ds", nullptr, dList, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "order", nullptr, orderList, TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(interp, "keys", nullptr, keys, TCL_GLOBAL_ONLY);
}

// The keyed views over the storage db: a hash view of t on x, and an
// ordered view of o (t's rows in x order).
void MakeKeyedViews(Tcl_Interp* interp) {
  StorageRegistry* registry = StorageRegistry::Of(interp);
  StorageEntry* entry = registry != nullptr ? registry->FindEntry("db") : nullptr;
  if (entry == nullptr) Fail("no storage db");
  c4_Storage& storage = entry->Storage();
  const c4_View data = storage.ViewRef("t").GetView();
  c4_View map;
  hashView = data.Hash(map, 1);
  orderedView = storage.ViewRef("o").GetView().Ordered(1);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK) Fail(std::string("Tcl_Init: ") + Tcl_GetStringResult(interp));
  if (Vb4tcl_Init(interp) != TCL_OK) Fail(Tcl_GetStringResult(interp));
  Eval(interp, "package require sqlite3");
  Tcl_CreateObjCommand(interp, "keyed", KeyedCommand, nullptr, nullptr);
  Eval(interp, kScript);
  MakeData(interp, options.rows);

  std::vector<Workload> table;
  // Loading, timed on its own; each run starts from an empty storage and
  // database, so the last run leaves the rows the other workloads read.
  Workload load{"load", "ours_load", "sqlite_load"};
  Measure(interp, load, options.reps);

  std::vector<Workload> scans = {
      {"loop", "ours_loop", "sqlite_loop"},
      {"glob", "ours_glob", "sqlite_glob"},
      {"exact", "ours_exact", "sqlite_exact"},
  };
  for (Workload& w : scans) Measure(interp, w, options.reps);

  Eval(interp, "ours_sorted_copy");
  Eval(interp, "sq eval {CREATE INDEX tx ON t(x)}");
  MakeKeyedViews(interp);
  std::vector<Workload> lookups = {
      {"lookup_hash", "ours_lookup_hash", "sqlite_lookup"},
      {"lookup_ordered", "ours_lookup_ordered", "sqlite_lookup"},
  };
  for (Workload& w : lookups) Measure(interp, w, options.reps);

  table.insert(table.end(), scans.begin(), scans.end());
  table.insert(table.end(), lookups.begin(), lookups.end());
  table.push_back(load);

  printf("\n%d rows, medians of %d rounds; ratio = ours / SQLite\n\n", options.rows,
         options.reps);
  printf("%-16s %12s %12s %8s  %s\n", "workload", "ours ms", "sqlite ms", "ratio", "answer");
  for (const Workload& w : table)
    printf("%-16s %12.2f %12.2f %8.3f  %s\n", w.name.c_str(), w.oursSeconds * 1e3,
           w.peerSeconds * 1e3, w.oursSeconds / w.peerSeconds, w.answer.c_str());
  printf("\n");
  for (const Workload& w : table)
    printf("ratio %s %.4f\n", w.name.c_str(), w.oursSeconds / w.peerSeconds);

  hashView = c4_View();
  orderedView = c4_View();
  Tcl_DeleteInterp(interp);
  return 0;
}
