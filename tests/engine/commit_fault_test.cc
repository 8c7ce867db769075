// Commits cut by failing I/O: every write and flush of a mixed commit, one
// at a time, fails in each way a disk can fail (a write that does nothing,
// a short write, a flush or sync that reports failure), either for good
// from there on or just that once. The commit must say it failed, keep
// every change in memory so that a retry after the fault clears commits
// it, and leave a file that opens to exactly the previous or exactly the
// new state, whatever part of the unsynced writes a crash keeps.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_stream.h"
#include "support/cut_commit.h"
#include "support/memory_store.h"
#include "support/temp_file.h"
#include "support/tree_model.h"
#include "storage.h"
#include "store.h"

namespace {

using Bytes = MemoryStore::Bytes;
using namespace tree_model;

enum class Fault {
  kFailedWrite,  // writes do nothing and flushes fail (an I/O error)
  kDiskFull,     // the store cannot grow: the write that would grow it
                 // lands only its first half, later growth is refused,
                 // writes inside the store and flushes still succeed
  kFailedFlush,  // writes land, but flushes (and syncs) fail
};

struct FaultKind {
  const char* name;
  Fault fault;
  bool once;  // only one operation fails; later ones succeed
};

const FaultKind kFaultKinds[] = {
    {"failed writes from k on", Fault::kFailedWrite, false},
    {"disk full from k on", Fault::kDiskFull, false},
    {"failed flushes from k on", Fault::kFailedFlush, false},
    {"one failed write", Fault::kFailedWrite, true},
    {"one write cut short", Fault::kDiskFull, true},
    {"one failed flush", Fault::kFailedFlush, true},
};

// A byte store that fails as FaultKind says from its k-th operation on
// (writes and flushes counted together from 1): a write or flush fault
// hits the first write or flush at or after k, a full disk the first write
// at or after k that grows the store.
template <class Base>
class Faulty : public Base {
 public:
  template <class... Args>
  explicit Faulty(Args&&... args) : Base(std::forward<Args>(args)...) {}

  void Arm(const FaultKind& kind, int at) {
    kind_ = kind;
    at_ = at;
    count_ = 0;
    fired_ = false;
    limit_ = -1;
  }
  void Disarm() {
    at_ = 0;
    limit_ = -1;
  }
  int Count() const { return count_; }
  bool Fired() const { return fired_; }

  void WriteAt(int64_t offset, const void* data, int length) override {
    const int64_t at = this->DataStart() + offset;
    const bool grows = at + length > Base::FileLength();
    if (Hit(kind_.fault == Fault::kFailedWrite ||
            (kind_.fault == Fault::kDiskFull && grows))) {
      if (kind_.fault == Fault::kFailedWrite) {
        this->NoteError();
        return;
      }
      limit_ = at + length / 2;
    }
    if (limit_ >= 0 && at + length > limit_) {
      if (limit_ > at) Base::WriteAt(offset, data, int(limit_ - at));
      this->NoteError();
      if (kind_.once) limit_ = -1;
      return;
    }
    Base::WriteAt(offset, data, length);
  }

  // Every piece is an operation of its own, so faults strike between the
  // pieces of a gathered write too.
  void WriteGathered(int64_t offset, const iovec* pieces, int count) override {
    c4_Strategy::WriteGathered(offset, pieces, count);
  }

  void Flush(int flag) override {
    if (Hit(kind_.fault != Fault::kDiskFull)) {
      this->NoteError();
      return;
    }
    Base::Flush(flag);
  }

 private:
  // Counts one operation; true when it fails by the fault (applies: the
  // fault concerns this operation).
  bool Hit(bool applies) {
    ++count_;
    if (at_ == 0 || count_ < at_ || !applies) return false;
    // A full disk is struck once; from then on its limit rules.
    if (fired_ && (kind_.once || kind_.fault == Fault::kDiskFull)) return false;
    fired_ = true;
    return true;
  }

