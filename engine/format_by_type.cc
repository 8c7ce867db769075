// The format factory, default widths and comparison by type.
#include "format_by_type.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "format_bytes.h"
#include "format_number.h"
#include "format_subview.h"

c4_Handler* NewFormatHandler(const c4_Property& property,
                             c4_HandlerSeq& owner) {
  switch (property.Type()) {
    case 'B':
      return new (std::nothrow) c4_FormatB(property, owner);
    case 'D':
      return new (std::nothrow) c4_FormatD(property, owner);
    case 'F':
      return new (std::nothrow) c4_FormatF(property, owner);
    case 'I':
      return new (std::nothrow) c4_FormatX(property, owner, 4);
    case 'L':
      return new (std::nothrow) c4_FormatL(property, owner);
    case 'S':
      return new (std::nothrow) c4_FormatS(property, owner);
    case 'V':
      return new (std::nothrow) c4_FormatV(property, owner);
    default:
      return nullptr;
  }
}

int DefaultWidth(char type) {
  switch (type) {
    case 'D':
    case 'L':
      return 8;
    case 'V':
      return int(sizeof(c4_Sequence*));
    case 'F':
    case 'I':
      return 4;
    case 'S':
      return 1;
    default:
      return 0;
  }
}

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
