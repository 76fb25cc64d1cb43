// Includes from a higher layer, for the test of the include check; never built.
#include "fundamentals/internals/Constants.h"
