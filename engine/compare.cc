// Values by type letter: the comparisons that sorting, searching and
// selection use, subviews compared row by row.
#include "compare.h"

#include <cstdint>
#include <cstring>

#include "handler.h"
#include "sequence.h"

// ---- comparison ----

namespace {

// The value's leading sizeof(T) bytes; a shorter value is zero-extended, so
// no comparison reads beyond the bytes it was given.
template <typename T>
T Leading(const c4_Bytes& value) {
  T result;
  memset(&result, 0, sizeof result);
  int n = value.Size();
  if (n > int(sizeof result)) n = int(sizeof result);
  if (n > 0) memcpy(&result, value.Contents(), size_t(n));
  return result;
}

template <typename T>
int CompareOrdered(const c4_Bytes& a, const c4_Bytes& b) {
  const T x = Leading<T>(a);
  const T y = Leading<T>(b);
  return x == y ? 0 : x < y ? -1 : +1;
}

}  // namespace

int CompareInts(const c4_Bytes& a, const c4_Bytes& b) {
  return CompareOrdered<int32_t>(a, b);
}

int CompareIntValues(const c4_Bytes& a, const c4_Bytes& b) {
  return CompareInts(a, b);
}

int CompareLongs(const c4_Bytes& a, const c4_Bytes& b) {
  return CompareOrdered<int64_t>(a, b);
}

int CompareFloats(const c4_Bytes& a, const c4_Bytes& b) {
  return CompareOrdered<float>(a, b);
}

int CompareDoubles(const c4_Bytes& a, const c4_Bytes& b) {
  return CompareOrdered<double>(a, b);
}

int CompareByType(char type, const c4_Bytes& a, const c4_Bytes& b) {
  switch (type) {
    case 'I':
      return CompareIntValues(a, b);
    case 'L':
      return CompareLongs(a, b);
    case 'F':
      return CompareFloats(a, b);
    case 'D':
      return CompareDoubles(a, b);
    case 'B':
      return CompareBytes(a, b);
    case 'S':
      return CompareStrings(a, b);
    case 'V':
      return CompareSubviews(a, b);
    default:
      return 0;
  }
}

int CompareBytes(const c4_Bytes& a, const c4_Bytes& b) {
  const int common = a.Size() < b.Size() ? a.Size() : b.Size();
  const t4_byte* x = a.Contents();
  const t4_byte* y = b.Contents();
  for (int i = 0; i < common; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : +1;
  return a.Size() - b.Size();
}

namespace {

// Whether the value holds a zero byte, so it can be read as a C string.
bool IsTerminated(const c4_Bytes& value) {
  return value.Size() > 0 &&
         memchr(value.Contents(), 0, size_t(value.Size())) != nullptr;
}

}  // namespace

int CompareStrings(const c4_Bytes& a, const c4_Bytes& b) {
  if (IsTerminated(a) && IsTerminated(b))
    return StrCompareNoCase(reinterpret_cast<const char*>(a.Contents()),
                            reinterpret_cast<const char*>(b.Contents()));
  // A value without its zero (or without bytes) is read up to its size.
  const c4_String x(a.Contents(), a.Size());
  const c4_String y(b.Contents(), b.Size());
  return x.CompareIgnoringCase(y);
}

int CompareSubviews(const c4_Bytes& a, const c4_Bytes& b) {
  c4_Sequence* x = nullptr;
  c4_Sequence* y = nullptr;
  if (a.Size() >= int(sizeof x)) memcpy(&x, a.Contents(), sizeof x);
  if (b.Size() >= int(sizeof y)) memcpy(&y, b.Contents(), sizeof y);
  if (x == y) return 0;
  // A missing sequence compares as an empty view.
  const int xRows = x != nullptr ? x->RowCount() : 0;
  const int yRows = y != nullptr ? y->RowCount() : 0;
  for (int row = 0; row < xRows && row < yRows; ++row) {
    const int c = x->CompareRows(row, y, row);
    if (c != 0) return c < 0 ? -1 : +1;
  }
  return xRows == yRows ? 0 : xRows > yRows ? +1 : -1;
}

int CompareAt(c4_Handler& handler, int row, const c4_Bytes& value) {
  // Whatever its size, the given value may lie in the scratch buffer or the
  // segment copy that the fetch below reuses.
  const c4_Bytes given(value.Contents(), value.Size(), true);
  c4_Bytes mine;
  handler.CopyValue(row, mine);
  return CompareByType(handler.Type(), mine, given);
}
