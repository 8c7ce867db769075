// Replays, in the normal suite, every input that once broke a fuzz target
// (tests/engine/fixtures/fuzz/, named <target>-<what it showed>) and the
// seed corpora of the targets, through the same harness the targets use.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../fuzz/harness.h"

namespace {

// Directory of this source file, cut from __FILE__ at its last slash, so fixtures are found
// relative to the source and not to the working directory.
const std::string kHere =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));

// Every fuzz entry takes a byte range and returns null when the input passes, or a text naming the
// fault it found.
typedef const char* (*Entry)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};
// A fixture file names its target by starting with that name and a dash.
const Target kTargets[] = {
    {"file", fuzz::OpenFileImage},
    {"stream", fuzz::LoadStream},
    {"description", fuzz::ParseDescription},
    {"attached", fuzz::LocateAttached},
};

// Skips every entry that starts with a dot, which drops "." and ".." and hidden files; a directory
// that cannot be opened gives an empty list, which both tests report.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// An empty input is passed as a null pointer with size zero.
const char* Replay(Entry entry, const fuzz::Bytes& bytes) {
  return entry(bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

TEST(FuzzRegress, EverySavedCrashInputNowPassesItsTarget) {
  const std::string dir = kHere + "/fixtures/fuzz";
  const std::vector<std::string> names = FilesIn(dir);
  EXPECT_FALSE(names.empty()) << "no fixtures in " << dir;
  for (const std::string& name : names) {
    const Target* target = nullptr;
    // The dash is part of the compared prefix, so "stream-x" matches "stream" by its first 7
    // characters against "stream-", while a fixture such as "filex-y" does not match "file".
    for (const Target& t : kTargets)
      if (name.compare(0, strlen(t.name) + 1, std::string(t.name) + "-") == 0)
        target = &t;
    ASSERT_NE(target, nullptr) << name << " names no fuzz target";
    const char* fault = Replay(target->entry, FileBytes(dir + "/" + name));
    EXPECT_EQ(fault, nullptr) << name << ": " << fault;
  }
}

TEST(FuzzRegress, SeedCorporaPassTheirTargets) {
  for (const Target& t : kTargets) {
    const std::string dir = kHere + "/../fuzz/corpus/" + t.name;
    const std::vector<std::string> names = FilesIn(dir);
    EXPECT_FALSE(names.empty()) << "no seeds in " << dir;
    for (const std::string& name : names) {
      const char* fault = Replay(t.entry, FileBytes(dir + "/" + name));
      EXPECT_EQ(fault, nullptr) << t.name << "/" << name << ": " << fault;
    }
  }
}

}  // namespace
