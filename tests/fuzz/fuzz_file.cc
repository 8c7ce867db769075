// Fuzz target: the input is a database file image: opened read-only and
// read-write, walked, changed, committed and reopened.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::Check(fuzz::OpenFileImage(data, size));
}
