/*
 * Gives each test a file path of its own in the test temporary directory, removing any file there
 * when built and destroyed.
 */
#include "support/temp_file.h"

#include <unistd.h>

#include <cstdio>

TempFile::TempFile(const char* tag) {
  std::string name = "test";
  if (const ::testing::TestInfo* test =
          ::testing::UnitTest::GetInstance()->current_test_info())
    name = std::string(test->test_suite_name()) + "_" + test->name();
  // Parameterised tests put a slash in their names.
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id keeps runs in separate processes apart; e.g. suite S, test T, tag x, pid 42
  // ends in S_T_x_42.
  path_ = ::testing::TempDir() + name + "_" + tag + "_" +
          std::to_string(getpid());
  remove(path_.c_str());
}

TempFile::~TempFile() { remove(path_.c_str()); }

bool TempFile::Exists() const { return access(path_.c_str(), F_OK) == 0; }
