// A stream over a byte vector, for saving and loading the stream form in
// tests and in the fuzz harness. Reads hand out `bytes` from `at` on, writes
// append to it, and either side can be made to fail: reads in short pieces
// (as a pipe gives them), reads that fail outright, writes that stop at a
// size limit, and writes that fail from a given one on (or at that one
// only).
#ifndef TESTS_ENGINE_SUPPORT_BYTE_STREAM_H_
#define TESTS_ENGINE_SUPPORT_BYTE_STREAM_H_

#include <climits>
#include <cstddef>
#include <cstdint>

#include "support/bytes.h"
#include "store.h"

class ByteStream : public c4_Stream {
 public:
  explicit ByteStream(Bytes initial = Bytes());

  // Up to chunk bytes from at on; 0 at the end, -1 when reads fail.
  int Read(void* buffer, int length) override;
  // Appends data, or refuses it (false) as the fault settings say.
  bool Write(const void* data, int length) override;

  Bytes bytes;
  size_t at = 0;  // where the next read starts
  int reads = 0;   // reads asked for
  int writes = 0;  // writes asked for, refused ones included

  // The faults, all off as built.
  int chunk = INT_MAX;           // the most bytes one read hands out
  bool failReads = false;        // every read fails
  size_t writeLimit = SIZE_MAX;  // a write that would pass it is refused
  int failWriteFrom = 0;         // the k-th write (from 1) on is refused
  bool failOnlyThatWrite = false;  // ... only that one, later ones pass
};

#endif  // TESTS_ENGINE_SUPPORT_BYTE_STREAM_H_
