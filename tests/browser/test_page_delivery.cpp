// Replies and scripts from the browser process reach the page only through tasks on the render
// thread: the application is driven by an in-process render process whose task queue the test
// runs by hand.

#include "browser/renderer_client_app.h"

#include "common/Logger.h"
#include "platform/cef/RenderProcess.h"
#include "tests/support/TestLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace ulmora;
using browser::RendererClientApp;
using cef_runtime::wire::Value;
using testing::HasSubstr;
using testing::Not;

// The notifications window keeps the shared log, so the test's logger stays in place.
const std::string pageUrl = "file:///app/notifications.html";

// Hands every callback to the application; a new context first runs `preset`, as a page script
// injected before the page functions are bound would.
class Forwarder : public CefApp, public CefRenderProcessHandler
{
public:
    // Returns itself, so the render process calls this object first and the preset can run ahead
    // of the application.
    scoped_refptr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnRenderThreadCreated(scoped_refptr<CefListValue> extra) override { app->OnRenderThreadCreated(extra); }
    void OnWebKitInitialized() override { app->OnWebKitInitialized(); }
    void OnBrowserDestroyed(scoped_refptr<CefBrowser> browser) override { app->OnBrowserDestroyed(browser); }
    void OnContextCreated(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                          scoped_refptr<CefV8Context> context) override
    {
        // Has to run before the application's OnContextCreated, otherwise the page functions would
        // already be bound. Its result and any exception are ignored, so a broken preset shows up
        // only in the test's later checks.
        if (!preset.empty()) {
            scoped_refptr<CefV8Value> result;
            scoped_refptr<CefV8Exception> exception;
            context->Eval(preset, CefString(), 0, result, exception);
        }
        app->OnContextCreated(browser, frame, context);
    }
    void OnContextReleased(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                           scoped_refptr<CefV8Context> context) override
    {
        app->OnContextReleased(browser, frame, context);
    }
    bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser, CefProcessId source,
                                  scoped_refptr<CefProcessMessage> message) override
    {
        return app->OnProcessMessageReceived(browser, source, message);
    }

    scoped_refptr<RendererClientApp> app{new RendererClientApp()};
    std::string preset;
    IMPLEMENT_REFCOUNTING(Forwarder);
};

// Drives one browser (1) with one main frame (10); the helpers below use these numbers, so open
// must come before them.
class PageDelivery : public testing::Test
{
protected:
    void SetUp() override
    {
        test::StartTestLogger({"JsDebug"}, 6);
    }
    // The outgoing callback writes to sentNames, which is declared after process and so would be
    // destroyed before it. Dropping the process here ends the callback's life while the vector
    // still exists.
    void TearDown() override { process.reset(); }

    void open(const std::string& script)
    {
        std::vector<const char*> argv = {"renderer", "--type=renderer"};
        auto line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
        process = std::make_unique<cef_runtime::RenderProcess>(forwarder.get(), line);
        // Installed before Start so that no packet is missed. Only process messages are noted by
        // name; other packets are accepted without a trace.
        process->SetOutgoing([this](const cef_runtime::wire::Packet& packet) {
            if (packet.command == cef_runtime::wire::Command::ProcessMessage) sentNames.push_back(packet.text(0));
            return true;
        });
        process->Start();
        process->CreateBrowser(1);
        process->CreateContext(1, 10, true, pageUrl, script);
    }
    // Hands the message to the application as if the browser process had sent it; the page sees
    // its effect only after RunPendingTasks.
    void deliver(const std::string& name, const std::vector<Value>& args) { process->DeliverMessage(1, name, args); }
    void reply(const std::string& text)
    {
        // Same layout as the sender's sendToJS: a number, the message name, then the text.
        deliver("sendToJS", {Value::OfInt(1), Value::OfString("sendToJS"), Value::OfString(text)});
    }
    void inject(const std::string& code)
    {
        // Carries one argument more than a reply: a label comes before the code, which is
        // therefore the fourth value.
        deliver("injectJS", {Value::OfInt(0), Value::OfString("injectJS"), Value::OfString("label"),
                             Value::OfString(code)});
    }
    std::string evalText(const std::string& code)
    {
        scoped_refptr<CefV8Context> context = process->GetFrame(1, 10)->GetV8Context();
        scoped_refptr<CefV8Value> result;
        scoped_refptr<CefV8Exception> exception;
        // A released context, a thrown exception and a missing result all give this marker, so a
        // broken expression fails the comparison instead of crashing the test.
        if (!context || !context->Eval(code, CefString(), 0, result, exception) || !result) return "<failed>";
        return result->GetStringValue().ToString();
    }
    static std::string logs() { return service_library::Logger::GetRecentLogs(); }

