#pragma once
// Stand-ins for the AppKit and Foundation readings that identify the running system.

namespace macos {

struct NSOperatingSystemVersion
{
    long majorVersion = 0;
    long minorVersion = 0;
    long patchVersion = 0;
};

// AppKit's NSAppKitVersionNumber. There is no AppKit on this platform: 0.
double NSAppKitVersionNumber();

// [[NSProcessInfo processInfo] operatingSystemVersion]. This platform is no macOS version: 0.0.0.
NSOperatingSystemVersion NSProcessInfoOperatingSystemVersion();

} // namespace macos
