#include "browser/cef_v8handler.h"

#include "browser/PageText.h"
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

bool UCefV8Handler::Execute(const CefString& name, scoped_refptr<CefV8Value> object, const CefV8ValueList& arguments,
                            scoped_refptr<CefV8Value>& /*retval*/, CefString& /*exception*/)
{
    if (name == CefString(renderer_names::registerCallbackWithNative)) {
        if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsFunction()) return false;
        callbackObject = object;
        callbackFunction = arguments[0];
        callbackV8Context = CefV8Context::GetCurrentContext();
        Logger::ChannelInfo(jsDebugChannel, "{}() called for UCefV8Handler {}",
                            renderer_names::registerCallbackWithNative, static_cast<const void*>(this));
        return true;
    }
    if (name == CefString(renderer_names::sendToClient)) {
        if (arguments.size() != 1 || !arguments[0]) return true;
        // The text goes on as the framework's string, converted to UTF-8 once, on the way out; one
        // too large for a message is refused before that.
        const CefString text = arguments[0]->GetStringValue();
        scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create(UCefIPC::MESSAGE_CLIENT);
        scoped_refptr<CefListValue> list = message->GetArgumentList();
        list->SetInt(0, browser->GetIdentifier());
        list->SetString(1, UCefIPC::MESSAGE_CLIENT);
        list->SetString(2, text);
        // A browser that is gone takes nothing more; a refusal for any other reason loses the text.
        if (!UCefIPC::SendMessageToBrowserProcess(browser, message) && browser->IsValid()) {
            Logger::Warning("{}: text of {} UTF-16 code units not sent to the browser process",
                            renderer_names::sendToClient, text.length());
        }
        return true;
    }
    if (name == CefString(renderer_names::ulmoraLog)) {
        if (arguments.size() != 1 || !arguments[0]) return true;
        if (Logger::IsChannelEnabled(jsDebugChannel))
            Logger::ChannelInfo(jsDebugChannel, "{}", PageTextForLog(arguments[0]->GetStringValue().ToString()));
        return true;
    }
    return false;
}

void UCefV8Handler::onMessageFromBrowserReceived(scoped_refptr<CefProcessMessage>& message)
{
    if (!message) return;
    scoped_refptr<CefListValue> list = message->GetArgumentList();
    if (!list) return;
    const CefString kind = list->GetString(1);
    if (kind == injectJsKind) {
        postScript(list->GetString(2), list->GetString(3));
    } else if (kind == UCefIPC::SEND_TO_JS) {
        postReply(list->GetString(2));
    }
}

void UCefV8Handler::sendToJS(const std::string& text)
{
    postReply(CefString(text));
}

void UCefV8Handler::inject(const std::string& label, const std::string& code)
{
    postScript(CefString(label), CefString(code));
}

void UCefV8Handler::sendToJSImpl(const std::string& text)
{
    deliverReply(CefString(text));
}

void UCefV8Handler::injectImpl(const std::string& label, const std::string& code)
{
    runScript(CefString(label), CefString(code));
}

// The tasks hold the texts as they came (a framework string shares its text), so the reply
// reaches the page without a copy or a conversion on the way.
void UCefV8Handler::postReply(const CefString& text)
{
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::Bind(&UCefV8Handler::deliverReply, this, text)));
}

void UCefV8Handler::postScript(const CefString& label, const CefString& code)
{
    CefPostTask(TID_RENDERER, CefCreateClosureTask(base::Bind(&UCefV8Handler::runScript, this, label, code)));
}

void UCefV8Handler::deliverReply(const CefString& text)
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
    if (!result)
        Logger::Warning("Send to browser failed with nullptr exception; message: {}", PageTextForLog(text.ToString()));
    if (entered) targetContext->Exit();
}

void UCefV8Handler::runScript(const CefString& label, const CefString& code)
{
    const scoped_refptr<CefV8Context> targetContext = context;
    if (!targetContext) return;

    const bool entered = targetContext->Enter();
    scoped_refptr<CefV8Value> result;
    scoped_refptr<CefV8Exception> exception;
    if (!targetContext->Eval(code, CefString(), 0, result, exception) && exception) {
        Logger::Fatal("Executing js {} FAILED at line {}: {}", PageTextForLog(label.ToString()),
                      exception->GetLineNumber(), PageTextForLog(exception->GetMessage().ToString()));
    }
    if (entered) targetContext->Exit();
}

} // namespace ulmora::browser
