// Fuzz target: the input is a file that may end in a database behind other
// bytes: located both ways, then opened as a file image.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::Check(fuzz::LocateAttached(data, size));
}
