// A file cut short under a storage that has it mapped (another descriptor
// truncates it, or rewrites it shorter). Touching a mapped page past a
// file's end raises SIGBUS, so every case runs in a child process: the
// reads, rollbacks and commits after the cut must return, by result.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_file.h"
#include "support/tree_model.h"
#include "storage.h"
#include "view.h"

namespace {

const c4_Property kName('S', "name");
const c4_Property kBlob('B', "blob");

// About a megabyte of rows, so the mapping spans many pages.
void Fill(const char* path) {
  c4_Storage storage(path, 1);
  c4_View rows = storage.ViewByLayout("rows[name:S,blob:B,sub[name:S]]");
  for (int k = 0; k < 400; ++k) {
    c4_Row row;
    row(kName).SetString((std::to_string(k) + std::string(size_t(1000 + k), 'n')).c_str());
    const std::string blob(size_t(1500 + k), char(k));
    row(kBlob).SetBytes(c4_Bytes(blob.data(), int(blob.size())));
    rows.AppendRow(row);
    c4_View sub = rows[k](c4_Property('V', "sub")).GetView();
    c4_Row inner;
    inner(kName).SetString(std::string(size_t(k % 70), 's').c_str());
    sub.AppendRow(inner);
  }
  storage.Commit();
}

enum class Cut { kToZero, kToHalf, kToOnePage, kRewrittenShorter };
enum class After { kRead, kRollback, kCommit };

void CutFile(const char* path, Cut cut) {
  const int fd = open(path, O_RDWR);
  if (fd < 0) _exit(3);
  const off_t length = lseek(fd, 0, SEEK_END);
  off_t to = cut == Cut::kToHalf ? length / 2 : cut == Cut::kToOnePage ? 4096 : 0;
  if (ftruncate(fd, to) != 0) _exit(3);
  if (cut == Cut::kRewrittenShorter) {
    const std::string other(20000, 'z');
    if (pwrite(fd, other.data(), other.size(), 0) != ssize_t(other.size())) _exit(3);
  }
  close(fd);
}

// Runs in the child: opens the file, cuts it and then does what after
// names; before a rollback or a commit it first reads everything, so that
// the old state points into the window all over. Exits 0 when all of it
// returned. (Bytes read from the window before a cut are beyond any
// check: a read of a column already read is not among the cases.)
void RunCase(const char* path, int mode, Cut cut, After after) {
  c4_Storage storage(path, mode);
  if (storage.IsDamaged() || storage.ViewRef("rows").GetView().RowCount() != 400) _exit(4);
  if (after != After::kRead) tree_model::RenderView(storage.ViewRef("rows").GetView());
  if (after == After::kCommit) storage.ViewRef("rows").GetView()[3](kName).SetString("changed");
  CutFile(path, cut);
  switch (after) {
    case After::kRead:
      tree_model::RenderView(storage.ViewRef("rows").GetView());
      break;
    case After::kRollback:
      storage.Rollback();
      tree_model::RenderView(storage.ViewRef("rows").GetView());
      break;
    case After::kCommit:
      if (storage.Commit()) _exit(5);  // the state it built on is gone
      storage.Rollback();
      break;
  }
  _exit(0);
}

TEST(ShrinkingFile, ReadsRollbacksAndCommitsAfterACutReturn) {
  const Cut cuts[] = {Cut::kToZero, Cut::kToHalf, Cut::kToOnePage, Cut::kRewrittenShorter};
  const char* cutNames[] = {"to zero", "to half", "to one page", "rewritten shorter"};
  const After afters[] = {After::kRead, After::kRollback, After::kCommit};
  const char* afterNames[] = {"read", "rollback", "commit"};
  int failures = 0, trials = 0;
  for (int mode = 0; mode <= 1; ++mode) {
    for (int c = 0; c < 4; ++c) {
      for (int a = 0; a < 3; ++a) {
        if (mode == 0 && afters[a] == After::kCommit) continue;
        SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", cut " + cutNames[c] +
                     ", then " + afterNames[a]);
        TempFile file("db");
        Fill(file.Path());
        ++trials;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          alarm(60);
          RunCase(file.Path(), mode, cuts[c], afters[a]);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!returned) ++failures;
        EXPECT_TRUE(returned) << (WIFSIGNALED(status) ? "killed by signal " : "exit ")
                              << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << trials;
}

}  // namespace
