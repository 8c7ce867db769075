// Commits retried after a full disk. A commit that fails before its commit
// record is written is part of no state on file: it gives back the room it
// planned and cuts the file back to the length it had, so however often it
// failed, the retry that finally fits needs the room of one commit, and
// the file it leaves is the one a single commit would have made.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "fixtures/temp_file.h"
#include "fixtures/tree_model.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

const c4_Property kName('S', "name");
const c4_Property kBlob('B', "blob");
const char kRowsLayout[] = "rows[name:S,blob:B]";

// Failed attempts made before the disk has room again.
const int kFailedAttempts = 32;

std::string Render(c4_Storage& storage) {
  return tree_model::RenderView(storage.ViewRef("rows").GetView());
}

c4_Bytes Blob(int seed, int length) {
  c4_Bytes bytes;
  t4_byte* p = bytes.Allocate(length);
  for (int k = 0; k < length; ++k) p[k] = t4_byte(seed * 31 + k * 7);
  return bytes;
}

// Rows of small values, rewritten by three commits, so that a mode-1
// database has holes to reuse.
MemoryStore::Bytes MakeBase(int mode) {
  TempFile file("base");
  {
    c4_Storage storage(file.Path(), mode);
    c4_View rows = storage.ViewByLayout(kRowsLayout);
    for (int commit = 0; commit < 3; ++commit) {
      for (int k = 0; k < 60; ++k) {
        c4_Row row;
        row(kName).SetString(
            ("row " + std::to_string(commit * 100 + k)).c_str());
        row(kBlob).SetBytes(Blob(k, 40 + k));
        if (commit == 0)
          rows.AppendRow(row);
        else
          rows[k * 7 % rows.RowCount()](kName).SetString(
              ("again " + std::to_string(commit * 100 + k)).c_str());
      }
      EXPECT_TRUE(storage.Commit());
    }
  }
  return file.Read();
}

// About 61 KB of change, most of it new rows: more than the holes hold.
void Change(c4_Storage& storage) {
  c4_View rows = storage.ViewRef("rows").GetView();
  for (int k = 0; k < 15; ++k) {
    c4_Row row;
    row(kName).SetString(("new " + std::to_string(k)).c_str());
    row(kBlob).SetBytes(Blob(1000 + k, 4000 + k));
    rows.AppendRow(row);
  }
  for (int k = 0; k < 10; ++k)
    rows[k * 5](kName).SetString(("changed " + std::to_string(k)).c_str());
}

// A file system that fills up: it has room for a number of 4096-byte
// blocks more than the file holds. A write into a block the file does not
// hold yet takes one; when none is left the write lands only in front of
// that block and fails, as on a full disk. A file cut back gives the
// blocks behind its new end back.
class FullDisk : public c4_FileStrategy {
 public:
  static const int64_t kBlock = 4096;

  bool Open(const char* path) {
    if (!OpenFile(path, 1)) return false;
    const int64_t length = FileLength();
    for (int64_t b = 0; b * kBlock < length; ++b) held_.insert(b);
    return true;
  }
  void SetFreeBlocks(int64_t n) { free_ = n; }
  // Blocks taken since Open and still held.
  int64_t BlocksTaken() const { return taken_; }

  void WriteAt(int64_t offset, const void* data, int length) override {
    if (length <= 0) return;
    const int64_t at = DataStart() + offset;
    for (int64_t b = at / kBlock; b <= (at + length - 1) / kBlock; ++b) {
      if (held_.count(b) != 0) continue;
      if (free_ == 0) {
        const int64_t fits = b * kBlock - at;
        if (fits > 0) c4_FileStrategy::WriteAt(offset, data, int(fits));
        NoteError();
        return;
      }
      --free_;
      ++taken_;
      held_.insert(b);
    }
    c4_FileStrategy::WriteAt(offset, data, length);
  }

  bool Truncate(int64_t length) override {
    if (!c4_FileStrategy::Truncate(length)) return false;
    for (auto it = held_.lower_bound((length + kBlock - 1) / kBlock);
         it != held_.end(); it = held_.erase(it)) {
      ++free_;
      --taken_;
    }
    return true;
  }

 private:
  std::set<int64_t> held_;
  int64_t free_ = int64_t(1) << 40;
  int64_t taken_ = 0;
};

struct Outcome {
  MemoryStore::Bytes bytes;  // the file after one clean commit
  std::string previous, wanted;
  int64_t blocks;  // blocks of the full disk one clean commit takes
};

