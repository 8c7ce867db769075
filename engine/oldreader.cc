// The old-format reader. Nothing it reads is trusted: every number is
// decoded against the bytes really in the buffer, and every placement is
// checked against the store's length before a column stands for it.
#include "oldreader.h"

#include <algorithm>

#include "column.h"
#include "fileformat.h"
#include "store.h"

namespace {

// Every read takes at most this many bytes into the buffer, which keeps
// room behind them for a stop byte.
const int kOldChunk = 500;
const int kOldBufferSize = 512;

}  // namespace

c4_OldReader::c4_OldReader(c4_ColumnOwner& owner, int64_t position,
                           bool& damaged)
    : owner_(owner),
      damaged_(damaged),
      buffer_(new t4_byte[kOldBufferSize]),
      read_(buffer_),
      end_(buffer_),
      filePosition_(position) {}

c4_OldReader::~c4_OldReader() { delete[] buffer_; }

c4_Strategy& c4_OldReader::Strategy() const { return owner_.Strategy(); }

int c4_OldReader::ReadChunk(void* buffer, int length) {
  c4_Strategy& store = Strategy();
  const int64_t logical = filePosition_ - (end_ - read_);
  const int64_t left = store.FileLength() - store.DataStart() - logical;
  const int want = int(std::max<int64_t>(0, std::min<int64_t>(length, left)));
  int got = want > 0 ? store.ReadAt(logical, buffer, want) : 0;
  if (got < 0) got = 0;
  filePosition_ = logical + got;
  read_ = end_ = buffer_;
  return got;
}

int c4_OldReader::FetchNumber() {
  if (damaged_) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 || read_ == end_) {
      // Refill from the first unread byte, so a number cut by the end of
      // the previous chunk is read whole.
      int n = ReadChunk(buffer_, kOldChunk);
      end_ = buffer_ + n;
      if (n == 0) break;
    }
    const t4_byte* cursor = read_;
    int value = 0;
    if (ReadVarint(cursor, end_, value)) {
      read_ = cursor;
      return value;
    }
  }
  damaged_ = true;
  return 0;
}

void c4_OldReader::ReadLocation(c4_Column& column) {
  const int size = FetchNumber();
  if (size <= 0) return;
  const int position = FetchNumber();
  c4_Strategy& store = Strategy();
  const int64_t end = store.FileLength() - store.DataStart();
  if (damaged_ || position < kHeaderSize || int64_t(position) + size > end) {
    damaged_ = true;
    return;
  }
  column.PointAt(position, size);
  owner_.MarkSpaceUsed(position, size);
}
