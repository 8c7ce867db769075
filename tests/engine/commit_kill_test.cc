// Commits killed at random instants. A child process commits random
// changes to a real file in a loop; each commit also stores a generation
// number and a checksum of the content, and the child reports each commit
// that returned. The parent kills it with SIGKILL at a random moment,
// reopens the file and checks that it opens, that its content matches the
// checksum stored with it (one whole generation, nothing mixed), and that
// this generation is the last one reported or the one after it. The next
// trial goes on from the same file, so commits after a crash are tried too.
// Each workload runs in both commit modes: random changes anywhere, and
// appends at the end now and then mixed with changes and removals, so that
// columns grow in place into the room kept behind them as well as move.
// VB_KILL_TRIALS sets the trials per mode and workload (default 150).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/temp_file.h"
#include "support/tree_model.h"
#include "storage.h"
#include "view.h"

namespace {

const char kLayout[] = "rows[i:I,s:S,b:B,sub[x:I,t:S]],meta[gen:I,sum:L]";

const c4_Property& Gen() {
  static c4_Property p('I', "gen");
  return p;
}
const c4_Property& Sum() {
  static c4_Property p('L', "sum");
  return p;
}

// A checksum of everything but the generation record.
int64_t ContentSum(c4_Storage& storage) {
  const std::string text =
      tree_model::RenderView(storage.ViewRef("rows").GetView());
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return int64_t(hash >> 1);
}

struct Generation {
  int32_t gen;
  int64_t sum;
};

// The generation a storage holds; gen -1 when it has none yet.
Generation Held(c4_Storage& storage) {
  c4_View meta = storage.ViewRef("meta").GetView();
  if (meta.RowCount() == 0) return {-1, 0};
  return {meta[0](Gen()).GetInt(), meta[0](Sum()).GetLong()};
}

const c4_Property i('I', "i"), s('S', "s"), b('B', "b"), sub('V', "sub"),
    x('I', "x"), t('S', "t");

// Random changes seeded by the generation: inserts, removals, long and
// short values, nested rows.
void Change(c4_Storage& storage, unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return n <= 0 ? 0 : int(random() % unsigned(n)); };
  c4_View rows = storage.ViewRef("rows").GetView();
  for (int k = 1 + pick(6); k > 0; --k) {
    const int n = rows.RowCount();
    switch (pick(5)) {
      case 0:
      case 1: {
        c4_Row row;
        row(i).SetInt(int(random()));
        row(s).SetString(std::string(size_t(pick(3) == 0 ? 3000 : pick(40)),
                                     char('a' + pick(26)))
                             .c_str());
        const std::string blob(size_t(pick(200)), char(pick(256)));
        row(b).SetBytes(c4_Bytes(blob.data(), int(blob.size())));
        rows.InsertRows(pick(n + 1), row);
        break;
      }
      case 2:
        if (n > 8) {
          const int at = pick(n);
          rows.RemoveRows(at, std::min(1 + pick(3), n - at));
        }
        break;
      case 3:
        if (n > 0) rows[pick(n)](i).SetInt(pick(1000));
        break;
      case 4:
        if (n > 0) {
          c4_View nested = rows[pick(n)](sub).GetView();
          c4_Row row;
          row(x).SetInt(pick(100000));
          row(t).SetString("nested");
          nested.InsertRows(pick(nested.RowCount() + 1), row);
        }
        break;
    }
  }
}

// Rows appended at the end, seeded by the generation, with texts and
// blobs of varying length so that the data and the sizes columns grow too;
// in some commits also a changed text, a removal or a nested row, which
// move a column that otherwise grows in place.
void Append(c4_Storage& storage, unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return n <= 0 ? 0 : int(random() % unsigned(n)); };
  c4_View rows = storage.ViewRef("rows").GetView();
  for (int k = 1 + pick(12); k > 0; --k) {
    c4_Row row;
    row(i).SetInt(pick(3) == 0 ? int(random()) : pick(100));
    const size_t textLength =
        size_t(pick(20) == 0 ? 500 + pick(1500) : pick(60));
    row(s).SetString(std::string(textLength, char('a' + pick(26))).c_str());
    const std::string blob(size_t(pick(4) == 0 ? pick(300) : 0),
                           char(pick(256)));
    row(b).SetBytes(c4_Bytes(blob.data(), int(blob.size())));
    rows.AppendRow(row);
  }
  const int n = rows.RowCount();
  switch (pick(8)) {
    case 0:
      rows[pick(n)](s).SetString(
          std::string(size_t(pick(80)), char('A' + pick(26))).c_str());
      break;
    case 1:
      if (n > 20) {
        const int at = pick(n);
        rows.RemoveRows(at, std::min(1 + pick(3), n - at));
      }
      break;
    case 2: {
      c4_View nested = rows[n - 1 - pick(std::min(n, 4))](sub).GetView();
      c4_Row row;
      row(x).SetInt(pick(100000));
      row(t).SetString(std::string(size_t(pick(30)), 'n').c_str());
      nested.AppendRow(row);
      break;
    }
    default:  // most commits only append
      break;
  }
}

typedef void (*Workload)(c4_Storage& storage, unsigned seed);

// What the child sends: after opening, the generation it found; before
// each commit, that it starts one; after each commit that returned true,
// the generation it holds.
struct Message {
  Generation g;
  int32_t starting;  // 1 when a commit is about to start
};

