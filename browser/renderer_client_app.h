#pragma once

#include "fundamentals/internals/StringAlgorithms.h"

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ulmora::browser {

class UCefIPCRenderer;
class UCefV8Handler;

// What a sub-process serves; fixes the name of its own log file.
enum class RendererId : int32_t {
    MainWindow = 0,
    FriendsWindow = 1,
    Gpu = 2,
    Notifications = 3,
};

// The application object of every sub-process and the render-process handler of every render
// process. Every callback comes on the render thread, one at a time.
class RendererClientApp : public CefApp, public CefRenderProcessHandler
{
public:
    // The page-script side of the render process; gets every context, focus change and message.
    class RenderDelegate : public virtual CefBaseRefCounted
    {
    public:
        virtual void OnWebKitInitialized(scoped_refptr<RendererClientApp> app) { (void)app; }
        virtual scoped_refptr<CefLoadHandler> GetLoadHandler(scoped_refptr<RendererClientApp> app)
        {
            (void)app;
            return nullptr;
        }
        virtual void OnContextCreated(scoped_refptr<RendererClientApp> app, scoped_refptr<CefBrowser> browser,
                                      scoped_refptr<CefFrame> frame, scoped_refptr<CefV8Context> context)
        {
            (void)app, (void)browser, (void)frame, (void)context;
        }
        virtual void OnContextReleased(scoped_refptr<RendererClientApp> app, scoped_refptr<CefBrowser> browser,
                                       scoped_refptr<CefFrame> frame, scoped_refptr<CefV8Context> context)
        {
            (void)app, (void)browser, (void)frame, (void)context;
        }
        virtual void OnFocusedNodeChanged(scoped_refptr<RendererClientApp> app, scoped_refptr<CefBrowser> browser,
                                          scoped_refptr<CefFrame> frame, scoped_refptr<CefDOMNode> node)
        {
            (void)app, (void)browser, (void)frame, (void)node;
        }
        virtual bool OnProcessMessageReceived(scoped_refptr<RendererClientApp> app, scoped_refptr<CefBrowser> browser,
                                              CefProcessId sourceProcess, scoped_refptr<CefProcessMessage> message)
        {
            (void)app, (void)browser, (void)sourceProcess, (void)message;
            return false;
        }
    };

    // Delegates in order of their address.
    struct DelegateOrder
    {
        bool operator()(const scoped_refptr<RenderDelegate>& a, const scoped_refptr<RenderDelegate>& b) const
        {
            return std::less<RenderDelegate*>()(a.get(), b.get());
        }
    };
    typedef std::set<scoped_refptr<RenderDelegate>, DelegateOrder> RenderDelegateSet;

    // One per browser: its message event and the V8 handler of its main frame's page functions.
    struct BrowserIPC
    {
        scoped_refptr<CefBrowser> browser;
        std::shared_ptr<UCefIPCRenderer> ipc;
        scoped_refptr<UCefV8Handler> handler;
    };

    RendererClientApp();

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       scoped_refptr<CefCommandLine> commandLine) override;
    scoped_refptr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefRenderProcessHandler
    void OnRenderThreadCreated(scoped_refptr<CefListValue> extraInfo) override;
    void OnWebKitInitialized() override;
    void OnBrowserDestroyed(scoped_refptr<CefBrowser> browser) override;
    scoped_refptr<CefLoadHandler> GetLoadHandler() override;
    void OnContextCreated(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                          scoped_refptr<CefV8Context> context) override;
    void OnContextReleased(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                           scoped_refptr<CefV8Context> context) override;
    void OnUncaughtException(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                             scoped_refptr<CefV8Context> context, scoped_refptr<CefV8Exception> exception,
                             scoped_refptr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                              scoped_refptr<CefDOMNode> node) override;
    bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser, CefProcessId sourceProcess,
                                  scoped_refptr<CefProcessMessage> message) override;

    // Tells the browser process that the document of the frame's browser is ready.
    void setDocumentReady(scoped_refptr<CefFrame> frame);

private:
    ~RendererClientApp() override;

    void contextCreated(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                        scoped_refptr<CefV8Context> context);
    void bindDocumentReady(scoped_refptr<CefFrame> frame, scoped_refptr<CefV8Context> context);
    std::vector<BrowserIPC>::iterator findRecord(scoped_refptr<CefBrowser> browser);

    RenderDelegateSet renderDelegates;
    std::vector<BrowserIPC> browserIpcs;

    IMPLEMENT_REFCOUNTING(RendererClientApp);
};

// Native side of the page function OnDomReady of a main frame.
class FrameLoadEndV8Handler : public CefV8Handler
{
public:
    FrameLoadEndV8Handler(RendererClientApp* application, scoped_refptr<CefFrame> frame);

    bool Execute(const CefString& name, scoped_refptr<CefV8Value> object, const CefV8ValueList& arguments,
                 scoped_refptr<CefV8Value>& retval, CefString& exception) override;

private:
    ~FrameLoadEndV8Handler() override = default;

    RendererClientApp* application;  // outlives every V8 function of the process
    scoped_refptr<CefFrame> frame;

    IMPLEMENT_REFCOUNTING(FrameLoadEndV8Handler);
};

} // namespace ulmora::browser

namespace ulmora::fundamentals::string_algorithms {
template <> std::string toString<browser::RendererId>(const browser::RendererId& value);
} // namespace ulmora::fundamentals::string_algorithms