  FaultKind kind_ = kFaultKinds[0];
  int at_ = 0;
  int count_ = 0;
  bool fired_ = false;
  int64_t limit_ = -1;  // the store may not grow past this (disk full)
};

using FaultyMemory = Faulty<MemoryStore>;

std::unique_ptr<c4_Storage> OpenBytes(const Bytes& bytes, int mode) {
  return std::unique_ptr<c4_Storage>(
      new c4_Storage(*new MemoryStore(bytes), true, mode));
}

// A database in mode holding a mixed tree, committed `commits` times so
// that later commits find holes to reuse; model follows it.
Bytes MakeBase(int mode, int commits, Model& model, Changer& changer) {
  MemoryStore* store = new MemoryStore;
  c4_Storage storage(*store, true, mode);
  storage.ApplyLayout(kLayout);
  for (int c = 0; c < commits; ++c) {
    for (int k = 0; k < 12; ++k) changer.Change(model, storage);
    EXPECT_TRUE(storage.Commit());
  }
  return store->Contents();
}

// The same mixed change every time: inserts, removals, nested rows, own
// columns for long values, numbers of every width.
void MixedChange(Model& model, c4_Storage& storage, unsigned seed) {
  Changer changer(seed);
  for (int k = 0; k < 15; ++k) changer.Change(model, storage);
}

// A base database, and the renderings before and after the mixed change
// (made with changeSeed) that every trial commits on a copy of it.
struct BaseCase {
  Model model;
  Bytes bytes;
  std::string previous, wanted;
};

BaseCase MakeCase(int mode, int commits, unsigned seed, unsigned changeSeed) {
  BaseCase c;
  Changer changer(seed);
  c.bytes = MakeBase(mode, commits, c.model, changer);
  c.previous = Render(c.model);
  Model next = c.model;
  auto scratch = OpenBytes(c.bytes, mode);
  if (commits == 0) scratch->ApplyLayout(kLayout);
  MixedChange(next, *scratch, changeSeed);
  c.wanted = Render(next);
  EXPECT_NE(c.previous, c.wanted);
  return c;
}

struct Scenario {
  const char* name;
  int mode;
  int commits;  // commits made before the cut one
};

const Scenario kScenarios[] = {
    {"first commit", 1, 0},
    {"mode 1, reusing holes", 1, 3},
    {"mode 2, appending", 2, 2},
};

// What one fault position checks, wherever the store lives. A trial
// opens a storage on a fresh copy of the base (store: its faulty store),
// makes the change into changed, and may be asked for what a crash could
// have left (the renderings of each image, null when one is damaged) and
// for what the store now holds.
struct CutTrial {
  std::unique_ptr<c4_Storage> storage;
  std::function<std::vector<std::string>()> crashStates;
  std::function<std::string()> committedState;
  // When set: one more change after the retry; returns the state it makes.
  std::function<std::string()> changeMore;
};

// Cuts the same commit at its k-th operation for every k and every fault
// kind; positions counts those where a fault struck.
template <class Store>
void CutAtEveryOperation(const std::string& label, const std::string& previous,
                         const std::string& wanted,
                         const std::function<CutTrial(Store*&)>& open,
                         int& positions) {
  for (const FaultKind& kind : kFaultKinds) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(testing::Message()
                   << label << ", " << kind.name << ", k = " << at);
      Store* store = nullptr;
      CutTrial trial = open(store);
      c4_Storage& storage = *trial.storage;
      store->Arm(kind, at);
      const bool committed = storage.Commit();
      if (!store->Fired()) {
        // No operation failed (k lies past the last one, or past the last
        // flush): the commit is whole.
        EXPECT_TRUE(committed);
        EXPECT_EQ(trial.committedState(), wanted);
        if (at > store->Count()) {
          EXPECT_GT(at, 3) << "the commit wrote almost nothing";
          break;
        }
        continue;
      }
      ++positions;
      ASSERT_FALSE(committed) << "a failed operation went unreported";
      ASSERT_EQ(RenderStorage(storage), wanted)
          << "the failed commit lost changes in memory";
      for (const std::string& got : trial.crashStates())
        ASSERT_TRUE(got == previous || got == wanted)
            << "the cut left a mixed state: " << got;
      store->Disarm();
      ASSERT_TRUE(storage.Commit()) << "the retry failed";
      ASSERT_EQ(trial.committedState(), wanted)
          << "the retry did not commit everything";
      if (trial.changeMore) {
        const std::string more = trial.changeMore();
        ASSERT_TRUE(storage.Commit());
        ASSERT_EQ(trial.committedState(), more)
            << "the storage did not go on working";
      }
    }
  }
}

