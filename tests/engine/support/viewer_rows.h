// Helpers for the tests of derived and computed views: building in-memory
// views from plain rows, reading them back as plain rows, random rows from a
// seeded source, and temporary database paths.
#ifndef TESTS_ENGINE_SUPPORT_VIEWER_ROWS_H_
#define TESTS_ENGINE_SUPPORT_VIEWER_ROWS_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "handler.h"
#include "view.h"
#include "support/temp_file.h"

namespace viewer_test {

// One row of the test views: an integer, a text and a double column.
struct Item {
  int a;
  std::string s;
  double d;
  bool operator==(const Item& other) const {
    return a == other.a && s == other.s && d == other.d;
  }
};

inline void PrintTo(const Item& item, std::ostream* out) {
  *out << "{" << item.a << ", \"" << item.s << "\", " << item.d << "}";
}

struct Props {
  c4_Property a{'I', "a"};
  c4_Property s{'S', "s"};
  c4_Property d{'D', "d"};
};

inline int GetInt(c4_Cursor row, const c4_Property& p) {
  return c4_PropRef(row, p).GetInt();
}
inline std::string GetText(c4_Cursor row, const c4_Property& p) {
  return c4_PropRef(row, p).GetString();
}
inline double GetDouble(c4_Cursor row, const c4_Property& p) {
  return c4_PropRef(row, p).GetDouble();
}

inline c4_Row MakeRow(const Props& p, const Item& item) {
  c4_Row row;
  c4_PropRef(row, p.a).SetInt(item.a);
  c4_PropRef(row, p.s).SetString(item.s.c_str());
  c4_PropRef(row, p.d).SetDouble(item.d);
  return row;
}

inline c4_Row IntRow(const c4_Property& p, int value) {
  c4_Row row;
  c4_PropRef(row, p).SetInt(value);
  return row;
}

inline c4_View MakeView(const Props& p, const std::vector<Item>& items) {
  c4_View view;
  view.EnsureProperty(p.a);
  view.EnsureProperty(p.s);
  view.EnsureProperty(p.d);
  for (const Item& item : items) view.AppendRow(MakeRow(p, item));
  return view;
}

inline c4_View IntView(const c4_Property& p, const std::vector<int>& values) {
  c4_View view;
  view.EnsureProperty(p);
  for (int value : values) view.AppendRow(IntRow(p, value));
  return view;
}

inline std::vector<Item> Items(const Props& p, const c4_View& view) {
  std::vector<Item> items;
  for (int r = 0; r < view.RowCount(); ++r)
    items.push_back(
        {GetInt(view[r], p.a), GetText(view[r], p.s), GetDouble(view[r], p.d)});
  return items;
}

inline std::vector<int> Ints(const c4_View& view, const c4_Property& p) {
  std::vector<int> values;
  for (int r = 0; r < view.RowCount(); ++r)
    values.push_back(GetInt(view[r], p));
  return values;
}

// A text from a small alphabet in mixed case, so that case-insensitive
// equality and order both get exercised.
inline std::string RandomText(std::mt19937& random, size_t maxLength = 3) {
  static const char kLetters[] = "aAbBcC";
  std::string text;
  const size_t length = random() % (maxLength + 1);
  for (size_t i = 0; i < length; ++i) text += kLetters[random() % 6];
  return text;
}

inline Item RandomItem(std::mt19937& random) {
  return {int(random() % 20) - 5, RandomText(random),
          double(int(random() % 7)) / 2};
}

}  // namespace viewer_test

#endif  // TESTS_ENGINE_SUPPORT_VIEWER_ROWS_H_
