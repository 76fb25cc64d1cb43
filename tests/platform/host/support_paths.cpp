/*
 * Finds the build's programs relative to the running test binary: BuildDir cuts two path
 * components off its location, and each program's fixed path is appended.
 */
#include "tests/platform/host/HostPaths.h"

#include <climits>
#include <unistd.h>

namespace ulmora::test {

std::string BuildDir()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating NUL, so its count sets the length.
    std::string self(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    std::string dir = self.substr(0, self.rfind('/'));  // <build>/tests
    return dir.substr(0, dir.rfind('/'));
}

std::string HostProgram()
{
    return BuildDir() + "/KELVO Ulmora.app/Contents/MacOS/ulmora-host";
}

std::string TestRenderer()
{
    return BuildDir() + "/platform/host/ulmora-test-renderer";
}

} // namespace ulmora::test
