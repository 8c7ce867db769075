// Fuzz target: the input is the stream form of a whole database: loaded,
// walked, saved and loaded again.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::Check(fuzz::LoadStream(data, size));
}
