// The main of every test program: runs the child entry point a child switch names, else the tests.
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// What is wrong with the environment for a test process; "" when it is the launcher's. A child
// entry point may run with another HOME; everything else a child inherits from its test.
std::string launcherProblem(bool child)
{
    const std::string scratch = variable("ULMORA_TEST_SCRATCH");
    struct stat info {};
    if (scratch.empty() || scratch[0] != '/' || stat(scratch.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "ULMORA_TEST_SCRATCH does not name the launcher's scratch folder";
    const std::string root = scratch.substr(0, scratch.rfind('/'));
    if (variable("ULMORA_SHARED_USERS_DIR") != root + "/shared")
        return "ULMORA_SHARED_USERS_DIR is not the launcher's shared users' folder";
    if (child ? variable("HOME").empty() : variable("HOME") != root + "/home") return "HOME is not the launcher's";
    if (variable("TZ") != "UTC" || variable("LANG") != "C.UTF-8" || std::getenv("LC_ALL"))
        return "TZ, LANG or LC_ALL are not the launcher's";
    return "";
}

// Runs before every process-wide object of the system (the logger's priority is 1000): they
// compute folders from HOME and the shared users' folder, so the launcher's must be in place.
// glibc hands constructors the program's arguments.
__attribute__((constructor(101))) void requireLauncher(int argc, char** argv, char**)
{
    const std::string childSwitch = ulmora::test::ChildSwitch("");
    bool child = false;
    for (int i = 1; i < argc; ++i) child = child || std::string(argv[i]).rfind(childSwitch, 0) == 0;
    const std::string problem = launcherProblem(child);
    if (problem.empty()) return;
    const char* program = argc > 0 ? argv[0] : "test";
    std::fprintf(stderr,
                 "%s: %s.\nTest programs run through tests/support/isolated-env, which gives each a fresh HOME and "
                 "shared users' folder (ctest does so), e.g.\n  tests/support/isolated-env %s --gtest_filter='*'\n",
                 program, problem.c_str(), program);
    std::fflush(stderr);
    _exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    const int child = ulmora::test::RunChildEntryPointFromArguments(argc, argv);
    if (child >= 0) return child;
    return RUN_ALL_TESTS();
}
