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

// A renderer started by hand says why it does not run, and what starts it.
TEST(ExecuteProcess, WithoutTypeTheErrorLineNamesTheHost)
{
    auto result = RunInChild([] { return execute(new TestApp(), {"client"}) == -1 ? 0 : 1; });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "ulmora-renderer: started without --type, as the browser process, which this framework "
                             "does not provide; run it under ulmora-host (ulmora-host --renderer=PATH), which starts "
                             "it with --type=renderer\n");
}

TEST(ExecuteProcess, RendererWithoutHostConnectionFailsWithAnErrorLine)
{
    struct Case
    {
        const char* fd;
        const char* problem;
    };
    const Case cases[] = {
        {"", "--ulmora-host-fd is missing"},
        {"--ulmora-host-fd=", "--ulmora-host-fd= is no descriptor number"},
        {"--ulmora-host-fd=abc", "--ulmora-host-fd=abc is no descriptor number"},
        {"--ulmora-host-fd=-1", "--ulmora-host-fd=-1 is no descriptor number"},
        {"--ulmora-host-fd=99999999999", "--ulmora-host-fd=99999999999 is no descriptor number"},
        {"--ulmora-host-fd=57", "descriptor 57 of --ulmora-host-fd is not open"},
    };
    for (const auto& c : cases) {
        const char* fd = c.fd;
        auto result = RunInChild([fd] {
            alarm(10);  // a renderer waiting on a descriptor that is not there would never end
            CefRefPtr<TestApp> app = new TestApp();
            std::vector<std::string> args = {"helper", "--type=renderer"};
            if (*fd) args.push_back(fd);
            int code = execute(app, args);
            return code == 1 && app->calls.size() == 1 ? 0 : 10 + code;
        });
        EXPECT_EQ(result.exitCode, 0) << fd << "\n" << result.output;
        EXPECT_EQ(result.output, std::string("ulmora-renderer: no host connection: ") + c.problem +
                                     "; a render process is started by ulmora-host, which passes its end of the "
                                     "connection as --ulmora-host-fd\n")
            << fd;
    }
}

} // namespace
} // namespace ulmora::test
