// Start-up time of the runtime against the stock Tcl shells, side by side
// in one run. Each program is started as a child process (posix_spawn, then
// waitpid) and timed from the spawn to its exit, the pair alternating so
// that both meet the same machine load:
//   exit: `abacus-test exit.tcl` against `tclsh8.6 exit.tcl`, a script that
//         only exits (both read it from disk);
//   tk:   `abacus-test tk.tcl` against `wish8.6 tk.tcl`, tk.tcl being
//         "package require Tk; update; exit", under one Xvfb display that
//         this program starts and stops.
// Three warm-up pairs, then at least 21 timed pairs per workload; the table
// gives medians and spread, and one "ratio <workload> <ours/peer>" line per
// workload follows (lower is better for ours).
//
// abacus-test is the one the build made (ABACUS_TEST overrides it); the
// peers are found on PATH. STARTUP_RUNS sets the number of timed pairs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef ABACUS_TEST_PATH
#define ABACUS_TEST_PATH ""
#endif

extern char **environ;

namespace {

constexpr int kWarmups = 3;
constexpr int kMinimumRuns = 21;

int TimedRuns() {
  const char *runs = std::getenv("STARTUP_RUNS");
  int n = runs != nullptr ? std::atoi(runs) : kMinimumRuns;
  return std::max(n, kMinimumRuns);
}

std::string AbacusTest() {
  const char *path = std::getenv("ABACUS_TEST");
  return path != nullptr ? path : ABACUS_TEST_PATH;
}

[[noreturn]] void Fail(const std::string &message) {
  std::fprintf(stderr, "startup: %s\n", message.c_str());
  std::exit(1);
}

// Runs the command with standard output and error sent to /dev/null and
// returns the seconds from spawn to exit. A program that fails ends the
// benchmark: its figures would be those of an error path.
double RunOnce(const std::vector<std::string> &command) {
  std::vector<char *> argv;
  for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + command[0] + ": " + std::strerror(error));
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail(std::string("waitpid: ") + std::strerror(errno));
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string words;
    for (const std::string &word : command) words += " " + word;
    Fail("failed:" + words);
  }
  return std::chrono::duration<double>(end - start).count();
}

struct Summary {
  double median, low, high, q1, q3;
};

// REQUIRES: samples not empty.
Summary Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double fraction) {
    double position = fraction * (samples.size() - 1);
    size_t below = static_cast<size_t>(position);
    size_t above = std::min(below + 1, samples.size() - 1);
    return samples[below] + (position - below) * (samples[above] - samples[below]);
  };
  return {at(0.5), samples.front(), samples.back(), at(0.25), at(0.75)};
}

struct Workload {
  std::string name;
  std::vector<std::string> ours;
  std::vector<std::string> peer;
  Summary oursSummary{};
  Summary peerSummary{};
};

std::vector<Workload> workloads;

void RunPairs(benchmark::State &state, Workload *workload) {
  for (int i = 0; i < kWarmups; ++i) {
    RunOnce(workload->ours);
    RunOnce(workload->peer);
  }
  std::vector<double> ours, peer;
  for (auto _ : state) {
    ours.push_back(RunOnce(workload->ours));
    peer.push_back(RunOnce(workload->peer));
  }
  workload->oursSummary = Summarise(ours);
  workload->peerSummary = Summarise(peer);
  state.counters["ours_ms"] = workload->oursSummary.median * 1e3;
  state.counters["peer_ms"] = workload->peerSummary.median * 1e3;
  state.counters["ratio"] = workload->oursSummary.median / workload->peerSummary.median;
}

std::string WriteScript(const std::string &dir, const char *name, const char *text) {
  std::string path = dir + "/" + name;
  FILE *file = std::fopen(path.c_str(), "w");
  if (file == nullptr || std::fputs(text, file) < 0 || std::fclose(file) != 0) {
    Fail("cannot write " + path);
  }
  return path;
}

// An Xvfb server on a display number it picks itself (-displayfd), ended by
// its process id when the benchmark is done.
struct Display {
  pid_t pid = -1;

  void Start() {
    int fds[2];
    if (pipe(fds) != 0) Fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end goes first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp", nullptr};
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv),
                             environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (error != 0) Fail(std::string("cannot start Xvfb: ") + std::strerror(error));
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) Fail("Xvfb named no display");
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  ~Display() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void PrintTable() {
  std::printf("\n%-6s %-12s %10s %10s %10s %10s %10s\n", "load", "program", "median ms",
              "q1 ms", "q3 ms", "min ms", "max ms");
  for (const Workload &w : workloads) {
    if (w.peerSummary.median <= 0) continue;  // filtered out of this run
    for (int side = 0; side < 2; ++side) {
      const Summary &s = side == 0 ? w.oursSummary : w.peerSummary;
      const std::string &program = side == 0 ? w.ours[0] : w.peer[0];
      std::string shortName = program.substr(program.find_last_of('/') + 1);
      std::printf("%-6s %-12s %10.2f %10.2f %10.2f %10.2f %10.2f\n", w.name.c_str(),
                  shortName.c_str(), s.median * 1e3, s.q1 * 1e3, s.q3 * 1e3, s.low * 1e3,
                  s.high * 1e3);
    }
  }
  std::printf("\n");
  for (const Workload &w : workloads) {
    if (w.peerSummary.median <= 0) continue;
    std::printf("ratio %s %.3f\n", w.name.c_str(), w.oursSummary.median / w.peerSummary.median);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::string abacus = AbacusTest();
  if (abacus.empty() || access(abacus.c_str(), X_OK) != 0) {
    Fail("no abacus-test to run (build it, or name it in ABACUS_TEST)");
  }

  char dirTemplate[] = "/tmp/startup-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) Fail("mkdtemp");
  std::string dir = dirTemplate;
  std::string exitScript = WriteScript(dir, "exit.tcl", "exit\n");
  std::string tkScript = WriteScript(dir, "tk.tcl", "package require Tk; update; exit\n");

  Display display;
  display.Start();

  workloads.push_back({"exit", {abacus, exitScript}, {"tclsh8.6", exitScript}});
  workloads.push_back({"tk", {abacus, tkScript}, {"wish8.6", tkScript}});
  for (Workload &w : workloads) {
    benchmark::RegisterBenchmark(("startup/" + w.name).c_str(), RunPairs, &w)
        ->Iterations(TimedRuns())
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();

  unlink(exitScript.c_str());
  unlink(tkScript.c_str());
  rmdir(dir.c_str());
  return 0;
}
