#pragma once
// Stand-ins for the Foundation services the system asks for its folders and its bundle.

#include <cstdint>
#include <string>
#include <vector>

namespace macos {

// NSSearchPathDirectory / NSSearchPathDomainMask values the system uses.
constexpr int NSDocumentDirectory = 9;
constexpr int NSApplicationSupportDirectory = 14;
constexpr int NSUserDomainMask = 1;

// [[NSBundle mainBundle] bundlePath]: the enclosing "X.app" when the executable lies in
// "X.app/Contents/MacOS/", else the executable's folder.
std::string NSBundleMainBundlePath();
// [[NSBundle mainBundle] resourcePath]: "X.app/Contents/Resources", else the executable's folder.
std::string NSBundleMainBundleResourcePath();
// _NSGetExecutablePath: 0 and the path in buf, or -1 with *bufsize set to the size needed.
int NSGetExecutablePath(char* buf, uint32_t* bufsize);
// NSHomeDirectory(): HOME, else the password database's entry of the user; no trailing "/".
std::string NSHomeDirectory();
// NSSearchPathForDirectoriesInDomains for the user domain: "~/Documents", "~/Library/Application Support".
std::vector<std::string> NSSearchPathForDirectoriesInDomains(int directory, int domainMask, bool expandTilde);
// The shared users' folder "/Users/Shared"; ULMORA_SHARED_USERS_DIR names another one when set.
std::string SharedUsersFolder();

} // namespace macos
