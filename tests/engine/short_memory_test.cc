// Short memory. Where the address space is too small to map the file,
// columns are read into memory of the engine's own; when that cannot be
// had either, a read fails by result, never by an exception or a crash: the
// column reads as zeros, the store's error field is raised, the storage
// counts as damaged and refuses to commit what it could not read.
//
// Memory runs out here by a hook on the array allocations of at least
// kHookedSize bytes (column segments and copies of values): once armed, a
// given number of them succeed and every later one fails.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/temp_file.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

const size_t kHookedSize = 1024;
// Hooked allocations still allowed; -1: not armed.
std::atomic<long> allowed{-1};
// Hooked allocations made while counting.
std::atomic<long> counted{0};

void* Take(size_t n) {
  if (n >= kHookedSize) {
    ++counted;
    long left = allowed.load();
    if (left == 0) return nullptr;
    if (left > 0) allowed = left - 1;
  }
  return malloc(n > 0 ? n : 1);
}

}  // namespace

void* operator new[](size_t n) {
  void* p = Take(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return Take(n);
}
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

const c4_Property kName('S', "name");
const c4_Property kBlob('B', "blob");
const c4_Property kNumber('I', "number");
const c4_Property kWide('L', "wide");
const c4_Property kSub('V', "sub");
const c4_Property kX('I', "x");
const c4_Property kText('S', "t");
const char kLayout[] = "rows[name:S,blob:B,number:I,wide:L,sub[x:I,t:S]]";

const int kRows = 1000;

c4_Bytes Blob(int seed, int length) {
  c4_Bytes bytes;
  t4_byte* p = bytes.Allocate(length);
  for (int k = 0; k < length; ++k) p[k] = t4_byte(seed * 31 + k * 7 + k / 251);
  return bytes;
}

// About 7 MB: short and long blobs (long ones get columns of their own),
// texts, numbers and nested rows.
void MakeDatabase(const char* path) {
  c4_Storage storage(path, 1);
  c4_View rows = storage.ViewByLayout(kLayout);
  for (int k = 0; k < kRows; ++k) {
    c4_Row row;
    const std::string name =
        "row " + std::to_string(k) + std::string(k % 40, 'n');
    row(kName).SetString(name.c_str());
    row(kBlob).SetBytes(Blob(k, k % 10 == 0 ? 30000 + k : 3000 + k % 997));
    row(kNumber).SetInt(k * 7919);
    row(kWide).SetLong(int64_t(k) << 33);
    rows.AppendRow(row);
    c4_View sub = rows[k](kSub).GetView();
    for (int j = 0; j < k % 4; ++j) {
      c4_Row nested;
      nested(kX).SetInt(j + k);
      nested(kText).SetString(("nested " + std::to_string(j)).c_str());
      sub.AppendRow(nested);
    }
  }
  EXPECT_TRUE(storage.Commit());
}

uint64_t Mix(uint64_t hash, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < length; ++k) hash = (hash ^ p[k]) * 1099511628211ull;
  return hash;
}

// Every value of view, folded into a hash, without holding memory of the
// values' size. A reader stops at the first failure the store reports.
uint64_t HashView(c4_Strategy& store, const c4_View& view,
                  uint64_t hash = 1469598103934665603ull) {
  for (int row = 0; row < view.RowCount() && !store.Failed(); ++row) {
    for (int c = 0; c < view.HandlerCount(); ++c) {
      const c4_Property& p = view.PropertyAt(c);
      c4_PropRef ref = view[row](p);
      switch (p.Type()) {
        case 'I': {
          const int32_t v = ref.GetInt();
          hash = Mix(hash, &v, sizeof v);
          break;
        }
        case 'L': {
          const int64_t v = ref.GetLong();
          hash = Mix(hash, &v, sizeof v);
          break;
        }
        case 'S': {
          const char* text = ref.GetString();
          hash = Mix(hash, text, strlen(text));
          break;
        }
        case 'B': {
          const c4_Bytes bytes = ref.GetBytes();
          hash = Mix(hash, bytes.Contents(), size_t(bytes.Size()));
          break;
        }
        case 'V':
          hash = HashView(store, ref.GetView(), hash);
          break;
      }
    }
  }
  return hash;
}

enum Outcome { kReadWhole, kFailedByResult, kWrong };

// A file store whose window cannot be made, as when the address space has
// no room for it: every column is read into memory of the engine's own.
class UnmappedFile : public c4_FileStrategy {
 public:
  void RemapFile() override {}
};

