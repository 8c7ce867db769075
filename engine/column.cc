// Definitions follow.
#include "column.h"
