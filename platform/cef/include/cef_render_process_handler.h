/*
 * Gives each render-process callback a default that does nothing, so a subclass overrides just the
 * ones it needs. Notifications ignore their arguments, questions answer false, and the load
 * handler is null. CefApp's GetRenderProcessHandler is where such an object is handed to the
 * framework.
 */
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_dom.h"
#include "include/cef_frame.h"
#include "include/cef_load_handler.h"
#include "include/cef_process_message.h"
#include "include/cef_request.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

// Callbacks of a render process, all on the render thread, one at a time.
class CefRenderProcessHandler : public virtual CefBaseRefCounted
{
public:
    // The void casts in these bodies silence unused-parameter warnings and have no other effect.
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual bool OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, NavigationType navigation_type,
                                    bool is_redirect)
    {
        (void)browser, (void)frame, (void)request, (void)navigation_type, (void)is_redirect;
        // In CEF a true result cancels the navigation, so the default lets it go ahead.
        return false;
    }
    // Objects and functions to be added to the page can be made from here on, while this context
    // is current.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context)
    {
        (void)browser, (void)frame, (void)context;
    }
    // Drop references to the context and its values here, since what was made in it is dead
    // afterwards.
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context)
    {
        (void)browser, (void)frame, (void)context;
    }
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stackTrace)
    {
        (void)browser, (void)frame, (void)context, (void)exception, (void)stackTrace;
    }
    // In CEF the node is null when focus is lost and no other node gains it.
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefDOMNode> node)
    {
        (void)browser, (void)frame, (void)node;
    }
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message)
    {
        (void)browser, (void)source_process, (void)message;
        // False reports the message as not handled.
        return false;
    }
};
