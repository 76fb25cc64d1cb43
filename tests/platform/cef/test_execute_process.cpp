// The process entry.
#include "tests/platform/cef/RenderFixture.h"

#include "tests/support/TestSupport.h"

namespace ulmora::test {
namespace {

int execute(CefRefPtr<TestApp> app, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    CefMainArgs main(static_cast<int>(argv.size()), argv.data());
    return CefExecuteProcess(main, app.get(), nullptr);
}

TEST(ExecuteProcess, WithoutTypeReturnsMinusOneAndCallsNothing)
{
    CefRefPtr<TestApp> app = new TestApp();
    EXPECT_EQ(execute(app, {"client"}), -1);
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
    auto result = RunInChild([] {
        CefRefPtr<TestApp> app = new TestApp();
        int code = execute(app, {"helper", "--type=renderer"});
        return code == 1 && app->calls.size() == 1 ? 0 : 10 + code;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("ulmora-renderer: no host connection"), std::string::npos) << result.output;
}

} // namespace
} // namespace ulmora::test
