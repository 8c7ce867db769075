// Values by type letter: the comparison of two values by type letter that
// sorting, searching and selection use, a subview compared by its rows.
// Nothing here knows how a column format stores a value.
#ifndef ENGINE_COMPARE_H_
#define ENGINE_COMPARE_H_

#include "values.h"

class c4_Handler;

// Compares two values of type letter type: negative when a orders before b,
// 0 when equal, positive otherwise. Letters without a rule compare equal.
// Number values shorter than their type's width read as zero-extended.
int CompareByType(char type, const c4_Bytes& a, const c4_Bytes& b);

// Each returns -1, 0 or +1 on the values' leading 4 or 8 bytes.
int CompareInts(const c4_Bytes& a, const c4_Bytes& b);
int CompareIntValues(const c4_Bytes& a, const c4_Bytes& b);
int CompareLongs(const c4_Bytes& a, const c4_Bytes& b);
// Floats and doubles: 0 when equal (+0.0 equals -0.0), -1 when a < b, +1 in
// every other case, so a NaN on either side gives +1.
int CompareFloats(const c4_Bytes& a, const c4_Bytes& b);
int CompareDoubles(const c4_Bytes& a, const c4_Bytes& b);

// Unsigned bytes over the common length; an equal prefix gives the length
// difference a.Size() - b.Size().
int CompareBytes(const c4_Bytes& a, const c4_Bytes& b);
// The two texts without regard to letter case, each ending at its first
// zero byte or at its size, whichever comes first.
int CompareStrings(const c4_Bytes& a, const c4_Bytes& b);
// Compares the two subviews row by row, then by row count: -1, 0 or +1.
int CompareSubviews(const c4_Bytes& a, const c4_Bytes& b);

// Compares handler's value at row with value by type (row value first):
// negative, 0 or positive. value may lie in memory the fetch reuses: it is
// copied.
int CompareAt(c4_Handler& handler, int row, const c4_Bytes& value);

#endif  // ENGINE_COMPARE_H_
