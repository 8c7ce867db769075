// Byte vectors as the tests build, compare and keep database images, and
// the one way tests read and write a whole file.
#ifndef TESTS_ENGINE_SUPPORT_BYTES_H_
#define TESTS_ENGINE_SUPPORT_BYTES_H_

#include <string>
#include <vector>

#include "values.h"

using Bytes = std::vector<t4_byte>;

inline Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline std::string TextOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The bytes of a file as they are on disk (empty when it cannot be read).
Bytes FileBytes(const std::string& path);

// Replaces the file at path with bytes; false when it cannot be written
// whole.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);

#endif  // TESTS_ENGINE_SUPPORT_BYTES_H_