const char kDamaged[] = "(damaged)";

std::string RenderOpened(c4_Storage& storage) {
  return storage.IsDamaged() || !storage.Strategy().IsOpen()
             ? kDamaged
             : RenderStorage(storage);
}

TEST(Fault, CommitCutAtEveryOperationFailsKeepsMemoryAndLeavesOneWholeState) {
  int positions = 0;
  for (const Scenario& s : kScenarios) {
    const BaseCase c = MakeCase(s.mode, s.commits, 101 + unsigned(s.mode), 7);
    const Bytes& base = c.bytes;
    const Model& model = c.model;
    Changer changer(17);
    CutAtEveryOperation<FaultyMemory>(
        s.name, c.previous, c.wanted,
        [&](FaultyMemory*& store) {
          store = new FaultyMemory(base);
          CutTrial trial;
          trial.storage.reset(new c4_Storage(*store, true, s.mode));
          if (s.commits == 0) trial.storage->ApplyLayout(kLayout);
          auto changed = std::make_shared<Model>(model);
          MixedChange(*changed, *trial.storage, 7);
          c4_Storage* storage = trial.storage.get();
          trial.changeMore = [changed, storage, &changer]() {
            changer.Change(*changed, *storage);
            return Render(*changed);
          };
          const FaultyMemory* faulty = store;
          trial.crashStates = [faulty, &s]() {
            std::vector<std::string> states;
            for (const Bytes& image : CrashImages(*faulty))
              states.push_back(RenderOpened(*OpenBytes(image, s.mode)));
            return states;
          };
          trial.committedState = [faulty, &s]() {
            return RenderOpened(*OpenBytes(faulty->Contents(), s.mode));
          };
          return trial;
        },
        positions);
  }
  RecordProperty("fault_positions", positions);
  printf("fault positions tried in memory: %d\n", positions);
}

// ---- the same on real files, through stdio and the file mapping ----

std::string RenderFile(const std::string& path) {
  c4_Storage storage(path.c_str(), 0);
  return RenderOpened(storage);
}

TEST(Fault, FileCommitCutAtEveryOperationLeavesAFileThatOpensWhole) {
  int positions = 0;
  for (int mode : {1, 2}) {
    TempFile file(mode == 1 ? "file1" : "file2");
    const BaseCase c = MakeCase(mode, 2, 201 + unsigned(mode), 9);
    using FaultyFile = Faulty<c4_FileStrategy>;
    CutAtEveryOperation<FaultyFile>(
        "mode " + std::to_string(mode), c.previous, c.wanted,
        [&](FaultyFile*& store) {
          EXPECT_TRUE(file.Write(c.bytes));
          store = new FaultyFile();
          EXPECT_TRUE(store->OpenFile(file.Path(), 1));
          CutTrial trial;
          trial.storage.reset(new c4_Storage(*store, true, mode));
          Model changed = c.model;
          MixedChange(changed, *trial.storage, 9);
          const std::string path = file.Path();
          trial.crashStates = [path]() {
            return std::vector<std::string>{RenderFile(path)};
          };
          trial.committedState = [path]() { return RenderFile(path); };
          return trial;
        },
        positions);
  }
  printf("fault positions tried on files: %d\n", positions);
}