    scoped_refptr<Forwarder> forwarder{new Forwarder()};
    std::unique_ptr<cef_runtime::RenderProcess> process;
    std::vector<std::string> sentNames;  // process messages sent to the browser process
};

TEST_F(PageDelivery, RepliesAndScriptsRunOnlyWhenTheirTasksRun)
{
    open("var got = []; registerCallbackWithNative(function (t) { got.push('reply ' + t); });");
    // The script is placed between two replies so that the expected order also proves that both
    // kinds of message share one queue.
    reply("one");
    inject("got.push('script');");
    reply("two");
    // Message handling has returned; nothing reached the page yet.
    EXPECT_EQ(evalText("got.join()"), "");

    process->RunPendingTasks();
    EXPECT_EQ(evalText("got.join()"), "reply one,script,reply two");
    process->RunPendingTasks();
    EXPECT_EQ(evalText("got.join()"), "reply one,script,reply two") << "each task runs once";
}

TEST_F(PageDelivery, TaskRunAfterItsContextWasReleasedOnlyWarns)
{
    // The log already holds text by now; cutting at this offset leaves only what the test itself
    // causes.
    const size_t start = logs().size();
    open("registerCallbackWithNative(function (t) { sendToClient(t); });");
    // The reply's callback calls sendToClient, as does the injected script, so each would attempt
    // a send if it ran. Both are queued here and the context is released before either can run.
    reply("late");
    inject("sendToClient('late script');");
    process->ReleaseContext(1, 10);
    const std::string beforeTasks = logs().substr(start);
    EXPECT_THAT(beforeTasks, HasSubstr("Destroying browser ipc 1 in OnContextReleased"));
    EXPECT_THAT(beforeTasks, Not(HasSubstr("destroyed"))) << "the queued tasks keep the handler";

    process->RunPendingTasks();
    const std::string log = logs().substr(start + beforeTasks.size());
    const std::string warning = "Send to browser failed with nullptr exception; message: late\n";
    ASSERT_THAT(log, HasSubstr("[Warning]"));
    ASSERT_THAT(log, HasSubstr(warning));
    // The first and the last position are equal, so the warning appears exactly once. It names
    // "late": the reply's callback still ran and its send failed, whereas the script was not
    // executed.
    EXPECT_EQ(log.find(warning), log.rfind(warning));
    EXPECT_THAT(log, testing::ContainsRegex("UCefV8Handler 0x[0-9a-f]+ destroyed\n$"))
        << "the handler goes with the last task, after the warning";
    EXPECT_THAT(log, Not(HasSubstr("Executing js")));
    EXPECT_THAT(log, Not(HasSubstr("[Error]")));
    EXPECT_THAT(log, Not(HasSubstr("[Fatal]")));
    // The warning and the handler's destruction are the only two lines, so the skipped script
    // leaves none of its own.
    EXPECT_EQ(test::SplitLines(log).size(), 2u) << log;
}

