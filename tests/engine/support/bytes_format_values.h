// Values for the bytes and text format tests: patterns, fetches, and a
// one-column database committed from values and read back from its file.
#ifndef TESTS_ENGINE_SUPPORT_BYTES_FORMAT_VALUES_H_
#define TESTS_ENGINE_SUPPORT_BYTES_FORMAT_VALUES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "handler.h"
#include "storage.h"
#include "support/stored_columns.h"
#include "support/temp_file.h"
#include "view.h"

namespace format_test {

inline std::string Pattern(int length, int seed) {
  std::string s(size_t(length), '\0');
  for (int i = 0; i < length; ++i)
    s[size_t(i)] = char('a' + (i * 7 + seed) % 26);
  return s;
}

inline std::string Fetch(c4_Handler& handler, int row) {
  int length = 0;
  const uint8_t* p = handler.FetchValue(row, length);
  return std::string(reinterpret_cast<const char*>(p), size_t(length));
}

inline c4_Bytes AsBytes(const std::string& s) {
  return c4_Bytes(s.data(), int(s.size()));
}

// Stores values into view v[x:<type>] of a new database at path, commits,
// and returns the file's bytes. Texts are stored with their zero byte.
inline std::string CommitValues(const TempFile& path, char type,
                         const std::vector<std::string>& values) {
  c4_Storage storage(path.Path(), 1);
  const std::string layout = std::string("v[x:") + type + "]";
  c4_View v = storage.ViewByLayout(layout.c_str());
  const c4_Property x(type, "x");
  v.ResizeTo(int(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == 'S')
      v[int(i)](x).SetString(values[i].c_str());
    else
      v[int(i)](x).SetBytes(AsBytes(values[i]));
  }
  EXPECT_TRUE(storage.Commit());
  return FileBytes(path.Path());
}

inline std::string BytesOf(const c4_Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.Contents()),
                     size_t(b.Size()));
}

inline std::string BytesOf(const c4_PropRef& ref) { return BytesOf(ref.GetBytes()); }

inline void WriteFile(const TempFile& path, const std::string& bytes) {
  ASSERT_TRUE(path.Write(::BytesOf(bytes)));
}

inline std::vector<std::string> ReadBack(const TempFile& path, char type) {
  c4_Storage storage(path.Path(), 0);
  const std::string layout = std::string("v[x:") + type + "]";
  c4_View v = storage.ViewByLayout(layout.c_str());
  const c4_Property x(type, "x");
  std::vector<std::string> values;
  for (int row = 0; row < v.RowCount(); ++row) {
    values.push_back(type == 'S' ? std::string(v[row](x).GetString())
                                 : BytesOf(v[row](x)));
  }
  return values;
}

}  // namespace format_test

#endif  // TESTS_ENGINE_SUPPORT_BYTES_FORMAT_VALUES_H_
