// Definitions follow.
#include "values.h"
