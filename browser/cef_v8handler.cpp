/*
 * Gives page script its native functions and carries text between the page and the browser
 * process. Execute serves calls from script, while onMessageFromBrowserReceived sorts incoming
 * messages by kind and posts a task to the renderer thread, where the Impl methods enter a context
 * and run script. The two directions meet in the callback fields, which Execute sets and
 * sendToJSImpl reads, so text for the page is dropped until a callback is registered.
 */
#include "browser/cef_v8handler.h"

#include "browser/UCefIPC.h"
#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"

#include "include/wrapper/cef_closure_task.h"

namespace ulmora::browser {

namespace {

using service_library::Logger;
namespace renderer_names = fundamentals::constants::renderer;

const char* const jsDebugChannel = "JsDebug";
const char* const injectJsKind = "injectJS";

} // namespace

UCefV8Handler::UCefV8Handler(scoped_refptr<CefBrowser> browser_, scoped_refptr<CefV8Context> context_)
    : browser(browser_), context(context_)
{
    Logger::ChannelInfo(jsDebugChannel, "UCefV8Handler {} created", static_cast<const void*>(this));
}

UCefV8Handler::~UCefV8Handler()
{
    Logger::ChannelInfo(jsDebugChannel, "UCefV8Handler {} destroyed", static_cast<const void*>(this));
    // Clearing the references by hand fixes their release order, with context last, whatever order
    // the members are declared in.
    browser = nullptr;
    callbackObject = nullptr;
    callbackV8Context = nullptr;
    callbackFunction = nullptr;
    context = nullptr;
}

// Returning true tells the engine the call was handled. A wrong argument count makes registration
// return false, whereas the other two functions do nothing and still return true.
bool UCefV8Handler::Execute(const CefString& name, scoped_refptr<CefV8Value> object, const CefV8ValueList& arguments,
                            scoped_refptr<CefV8Value>& /*retval*/, CefString& /*exception*/)
{
    if (name == CefString(renderer_names::registerCallbackWithNative)) {
        if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsFunction()) return false;
        // Receiver, function and calling context are kept together because the later call needs
        // all three. A second registration replaces the first.
        callbackObject = object;
        callbackFunction = arguments[0];
        callbackV8Context = CefV8Context::GetCurrentContext();
        Logger::ChannelInfo(jsDebugChannel, "{}() called for UCefV8Handler {}",
                            renderer_names::registerCallbackWithNative, static_cast<const void*>(this));
        return true;
    }
    if (name == CefString(renderer_names::sendToClient)) {
        if (arguments.size() != 1 || !arguments[0]) return true;
        const std::string text = arguments[0]->GetStringValue().ToString();
        // Same argument layout as bridgeMessage in UCefIPC.cpp, so a change to one must be made in
        // both.
        scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create(UCefIPC::MESSAGE_CLIENT);
        scoped_refptr<CefListValue> list = message->GetArgumentList();
        list->SetInt(0, browser->GetIdentifier());
        list->SetString(1, UCefIPC::MESSAGE_CLIENT);
        list->SetString(2, text);
        UCefIPC::SendMessageToBrowserProcess(browser, message);
        return true;
    }
    if (name == CefString(renderer_names::ulmoraLog)) {
        if (arguments.size() != 1 || !arguments[0]) return true;
        // Passed as an argument rather than as the format, so braces in the page's text are
        // printed as they stand.
        Logger::ChannelInfo(jsDebugChannel, "{}", arguments[0]->GetStringValue().ToString());
        return true;
    }
    return false;
}

void UCefV8Handler::onMessageFromBrowserReceived(scoped_refptr<CefProcessMessage>& message)
{
    if (!message) return;
    scoped_refptr<CefListValue> list = message->GetArgumentList();
    if (!list) return;
    const std::string kind = list->GetString(1).ToString();
    if (kind == injectJsKind) {
        // Here argument 2 is the label and argument 3 the code; for sendToJS argument 2 is the
        // text. Other kinds are ignored.
        inject(list->GetString(2).ToString(), list->GetString(3).ToString());
    } else if (kind == UCefIPC::SEND_TO_JS) {
        sendToJS(list->GetString(2).ToString());
    }
}

void UCefV8Handler::sendToJS(const std::string& text)
{
    // Binding this holds a reference that keeps the handler alive until the task has run. The
    // callback is looked up only then, so one registered in the meantime receives the text.
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::Bind(&UCefV8Handler::sendToJSImpl, this, text)));
}

void UCefV8Handler::inject(const std::string& label, const std::string& code)
{
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::Bind(&UCefV8Handler::injectImpl, this, label, code)));
}

void UCefV8Handler::sendToJSImpl(const std::string& text)
{
    // The page may register a new callback while its callback runs: hold what this delivery uses.
    const scoped_refptr<CefV8Context> targetContext = callbackV8Context;
    const scoped_refptr<CefV8Value> function = callbackFunction;
    const scoped_refptr<CefV8Value> receiver = callbackObject;
    if (!targetContext) return;

    const bool entered = targetContext->Enter();
    CefV8ValueList arguments;
    arguments.push_back(CefV8Value::CreateString(text));
    scoped_refptr<CefV8Value> result;
    if (function) result = function->ExecuteFunctionWithContext(targetContext, receiver, arguments);
    // The result is null when there is no function or the call failed; a callback that returns
    // nothing still yields an undefined value and causes no warning.
    if (!result) Logger::Warning("Send to browser failed with nullptr exception; message: {}", text);
    if (entered) targetContext->Exit();
}

// Uses the context given at construction, not the callback's, so code can be injected before the
// page registers anything.
void UCefV8Handler::injectImpl(const std::string& label, const std::string& code)
{
    const scoped_refptr<CefV8Context> targetContext = context;
    if (!targetContext) return;

    const bool entered = targetContext->Enter();
    scoped_refptr<CefV8Value> result;
    scoped_refptr<CefV8Exception> exception;
    if (!targetContext->Eval(code, CefString(), 0, result, exception) && exception) {
        Logger::Fatal("Executing js {} FAILED at line {}: {}", label, exception->GetLineNumber(),
                      exception->GetMessage().ToString());
    }
    // Exit must pair with a successful Enter.
    if (entered) targetContext->Exit();
}

} // namespace ulmora::browser
