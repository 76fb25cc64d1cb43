// Bridge messages: names, layouts, send directions and the per-browser event.
#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "browser/UCefIPC.h"
#include "common/Logger.h"
#include "platform/cef/RenderProcess.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/TestLogger.h"

namespace ulmora::test {
namespace {

using browser::UCefIPC;
using browser::UCefIPCBrowser;
using browser::UCefIPCRenderer;

TEST(UCefIPC, NamesAndMessageLayouts)
{
    // The names are compared with literals because they travel in the messages themselves, as the
    // expected texts below show.
    EXPECT_EQ(UCefIPC::DOCUMENT_READY, "documentReady");
    EXPECT_EQ(UCefIPC::MESSAGE_CLIENT, "messageClient");
    EXPECT_EQ(UCefIPC::SEND_TO_JS, "sendToJS");

    CefRefPtr<FakeBrowser> browser = new FakeBrowser(5);
    const std::string url = "https://shop.test/main.html?q=\"x\"";
    // The length 11 keeps the embedded null: four characters, a newline, the null, a space and the
    // four bytes of one emoji. Without it the string would end after five bytes.
    const std::string text = std::string("any \n\0 \xF0\x9F\x98\x80", 11);
    UCefIPCRenderer renderer;
    renderer.dispatchDocumentReady(browser.get(), url);
    renderer.dispatchMessageToClient(browser.get(), text);
    renderer.dispatchMessageToClient(browser.get(), "");
    UCefIPCBrowser().dispatchSendToRenderer(browser.get(), "reply");
    // The leading number is the target process, 0 for the browser process and 1 for the renderer.
    // The arguments are the browser's identifier, the message name again and the text, which is
    // sent even when empty.
    EXPECT_EQ(browser->sent, (std::vector<std::string>{"0 documentReady i:5 s:documentReady s:" + url,
                                                       "0 messageClient i:5 s:messageClient s:" + text,
                                                       "0 messageClient i:5 s:messageClient s:",
                                                       "1 sendToJS i:5 s:sendToJS s:reply"}));
}

TEST(UCefIPC, SendOperationsReturnWhetherTheMessageWasTaken)
{
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
    auto message = CefProcessMessage::Create("m");
    EXPECT_TRUE(UCefIPC::SendMessageToBrowserProcess(browser.get(), message));
    EXPECT_TRUE(UCefIPC::SendMessageToRenderedProcess(browser.get(), message));
    browser->accept = false;
    EXPECT_FALSE(UCefIPC::SendMessageToBrowserProcess(browser.get(), message));
    // The refused send is recorded too, as the last entry, so the false result came from the
    // browser itself and not from a skipped call.
    EXPECT_EQ(browser->sent, (std::vector<std::string>{"0 m", "1 m", "0 m"}));

    // A destroyed browser of the render process takes nothing.
    cef_runtime::RenderProcess process(nullptr, CefCommandLine::CreateCommandLine());
    std::vector<std::string> names;
    process.SetOutgoing([&](const cef_runtime::wire::Packet& p) {
        names.push_back(p.text(0));
        return true;
    });
    process.CreateBrowser(3);
    // This reference is taken while the browser exists and kept past DestroyBrowser, which is what
    // lets the later sends reach a destroyed browser.
    auto live = process.GetBrowser(3);
    EXPECT_TRUE(UCefIPC::SendMessageToBrowserProcess(live, message));
    process.DestroyBrowser(3);
    EXPECT_FALSE(UCefIPC::SendMessageToBrowserProcess(live, message));
    UCefIPCRenderer().dispatchDocumentReady(live, "https://shop.test/");
    // The one entry is the send made before the destruction; neither the refused message nor
    // documentReady got out.
    EXPECT_EQ(names, std::vector<std::string>{"m"});
}

// Writes to a vector owned by the test, which must outlive the subscription.
struct Subscriber
{
    std::vector<std::string>* log;
    std::string tag;
    void onMessage(scoped_refptr<CefProcessMessage>& message) { log->push_back(tag + ":" + message->GetName().ToString()); }
};

TEST(UCefIPCRenderer, EventCallsSubscribersSynchronouslyInOrder)
{
    std::vector<std::string> log;
    Subscriber first{&log, "first"}, second{&log, "second"};
    UCefIPCRenderer ipc;
    ipc.messageFromBrowserReceived += Poco::delegate(&first, &Subscriber::onMessage);
    ipc.messageFromBrowserReceived += Poco::delegate(&second, &Subscriber::onMessage);
    scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create("sendToJS");
    int sender = 0;
    ipc.messageFromBrowserReceived.notify(&sender, message);
    // Checked straight after notify with nothing run in between, which is what shows the calls to
    // be synchronous.
    EXPECT_EQ(log, (std::vector<std::string>{"first:sendToJS", "second:sendToJS"}));
    ipc.messageFromBrowserReceived -= Poco::delegate(&first, &Subscriber::onMessage);
    ipc.messageFromBrowserReceived.disable();
    ipc.messageFromBrowserReceived.notify(&sender, message);
    ipc.messageFromBrowserReceived.enable();
    ipc.messageFromBrowserReceived.notify(&sender, message);
    // Two entries from the first notify, none while the event is disabled and one after enabling,
    // as only the second subscriber is left.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back(), "second:sendToJS");
}

TEST(UCefIPCBrowser, SendToRendererLogsOnTheJsDebugChannel)
{
    using service_library::Logger;
    StartTestLogger({"JsDebug"}, 6);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(2);
    // The braces must come out unchanged in the log, which shows that the payload is not treated
    // as a format string.
    UCefIPCBrowser().dispatchSendToRenderer(browser.get(), "payload {}");
    EXPECT_NE(Logger::GetRecentLogs().find("Sending message to JS: payload {}"), std::string::npos)
        << Logger::GetRecentLogs();
}

TEST(UCefIPCBrowser, SendToRendererLogsNothingWithTheChannelOff)
{
    using service_library::Logger;
    StartTestLogger();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(2);
    UCefIPCBrowser().dispatchSendToRenderer(browser.get(), "payload");
    EXPECT_EQ(Logger::GetRecentLogs().find("Sending message to JS"), std::string::npos);
    // Turning the channel off silences the log line but not the send.
    EXPECT_EQ(browser->sent.size(), 1u);
}

} // namespace
} // namespace ulmora::test
