// Fuzz target: the input is a structure description: parsed, printed and
// reparsed, then applied to a storage that is filled, committed and reopened.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::Check(fuzz::ParseDescription(data, size));
}
