#include "browser/UCefIPC.h"

#include "browser/PageText.h"
#include "common/Logger.h"

namespace ulmora::browser {

using service_library::Logger;

const std::string UCefIPC::DOCUMENT_READY = "documentReady";
const std::string UCefIPC::MESSAGE_CLIENT = "messageClient";
const std::string UCefIPC::SEND_TO_JS = "sendToJS";

namespace {

// The kind goes in twice, as the message's own name and as argument 1, by which UCefV8Handler
// tells kinds apart. Browser 7 and text "hi" sent as sendToJS give the list 7, "sendToJS", "hi".
// The browser must not be null, as its identifier is read here.
scoped_refptr<CefProcessMessage> bridgeMessage(const scoped_refptr<CefBrowser>& browser, const std::string& name,
                                               const std::string& text)
{
    scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create(name);
    scoped_refptr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, browser->GetIdentifier());
    args->SetString(1, name);
    args->SetString(2, text);
    return message;
}

} // namespace

bool UCefIPC::SendMessageToBrowserProcess(scoped_refptr<CefBrowser> browser,
                                          const scoped_refptr<CefProcessMessage>& message)
{
    return browser->SendProcessMessage(PID_BROWSER, message);
}

bool UCefIPC::SendMessageToRenderedProcess(scoped_refptr<CefBrowser> browser,
                                           const scoped_refptr<CefProcessMessage>& message)
{
    return browser->SendProcessMessage(PID_RENDERER, message);
}

void UCefIPCRenderer::dispatchDocumentReady(scoped_refptr<CefBrowser> browser, const std::string& url)
{
    SendMessageToBrowserProcess(browser, bridgeMessage(browser, DOCUMENT_READY, url));
}

void UCefIPCRenderer::dispatchMessageToClient(scoped_refptr<CefBrowser> browser, const std::string& text)
{
    SendMessageToBrowserProcess(browser, bridgeMessage(browser, MESSAGE_CLIENT, text));
}

void UCefIPCBrowser::dispatchSendToRenderer(scoped_refptr<CefBrowser> browser, const std::string& text)
{
    if (Logger::IsChannelEnabled("JsDebug"))
        Logger::ChannelInfo("JsDebug", "Sending message to JS: {}", PageTextForLog(text));
    SendMessageToRenderedProcess(browser, bridgeMessage(browser, SEND_TO_JS, text));
}

} // namespace ulmora::browser
