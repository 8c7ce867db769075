// The reader of the old file format's table of contents: variable-length
// integers taken from the store through a small buffer, and the column
// placements they describe. The old format keeps its table of contents as
// one stream of numbers that the handlers read in field order, so a loading
// tree hands one reader down to every handler in turn.
#ifndef ENGINE_OLDREADER_H_
#define ENGINE_OLDREADER_H_

#include <cstdint>

#include "values.h"

class c4_Column;
class c4_ColumnOwner;
class c4_Strategy;

class c4_OldReader {
 public:
  // Reads owner's store from position (counted from the data start).
  // damaged is the damage flag of the load this reader serves, shared with
  // whoever runs it: once it is set every number reads as 0, and the reader
  // sets it when a number is cut or malformed or a placement lies outside
  // the store. REQUIRES: owner and damaged outlive the reader.
  c4_OldReader(c4_ColumnOwner& owner, int64_t position, bool& damaged);
  ~c4_OldReader();
  c4_OldReader(const c4_OldReader&) = delete;
  c4_OldReader& operator=(const c4_OldReader&) = delete;

  // The owner of the columns the placements are read into.
  c4_ColumnOwner& Owner() const { return owner_; }
  c4_Strategy& Strategy() const;

  // The next variable-length integer (0 when it runs out or is damaged,
  // with the damage flag set).
  int FetchNumber();
  // Reads a size and, when it is above 0, a position into column, and marks
  // the place used.
  void ReadLocation(c4_Column& column);
  // Reads length bytes at the reader's position into buffer; the count read.
  int ReadChunk(void* buffer, int length);

 private:
  c4_ColumnOwner& owner_;
  bool& damaged_;
  t4_byte* buffer_;
  // The unread bytes of the buffer.
  const t4_byte* read_;
  const t4_byte* end_;
  // Where in the store (from the data start) the buffer's end lies.
  int64_t filePosition_;
};

#endif  // ENGINE_OLDREADER_H_
