/*
 * Reports zero for both version readings without asking the system.
 */
#include "platform/macos/SystemVersion.h"

namespace macos {

double NSAppKitVersionNumber()
{
    return 0.0;
}

NSOperatingSystemVersion NSProcessInfoOperatingSystemVersion()
{
    return {};
}

} // namespace macos