void Report(int fd, const Generation& g, bool starting) {
  const Message message = {g, starting ? 1 : 0};
  if (write(fd, &message, sizeof message) != ssize_t(sizeof message)) _exit(4);
}

bool Receive(int fd, Message& message) {
  return read(fd, &message, sizeof message) == ssize_t(sizeof message);
}

[[noreturn]] void RunChild(const std::string& path, int mode, Workload workload,
                           int fd) {
  c4_Storage storage(path.c_str(), mode);
  if (storage.IsDamaged()) _exit(2);
  storage.ApplyLayout(kLayout);
  Generation g = Held(storage);
  Report(fd, g, false);
  for (int commits = 0; commits < 10000; ++commits) {
    workload(storage, unsigned(g.gen + 1) * 2654435761u);
    g.gen += 1;
    g.sum = ContentSum(storage);
    c4_View meta = storage.ViewRef("meta").GetView();
    if (meta.RowCount() == 0) {
      c4_Row row;
      meta.AppendRow(row);
    }
    meta[0](Gen()).SetInt(g.gen);
    meta[0](Sum()).SetLong(g.sum);
    Report(fd, g, true);
    if (!storage.Commit()) _exit(3);
    Report(fd, g, false);
  }
  _exit(0);
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int TrialsPerMode() {
  const char* text = getenv("VB_KILL_TRIALS");
  const int n = text != nullptr ? atoi(text) : 0;
  return n > 0 ? n : 150;
}

void RunKills(int mode, const char* name, Workload workload) {
  // A child killed by the test ends without running destructors, so the
  // file is removed once, here.
  TempFile file((name + std::string("_mode") + std::to_string(mode)).c_str());
  const std::string path = file.Path();
  std::mt19937 random(977 + unsigned(mode));
  const int trials = TrialsPerMode();
  Generation known = {-1, 0};  // what the file held at the last check
  int landedNext = 0;  // trials whose file held the commit cut by the kill
  double commitTime = 0.01;  // seconds a commit took, last seen
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(testing::Message()
                 << name << " mode " << mode << ", trial " << trial);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      RunChild(path, mode, workload, pipeFds[1]);
    }
    close(pipeFds[1]);
    // The child reports the generation it found once it has opened the
    // file, then the start and the end of each commit. After a random
    // number of commits the kill falls a random fraction of a commit's time
    // after the next one started, so it lands at any instant of a commit
    // whatever the machine's speed and however long the changes between
    // commits take.
    Message first = {{-2, 0}, 0}, message;
    const bool started = Receive(pipeFds[0], first);
    Generation last = first.g;
    bool committing = false;
    for (int k = int(random() % 3); started; --k) {
      if (!Receive(pipeFds[0], message)) break;
      const double mark = Now();
      if (k == 0) {
        committing = true;
        break;
      }
      if (!Receive(pipeFds[0], message)) break;
      last = message.g;
      commitTime = Now() - mark;
    }
    const double delay = commitTime * 1.2 * double(random() % 1000) / 1000.0;
    timespec pause = {time_t(delay),
                      long((delay - double(time_t(delay))) * 1e9)};
    if (committing) nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(started && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself, exit " << WEXITSTATUS(status)
        << " (2: damaged file, 3: failed commit)";
    ASSERT_EQ(first.g.gen, known.gen) << "the child found another generation";

    // Everything else the child reported, in order.
    while (Receive(pipeFds[0], message))
      if (message.starting == 0) last = message.g;
    close(pipeFds[0]);

    c4_Storage storage(path.c_str(), 0);
    ASSERT_FALSE(storage.IsDamaged()) << "the kill left a damaged file";
    const Generation held = Held(storage);
    if (held.gen >= 0) {
      ASSERT_EQ(ContentSum(storage), held.sum)
          << "generation " << held.gen << " is not whole";
    }
    ASSERT_TRUE(held.gen == last.gen || held.gen == last.gen + 1)
        << "the file holds generation " << held.gen << ", the child reported "
        << last.gen;
    if (held.gen == last.gen && held.gen >= 0) {
      ASSERT_EQ(held.sum, last.sum)
          << "generation " << held.gen << " is not the one reported";
    }
    if (held.gen == last.gen + 1) ++landedNext;
    known = held;
  }
  printf(
      "%s mode %d: %d kill trials reopened to the right generation, the last "
      "one reported "
      "or (%d times) the one being committed; %d generations in all\n",
      name, mode, trials, landedNext, known.gen + 1);
}

TEST(Kill, KilledCommitsInModeOneLeaveTheLastReportedGenerationOrTheNext) {
  RunKills(1, "random", Change);
}
TEST(Kill, KilledCommitsInModeTwoLeaveTheLastReportedGenerationOrTheNext) {
  RunKills(2, "random", Change);
}

// Commits that mostly append, so that columns grow in place behind their
// stored bytes when the kill falls; the parameter is the commit mode.
class KilledAppendingCommits : public testing::TestWithParam<int> {};

TEST_P(KilledAppendingCommits, LeaveTheLastReportedGenerationOrTheNext) {
  RunKills(GetParam(), "append", Append);
}
INSTANTIATE_TEST_SUITE_P(Modes, KilledAppendingCommits, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Mode" + std::to_string(info.param);
                         });

}  // namespace