// A disk that fills up: the file may not grow past a limit (the kernel
// refuses the bytes beyond it, so the write that crosses it is short).
// For limits around every write the commit makes, in a child process so
// the limit binds nothing else.
TEST(Fault, CommitOnAFullDiskFailsAndSucceedsOnceThereIsRoom) {
  for (int mode : {1, 2}) {
    TempFile file(mode == 1 ? "full1" : "full2");
    const BaseCase c = MakeCase(mode, 2, 301 + unsigned(mode), 11);
    const Bytes& base = c.bytes;
    const Model& model = c.model;
    const std::string& previous = c.previous;
    const std::string& wanted = c.wanted;
    // Where the commit writes beyond the old end, found on a memory store.
    std::vector<int64_t> limits;
    {
      struct Recorder : MemoryStore {
        using MemoryStore::MemoryStore;
        void WriteAt(int64_t offset, const void* data, int length) override {
          ends.push_back({offset, offset + length});
          MemoryStore::WriteAt(offset, data, length);
        }
        std::vector<std::pair<int64_t, int64_t>> ends;
      };
      Recorder* store = new Recorder(base);
      c4_Storage storage(*store, true, mode);
      Model next = model;
      MixedChange(next, storage, 11);
      ASSERT_TRUE(storage.Commit());
      for (auto& w : store->ends) {
        for (int64_t at :
             {w.first, w.first + 1, (w.first + w.second) / 2, w.second - 1})
          if (at >= int64_t(base.size())) limits.push_back(at);
      }
      ASSERT_FALSE(limits.empty()) << "the commit did not grow the file";
    }

    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      int bad = 0;
      for (int64_t limit : limits) {
        rlimit unlimited;
        getrlimit(RLIMIT_FSIZE, &unlimited);
        ASSERT_TRUE(file.Write(base));
        c4_Storage storage(file.Path(), mode);
        Model changed = model;
        MixedChange(changed, storage, 11);
        rlimit full = unlimited;
        full.rlim_cur = rlim_t(limit);
        setrlimit(RLIMIT_FSIZE, &full);
        const bool committed = storage.Commit();
        setrlimit(RLIMIT_FSIZE, &unlimited);
        const std::string got = RenderFile(file.Path());
        const char* fault = nullptr;
        if (committed)
          fault = "a commit that did not fit reported success";
        else if (RenderStorage(storage) != wanted)
          fault = "the failed commit lost changes";
        else if (got == kDamaged)
          fault = "the full disk left a damaged file";
        else if (got != previous && got != wanted)
          fault = "the full disk left a mixed state";
        else if (!storage.Commit())
          fault = "the retry with room failed";
        else if (RenderFile(file.Path()) != wanted)
          fault = "the retry did not commit everything";
        if (fault != nullptr) {
          fprintf(stderr, "mode %d, limit %lld: %s\n", mode, (long long)limit,
                  fault);
          ++bad;
        }
      }
      _exit(bad == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "mode " << mode << ": see the messages above";
    printf("mode %d: %zu file-size limits tried\n", mode, limits.size());
  }
}

// ---- saving to a stream that fails ----

TEST(Fault, SaveToAFailingStreamReportsFailureAndChangesNothing) {
  Model model;
  Changer changer(401);
  const Bytes base = MakeBase(1, 2, model, changer);
  auto storage = OpenBytes(base, 1);
  MixedChange(model, *storage, 13);
  const std::string wanted = Render(model);
  for (bool once : {false, true}) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(testing::Message()
                   << (once ? "one failed write" : "failures") << " from "
                   << at);
      ByteStream stream;
      stream.failWriteFrom = at;
      stream.failOnlyThatWrite = once;
      const bool saved = storage->SaveToStream(stream);
      ASSERT_EQ(RenderStorage(*storage), wanted)
          << "saving changed the storage";
      if (at > stream.writes) {
        ASSERT_TRUE(saved);
        c4_Storage loaded;
        ByteStream in(stream.bytes);
        ASSERT_TRUE(loaded.LoadFromStream(in));
        ASSERT_EQ(RenderStorage(loaded), wanted);
        break;
      }
      ASSERT_FALSE(saved) << "a failed stream write went unreported";
    }
  }
  // Saving never commits: the file still holds the base state.
  ASSERT_EQ(static_cast<MemoryStore&>(storage->Strategy()).Contents(), base);
}

}  // namespace
