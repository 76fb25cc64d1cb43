// The renderer application's handlers called directly, for what the framework may hand them with
// parts missing, and the text forms of the window identifiers.

#include "browser/renderer_client_app.h"

#include "browser/cef_v8handler.h"

#include "common/Logger.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/TestLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace ulmora;
using browser::RendererClientApp;
using browser::RendererId;
using test::FakeBrowser;
using testing::HasSubstr;

class FakeException : public CefV8Exception
{
public:
    CefString GetMessage() override { return "Uncaught TypeError: x is undefined"; }
    CefString GetSourceLine() override { return ""; }
    CefString GetScriptResourceName() override { return ""; }
    int GetLineNumber() override { return 12; }
    int GetStartColumn() override { return 0; }
    int GetEndColumn() override { return 0; }
    IMPLEMENT_REFCOUNTING(FakeException);
};

class ApplicationHandlers : public testing::Test
{
protected:
    void SetUp() override
    {
        test::StartTestLogger();
    }
    static std::string logs() { return service_library::Logger::GetRecentLogs(); }

    scoped_refptr<RendererClientApp> app{new RendererClientApp()};
};

// With the context, frame and stack trace all null, the handler must still log the error: the
// address becomes "none" and the trace stays empty.
TEST_F(ApplicationHandlers, UncaughtExceptionWithoutStackTraceOrFrame)
{
    app->OnUncaughtException(new FakeBrowser(4), nullptr, nullptr, new FakeException(), nullptr);
    EXPECT_THAT(logs(), HasSubstr("Uncaught exception in V8! Browser: 4; URL: none; Exception: Uncaught TypeError: "
                                  "x is undefined in :12, StackTrace:\n\n"));
}

// Browser, frame and node are all null here. A null node means that focus has left every element,
// and the line must still be logged, with "none" as the address.
TEST_F(ApplicationHandlers, FocusLeavingEverythingWithoutFrame)
{
    app->OnFocusedNodeChanged(nullptr, nullptr, nullptr);
    EXPECT_THAT(logs(), HasSubstr("All elements are defocused in for URL: none\n"));
}

// The application was never told of browser 9, so it holds no record for it and must answer false,
// yet the message is logged all the same. The integer arguments 9 and 5 don't show up in the
// logged parameters.
TEST_F(ApplicationHandlers, MessageForBrowserWithoutMainFrameOrRecordIsNotHandled)
{
    scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create("sendToJS");
    message->GetArgumentList()->SetInt(0, 9);
    message->GetArgumentList()->SetString(1, "sendToJS");
    message->GetArgumentList()->SetInt(2, 5);
    EXPECT_FALSE(app->OnProcessMessageReceived(new FakeBrowser(9), PID_RENDERER, message));
    EXPECT_THAT(logs(), HasSubstr("Received message: 'sendToJS' with params [sendToJS, , ], from 'renderer' process, "
                                  "to browser with ID: 9 with main URL 'none'\n"));
}

TEST_F(ApplicationHandlers, DefaultsOfTheApplication)
{
    // The application is its own render process handler. The cast gives the base class pointer, so
    // that two pointers of the same type are compared.
    EXPECT_EQ(app->GetRenderProcessHandler().get(), static_cast<CefRenderProcessHandler*>(app.get()));
    EXPECT_EQ(app->GetLoadHandler().get(), nullptr);
    EXPECT_EQ(app->GetBrowserProcessHandler().get(), nullptr);
    // Destroying a browser that has no record logs nothing.
    app->OnBrowserDestroyed(new FakeBrowser(2));
    EXPECT_THAT(logs(), testing::Not(HasSubstr("Destroying")));
}

TEST_F(ApplicationHandlers, PageFunctionResultsWhenCalledWrongly)
{
    // What the handlers answer for a call they do not handle, and for one they take but ignore.
    scoped_refptr<browser::UCefV8Handler> pageFunctions(new browser::UCefV8Handler(new FakeBrowser(1), nullptr));
    scoped_refptr<browser::FrameLoadEndV8Handler> documentReady(new browser::FrameLoadEndV8Handler(app.get(), nullptr));
    struct Call
    {
        // Plain pointers are enough, as the two references above keep the handlers alive for the
        // whole test.
        CefV8Handler* handler;
        const char* name;
        // The expected return value of Execute, where false tells the framework that the function
        // was not handled. With no arguments, only "sendToClient" and "ulmoralog" are expected to
        // be taken.
        bool handled;
    };
    const Call calls[] = {
        {pageFunctions.get(), "registerCallbackWithNative", false},
        {pageFunctions.get(), "sendToClient", true},
        {pageFunctions.get(), "ulmoralog", true},
        {pageFunctions.get(), "OnDomReady", false},
        {pageFunctions.get(), "", false},
        {documentReady.get(), "registerCallbackWithNative", false},
        {documentReady.get(), "ondomready", false},
    };
    for (const auto& call : calls) {
        // Declared anew for each call, so a value or error left by one row can't affect the checks
        // of the next.
        scoped_refptr<CefV8Value> result;
        CefString exception;
        EXPECT_EQ(call.handler->Execute(call.name, nullptr, {}, result, exception), call.handled) << call.name;
        EXPECT_FALSE(result) << call.name;
        EXPECT_TRUE(exception.empty()) << call.name;
    }
    // The "registerCallbackWithNative" call without arguments must not have stored a context, and
    // neither handler may have taken one of the calls for the page being ready.
    EXPECT_FALSE(pageFunctions->callbackContext());
    EXPECT_THAT(logs(), testing::Not(HasSubstr("Document ready")));
}

TEST(RendererIds, TextForms)
{
    using fundamentals::string_algorithms::toString;
    EXPECT_EQ(toString(RendererId::MainWindow), "MainWindow");
    EXPECT_EQ(toString(RendererId::FriendsWindow), "FriendsWindow");
    EXPECT_EQ(toString(RendererId::Gpu), "Gpu");
    EXPECT_EQ(toString(RendererId::Notifications), "Notifications");
    // 4 has no enumerator, so the conversion must throw, and the message must carry the number.
    EXPECT_EQ(test::ThrownMessage<std::logic_error>([] { toString(static_cast<RendererId>(4)); }),
              "Unrecognised conversion of the strong enumeration type RendererId(4) to its weak type mapping.");
}

} // namespace
