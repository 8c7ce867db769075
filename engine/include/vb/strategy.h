// Byte stores and streams: c4_Strategy, what a storage reads and writes
// through, and c4_Stream, what it serializes to and from. Callers subclass
// both to keep a database elsewhere (in a field, a channel).
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_STRATEGY_H_
#define ENGINE_INCLUDE_VB_STRATEGY_H_

#include "../../store.h"

#endif  // ENGINE_INCLUDE_VB_STRATEGY_H_
