// Sorted views order rows exactly as comparing values by type does, with
// row numbers breaking ties: checked against a stable sort by CompareByType
// for the value kinds a sort summarizes (integers, texts without regard to
// case, bytes), in both directions, with values that agree in their first
// eight bytes and differ later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "view.h"

namespace {

struct Kind {
  const char* what;
  char type;
  // A random value's bytes as the column stores them (texts with their zero).
  std::string (*make)(std::mt19937& random);
};

std::string Text(std::mt19937& random, const char* letters) {
  // Shared long starts make many values agree in their first eight bytes.
  static const char* const kStarts[] = {"", "abcdefgh", "ABCDEFGH",
                                        "abcdefghij"};
  std::string s = kStarts[random() % 4];
  const size_t n = strlen(letters);
  for (int i = int(random() % 5); i > 0; --i) s += letters[random() % n];
  return s;
}

const Kind kKinds[] = {
    {"integers", 'I',
     [](std::mt19937& r) {
       const int32_t pool[] = {0, 1, -1, INT32_MIN, INT32_MAX, 7, -7};
       const int32_t v = r() % 3 ? pool[r() % 7] : int32_t(r());
       return std::string(reinterpret_cast<const char*>(&v), 4);
     }},
    {"texts in both cases", 'S',
     [](std::mt19937& r) { return Text(r, "aAbBzZ_@[`{~09") + '\0'; }},
    {"texts with bytes from 0x80", 'S',
     [](std::mt19937& r) { return Text(r, "a\x80\xff\xc3Z") + '\0'; }},
    {"bytes", 'B',
     [](std::mt19937& r) {
       std::string s = Text(r, "a\x01\x80\xff");
       if (r() % 4 == 0) s += '\0';
       return s;
     }},
};

TEST(SortOrder, EqualsAStableSortByTypeInBothDirections) {
  for (const Kind& kind : kKinds) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (descending ? ", descending" : ""));
      std::mt19937 random(13);
      c4_Property key(kind.type, "key");
      c4_Property order('I', "order");
      c4_View view;
      std::vector<std::string> values;
      for (int i = 0; i < 3000; ++i) {
        values.push_back(kind.make(random));
        c4_Row row;
        row(key).SetBytes(
            c4_Bytes(values.back().data(), int(values.back().size())));
        row(order).SetInt(i);
        view.AppendRow(row);
      }
      // What the column hands back, as the comparison sees it.
      std::vector<c4_Bytes> stored;
      for (int i = 0; i < view.RowCount(); ++i) {
        c4_Bytes value = view[i](key).GetBytes();
        value.TakePrivateCopy();
        stored.push_back(value);
      }
      std::vector<int> expected(stored.size());
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
      std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        const int c =
            CompareByType(kind.type, stored[size_t(a)], stored[size_t(b)]);
        return descending ? c > 0 : c < 0;
      });

      const c4_View keys(key);
      const c4_View sorted =
          descending ? view.SortByDescending(keys, keys) : view.SortBy(keys);
      ASSERT_EQ(view.RowCount(), sorted.RowCount());
      for (int i = 0; i < sorted.RowCount(); ++i)
        ASSERT_EQ(expected[size_t(i)], sorted[i](order).GetInt())
            << "position " << i;
    }
  }
}

}  // namespace
