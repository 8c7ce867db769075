// Definitions follow.
#include "store.h"
