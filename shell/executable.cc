// The path of the running executable, read once from the kernel.
#include "executable.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Process-wide, zero-initialised: no constructor runs before main.
char ownPath[PATH_MAX + 1];

}  // namespace

bool FindOwnExecutable() {
  const ssize_t length = readlink("/proc/self/exe", ownPath, PATH_MAX);
  if (length <= 0) {
    ownPath[0] = '\0';
    return false;
  }
  if (length >= PATH_MAX) {  // possibly cut short
    ownPath[0] = '\0';
    errno = ENAMETOOLONG;
    return false;
  }
  ownPath[length] = '\0';
  return true;
}

const char* OwnExecutable() { return ownPath; }
