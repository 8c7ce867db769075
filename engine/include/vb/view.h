// Views, rows and cursors, property references, and the derived views
// made from them.
// Part of the engine's public face: the binding and the tests of behaviour
// include the headers of this folder only.
#ifndef ENGINE_INCLUDE_VB_VIEW_H_
#define ENGINE_INCLUDE_VB_VIEW_H_

#include "../../view.h"

#endif  // ENGINE_INCLUDE_VB_VIEW_H_
