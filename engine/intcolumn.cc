// Definitions follow.
#include "intcolumn.h"