std::unique_ptr<c4_Storage> OpenUnmapped(const char* path, int mode) {
  UnmappedFile* store = new UnmappedFile;
  EXPECT_TRUE(store->OpenFile(path, mode));
  EXPECT_EQ(store->MapStart(), nullptr);
  return std::unique_ptr<c4_Storage>(new c4_Storage(*store, true, mode));
}

// One reader whose hooked allocations fail after the first `left` of them:
// the outcome, or a message in fault. An exception escaping the engine
// ends the process (noexcept).
Outcome ReadWithMemory(const char* path, int mode, long left, uint64_t expected,
                       const char*& fault) noexcept {
  std::unique_ptr<c4_Storage> opened = OpenUnmapped(path, mode);
  c4_Storage& storage = *opened;
  allowed = left;
  const uint64_t got =
      HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
  const bool reported = storage.IsDamaged() || storage.Strategy().Failed();
  if (got == expected && !reported) return kReadWhole;
  if (!reported) {
    fault = "values read wrong without a failure reported";
    return kWrong;
  }
  if (mode == 1) {
    // What could not be read must not be written back as read.
    c4_View rows = storage.ViewRef("rows").GetView();
    if (rows.RowCount() > 0) rows[0](kNumber).SetInt(1);
    if (storage.Commit()) {
      fault = "a storage that could not read its data committed";
      return kWrong;
    }
  }
  return kFailedByResult;
}

TEST(ShortMemory, ReadsThatFindNoMemoryFailByResult) {
  TempFile file("db");
  MakeDatabase(file.Path());
  const Bytes before = file.Read();
  uint64_t expected = 0;
  long needed = 0;
  for (int mode : {0, 1}) {
    std::unique_ptr<c4_Storage> opened = OpenUnmapped(file.Path(), mode);
    c4_Storage& storage = *opened;
    counted = 0;
    expected = HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
    needed = std::max(needed, counted.load());
    ASSERT_FALSE(storage.Strategy().Failed());
  }
  ASSERT_GT(needed, 8) << "the reads allocate nothing to fail";
  int trials = 0, died = 0, outcomes[3] = {0, 0, 0};
  for (int mode : {0, 1}) {
    for (long left : {0L, 1L, 2L, needed / 16, needed / 4, needed / 2,
                      needed - 2, needed - 1, needed + 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " +
                   std::to_string(left) + " of " + std::to_string(needed) +
                   " allocations");
      ++trials;
      fflush(stdout);
      fflush(stderr);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const char* fault = nullptr;
        Outcome outcome =
            ReadWithMemory(file.Path(), mode, left, expected, fault);
        if (fault != nullptr) fprintf(stderr, "%s\n", fault);
        _exit(int(outcome));
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (!WIFEXITED(status)) {
        ++died;
        ADD_FAILURE() << "the reader died of signal " << WTERMSIG(status);
        continue;
      }
      const int outcome = WEXITSTATUS(status);
      ASSERT_LE(outcome, int(kWrong));
      ++outcomes[outcome];
      EXPECT_NE(outcome, int(kWrong));
      EXPECT_EQ(file.Read(), before) << "the file changed";
    }
  }
  printf("%d trials: %d read whole, %d failed by result, %d wrong, %d died\n",
         trials, outcomes[kReadWhole], outcomes[kFailedByResult],
         outcomes[kWrong], died);
  EXPECT_GT(outcomes[kReadWhole], 0);
  EXPECT_GT(outcomes[kFailedByResult], 0);
}

}  // namespace

// ---- under a real limit on the address space ----
//
// Here nothing is hooked: the child limits its own address space
// (RLIMIT_AS) after the test program is loaded, so every allocation may fail
// once the limit is reached, small ones (views, sequences, the library's
// own) as well as the columns' bytes, and the file's window cannot be made
// when the limit leaves no room for it.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <exception>

