// Properties: a type letter and a name, one column of a view.
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_PROPERTY_H_
#define ENGINE_INCLUDE_VB_PROPERTY_H_

#include "../../property.h"

#endif  // ENGINE_INCLUDE_VB_PROPERTY_H_
