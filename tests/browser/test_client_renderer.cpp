// The client render delegate inside the renderer application, driven by an in-process render
// process: the initial data is set whole or not at all, and texts read from the user's folders
// reach the page exactly.

#include "browser/renderer_client_app.h"

#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "platform/cef/RenderProcess.h"
#include "tests/support/TestLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

using namespace ulmora;
using testing::ContainsRegex;
using testing::HasSubstr;

const std::string mainUrl = "file:///app/notifications.html";
const std::string frameUrl = "file:///app/frame.html";

// The renderer application in a render process of this test, with one browser.
class Pages
{
public:
    Pages()
    {
        std::vector<const char*> argv = {"renderer", "--type=renderer"};
        auto line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
        process = std::make_unique<cef_runtime::RenderProcess>(new browser::RendererClientApp(), line);
        process->SetOutgoing([](const cef_runtime::wire::Packet&) { return true; });
        process->Start();
        process->CreateBrowser(1);
    }

    // The value of the expression in the frame's context as text ("<threw>" when it throws).
    std::string eval(int64_t frame, const std::string& expression)
    {
        scoped_refptr<CefV8Context> context = process->GetFrame(1, frame)->GetV8Context();
        scoped_refptr<CefV8Value> result;
        scoped_refptr<CefV8Exception> exception;
        if (!context->Eval("String(" + expression + ")", CefString(), 0, result, exception)) return "<threw>";
        return result->GetStringValue().ToString();
    }

    std::unique_ptr<cef_runtime::RenderProcess> process;
};

void writeUserConfiguration(const std::string& json)
{
    const std::string& path = fundamentals::constants::userConfigurationFilePath;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WriteFile(path, json);
}

// A stored value that a getter rejects, read before any member (the language) or after fourteen.
class RejectedSetting : public testing::TestWithParam<const char*>
{
};

TEST_P(RejectedSetting, LeavesTheInitialDataUnsetAndTheRestInPlace)
{
    test::StartTestLogger({}, 6);
    writeUserConfiguration(GetParam());
    Pages pages;
    pages.process->CreateContext(1, 1, true, mainUrl, "");
    pages.process->CreateContext(1, 2, false, frameUrl, "");

    for (int64_t frame : {1, 2}) {
        EXPECT_EQ(pages.eval(frame, "typeof window.ulmoraInitData + ',' + ('ulmoraInitData' in window)"),
                  "undefined,false")
            << frame;
        EXPECT_EQ(pages.eval(frame, "[typeof ulmoraVersion, typeof ulmoraFeatures, typeof cefQuery].join()"),
                  "string,object,function")
            << frame;
    }
    EXPECT_EQ(pages.eval(1, "[typeof registerCallbackWithNative, typeof OnDomReady].join()"), "function,function");

    const std::string logs = service_library::Logger::GetRecentLogs();
    EXPECT_THAT(logs, ContainsRegex("\\[Error\\][^\n]*: Initial data not set for the page at " + mainUrl + "[: ]"));
    EXPECT_THAT(logs, ContainsRegex("\\[Error\\][^\n]*: Initial data not set for the page at " + frameUrl + "[: ]"));
    EXPECT_THAT(logs, HasSubstr("Context created for iframe with URL " + frameUrl));
}

INSTANTIATE_TEST_SUITE_P(Preferences, RejectedSetting,
                         testing::Values(R"({ "language" : "xx-NOWHERE", "username" : "abc" })",
                                         R"({ "bandwidthLimitValue" : "a lot", "username" : "abc" })"));

// A per-user file that does not parse is read and logged once for all the getters of one page.
TEST(InitialData, AFileThatDoesNotParseIsLoggedOncePerPage)
{
    test::StartTestLogger({}, 6);
    writeUserConfiguration(R"({ "username" : "abc", )");
    Pages pages;
    pages.process->CreateContext(1, 1, true, mainUrl, "");
    EXPECT_EQ(pages.eval(1, "ulmoraInitData.userData.username"), "");
    const std::string parseError =
        "Failed to parse following JSON from file '" + fundamentals::constants::userConfigurationFilePath + "'";
    EXPECT_EQ(test::Count(service_library::Logger::GetRecentLogs(), parseError), 1u);
    pages.process->CreateContext(1, 2, false, frameUrl, "");
    EXPECT_EQ(test::Count(service_library::Logger::GetRecentLogs(), parseError), 2u) << "each page looks again";
}

// A home whose path holds a quotation mark, a backslash, "</script>" and a byte that is no UTF-8:
// the default extras path reaches the page with U+FFFD in place of that byte.
ULMORA_TEST_CHILD(ExtrasPathOfAnOddHome)
{
    Pages pages;
    pages.process->CreateContext(1, 1, true, mainUrl, "");
    std::cout << pages.eval(1, "ulmoraInitData.settingsData.extrasPath") << "\n";
}

TEST(InitialData, TextsFromTheUsersFoldersArriveExactly)
{
    const std::string home = test::ScratchDir("home") + "/a \"quoted\" \\ </script> \xFF home";
    std::filesystem::create_directories(home);
    const auto child = test::RunTestChild("ExtrasPathOfAnOddHome", {"HOME=" + home});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::string expected = home + "/Downloads/\n";
    expected.replace(expected.find('\xFF'), 1, "\xEF\xBF\xBD");
    EXPECT_THAT(child.output, testing::EndsWith(expected));
}

} // namespace
