// Storages: the root view of a database in a byte store or stream, its
// commits, rollbacks and aside log.
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_STORAGE_H_
#define ENGINE_INCLUDE_VB_STORAGE_H_

#include "../../storage.h"

#endif  // ENGINE_INCLUDE_VB_STORAGE_H_
