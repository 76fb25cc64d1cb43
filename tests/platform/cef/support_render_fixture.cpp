/*
 * Backs the renderer tests with an application and a V8 handler that record how they are called,
 * and a fixture that runs a render process inside the test. Application callbacks append to calls
 * or uncaught, and several then pass control to a hook if the test set one. The fixture starts the
 * process from a made-up command line, keeps its outgoing packets in sent and puts the main
 * document in frame 10 of browser 1. Tests run script there and compare what was recorded.
 */
#include "tests/platform/cef/RenderFixture.h"

#include "platform/host/Host.h"

namespace ulmora::test {

int RecordingHandler::live = 0;

void TestApp::OnBeforeCommandLineProcessing(const CefString& type, CefRefPtr<CefCommandLine>)
{
    calls.push_back("OnBeforeCommandLineProcessing " + type.ToString());
}

void TestApp::OnWebKitInitialized()
{
    calls.push_back("OnWebKitInitialized");
    // The call is recorded before the hook runs, so anything the hook sets off is listed after it.
    if (onWebKitInitialized) onWebKitInitialized();
}

void TestApp::OnContextCreated(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c)
{
    calls.push_back("OnContextCreated " + f->GetURL().ToString());
    if (onContextCreated) onContextCreated(b, f, c);
}

void TestApp::OnContextReleased(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c)
{
    calls.push_back("OnContextReleased " + f->GetURL().ToString());
    if (onContextReleased) onContextReleased(b, f, c);
}

void TestApp::OnUncaughtException(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                                  CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> trace)
{
    Uncaught u;
    u.message = exception->GetMessage().ToString();
    u.script = exception->GetScriptResourceName().ToString();
    u.line = exception->GetLineNumber();
    for (int i = 0; i < trace->GetFrameCount(); ++i) {
        auto f = trace->GetFrame(i);
        // One frame becomes "script:line:function", which lets tests compare a stack as plain
        // strings.
        u.frames.push_back(f->GetScriptName().ToString() + ":" + std::to_string(f->GetLineNumber()) + ":" +
                           f->GetFunctionName().ToString());
    }
    uncaught.push_back(u);
}

void TestApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefDOMNode> n)
{
    calls.push_back("OnFocusedNodeChanged");
    if (onFocusedNodeChanged) onFocusedNodeChanged(b, f, n);
}

bool TestApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefProcessId, CefRefPtr<CefProcessMessage> m)
{
    calls.push_back("OnProcessMessageReceived " + m->GetName().ToString());
    // Without a hook the message counts as not handled.
    return onProcessMessage ? onProcessMessage(b, m) : false;
}

bool RecordingHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval, CefString& exception)
{
    names.push_back(name.ToString());
    lastArguments = arguments;
    lastObject = object;
    // The current context exists only while the call runs, so it has to be taken here.
    lastContext = CefV8Context::GetCurrentContext();
    // An unset returnValue or an empty exceptionText leaves the caller's output as it was; result
    // is returned independently of both.
    if (returnValue) retval = returnValue;
    if (!exceptionText.empty()) exception = exceptionText;
    return result;
}

void RenderFixture::TearDown()
{
    // The process was given app and a sender that writes to sent, so it goes while both still
    // exist.
    process.reset();
}

void RenderFixture::StartProcess(std::vector<std::string> switches)
{
    std::vector<const char*> argv = {"renderer", "--type=renderer"};
    // argv borrows the characters of switches, which is a by-value parameter and so lives until
    // this method returns.
    for (auto& s : switches) argv.push_back(s.c_str());
    auto line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    process = std::make_unique<cef_runtime::RenderProcess>(app.get(), line);
    // Set before Start so that packets sent during the start are captured too.
    process->SetOutgoing([this](const wire::Packet& p) {
        sent.push_back(p);
        return true;
    });
    process->Start();
}

CefRefPtr<CefV8Context> RenderFixture::MainContext(const std::string& url, const std::string& script)
{
    // A test that needs switches calls StartProcess first; process and browser 1 are then reused,
    // and only the context is made anew.
    if (!process) StartProcess();
    if (!process->GetBrowser(1)) process->CreateBrowser(1);
    process->CreateContext(1, 10, true, url, script);
    return process->GetFrame(1, 10)->GetV8Context();
}

CefRefPtr<CefV8Value> RenderFixture::Eval(CefRefPtr<CefV8Context> context, const std::string& code)
{
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    bool ok = context->Eval(code, "", 0, result, exception);
    // A failed script marks the test as failed but does not stop it, so the returned handle may be
    // null.
    EXPECT_TRUE(ok) << code << ": " << (exception ? exception->GetMessage().ToString() : std::string("no exception"));
    return result;
}

std::string RenderFixture::EvalString(CefRefPtr<CefV8Context> context, const std::string& code)
{
    auto v = Eval(context, code);
    return v ? v->GetStringValue().ToString() : std::string("<null>");
}

std::vector<std::string> RenderFixture::SentMessages() const
{
    std::vector<std::string> out;
    for (const auto& p : sent) {
        if (p.command != wire::Command::ProcessMessage) continue;
        // The line is the message name followed by its described values, such as
        // "cefQueryCancelMsg i:1 i:1"; packets of other commands are skipped.
        std::string line = p.text(0);
        for (const auto& v : p.values) line += " " + host::DescribeValue(v);
        out.push_back(line);
    }
    return out;
}

} // namespace ulmora::test
