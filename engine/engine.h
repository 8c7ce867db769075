// The engine as the script binding sees it: storages and their byte stores
// and streams, views, rows and cursors, properties and property references,
// the value types, the derived views and the computed viewers. The binding
// includes this header and nothing else of the engine, so that the engine's
// inner layers (columns, formats, commit) can move without touching it.
#ifndef ENGINE_ENGINE_H_
#define ENGINE_ENGINE_H_

#include "derived.h"
#include "description.h"
#include "property.h"
#include "sequence.h"
#include "spacemap.h"
#include "storage.h"
#include "store.h"
#include "values.h"
#include "view.h"
#include "viewers/blocked.h"
#include "viewers/custom.h"
#include "viewers/groupjoin.h"
#include "viewers/hash.h"
#include "viewers/ordered.h"
#include "viewers/simple.h"

#endif  // ENGINE_ENGINE_H_
