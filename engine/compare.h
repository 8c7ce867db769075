// Values by type letter: the width of each type's default value, and the
// comparison of two values by type letter that sorting, searching and
// selection use. Nothing here knows how a column format stores a value.
#ifndef ENGINE_COMPARE_H_
#define ENGINE_COMPARE_H_

#include "values.h"

// Bytes of the default value of a type: 8 for D, L and V (a pointer), 4 for
// F and I, 1 for S (the zero byte of the empty text), 0 for every other
// letter.
int DefaultWidth(char type);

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
// Defined with the sequences (sequence.cc), whose rows it walks.
int CompareSubviews(const c4_Bytes& a, const c4_Bytes& b);

#endif  // ENGINE_COMPARE_H_
