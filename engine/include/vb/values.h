// The value types: texts, byte values, grow blocks and vectors.
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_VALUES_H_
#define ENGINE_INCLUDE_VB_VALUES_H_

#include "../../values.h"

#endif  // ENGINE_INCLUDE_VB_VALUES_H_
