#pragma once

#include <string>

namespace ulmora::test {

// Programs of the build that the host's tests start.
inline std::string HostProgram()
{
    return ULMORA_HOST_PROGRAM;
}

// The application bundle that holds the host program: <bundle>/Contents/MacOS/ulmora-host.
inline std::string HostBundle()
{
    std::string path = HostProgram();
    for (int i = 0; i < 3; ++i) path = path.substr(0, path.rfind('/'));
    return path;
}

inline std::string TestRenderer()
{
    return ULMORA_TEST_RENDERER_PROGRAM;
}

} // namespace ulmora::test
