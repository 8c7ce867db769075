// The fixed records of a database: the 8-byte header at its start, segment
// headers between commits, and the 16-byte tail (an end record, then a
// commit record naming the table of contents). A database is found from
// the end of its byte store (c4_Strategy::LocateData, defined here), so it
// may live at offset 0 of its own file or behind other bytes of a larger one.
//
// Header:  "JL" (little-endian columns) or "LJ", 0x1A (0x0A in a segment
//          header), 0x00 (0x80: old format), 32-bit big-endian length.
// Tail:    0x80, 24-bit big-endian count, 32-bit big-endian signed offset.
//          End record: count 0, offset b (its own position). Commit record:
//          count = table-of-contents length, offset = its position.
#ifndef ENGINE_FILEFORMAT_H_
#define ENGINE_FILEFORMAT_H_

#include <cstdint>

#include "values.h"

class c4_Strategy;

const int kHeaderSize = 8;
const int kRecordSize = 8;
const int kTailSize = 16;
// The table of contents' length is a 24-bit count.
const int64_t kMaxWalkLength = int64_t(1) << 24;
// Positions are signed 32-bit offsets: a database stays below 2^31 bytes.
const int64_t kMaxDatabaseLength = int64_t(1) << 31;
// The old-format scan gives up after this many bytes of the data.
const int kOldFormatScanLimit = 4096;

// LocateData result when the last records form a tail whose table of
// contents or header lies outside the database, or whose end record leads
// to no header (a damaged file).
const int kLocateDamaged = -2;
// LocateKeptCommit result when the header at the data start carries the
// length 0 that a first commit writes before its commit record: that commit
// never landed, so the store holds no database.
const int kLocateUncommitted = -3;

// Writes a database header (0x1A) or, with segment, a segment header (0x0A)
// into out: "LJ" when swap is set, value as 32-bit big-endian.
// REQUIRES: 0 <= value < 2^32.
void MakeFileHeader(t4_byte out[kHeaderSize], int64_t value, bool swap,
                    bool segment);
// Writes a tail record: 0x80, count (24-bit), offset (32-bit), big-endian.
// REQUIRES: 0 <= count < 2^24, 0 <= offset < 2^31.
void MakeTailMarker(t4_byte out[kRecordSize], int64_t offset, int64_t count);

// A database header: byte 0 is 0x4A or 0x4C, byte 0 ^ byte 1 is 6, byte 2
// is 0x1A. A segment header (0x0A) is not one.
bool IsFileHeader(const t4_byte* record);
// A segment header: as a database header with byte 2 = 0x0A.
bool IsSegmentHeader(const t4_byte* record);
// A database header of the old format (byte 3 is 0x80).
bool IsOldFormatHeader(const t4_byte* record);
// The header marks big-endian columns ("LJ").
bool IsSwappedHeader(const t4_byte* record);
// Bytes 4 to 7 as a big-endian unsigned number.
uint32_t HeaderValueBE(const t4_byte* record);
// Bytes 4 to 7 as a little-endian unsigned number (old-format header).
uint32_t HeaderValueLE(const t4_byte* record);

// Tail records: the 24-bit count and the signed 32-bit offset.
int TailCount(const t4_byte* record);
int32_t TailOffset(const t4_byte* record);
// 0x80, count 0 and offset > 0 (an end record, or a skip record behind
// a tail).
bool IsEndRecord(const t4_byte* record);
// 0x80, count > 0 and offset > 0.
bool IsCommitRecord(const t4_byte* record);

// Whether this host stores multi-byte integers little-endian.
bool HostIsLittleEndian();

#endif  // ENGINE_FILEFORMAT_H_
