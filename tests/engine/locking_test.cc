// Other storages on the same file. A storage opened for writing holds the
// file's writer lock for its life, so a second writer (in this process or
// in another) is refused at open and never writes beside it; readers hold a
// shared lock of their own that never keeps a writer out. While any reader
// holds the file a mode-1 commit only appends, so each reader keeps seeing
// exactly the state it opened.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_file.h"
#include "support/tree_model.h"
#include "storage.h"
#include "store.h"
#include "view.h"

namespace {

const c4_Property kName('S', "name");
const c4_Property kNumber('I', "number");

void AddRows(c4_Storage& storage, const std::string& tag, int count) {
  c4_View rows = storage.ViewByLayout("rows[name:S,number:I]");
  for (int k = 0; k < count; ++k) {
    c4_Row row;
    row(kName).SetString((tag + std::to_string(k) + std::string(size_t(k % 50), 'x')).c_str());
    row(kNumber).SetInt(k * 7);
    rows.AppendRow(row);
  }
}

std::string Render(c4_Storage& storage) {
  return tree_model::RenderView(storage.ViewRef("rows").GetView());
}

std::string RenderFile(const char* path) {
  c4_Storage storage(path, 0);
  EXPECT_FALSE(storage.IsDamaged());
  return Render(storage);
}

TEST(Locking, SecondWriterInOneProcessIsRefusedAndTheFirstCommits) {
  for (int first = 1; first <= 2; ++first) {
    for (int second = 1; second <= 2; ++second) {
      SCOPED_TRACE("modes " + std::to_string(first) + " then " + std::to_string(second));
      TempFile file("db");
      std::string expected;
      {
        c4_Storage a(file.Path(), first);
        ASSERT_TRUE(a.Strategy().IsOpen());
        c4_Storage b(file.Path(), second);
        EXPECT_FALSE(b.Strategy().IsOpen());
        AddRows(a, "a", 40);
        AddRows(b, "b", 60);
        EXPECT_TRUE(a.Commit());
        EXPECT_FALSE(b.Commit());
        expected = Render(a);
      }
      EXPECT_EQ(RenderFile(file.Path()), expected);
      // Once the first writer is gone the file takes a writer again.
      c4_Storage c(file.Path(), second);
      EXPECT_TRUE(c.Strategy().IsOpen());
      AddRows(c, "c", 3);
      EXPECT_TRUE(c.Commit());
    }
  }
}

TEST(Locking, WriterInAnotherProcessKeepsThisOneOut) {
  TempFile file("db");
  {
    c4_Storage seed(file.Path(), 1);
    AddRows(seed, "s", 10);
    ASSERT_TRUE(seed.Commit());
  }
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    c4_Storage writer(file.Path(), 1);
    char c = writer.Strategy().IsOpen() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) < 0) _exit(2);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  {
    c4_Storage second(file.Path(), 1);
    EXPECT_FALSE(second.Strategy().IsOpen());
    // A reader is never kept out by a writer.
    c4_Storage reader(file.Path(), 0);
    EXPECT_TRUE(reader.Strategy().IsOpen());
    EXPECT_EQ(reader.ViewRef("rows").GetView().RowCount(), 10);
  }
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  c4_Storage after(file.Path(), 1);
  EXPECT_TRUE(after.Strategy().IsOpen());
}

TEST(Locking, ReadersNeverKeepAWriterOut) {
  TempFile file("db");
  {
    c4_Storage seed(file.Path(), 1);
    AddRows(seed, "s", 10);
    ASSERT_TRUE(seed.Commit());
  }
  c4_Storage reader1(file.Path(), 0);
  c4_Storage reader2(file.Path(), 0);
  for (int mode = 1; mode <= 2; ++mode) {
    c4_Storage writer(file.Path(), mode);
    ASSERT_TRUE(writer.Strategy().IsOpen());
    AddRows(writer, "w", 5);
    EXPECT_TRUE(writer.Commit());
  }
  EXPECT_EQ(reader1.ViewRef("rows").GetView().RowCount(), 10);
  EXPECT_TRUE(reader2.Rollback());
  EXPECT_EQ(reader2.ViewRef("rows").GetView().RowCount(), 20);
}

// Rows replaced commit after commit: each commit frees the room of the
// rows before it, which a mode-1 commit would otherwise reuse.
TEST(Locking, ReaderBesideAModeOneWriterSeesTheStateItOpened) {
  for (int seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempFile file("db");
    c4_Storage writer(file.Path(), 1);
    ASSERT_TRUE(writer.Strategy().IsOpen());
    AddRows(writer, "first" + std::to_string(seed), 200 * seed);
    ASSERT_TRUE(writer.Commit());
    c4_Storage reader(file.Path(), 0);
    const std::string opened = Render(reader);
    ASSERT_EQ(opened, Render(writer));
    for (int round = 0; round < 4; ++round) {
      writer.ViewByLayout("rows[name:S,number:I]").RemoveRows(0, writer.ViewRef("rows").GetView().RowCount());
      AddRows(writer, "round" + std::to_string(round), 200 * seed);
      ASSERT_TRUE(writer.Commit());
      EXPECT_EQ(Render(reader), opened) << "after commit " << round + 1;
    }
    EXPECT_TRUE(reader.Rollback());
    EXPECT_EQ(Render(reader), Render(writer));
  }
}

// Without readers a mode-1 writer still reuses the room it freed: the file
// does not grow commit after commit.
TEST(Locking, ModeOneWriterAloneReusesFreedRoom) {
  TempFile file("db");
  c4_Storage writer(file.Path(), 1);
  AddRows(writer, "first", 400);
  ASSERT_TRUE(writer.Commit());
  int64_t lengths[8];
  for (int round = 0; round < 8; ++round) {
    writer.ViewByLayout("rows[name:S,number:I]").RemoveRows(0, 400);
    AddRows(writer, "r" + std::to_string(round % 10), 400);
    ASSERT_TRUE(writer.Commit());
    lengths[round] = int64_t(file.Read().size());
  }
  EXPECT_LE(lengths[7], lengths[2] + 4096);
}

}  // namespace
