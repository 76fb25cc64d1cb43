#pragma once
// Stand-in for [[NSProcessInfo processInfo] arguments].

#include <string>
#include <vector>

namespace macos {

// The arguments the process was started with, the program's path first (from /proc/self/cmdline).
std::vector<std::string> NSProcessInfoArguments();

} // namespace macos