// What one commit of the change makes on a copy of base, with room enough.
Outcome CleanCommit(const MemoryStore::Bytes& base, int mode) {
  Outcome out;
  TempFile file("clean");
  file.Write(base);
  FullDisk* disk = new FullDisk;
  EXPECT_TRUE(disk->Open(file.Path()));
  {
    c4_Storage storage(*disk, true, mode);
    out.previous = Render(storage);
    Change(storage);
    out.wanted = Render(storage);
    EXPECT_TRUE(storage.Commit());
    out.blocks = disk->BlocksTaken();
  }
  out.bytes = file.Read();
  EXPECT_GT(out.bytes.size(), base.size()) << "the change fit into holes";
  return out;
}

std::string RenderFile(const char* path) {
  c4_Storage storage(path, 0);
  return storage.IsDamaged() ? "(damaged)" : Render(storage);
}

TEST(CommitRetry, AfterFailuresOnAFullDiskTheRetryNeedsTheRoomOfOneCommit) {
  int trials = 0, bad = 0;
  for (int mode : {1, 2}) {
    const MemoryStore::Bytes base = MakeBase(mode);
    const Outcome clean = CleanCommit(base, mode);
    // Room for nothing, for part of the commit, for all of it but one block.
    for (int64_t free : {int64_t(0), clean.blocks / 2, clean.blocks - 1}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " +
                   std::to_string(free) + " of " +
                   std::to_string(clean.blocks) + " blocks free");
      ++trials;
      TempFile file("db");
      file.Write(base);
      FullDisk* disk = new FullDisk;
      ASSERT_TRUE(disk->Open(file.Path()));
      const char* fault = nullptr;
      {
        c4_Storage storage(*disk, true, mode);
        Change(storage);
        disk->SetFreeBlocks(free);
        for (int attempt = 0; fault == nullptr && attempt < kFailedAttempts;
             ++attempt) {
          if (storage.Commit())
            fault = "a commit that did not fit reported success";
          else if (file.Read().size() != base.size())
            fault = "a failed attempt left the file longer";
        }
        if (fault == nullptr && RenderFile(file.Path()) != clean.previous)
          fault = "the failures changed what the file holds";
        disk->SetFreeBlocks(clean.blocks);
        if (fault == nullptr && !storage.Commit())
          fault = "the retry with the room of one commit failed";
        else if (fault == nullptr && (disk->BlocksTaken() != clean.blocks ||
                                      file.Read() != clean.bytes))
          fault = "the retry made another file than one commit makes";
      }
      if (fault == nullptr && RenderFile(file.Path()) != clean.wanted)
        fault = "the file does not hold the change";
      if (fault != nullptr) {
        ++bad;
        ADD_FAILURE() << fault;
      }
    }
  }
  printf("full disk: %d trials, %d failed\n", trials, bad);
}

// The same with a limit on the file's size (the kernel refuses bytes past
// it), in a child process so that the limit binds nothing else.
TEST(CommitRetry,
     AfterFailuresAtAFileSizeLimitTheRetryNeedsTheRoomOfOneCommit) {
  for (int mode : {1, 2}) {
    const MemoryStore::Bytes base = MakeBase(mode);
    const Outcome clean = CleanCommit(base, mode);
    const int64_t old = int64_t(base.size());
    const int64_t grown = int64_t(clean.bytes.size());
    const int trials = 3;
    TempFile file("db");
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit unlimited;
      getrlimit(RLIMIT_FSIZE, &unlimited);
      auto limit = [&](int64_t bytes) {
        rlimit l = unlimited;
        l.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &l);
      };
      int bad = 0;
      // No room, half the growth, and a limit inside the last record.
      for (int64_t at : {old, (old + grown) / 2, grown - 4}) {
        file.Write(base);
        const char* fault = nullptr;
        {
          c4_Storage storage(file.Path(), mode);
          Change(storage);
          limit(at);
          for (int attempt = 0; fault == nullptr && attempt < kFailedAttempts;
               ++attempt) {
            if (storage.Commit())
              fault = "a commit that did not fit reported success";
            else if (file.Read().size() != base.size())
              fault = "a failed attempt left the file longer";
          }
          limit(grown);
          if (fault == nullptr && !storage.Commit())
            fault = "the retry with the room of one commit failed";
          setrlimit(RLIMIT_FSIZE, &unlimited);
          if (fault == nullptr && file.Read() != clean.bytes)
            fault = "the retry made another file than one commit makes";
        }
        if (fault == nullptr && RenderFile(file.Path()) != clean.wanted)
          fault = "the file does not hold the change";
        if (fault != nullptr) {
          fprintf(stderr, "mode %d, limit %lld (old end %lld): %s\n", mode,
                  (long long)at, (long long)old, fault);
          ++bad;
        }
      }
      _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "mode " << mode << ": see the messages above";
    printf("file-size limits, mode %d: %d trials, %d failed\n", mode, trials,
           WEXITSTATUS(status));
  }
}

}  // namespace
