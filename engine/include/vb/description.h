// Structure descriptions: the text form of a view's columns and nesting.
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_DESCRIPTION_H_
#define ENGINE_INCLUDE_VB_DESCRIPTION_H_

#include "../../description.h"

#endif  // ENGINE_INCLUDE_VB_DESCRIPTION_H_
