// Helpers for the column-format tests: a database file read as text, and a
// reader that finds in a committed database the stored columns of one
// top-level view (the placements of its nested walk), so a test can compare
// the bytes of each column with the stored layout it expects.
#ifndef TESTS_ENGINE_SUPPORT_STORED_COLUMNS_H_
#define TESTS_ENGINE_SUPPORT_STORED_COLUMNS_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "column.h"
#include "stored_sequence.h"
#include "persist.h"
#include "store.h"
#include "support/temp_file.h"

namespace format_test {

inline std::string FileBytes(const char* path) {
  return TextOf(::FileBytes(path));
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Varints as the stored format writes them, for building expected bytes.
inline std::string Varints(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    t4_byte buffer[kMaxVarintLength];
    t4_byte* end = buffer;
    WriteVarint(end, v);
    out.append(reinterpret_cast<char*>(buffer), size_t(end - buffer));
  }
  return out;
}

struct Placement {
  int size;
  int position;
};

// The bytes that placement p names in database.
inline std::string Bytes(const std::string& database, const Placement& p) {
  if (p.size <= 0) return std::string();
  return database.substr(size_t(p.position), size_t(p.size));
}

inline bool NextVarint(const std::string& s, size_t& at, int& value) {
  const t4_byte* base = reinterpret_cast<const t4_byte*>(s.data());
  const t4_byte* cursor = base + at;
  if (!ReadVarint(cursor, base + s.size(), value)) return false;
  at = size_t(cursor - base);
  return true;
}

inline bool NextPlacement(const std::string& s, size_t& at, Placement& p) {
  p.position = 0;
  return NextVarint(s, at, p.size) &&
         (p.size <= 0 || NextVarint(s, at, p.position));
}

inline uint32_t BigEndian(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(s[at + i]);
  return v;
}

// The placement of the subview column of top-level view number view in a
// database that starts at offset 0 of its bytes.
inline Placement TopLevelColumn(const std::string& database, int view) {
  Placement none = {0, 0};
  if (database.size() < 24) return none;
  const size_t end = database.size();
  const size_t tocLength = BigEndian(database, end - 8) & 0xFFFFFF;
  const size_t tocPosition = BigEndian(database, end - 4);
  const std::string toc = database.substr(tocPosition, tocLength);
  size_t at = 0;
  int zero, textLength, rows;
  if (!NextVarint(toc, at, zero) || !NextVarint(toc, at, textLength))
    return none;
  at += size_t(textLength);
  if (!NextVarint(toc, at, rows) || rows != 1) return none;
  Placement p = none;
  for (int i = 0; i <= view; ++i)
    if (!NextPlacement(toc, at, p)) return none;
  return p;
}

// The nested walk of every row of a subview column: per row its row count
// and the placements that follow it.
struct NestedWalk {
  int rows;
  std::vector<Placement> placements;
};

// Splits a subview column's bytes into its rows' walks; placementsPerRow
// tells how many placements a non-empty row holds.
inline std::vector<NestedWalk> SplitWalks(const std::string& column,
                                          int placementsPerRow) {
  std::vector<NestedWalk> walks;
  size_t at = 0;
  while (at < column.size()) {
    NestedWalk walk;
    int zero;
    if (!NextVarint(column, at, zero) || !NextVarint(column, at, walk.rows))
      break;
    for (int i = 0; walk.rows > 0 && i < placementsPerRow; ++i) {
      Placement p;
      if (!NextPlacement(column, at, p)) return walks;
      walk.placements.push_back(p);
    }
    walks.push_back(walk);
  }
  return walks;
}

// The placements of the columns of top-level view number view (whose
// single row's walk is read to its end).
inline std::vector<Placement> ViewPlacements(const std::string& database,
                                             int view) {
  const std::string column = Bytes(database, TopLevelColumn(database, view));
  std::vector<Placement> placements;
  size_t at = 0;
  int zero, rows;
  if (!NextVarint(column, at, zero) || !NextVarint(column, at, rows)) return {};
  Placement p;
  while (rows > 0 && at < column.size() && NextPlacement(column, at, p))
    placements.push_back(p);
  return placements;
}

// A database held in memory for handler-level loading tests: bytes at fixed
// positions of a buffer store, with a persistence manager and a stored
// sequence on it that owns the handlers under test.
class MemoryDatabase {
 public:
  explicit MemoryDatabase(const std::string& bytes)
      : store_(int64_t(bytes.size())),
        manager_(store_, false, 0),
        owner_(&manager_) {
    store_.WriteAt(0, bytes.data(), int(bytes.size()));
  }

  c4_HandlerSeq& Owner() { return owner_; }
  c4_StreamStrategy& Store() { return store_; }

 private:
  c4_StreamStrategy store_;
  c4_StoreManager manager_;
  c4_HandlerSeq owner_;
};

// Reads a handler's layout from walk, which must be consumed to its end.
inline bool LoadLayout(c4_Handler& handler, int rows, const std::string& walk) {
  const t4_byte* cursor = reinterpret_cast<const t4_byte*>(walk.data());
  const t4_byte* limit = cursor + walk.size();
  const bool ok = handler.ReadLayout(rows, &cursor, limit);
  if (ok) {
    EXPECT_EQ(limit, cursor) << "walk not consumed";
  }
  return ok;
}

}  // namespace format_test

#endif  // TESTS_ENGINE_SUPPORT_STORED_COLUMNS_H_
