// Includes from its own layer and a lower one, which the include check allows; never built.
#include "common/Logger.h"
#include "platform/macos/Foundation.h"
#include "posix/FileDescriptor.h"
#include <Poco/Exception.h>