TEST_F(PageDelivery, ExistingSendToClientStaysAndTheOtherFunctionsAreBound)
{
    // A string takes the function's name before binding, so the check below can tell the page's
    // value from a bound function.
    forwarder->preset = "window.sendToClient = 'the page\\'s own';";
    open("var got = []; registerCallbackWithNative(function (t) { got.push(t); });");
    EXPECT_EQ(evalText("[typeof registerCallbackWithNative, String(sendToClient), typeof ulmoralog,"
                       " typeof OnDomReady].join()"),
              "function,the page's own,function,function");
    // Delivery of replies must not depend on sendToClient having been bound.
    reply("still delivered");
    process->RunPendingTasks();
    EXPECT_EQ(evalText("got.join()"), "still delivered");
}

TEST_F(PageDelivery, FailedListenerIsWarnedAndOnlyThePageCanSignalReady)
{
    // Makes the registration of the DOMContentLoaded listener throw while the context is being set
    // up.
    forwarder->preset = "window.addEventListener = function () { throw new Error('refused'); };";
    const size_t start = logs().size();
    open("");
    // With no listener registered the event reaches nobody, hence neither a "Document ready" line
    // nor a sent message.
    process->FireDOMContentLoaded(1, 10);
    const std::string log = logs().substr(start);
    EXPECT_THAT(log, testing::ContainsRegex("\\[Warning\\][^\n]*: Failed injecting DOMContentLoaded listener\n"));
    EXPECT_THAT(log, Not(HasSubstr("Document ready")));
    EXPECT_TRUE(sentNames.empty());

    // The page function is still bound and still reports.
    EXPECT_EQ(evalText("typeof OnDomReady"), "function");
    // Calling the function directly takes the place of the lost listener: it logs the page's URL
    // and sends documentReady, the only message sent in this test.
    evalText("OnDomReady()");
    EXPECT_THAT(logs().substr(start), HasSubstr("Document ready for URL: " + pageUrl + "\n"));
    EXPECT_THAT(sentNames, testing::ElementsAre("documentReady"));
}

TEST_F(PageDelivery, TextTooLargeForAMessageIsDroppedWithOneLineGivingItsSize)
{
    const size_t start = logs().size();
    open("sendToClient('x'.repeat(16 * 1024 * 1024)); sendToClient('\u00e9'.repeat(6 * 1024 * 1024));"
         " sendToClient('\u00e9'.repeat(8 * 1024 * 1024)); sendToClient('after');");
    EXPECT_THAT(sentNames, testing::ElementsAre("messageClient", "messageClient"))
        << "6 Mi characters of two bytes go, 8 Mi do not";
    const std::string log = logs().substr(start);
    const std::string line = "sendToClient: text of 16777216 UTF-16 code units not sent to the browser process\n";
    EXPECT_THAT(log, HasSubstr("[Warning]"));
    EXPECT_THAT(log, HasSubstr(line));
    EXPECT_EQ(log.find(line), log.rfind(line)) << "once";
    EXPECT_THAT(log, HasSubstr("sendToClient: text of 8388608 UTF-16 code units not sent"));
}

TEST_F(PageDelivery, LogLinesQuoteAtMostTheFirstKilobyteOfAPageText)
{
    open("registerCallbackWithNative(function (t) { throw new Error('no'); });"
         " ulmoralog('\u00e9'.repeat(600));");
    const std::string text = std::string(1023, 'r') + "\xC3\xA9" + std::string(3000, 'r');
    reply(text);
    reply(std::string(1024, 'k'));
    const size_t start = logs().size();
    process->RunPendingTasks();
    const std::string log = logs().substr(start);
    EXPECT_THAT(log, HasSubstr("message: " + std::string(1023, 'r') + "\u2026 (cut, 4025 bytes)\n"))
        << "cut before the character that does not fit";
    EXPECT_THAT(log, HasSubstr("message: " + std::string(1024, 'k') + "\n")) << "a kilobyte is quoted whole";
    std::string e512;
    for (int i = 0; i < 512; ++i) e512 += "\xC3\xA9";
    EXPECT_THAT(logs(), HasSubstr(": " + e512 + "\u2026 (cut, 1200 bytes)\n")) << "ulmoralog's text too";
}

} // namespace
