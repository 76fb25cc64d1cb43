#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "platform/cef/RenderProcess.h"

namespace ulmora::test {

namespace wire = ulmora::cef_runtime::wire;

// An application whose render callbacks are hooks; every callback is also logged by name.
class TestApp : public CefApp, public CefRenderProcessHandler
{
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnBeforeCommandLineProcessing(const CefString& type, CefRefPtr<CefCommandLine>) override;
    void OnRenderThreadCreated(CefRefPtr<CefListValue>) override { calls.push_back("OnRenderThreadCreated"); }
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser>) override { calls.push_back("OnBrowserCreated"); }
    void OnBrowserDestroyed(CefRefPtr<CefBrowser>) override { calls.push_back("OnBrowserDestroyed"); }
    void OnContextCreated(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) override;
    void OnContextReleased(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) override;
    void OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                             CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> trace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefDOMNode> n) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefProcessId source, CefRefPtr<CefProcessMessage> m) override;

    std::vector<std::string> calls;
    std::function<void()> onWebKitInitialized;
    std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>)> onContextCreated;
    std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>)> onContextReleased;
    std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefDOMNode>)> onFocusedNodeChanged;
    std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>)> onProcessMessage;

    struct Uncaught
    {
        std::string message, script;
        int line = 0;
        std::vector<std::string> frames;  // "script:line:function"
    };
    std::vector<Uncaught> uncaught;
    IMPLEMENT_REFCOUNTING(TestApp);
};

// A handler that records its calls and answers with the configured result.
class RecordingHandler : public CefV8Handler
{
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

    bool result = true;
    std::string exceptionText;
    CefRefPtr<CefV8Value> returnValue;
    std::vector<std::string> names;
    CefV8ValueList lastArguments;
    CefRefPtr<CefV8Value> lastObject;
    CefRefPtr<CefV8Context> lastContext;
    static int live;
    RecordingHandler() { ++live; }
    ~RecordingHandler() override { --live; }
    IMPLEMENT_REFCOUNTING(RecordingHandler);
};

// A render process driven directly, with what it sends to the host collected in `sent`.
class RenderFixture : public ::testing::Test
{
protected:
    void TearDown() override;

    void StartProcess(std::vector<std::string> switches = {});
    // Browser 1 with main frame 10 and its context.
    CefRefPtr<CefV8Context> MainContext(const std::string& url = "https://shop.test/app/main.html",
                                        const std::string& script = "");
    // Evaluates in the context and returns the result; fails the test on an exception.
    CefRefPtr<CefV8Value> Eval(CefRefPtr<CefV8Context> context, const std::string& code);
    std::string EvalString(CefRefPtr<CefV8Context> context, const std::string& code);
    // Process messages sent to the host, as "name arg, arg, ...".
    std::vector<std::string> SentMessages() const;

    CefRefPtr<TestApp> app = new TestApp();
    std::unique_ptr<cef_runtime::RenderProcess> process;
    std::vector<wire::Packet> sent;
};


} // namespace ulmora::test
