// Header and tail records, and the search for a database from the end of
// its store. The search trusts nothing it reads: every record it follows
// must point inside the bytes searched, and it never reads outside them.
#include "fileformat.h"

#include <cassert>
#include <cstring>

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
  // The last records formed a tail that led to no header inside the store:
  // when no old-format header turns up either, the database is damaged
  // (its header overwritten), which is not the same as a store without one.
  bool tailed = false;
  t4_byte record[kRecordSize];

  for (;;) {
    pos -= kRecordSize;
    if (base + pos < 0 && state != kOldScan) {
      pos = -base;
      state = kOldScan;
    }
    // Nothing outside the searched bytes belongs to a database; reading
    // there would only meet another file's bytes or the end of the store.
    if (base + pos < 0 || base + pos + kRecordSize > limit)
      return tailed ? kLocateDamaged : -1;
    if (ReadAt(pos, record, kRecordSize) != kRecordSize)
      return tailed ? kLocateDamaged : -1;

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
          tailed = true;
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
          if (pos > kOldFormatScanLimit) return tailed ? kLocateDamaged : -1;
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

int c4_Strategy::LocateKeptCommit(int64_t end, bool onlyTorn) {
  const int64_t base = dataStart_;
  if (end < 0 || end >= kMaxDatabaseLength || base < 0 || base > end) return -1;
  const int64_t length = end - base;  // relative to base, as all below
  t4_byte record[kRecordSize];
  auto read = [&](int64_t at) {
    return at >= 0 && at + kRecordSize <= length &&
           ReadAt(at, record, kRecordSize) == kRecordSize;
  };

  // The header: where the newest end record points when that record is
  // whole (a torn commit record leaves it), else at the data start.
  int64_t head = 0;
  if (read(length - kTailSize) && IsEndRecord(record) &&
      length - kTailSize - TailOffset(record) >= 0) {
    const int64_t at = length - kTailSize - TailOffset(record);
    if (read(at) && IsFileHeader(record) && !IsOldFormatHeader(record))
      head = at;
  }
  t4_byte header[kHeaderSize];
  if (!read(head) || !IsFileHeader(record) || IsOldFormatHeader(record))
    return -1;
  memcpy(header, record, kHeaderSize);
  // A first commit writes its header with length 0 and the real length
  // only once its commit record has landed.
  const int64_t first = HeaderValueBE(header);
  if (first == 0) {
    // What it left belongs to no one: a new first commit may reuse it.
    SetDataStart(base + head);
    return kLocateUncommitted;
  }
  const int64_t size = length - head;  // of the bytes from the header on
  if (first < kHeaderSize + kTailSize || first > size) return -1;

  // Each commit that moves the tail writes a segment header at the old end
  // giving the new one, and an end record there. The header's length is
  // that of the last commit whose header rewrite landed (mode 1: that one
  // or one before it, since the rewrite is synced with the next commit's
  // bytes; mode 2: the first), so the chain from it passes the last commit
  // that landed before the torn one. A segment may also be what an attempt
  // that failed left behind (a store that could not be cut back): its tail
  // never landed whole, but the next attempt began at its end, so the chain
  // goes on through it. The kept commit is the newest whose tail checks out
  // short of the store's end, where the newest tail is the one that did not.
  // What lies behind it is whatever part of the torn commit landed (its
  // skip record, segment header, end record and bytes go out together,
  // under one sync), at whatever length the file reached.
  auto whole = [&](int64_t end) {
    return end < size && read(head + end - kTailSize) && IsEndRecord(record) &&
           TailOffset(record) == end - kTailSize &&
           read(head + end - kRecordSize) && IsCommitRecord(record);
  };
  int64_t kept = whole(first) ? first : -1;
  int64_t at = first;
  while (at + kHeaderSize <= size) {
    if (!read(head + at) || !IsSegmentHeader(record)) break;
    const int64_t next = at + HeaderValueBE(record);
    if (next < at + kHeaderSize + kTailSize || next > size) break;
    at = next;
    if (whole(at)) kept = at;
  }
  if (kept < kHeaderSize + kTailSize) return -1;

  if (onlyTorn) {
    // Written only once its segment header and end record had landed.
    if (at != size) return -1;
    // The commit record was written over the skip record that pointed from
    // the store's end back at the kept commit; a tear leaves the skip
    // record's last bytes behind the commit record's first ones.
    if (size - kRecordSize - kept <= 0) return -1;
    t4_byte skip[kRecordSize];
    MakeTailMarker(skip, size - kRecordSize - kept, 0);
    if (!read(length - kRecordSize) || memcmp(record, skip, kRecordSize) == 0)
      return -1;
    bool torn = false;
    for (int j = 1; j < kRecordSize && !torn; ++j)
      torn = memcmp(record + j, skip + j, size_t(kRecordSize - j)) == 0;
    if (!torn) return -1;
  }

  // The kept commit's tail: its end record names its own place, its commit
  // record a table of contents between the header and the tail.
  const int64_t tail = kept - kTailSize;
  if (!read(head + tail) || !IsEndRecord(record) || TailOffset(record) != tail)
    return -1;
  if (!read(head + tail + kRecordSize) || !IsCommitRecord(record)) return -1;
  const int64_t tocPosition = TailOffset(record);
  const int64_t tocLength = TailCount(record);
  if (tocPosition < kHeaderSize || tocPosition + tocLength > tail) return -1;

  swap_ = header[0] != (HostIsLittleEndian() ? 0x4A : 0x4C);
  SetDataStart(base + head);
  tocPosition_ = tocPosition;
  tocLength_ = tocLength;
  return int(base + head + kept);
}
