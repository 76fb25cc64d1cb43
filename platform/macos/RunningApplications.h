#pragma once
// Stand-in for [NSRunningApplication runningApplicationsWithBundleIdentifier:].

#include <string>
#include <sys/types.h>
#include <vector>

namespace macos {

// Process ids of the running processes of the calling user (effective uid) whose executable lies
// directly in "X.app/Contents/MacOS/" of a bundle whose "X.app/Contents/Info.plist" names
// bundleIdentifier as its CFBundleIdentifier.
std::vector<pid_t> RunningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier);

// The CFBundleIdentifier of the property list "X.app/Contents/Info.plist" of a bundle, or "" when
// the file cannot be read or names none.
std::string BundleIdentifierOfBundle(const std::string& bundlePath);

} // namespace macos
