// A store is a regular file. Device files swallow every write and read
// back nothing (or zeros), and a FIFO blocks its opener until a writer
// comes, so each of them is refused at open, without waiting, in every mode.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_file.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

const c4_Property kName('S', "name");

// Opens path in mode, adds a row and commits; true when that commit
// claimed success.
bool CommitClaimed(const char* path, int mode) {
  c4_Storage storage(path, mode);
  if (!storage.Strategy().IsOpen()) return false;
  c4_View rows = storage.ViewByLayout("rows[name:S]");
  c4_Row row;
  row(kName).SetString("lost");
  rows.AppendRow(row);
  return storage.Commit();
}

TEST(SpecialFile, DeviceFilesAreRefusedInEveryMode) {
  struct Case {
    const char* path;
    int mode;
  } cases[] = {{"/dev/null", 0}, {"/dev/null", 1}, {"/dev/null", 2},
               {"/dev/zero", 0}, {"/dev/zero", 1}, {"/dev/zero", 2}};
  for (const Case& c : cases) {
    if (access(c.path, c.mode > 0 ? W_OK : R_OK) != 0) continue;
    SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
    c4_Storage storage(c.path, c.mode);
    EXPECT_FALSE(storage.Strategy().IsOpen());
    EXPECT_FALSE(CommitClaimed(c.path, c.mode));
  }
}

// The open runs in a child with an alarm: a blocking open would hang the
// whole suite otherwise.
TEST(SpecialFile, FifoIsRefusedWithoutBlockingInEveryMode) {
  TempFile fifo("fifo");
  ASSERT_EQ(mkfifo(fifo.Path(), 0600), 0);
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);
      c4_Storage storage(fifo.Path(), mode);
      _exit(storage.Strategy().IsOpen() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the open did not return (signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a FIFO was opened as a store";
  }
  struct stat info;
  ASSERT_EQ(stat(fifo.Path(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(SpecialFile, DirectStoreOpenRefusesNonRegularFiles) {
  TempFile fifo("fifo");
  ASSERT_EQ(mkfifo(fifo.Path(), 0600), 0);
  const char* paths[] = {"/dev/null", "/dev/zero", fifo.Path(), "/"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    c4_FileStrategy store;
    // A FIFO opened for reading and writing does not block; it must still
    // be refused.
    EXPECT_FALSE(store.OpenFile(path, 1) && store.IsOpen());
    EXPECT_FALSE(store.IsOpen());
  }
}

}  // namespace
