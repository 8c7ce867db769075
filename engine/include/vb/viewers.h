// The computed viewers and their factories: custom viewers over a
// c4_CustomViewer, slices, products, grouping and joins, hashed, blocked and
// ordered views.
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_VIEWERS_H_
#define ENGINE_INCLUDE_VB_VIEWERS_H_

#include "../../viewers/blocked.h"
#include "../../viewers/custom.h"
#include "../../viewers/groupjoin.h"
#include "../../viewers/hash.h"
#include "../../viewers/ordered.h"
#include "../../viewers/simple.h"

#endif  // ENGINE_INCLUDE_VB_VIEWERS_H_