namespace {

// How a child under a limit ended. The first three are the engine's own
// outcomes; the others are deaths, those the engine can prevent (an
// exception let out, a bad access) and those it cannot (the stack could not
// grow, the C library aborted by itself).
enum LimitOutcome {
  kLimitReadWhole,
  kLimitFailedByResult,
  kLimitWrong,
  kDiedOfException,
  kDiedOfBadAccess,
  kDiedOfStack,
  kDiedOfLibraryAbort,
  kLimitOutcomes
};

const char* const kLimitOutcomeNames[kLimitOutcomes] = {
    "read whole",        "failed by result",
    "read wrong",        "died of an exception let out",
    "died of a bad access", "died: the stack could not grow",
    "died: the C library aborted"};

// Where the child's stack was when its limit was set: a fault below it
// and just below the stack pointer is the stack failing to grow.
uintptr_t stackTop = 0;
char signalStack[1 << 16];

void Backtrace() {
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
}

[[noreturn]] void OnTerminate() {
  static const char text[] = "an exception left the engine\n";
  write(2, text, sizeof text - 1);
  Backtrace();
  _exit(kDiedOfException);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  int outcome = kDiedOfLibraryAbort;
  if (signal != SIGABRT) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    const uintptr_t sp = uintptr_t(
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#else
    const uintptr_t sp = at;
    (void)context;
#endif
    const bool stack = at < stackTop && at + (uintptr_t(1) << 16) >= sp;
    outcome = stack ? kDiedOfStack : kDiedOfBadAccess;
  }
  Backtrace();
  _exit(outcome);
}

// The address space the process holds now, in bytes.
int64_t AddressSpace() {
  char text[128] = {0};
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  return int64_t(atoll(text)) * sysconf(_SC_PAGESIZE);
}

// Opens the file, reads all of it and, in mode 1, changes a value and
// commits, with room for budget more bytes of address space than the child
// holds when it starts (no limit for a negative budget).
LimitOutcome ReadUnderLimit(const char* path, int mode, int64_t budget,
                            uint64_t expected) {
  if (budget >= 0) {
    const int64_t now = AddressSpace();
    if (now < 0) return kLimitWrong;
    const rlimit limit = {rlim_t(now + budget), rlim_t(now + budget)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return kLimitWrong;
  }
  c4_Storage storage(path, mode);
  const uint64_t got =
      HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
  const bool reported = storage.IsDamaged() || storage.Strategy().Failed();
  if (!reported && got != expected) return kLimitWrong;
  if (mode == 1) {
    c4_View rows = storage.ViewRef("rows").GetView();
    if (rows.RowCount() > 0) rows[0](kNumber).SetInt(1);
    const bool committed = storage.Commit();
    if (reported && committed) return kLimitWrong;
    if (!committed) return kLimitFailedByResult;
  }
  return reported ? kLimitFailedByResult : kLimitReadWhole;
}

const char kChildTask[] = "VB_ADDRESS_LIMIT_TASK";

// The child's side, run in a fresh copy of this program (so the address
// space holds only what loading it and the test framework took): the task
// in the environment, the outcome as exit status, the growth of the address
// space written to the descriptor named in the task.
[[noreturn]] void RunChildTask(const char* task) {
  char path[4096];
  int mode = 0, report = -1;
  long long budget = 0;
  unsigned long long expected = 0;
  if (sscanf(task, "%d %d %lld %llu %4095[^\n]", &report, &mode, &budget,
             &expected, path) != 5)
    _exit(kLimitWrong);
  void* frame[1];
  backtrace(frame, 1);  // loads what backtraces need while there is room
  stack_t alternate = {};
  alternate.ss_sp = signalStack;
  alternate.ss_size = sizeof signalStack;
  sigaltstack(&alternate, nullptr);
  struct sigaction action = {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT})
    sigaction(signal, &action, nullptr);
  std::set_terminate(OnTerminate);
  char here = 0;
  stackTop = reinterpret_cast<uintptr_t>(&here);
  const int64_t start = AddressSpace();
  const LimitOutcome outcome = ReadUnderLimit(path, mode, budget, expected);
  int64_t grown = 0;
  // VmPeak, read by hand: the child may have no room for a stream.
  char text[4096] = {0};
  const int fd = open("/proc/self/status", O_RDONLY);
  if (fd >= 0) {
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    const char* at = n > 0 ? strstr(text, "VmPeak:") : nullptr;
    if (at != nullptr) grown = atoll(at + 7) * 1024 - start;
  }
  if (write(report, &grown, sizeof grown) != sizeof grown) _exit(kLimitWrong);
  _exit(outcome);
}

// Runs ReadUnderLimit in a fresh copy of this program; the outcome, or -1
// when the child ended in a way it has no name for. peak, when given,
// receives how far the child's address space grew.
int ReadInChild(const char* path, int mode, int64_t budget, uint64_t expected,
                int64_t* peak) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const std::string task = std::to_string(pipeEnds[1]) + " " +
                           std::to_string(mode) + " " +
                           std::to_string(budget) + " " +
                           std::to_string(expected) + " " + path;
  const std::string filter =
      std::string("--gtest_filter=") +
      testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
      testing::UnitTest::GetInstance()->current_test_info()->name();
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pipeEnds[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);
    setenv(kChildTask, task.c_str(), 1);
    // An exception no one catches ends the child where it was thrown, so
    // the backtrace shows from where.
    execl("/proc/self/exe", "short_memory_test", filter.c_str(),
          "--gtest_catch_exceptions=0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  int64_t grown = 0;
  if (read(pipeEnds[0], &grown, sizeof grown) == sizeof grown && peak)
    *peak = grown;
  close(pipeEnds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= kLimitOutcomes) return -1;
  return WEXITSTATUS(status);
}

TEST(ShortMemory, ReadsAndCommitsUnderAnAddressSpaceLimitFailByResult) {
  if (const char* task = getenv(kChildTask)) RunChildTask(task);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves terabytes of shadow memory";
#endif
  TempFile file("db");
  MakeDatabase(file.Path());
  const Bytes before = file.Read();
  uint64_t expected = 0;
  {
    c4_Storage storage(file.Path(), 0);
    expected = HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
  }
  // The change the children commit, made here for what a successful
  // commit must leave.
  TempFile changedFile("changed");
  ASSERT_TRUE(changedFile.Write(before));
  uint64_t changed = 0;
  {
    c4_Storage storage(changedFile.Path(), 1);
    storage.ViewRef("rows").GetView()[0](kNumber).SetInt(1);
    ASSERT_TRUE(storage.Commit());
  }
  {
    c4_Storage storage(changedFile.Path(), 0);
    changed = HashView(storage.Strategy(), storage.ViewRef("rows").GetView());
  }
  int64_t need = 0;
  ASSERT_EQ(ReadInChild(file.Path(), 1, -1, expected, &need), kLimitReadWhole);
  ASSERT_TRUE(file.Write(before));
  ASSERT_GT(need, int64_t(before.size()));
  printf("database %zu bytes; a whole read and commit grows the address "
         "space by %lld bytes\n",
         before.size(), (long long)need);
  // Limits from none of the growth to all of it: the window fits only
  // near the top, so most runs read into memory of the engine's own.
  const int kSteps = 24;
  int counts[2][kLimitOutcomes + 1] = {};
  for (int mode : {0, 1}) {
    for (int step = 0; step <= kSteps; ++step) {
      const int64_t budget = need * step / kSteps;
      SCOPED_TRACE("mode " + std::to_string(mode) + ", room for " +
                   std::to_string(budget) + " bytes");
      const int outcome = ReadInChild(file.Path(), mode, budget, expected,
                                      nullptr);
      ++counts[mode][outcome < 0 ? kLimitOutcomes : outcome];
      if (outcome < 0 || outcome >= kDiedOfStack)
        printf("mode %d, room for %lld bytes: %s\n", mode, (long long)budget,
               outcome < 0 ? "ended otherwise" : kLimitOutcomeNames[outcome]);
      else
        EXPECT_LE(outcome, int(kLimitFailedByResult))
            << kLimitOutcomeNames[outcome];
      const Bytes after = file.Read();
      if (after != before) {
        // Only a whole read in mode 1 commits, and its change is all that
        // changed.
        EXPECT_TRUE(mode == 1 && outcome == kLimitReadWhole)
            << "the file changed";
        c4_Storage storage(file.Path(), 0);
        EXPECT_EQ(HashView(storage.Strategy(),
                           storage.ViewRef("rows").GetView()),
                  changed);
        ASSERT_TRUE(file.Write(before));
      }
    }
  }
  // What no engine change can prevent (the stack, the C library's own
  // aborts) is counted apart, and shown.
  for (int mode : {0, 1}) {
    printf("mode %d, %d limits:", mode, kSteps + 1);
    for (int k = 0; k <= kLimitOutcomes; ++k)
      if (counts[mode][k] > 0)
        printf(" %d %s;", counts[mode][k],
               k < kLimitOutcomes ? kLimitOutcomeNames[k] : "ended otherwise");
    printf("\n");
    EXPECT_EQ(counts[mode][kLimitOutcomes], 0) << "children ended otherwise";
    EXPECT_GT(counts[mode][kLimitReadWhole], 0);
    EXPECT_GT(counts[mode][kLimitFailedByResult], 0);
  }
}

}  // namespace
