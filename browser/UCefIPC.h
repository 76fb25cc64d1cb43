#pragma once

#include <Poco/BasicEvent.h>

#include <string>

#include "include/cef_browser.h"
#include "include/cef_process_message.h"

namespace ulmora::browser {

// Names and send operations of the bridge messages between page script and the browser process.
// Bridge messages share one layout: 0 the browser's identifier (int), 1 the message kind (string),
// then the payload.
class UCefIPC
{
public:
    static const std::string DOCUMENT_READY;
    static const std::string MESSAGE_CLIENT;
    static const std::string SEND_TO_JS;

    // Whether the framework took the message.
    static bool SendMessageToBrowserProcess(scoped_refptr<CefBrowser> browser,
                                            const scoped_refptr<CefProcessMessage>& message);
    static bool SendMessageToRenderedProcess(scoped_refptr<CefBrowser> browser,
                                             const scoped_refptr<CefProcessMessage>& message);
};

// Render-process side, one per browser record.
class UCefIPCRenderer : public UCefIPC
{
public:
    // Notified with every message from the browser process for this browser.
    Poco::BasicEvent<scoped_refptr<CefProcessMessage>> messageFromBrowserReceived;

    void dispatchDocumentReady(scoped_refptr<CefBrowser> browser, const std::string& url);
    void dispatchMessageToClient(scoped_refptr<CefBrowser> browser, const std::string& text);
};

// Browser-process side.
class UCefIPCBrowser : public UCefIPC
{
public:
    void dispatchSendToRenderer(scoped_refptr<CefBrowser> browser, const std::string& text);
};

} // namespace ulmora::browser
