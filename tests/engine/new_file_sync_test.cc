// A database file that a storage creates must still have its name after a
// power cut: the folder holding it is synced when the file is made. The
// calls are seen through fsync, which this test program defines in front of
// the C library's (the engine is linked in statically) and passes on.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_file.h"
#include "storage.h"
#include "store.h"

namespace {

// What each fsync was asked to sync: the device and inode, and whether it
// was a folder.
struct Synced {
  dev_t device;
  ino_t inode;
  bool folder;
};
std::vector<Synced>& Calls() {
  static std::vector<Synced> calls;
  return calls;
}

}  // namespace

extern "C" int fsync(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0)
    Calls().push_back({info.st_dev, info.st_ino, S_ISDIR(info.st_mode)});
  using Fsync = int (*)(int);
  static Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  return real != nullptr ? real(fd) : 0;
}

namespace {

bool FolderSynced(const std::string& folder) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) return false;
  for (const Synced& s : Calls())
    if (s.folder && s.device == info.st_dev && s.inode == info.st_ino)
      return true;
  return false;
}

std::string FolderOf(const char* path) {
  const std::string p(path);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

TEST(NewFileSync, CreatingADatabaseFileSyncsItsFolderOpeningOneDoesNot) {
  TempFile file("created");
  const std::string folder = FolderOf(file.Path());
  Calls().clear();
  {
    c4_Storage storage(file.Path(), 1);
    ASSERT_TRUE(storage.Strategy().IsOpen());
    EXPECT_TRUE(FolderSynced(folder)) << folder;
    storage.ViewByLayout("v[i:I]").ResizeTo(3);
    ASSERT_TRUE(storage.Commit());
  }
  // The file exists now: opening it again, even for writing, and committing
  // leaves the folder alone (its entry is durable already).
  Calls().clear();
  {
    c4_Storage storage(file.Path(), 1);
    storage.ViewByLayout("v[i:I]").ResizeTo(4);
    ASSERT_TRUE(storage.Commit());
  }
  EXPECT_FALSE(FolderSynced(folder));
}

TEST(NewFileSync, AFileCreatedByAPathWithoutAFolderSyncsTheWorkingFolder) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  TempFile file("bare");
  const std::string folder = FolderOf(file.Path());
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string name = std::string(file.Path()).substr(folder.size() + 1);
  Calls().clear();
  {
    c4_Storage storage(name.c_str(), 1);
    EXPECT_TRUE(storage.Strategy().IsOpen());
  }
  EXPECT_TRUE(FolderSynced("."));
  ASSERT_EQ(chdir(here), 0);
}

}  // namespace
