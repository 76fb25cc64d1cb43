#pragma once

#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"

#include <string>

namespace ulmora::browser {

// Native side of the page functions of a main frame's window: registerCallbackWithNative,
// sendToClient and ulmoralog. Carries texts from page script to the browser process, and replies
// ("sendToJS") and scripts ("injectJS") from the browser process back to the page through tasks
// posted to the render thread, never from inside the message callback.
class UCefV8Handler : public CefV8Handler
{
public:
    UCefV8Handler(scoped_refptr<CefBrowser> browser, scoped_refptr<CefV8Context> context);

    bool Execute(const CefString& name, scoped_refptr<CefV8Value> object, const CefV8ValueList& arguments,
                 scoped_refptr<CefV8Value>& retval, CefString& exception) override;

    // Subscribed to the browser's incoming-message event; element 1 of the arguments decides.
    void onMessageFromBrowserReceived(scoped_refptr<CefProcessMessage>& message);

    // Post a reply to the registered callback / a script to run in the handler's context.
    void sendToJS(const std::string& text);
    void inject(const std::string& label, const std::string& code);
    // Run by the posted tasks.
    void sendToJSImpl(const std::string& text);
    void injectImpl(const std::string& label, const std::string& code);

    // The context in which the page registered its callback; empty until then.
    scoped_refptr<CefV8Context> callbackContext() const { return callbackV8Context; }

private:
    ~UCefV8Handler() override;

    // The same, for texts that stay in the framework's strings from the message to the page.
    void postReply(const CefString& text);
    void postScript(const CefString& label, const CefString& code);
    void deliverReply(const CefString& text);
    void runScript(const CefString& label, const CefString& code);

    scoped_refptr<CefBrowser> browser;
    scoped_refptr<CefV8Value> callbackObject;
    scoped_refptr<CefV8Context> callbackV8Context;
    scoped_refptr<CefV8Value> callbackFunction;
    scoped_refptr<CefV8Context> context;

    IMPLEMENT_REFCOUNTING(UCefV8Handler);
};

} // namespace ulmora::browser
