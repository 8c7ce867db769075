// Header and tail records, and the search for a database from the end of
// its store. The search trusts nothing it reads: every record it follows
// must point inside the bytes searched, and it never reads outside them.
#include "fileformat.h"

#include <cassert>

#include "store.h"

namespace {

void PutBigEndian32(t4_byte* out, uint32_t value) {
  out[0] = t4_byte(value >> 24);
  out[1] = t4_byte(value >> 16);
  out[2] = t4_byte(value >> 8);
  out[3] = t4_byte(value);
}

uint32_t GetBigEndian32(const t4_byte* in) {
  return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 |
         uint32_t(in[3]);
}

}  // namespace

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  return *reinterpret_cast<const t4_byte*>(&probe) == 1;
}

void MakeFileHeader(t4_byte out[kHeaderSize], int64_t value, bool swap,
                    bool segment) {
  assert(0 <= value && value <= int64_t(0xFFFFFFFF));
  // The mark names the byte order of the column data, not the host's.
  bool littleData = HostIsLittleEndian() != swap;
  out[0] = littleData ? 0x4A : 0x4C;
  out[1] = littleData ? 0x4C : 0x4A;
  out[2] = segment ? 0x0A : 0x1A;
  out[3] = 0x00;
  PutBigEndian32(out + 4, uint32_t(value));
}

void MakeTailMarker(t4_byte out[kRecordSize], int64_t offset, int64_t count) {
  assert(0 <= count && count < kMaxWalkLength);
  assert(0 <= offset && offset < kMaxDatabaseLength);
  out[0] = 0x80;
  out[1] = t4_byte(count >> 16);
  out[2] = t4_byte(count >> 8);
  out[3] = t4_byte(count);
  PutBigEndian32(out + 4, uint32_t(offset));
}

static bool HasHeaderMark(const t4_byte* record) {
  return (record[0] == 0x4A || record[0] == 0x4C) &&
         (record[0] ^ record[1]) == 6;
}

bool IsFileHeader(const t4_byte* record) {
  return HasHeaderMark(record) && record[2] == 0x1A;
}

bool IsSegmentHeader(const t4_byte* record) {
  return HasHeaderMark(record) && record[2] == 0x0A;
}

bool IsOldFormatHeader(const t4_byte* record) {
  return IsFileHeader(record) && record[3] == 0x80;
}

bool IsSwappedHeader(const t4_byte* record) {
  return record[0] == 0x4C && record[1] == 0x4A;
}

uint32_t HeaderValueBE(const t4_byte* record) {
  return GetBigEndian32(record + 4);
}

uint32_t HeaderValueLE(const t4_byte* record) {
  return uint32_t(record[7]) << 24 | uint32_t(record[6]) << 16 |
         uint32_t(record[5]) << 8 | uint32_t(record[4]);
}

int TailCount(const t4_byte* record) {
  return int(record[1]) << 16 | int(record[2]) << 8 | int(record[3]);
}

int32_t TailOffset(const t4_byte* record) {
  return int32_t(GetBigEndian32(record + 4));
}

bool IsEndRecord(const t4_byte* record) {
  return record[0] == 0x80 && TailCount(record) == 0 && TailOffset(record) > 0;
}

bool IsCommitRecord(const t4_byte* record) {
  return record[0] == 0x80 && TailCount(record) > 0 && TailOffset(record) > 0;
}

int c4_Strategy::LocateData(int64_t end) {
  const bool apply = end >= 0;
  const int64_t base = dataStart_;
  const int64_t limit = apply ? end : FileLength();
  if (limit < 0 || limit >= kMaxDatabaseLength || base < 0 || base > limit)
    return -1;

  enum { kAtEnd, kAfterCommit, kAtHeader, kOldScan } state = kAtEnd;
  int64_t pos = limit - base;  // relative to base
  int64_t result = pos;
  int64_t tocPosition = 0;
  int64_t tocLength = -1;
  int64_t tailPosition = 0;  // the end record's offset: b of the database
  t4_byte record[kRecordSize];

  for (;;) {
    pos -= kRecordSize;
    if (base + pos < 0 && state != kOldScan) {
      pos = -base;
      state = kOldScan;
    }
    // Nothing outside the searched bytes belongs to a database; reading
    // there would only meet another file's bytes or the end of the store.
    if (base + pos < 0 || base + pos + kRecordSize > limit) return -1;
    if (ReadAt(pos, record, kRecordSize) != kRecordSize) return -1;

    bool found = false;
    switch (state) {
      case kAtEnd:
        if (IsEndRecord(record)) {
          pos -= TailOffset(record);  // a skip record: the data ends there
          result = pos;
        } else if (IsCommitRecord(record)) {
          tocPosition = TailOffset(record);
          tocLength = TailCount(record);
          state = kAfterCommit;
        } else {
          pos = kRecordSize;
          state = kOldScan;
        }
        break;
      case kAfterCommit:
        if (!IsEndRecord(record)) return -1;
        tailPosition = TailOffset(record);
        pos = pos + kRecordSize - tailPosition;
        state = kAtHeader;
        break;
      case kAtHeader:
        if (IsFileHeader(record)) {
          found = true;
        } else {
          pos = kRecordSize;
          state = kOldScan;
        }
        break;
      case kOldScan:
        if (IsOldFormatHeader(record)) {
          tocPosition = HeaderValueLE(record);
          tocLength = -1;
          found = true;
        } else {
          pos += 2 * kRecordSize;
          if (pos > kOldFormatScanLimit) return -1;
        }
        break;
    }
    if (found) break;
  }

  // The end that skip records give must lie behind the header found (they
  // may point before it, even before the store's first byte).
  if (result < pos + kHeaderSize) return kLocateDamaged;

  // The records must describe a table of contents inside the database:
  // between the header and the tail, or for the old format inside the bytes.
  if (tocLength >= 0) {
    if (tocPosition < kHeaderSize || tocPosition + tocLength > tailPosition)
      return kLocateDamaged;
  } else if (tocPosition < kHeaderSize || base + pos + tocPosition >= limit) {
    return kLocateDamaged;
  }

  swap_ = record[0] != (HostIsLittleEndian() ? 0x4A : 0x4C);
  if (apply) {
    SetDataStart(base + pos);
    tocPosition_ = tocPosition;
    tocLength_ = tocLength;
  }
  return int(result + base);
}
