#pragma once

#include <string>

namespace ulmora::test {

// Programs of the build, found from the test executable's place in the build folder.
std::string BuildDir();
std::string HostProgram();
std::string TestRenderer();

} // namespace ulmora::test
