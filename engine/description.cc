// Definitions follow.
#include "description.h"
