// An include from a higher layer, for the test of the include check; never built.
#include "common/Logger.h"
