// A render process for end-to-end tests of the framework and the host: it reports every callback
// to the host as a process message, gives pages a report(text) function (which returns whether the
// message was taken), runs the message router and echoes messages named "echo".

#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"

namespace {

// Runs a CEF render process that turns its callbacks into process messages, so that a host can
// observe them. App receives the callbacks, wraps the values in CefValue objects and passes them
// to this helper, which fills the argument list by index and returns whether the message was
// taken. Pages reach the same path through the report function installed in each new context. The
// message router is created in OnWebKitInitialized and has to exist before the context and message
// callbacks use it.
bool send(CefRefPtr<CefBrowser> browser, const std::string& name, const std::vector<CefRefPtr<CefValue>>& args = {})
{
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
    for (size_t i = 0; i < args.size(); ++i) m->GetArgumentList()->SetValue(i, args[i]);
    return browser->SendProcessMessage(PID_BROWSER, m);
}

// This and the next two helpers wrap plain values, so one argument list can mix text, numbers and
// flags.
CefRefPtr<CefValue> S(const std::string& s)
{
    auto v = CefValue::Create();
    v->SetString(s);
    return v;
}
CefRefPtr<CefValue> I(int i)
{
    auto v = CefValue::Create();
    v->SetInt(i);
    return v;
}
CefRefPtr<CefValue> B(bool b)
{
    auto v = CefValue::Create();
    v->SetBool(b);
    return v;
}

class ReportHandler : public CefV8Handler
{
public:
    explicit ReportHandler(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString&) override
    {
        // A call without arguments sends an empty text. The page gets the result of the send as a
        // boolean.
        retval = CefV8Value::CreateBool(
            send(browser_, "report", {S(arguments.empty() ? std::string() : arguments[0]->GetStringValue().ToString())}));
        // Tells CEF that the call was handled.
        return true;
    }

private:
    CefRefPtr<CefBrowser> browser_;
    IMPLEMENT_REFCOUNTING(ReportHandler);
};

class App : public CefApp, public CefRenderProcessHandler
{
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnWebKitInitialized() override { router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig()); }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override { send(browser, "browserCreated", {I(browser->GetIdentifier())}); }
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override { send(browser, "browserDestroyed", {I(browser->GetIdentifier())}); }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override
    {
        // Read first, to record whether CEF had already entered the context when the callback
        // began.
        bool entered = context->IsSame(CefV8Context::GetCurrentContext());
        context->GetGlobal()->SetValue("report", CefV8Value::CreateFunction("report", new ReportHandler(browser)),
                                       V8_PROPERTY_ATTRIBUTE_NONE);
        // Lets the router add its query functions to the new context.
        router_->OnContextCreated(browser, frame, context);
        send(browser, "contextCreated",
             {I(static_cast<int>(frame->GetIdentifier())), B(frame->IsMain()), S(frame->GetURL()), B(entered)});
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override
    {
        // The router hears of the release before the host does.
        router_->OnContextReleased(browser, frame, context);
        send(browser, "contextReleased", {I(static_cast<int>(frame->GetIdentifier())), S(frame->GetURL()), B(context->IsValid())});
    }
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>,
                             CefRefPtr<CefV8Exception> exception, CefRefPtr<CefV8StackTrace> trace) override
    {
        // Three fixed arguments come first, then one "script:line:function" text per stack frame,
        // so two frames make five arguments.
        std::vector<CefRefPtr<CefValue>> args = {S(exception->GetMessage()), S(exception->GetScriptResourceName()),
                                                 I(exception->GetLineNumber())};
        for (int i = 0; i < trace->GetFrameCount(); ++i) {
            auto f = trace->GetFrame(i);
            args.push_back(S(f->GetScriptName().ToString() + ":" + std::to_string(f->GetLineNumber()) + ":" +
                             f->GetFunctionName().ToString()));
        }
        send(browser, "uncaught", args);
    }
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) override
    {
        // The node is null when focus goes to nothing. Empty defaults then keep the message at
        // eight arguments.
        CefRect r = node ? node->GetElementBounds() : CefRect();
        send(browser, "focus",
             {B(frame != nullptr), B(node != nullptr), B(node && node->IsEditable()), S(node ? node->GetName().ToString() : ""),
              I(r.x), I(r.y), I(r.width), I(r.height)});
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source, CefRefPtr<CefProcessMessage> message) override
    {
        // The router goes first and claims its own messages; only the rest reach the echo and the
        // "unclaimed" report.
        if (router_->OnProcessMessageReceived(browser, source, message)) return true;
        if (message->GetName() == "echo") {
            CefRefPtr<CefProcessMessage> copy = message->Copy();
            browser->SendProcessMessage(PID_BROWSER, copy);
            return true;
        }
        send(browser, "unclaimed", {S(message->GetName())});
        return false;
    }

private:
    CefRefPtr<CefMessageRouterRendererSide> router_;
    IMPLEMENT_REFCOUNTING(App);
};

} // namespace

int main(int argc, char* argv[])
{
    CefMainArgs args(argc, argv);
    CefRefPtr<App> app = new App();
    // CefExecuteProcess runs the render process until it ends and returns its exit code; started
    // without a process type, it returns -1 at once.
    return CefExecuteProcess(args, app.get(), nullptr);
}
