#include "support/bytes.h"

#include <cstdio>

Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  if (FILE* in = fopen(path.c_str(), "rb")) {
    t4_byte chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(in);
  }
  return bytes;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  // An empty vector may hand out no buffer at all, which fwrite must not get.
  const bool whole = bytes.empty() ||
                     fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return fclose(out) == 0 && whole;
}
