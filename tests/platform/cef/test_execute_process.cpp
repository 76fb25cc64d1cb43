// The process entry.
#include "tests/platform/cef/RenderFixture.h"

#include "tests/support/TestSupport.h"

#include <unistd.h>

namespace ulmora::test {
namespace {

int execute(CefRefPtr<TestApp> app, std::vector<std::string> args)
{
    std::vector<char*> argv;
    // The pointers lead into args, which must therefore outlive the CefExecuteProcess call below.
    for (auto& a : args) argv.push_back(a.data());
    CefMainArgs main(static_cast<int>(argv.size()), argv.data());
    return CefExecuteProcess(main, app.get(), nullptr);
}

TEST(ExecuteProcess, WithoutTypeReturnsMinusOneAndCallsNothing)
{
    CefRefPtr<TestApp> app = new TestApp();
    EXPECT_EQ(execute(app, {"client"}), -1);
    // A bare "renderer" argument is not a process type; only the --type switch makes this a child
    // process.
    EXPECT_EQ(execute(app, {"client", "--flag", "renderer"}), -1);
    EXPECT_TRUE(app->calls.empty());
}

TEST(ExecuteProcess, OtherProcessTypesLiveShortly)
{
    CefRefPtr<TestApp> app = new TestApp();
    EXPECT_EQ(execute(app, {"helper", "--type=gpu-process"}), 0);
    EXPECT_EQ(app->calls, std::vector<std::string>{"OnBeforeCommandLineProcessing gpu-process"});
}

TEST(ExecuteProcess, RendererWithoutHostConnectionFailsWithAnErrorLine)
{
    // The empty string stands for no switch at all. The others are an empty value, a non-number, a
    // negative number, a descriptor expected to be closed, and a number too large for a 32-bit
    // int.
    for (const char* fd : {"", "--ulmora-host-fd=", "--ulmora-host-fd=x", "--ulmora-host-fd=-1", "--ulmora-host-fd=57",
                           "--ulmora-host-fd=99999999999"}) {
        // Each case gets its own process, so the alarm can end only that child and its output can
        // be checked separately.
        auto result = RunInChild([fd] {
            alarm(10);  // a renderer waiting on a descriptor that is not there would never end
            CefRefPtr<TestApp> app = new TestApp();
            std::vector<std::string> args = {"helper", "--type=renderer"};
            if (*fd) args.push_back(fd);
            int code = execute(app, args);
            // Zero means both checks held. Otherwise the exit code tells what went wrong: 11 is
            // the right return value with a wrong number of calls, 10 is a return value of 0.
            return code == 1 && app->calls.size() == 1 ? 0 : 10 + code;
        });
        EXPECT_EQ(result.exitCode, 0) << fd << "\n" << result.output;
        EXPECT_NE(result.output.find("ulmora-renderer: no host connection"), std::string::npos) << fd << "\n" << result.output;
    }
}

} // namespace
} // namespace ulmora::test
