/*
 * Reads copy from bytes at the cursor at and writes append at the end; both count the call first,
 * so a refused or failed call still counts.
 */
#include "support/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

ByteStream::ByteStream(Bytes initial) : bytes(std::move(initial)) {}

int ByteStream::Read(void* buffer, int length) {
  ++reads;
  if (failReads) return -1;
  const size_t left = at < bytes.size() ? bytes.size() - at : 0;
  // A read hands out the least of what is left, the length asked (negative counts as 0) and chunk;
  // e.g. 10 left, 8 asked, chunk 3 gives 3.
  const size_t n =
      std::min({left, size_t(std::max(length, 0)), size_t(chunk)});
  if (n > 0) memcpy(buffer, bytes.data() + at, n);
  at += n;
  return int(n);
}

bool ByteStream::Write(const void* data, int length) {
  ++writes;
  // With failWriteFrom 2, write 2 is refused, and writes 3 on are too unless failOnlyThatWrite is
  // set.
  if (failWriteFrom > 0 &&
      (writes == failWriteFrom ||
       (!failOnlyThatWrite && writes > failWriteFrom)))
    return false;
  if (length < 0 || bytes.size() + size_t(length) > writeLimit) return false;
  const t4_byte* p = static_cast<const t4_byte*>(data);
  bytes.insert(bytes.end(), p, p + length);
  return true;
}
