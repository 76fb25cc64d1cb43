// The page functions and the messages between page script and the browser process, end to end:
// the real renderer served by the host.

#include "tests/renderer/RendererHarness.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace ulmora;
using test::Text;
using testing::HasSubstr;
using testing::Not;
using ulmora::cef_runtime::wire::Value;
namespace wire = ulmora::cef_runtime::wire;

const std::string mainUrl = "file:///app/main.html";
const std::string mainLog = "ClientHelper-MainWindow.log";

// Reads argument 2 without looking at the event's name, so callers filter first, as clientTexts
// does with MessagesNamed.
std::vector<std::string> texts(const std::vector<host::Event>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(Text(event, 2));
    return out;
}

Value S(const std::string& text)
{
    return Value::OfString(text);
}

// Each test drives a new renderer. The helpers build the two kinds of message the browser process
// sends, replies and injected scripts, and take back what the page sent. Logs are read after the
// renderer has ended.
class Bridge : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(run.Start()); }

    bool reply(const std::string& text, int browser = 1)
    {
        // Element 1 names the kind and element 2 carries the text. The browser id appears twice,
        // as the address of the message and as element 0.
        return run.host().SendProcessMessage(browser, "sendToJS", {Value::OfInt(browser), S("sendToJS"), S(text)});
    }
    // The message name is a parameter of its own, apart from the kind "injectJS" in element 1, so
    // that a test can show which of the two counts. The label comes back in the log when the
    // script fails.
    bool injectScript(const std::string& name, const std::string& label, const std::string& code)
    {
        return run.host().SendProcessMessage(1, name, {Value::OfInt(0), S("injectJS"), S(label), S(code)});
    }
    // Events of other names are taken off the list and dropped along the way.
    std::vector<std::string> clientTexts() { return texts(run.MessagesNamed("messageClient")); }
    // Frames written at once arrive together: each runs before the tasks that those before it post.
    bool sendTogether(const std::vector<wire::Packet>& packets)
    {
        std::string bytes;
        // All packets are encoded into one buffer and handed over in a single call; sent one by
        // one, the renderer could finish a task between them.
        for (const auto& packet : packets) bytes += wire::Encode(packet);
        return run.host().SendRaw(bytes);
    }
    static wire::Packet message(const std::string& name, std::vector<Value> args)
    {
        return wire::Packet(wire::Command::ProcessMessage, 1, 0, 0, {name}, {}, std::move(args));
    }
    // Quitting first brings the shutdown line into the log and checks for exit code 0. It ends the
    // renderer, so this comes after everything else a test does with it.
    std::string logAfterQuit()
    {
        EXPECT_EQ(run.host().Quit(0), 0);
        return test::ReadLog(mainLog);
    }

    test::RendererRun run;
};

TEST_F(Bridge, PageFunctionsAreBoundInMainFramesOnly)
{
    const std::string probe =
        "[typeof registerCallbackWithNative, typeof sendToClient, typeof ulmoralog, typeof OnDomReady].join(',')";
    ASSERT_TRUE(run.OpenMain(mainUrl, "sendToClient(" + probe + ");"));
    // The sub-frame has no sendToClient of its own, so its answer travels by postMessage and shows
    // up as an event of that kind.
    ASSERT_TRUE(run.host().CreateContext(1, 2, false, "file:///app/frame.html", "parent.postMessage(" + probe + ", '*');"));

    const auto events = run.Messages();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "messageClient");
    EXPECT_EQ(Text(events[0], 2), "function,function,function,function");
    ASSERT_EQ(events[1].kind, host::Event::Kind::PostMessage);
    // The posted data is element 1, after the target, so two texts are needed before it can be
    // read.
    ASSERT_GE(events[1].texts.size(), 2u);
    EXPECT_THAT(events[1].texts[1], HasSubstr("undefined,undefined,undefined,undefined"));

    const std::string log = logAfterQuit();
    EXPECT_THAT(log, HasSubstr("Creating browser ipc 1 (URL: " + mainUrl + ") in OnContextCreated"));
    EXPECT_THAT(log, HasSubstr("Context created for iframe with URL file:///app/frame.html"));
}

TEST_F(Bridge, SubFrameReachesTheMainFramesPageFunctionsAndPostsToIt)
{
    // The listener turns a posted message into a client message, which makes its arrival in the
    // main frame visible to the host.
    ASSERT_TRUE(run.OpenMain(mainUrl, "addEventListener('message', function (e) { sendToClient('posted: ' + e.data); });"));
    ASSERT_TRUE(run.host().CreateContext(1, 2, false, "file:///app/frame.html",
                                         "parent.sendToClient('called from the frame');"
                                         "parent.postMessage(JSON.stringify({action: 'hook'}), '*');"));
    const auto events = run.Messages();
    // The direct call comes first, then the report of the post by frame 2, and last the listener's
    // message, because a posted message is delivered in a later task.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].args, (std::vector<Value>{Value::OfInt(1), S("messageClient"), S("called from the frame")}));
    EXPECT_EQ(events[1].kind, host::Event::Kind::PostMessage);
    EXPECT_EQ(events[1].frame, 2);
    EXPECT_EQ(events[2].args, (std::vector<Value>{Value::OfInt(1), S("messageClient"), S("posted: {\"action\":\"hook\"}")}));
}

TEST_F(Bridge, SendToClientSendsMessageClientWithTheBrowserAndTheText)
{
    // Browser 5 instead of the default 1 shows that element 0 follows the browser and is not a
    // constant.
    ASSERT_TRUE(run.OpenMain(mainUrl, "", 5));
    struct Call
    {
        const char* script;
        std::vector<std::string> sent;  // empty: nothing sent
    };
    // What counts is having exactly one argument. A number is accepted but reads as an empty text,
    // so 42 sends "", while no argument or two send nothing at all.
    const Call calls[] = {
        {"sendToClient('hello')", {"hello"}},
        {"sendToClient('')", {""}},
        {"sendToClient('gr\\u00fc\\u00dfe \\ud83d\\ude00 \"q\" {}')", {"grüße 😀 \"q\" {}"}},
        {"sendToClient(42)", {""}},
        {"sendToClient()", {}},
        {"sendToClient('a', 'b')", {}},
    };
    for (const auto& call : calls) {
        ASSERT_TRUE(run.host().RunScript(5, 1, call.script));
        const auto events = run.MessagesNamed("messageClient");
        ASSERT_EQ(events.size(), call.sent.size()) << call.script;
        // The sizes already match here, so an empty list means that nothing was expected and there
        // is no event to inspect.
        if (events.empty()) continue;
        ASSERT_EQ(events[0].args.size(), 3u) << call.script;
        EXPECT_EQ(events[0].args[0], Value::OfInt(5)) << call.script;
        EXPECT_EQ(events[0].args[1], S("messageClient")) << call.script;
        EXPECT_EQ(events[0].args[2], S(call.sent[0])) << call.script;
    }
}

TEST_F(Bridge, RepliesReachTheRegisteredCallbackOnceWithItsReceiver)
{
    // Registering through o.reg makes o the receiver. The callback later runs with this set to o,
    // which is why the reply "first" comes back as "o:first".
    ASSERT_TRUE(run.OpenMain(mainUrl,
                             "var o = { name: 'o', reg: registerCallbackWithNative };"
                             "o.reg(function (t) { sendToClient(this.name + ':' + t); });"));
    ASSERT_TRUE(reply("first"));
    EXPECT_THAT(clientTexts(), testing::ElementsAre("o:first"));

    // A second registration replaces the first; a call without one function changes nothing.
    ASSERT_TRUE(run.host().RunScript(1, 1,
                                     "registerCallbackWithNative(function (t) { sendToClient('g:' + t); });"
                                     "registerCallbackWithNative('text');"
                                     "registerCallbackWithNative(function () {}, function () {});"));
    // The text 'text' and the pair of functions were both ignored, so the reply goes to the single
    // function registered before them.
    ASSERT_TRUE(reply("second"));
    EXPECT_THAT(clientTexts(), testing::ElementsAre("g:second"));
}

TEST_F(Bridge, ReplyBeforeRegistrationIsDroppedSilently)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, ""));
    ASSERT_TRUE(reply("early"));
    // Waits until the early reply has been handled. Without it, the reply's delivery task could
    // run after the registration, and the callback would receive it.
    ASSERT_TRUE(run.host().Sync());
    ASSERT_TRUE(run.host().RunScript(1, 1, "registerCallbackWithNative(function (t) { sendToClient('cb:' + t); });"));
    EXPECT_TRUE(clientTexts().empty());
    ASSERT_TRUE(reply("late"));
    EXPECT_THAT(clientTexts(), testing::ElementsAre("cb:late"));
    // A missing callback is a normal state and leaves no warning, unlike the released context in
    // the next test.
    EXPECT_THAT(logAfterQuit(), Not(HasSubstr("Send to browser failed")));
}

TEST_F(Bridge, ContextReleasedWhileAReplyIsPendingOnlyWarns)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, "registerCallbackWithNative(function (t) { sendToClient('cb:' + t); });"));
    // The release arrives before the reply's delivery task is posted, so it runs first.
    ASSERT_TRUE(sendTogether({message("sendToJS", {Value::OfInt(1), S("sendToJS"), S("late")}),
                              wire::Packet(wire::Command::ReleaseContext, 1, 1)}));
    EXPECT_TRUE(clientTexts().empty());

    // Read while the renderer still runs, for the shutdown line that is expected at the end of the
    // log.
    const std::string pid = std::to_string(run.host().pid());
    const std::string log = logAfterQuit();
    std::vector<std::string> lines;
    // Starts at the record's creation and cuts each line's prefix up to "]: ". The first line
    // begins in the middle and has no such mark; npos + 3 wraps round to 2, so it just loses two
    // characters before it is removed below.
    for (const auto& line : test::SplitLines(log.substr(log.find("Creating browser ipc 1"))))
        lines.push_back(line.substr(line.find("]: ") + 3));
    lines.erase(lines.begin());
    // The order is the point: the reply is received, the release destroys the record, and then the
    // delivery task runs and finds the context gone. ElementsAre also rejects extra lines in
    // between.
    EXPECT_THAT(lines, testing::ElementsAre("Received message: 'sendToJS', from 'browser' process, to browser with ID: 1 "
                                            "with main URL '" + mainUrl + "'",
                                            "OnContextReleased for browser 1 and frame with URL: " + mainUrl,
                                            "Destroying browser ipc 1 in OnContextReleased",
                                            "Send to browser failed with nullptr exception; message: late",
                                            "Renderer process ID " + pid + " shutting down."));
    // The pattern excludes line breaks, so the level and the message must stand on the same line.
    EXPECT_THAT(log, testing::ContainsRegex("\\[Warning\\][^\n]*message: late\n"));
}

TEST_F(Bridge, CallbackThatRegistersAnotherOrThrowsBreaksNothing)
{
    // The first callback replaces itself with g while it is running, so "one" goes to the old
    // function and the later replies go to g.
    ASSERT_TRUE(run.OpenMain(mainUrl,
                             "function g(t) { sendToClient('g:' + t); if (t === 'boom') throw new Error('bad'); }"
                             "registerCallbackWithNative(function (t) { sendToClient('f:' + t);"
                             "  registerCallbackWithNative(g); });"));
    ASSERT_TRUE(reply("one"));
    ASSERT_TRUE(reply("boom"));
    ASSERT_TRUE(reply("three"));
    // g sends its text before it throws, so "g:boom" arrives. "g:three" shows that the exception
    // did not remove the registration.
    EXPECT_THAT(clientTexts(), testing::ElementsAre("f:one", "g:boom", "g:three"));

    const std::string log = logAfterQuit();
    EXPECT_THAT(log, HasSubstr("[Warning]"));
    // An exception in the callback is logged with the same words as a released context, followed
    // by the text of the reply that caused it.
    EXPECT_THAT(log, HasSubstr("Send to browser failed with nullptr exception; message: boom\n"));
    EXPECT_THAT(log, Not(HasSubstr("message: three")));
}

TEST_F(Bridge, OnlyElementOneSelectsTheKind)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, "registerCallbackWithNative(function (t) { sendToClient('cb:' + t); });"));
    // The name does not count: "injectJS" in element 1 runs element 3 under any name.
    ASSERT_TRUE(injectScript("anything", "label", "sendToClient('injected')"));
    ASSERT_TRUE(injectScript("sendToJS", "label", "sendToClient('injected again')"));
    // These four must do nothing. Their element 1 is an unknown text, a number, absent, or differs
    // from "sendToJS" in the case of one letter, and a fitting message name does not help.
    ASSERT_TRUE(run.host().SendProcessMessage(1, "injectJS", {Value::OfInt(1), S("other"), S("x"), S("sendToClient('no')")}));
    ASSERT_TRUE(run.host().SendProcessMessage(1, "sendToJS", {Value::OfInt(1), Value::OfInt(7), S("no")}));
    ASSERT_TRUE(run.host().SendProcessMessage(1, "sendToJS", {Value::OfInt(1)}));
    ASSERT_TRUE(run.host().SendProcessMessage(1, "sendToJS", {Value::OfInt(1), S("SendToJS"), S("no")}));
    // One check after all the messages: the two injected scripts ran in order, and neither "no"
    // nor an empty callback text appears.
    EXPECT_THAT(clientTexts(), testing::ElementsAre("injected", "injected again"));
}

TEST_F(Bridge, ElementsThatAreNotStringsReadAsEmptyTexts)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, "registerCallbackWithNative(function (t) { sendToClient('cb:' + t); });"));
    const std::vector<Value> messages[] = {
        {Value::OfInt(1), Value::OfDouble(1.5), S("no")},               // the kind is not a string: ignored
        {Value::OfInt(1), S("sendToJS"), Value::OfDouble(2.5)},         // the reply reads as ""
        {Value::OfInt(1), S("sendToJS"), Value::OfBinary("bytes")},
        {Value::OfInt(1), S("injectJS"), S("label"), Value::OfDouble(1)},  // no code: nothing runs
        {Value::OfDouble(1), S("sendToJS"), S("after")},                // element 0 is never read
    };
    for (const auto& args : messages) ASSERT_TRUE(run.host().SendProcessMessage(1, "sendToJS", args));
    // Three of the five messages reach the callback. The last one does so although its element 0
    // is a double.
    EXPECT_THAT(clientTexts(), testing::ElementsAre("cb:", "cb:", "cb:after"));
    // Code that reads as an empty text is passed over, not run as a script that fails.
    EXPECT_THAT(logAfterQuit(), Not(HasSubstr("FAILED")));
}

TEST_F(Bridge, FailingInjectedScriptLogsItsLabelLineAndMessage)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, ""));
    ASSERT_TRUE(injectScript("injectJS", "syntax", "this is ( not js"));
    ASSERT_TRUE(injectScript("injectJS", "thrower", "var a = 1;\n\nthrow new Error('nope {}');"));
    ASSERT_TRUE(injectScript("injectJS", "after", "sendToClient('still working')"));
    // Neither a syntax error nor an exception keeps the next injected script from running.
    EXPECT_THAT(clientTexts(), testing::ElementsAre("still working"));

    const std::string log = logAfterQuit();
    EXPECT_THAT(log, testing::ContainsRegex(R"(\[Fatal\].*Executing js syntax FAILED at line 1: Uncaught SyntaxError)"));
    EXPECT_THAT(log, testing::ContainsRegex(R"(\[Fatal\].*Executing js thrower FAILED at line 3: Uncaught Error: nope \{\})"));
}

TEST_F(Bridge, DocumentReadyIsSentForEachCallInTheMainFrame)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, "", 3, 1));
    ASSERT_TRUE(run.host().CreateContext(3, 2, false, "file:///app/frame.html", ""));
    // This event is in the sub-frame and sends nothing, because the listener belongs to the main
    // frame.
    ASSERT_TRUE(run.host().FireDOMContentLoaded(3, 2));
    ASSERT_TRUE(run.host().FireDOMContentLoaded(3, 1));
    ASSERT_TRUE(run.host().RunScript(3, 1, "OnDomReady();"));

    const auto ready = run.MessagesNamed("documentReady");
    // One message comes from the main frame's event and one from the direct call. Nothing limits a
    // document to a single report.
    ASSERT_EQ(ready.size(), 2u);
    for (const auto& event : ready) {
        EXPECT_EQ(event.args, (std::vector<Value>{Value::OfInt(3), S("documentReady"), S(mainUrl)}));
    }
    EXPECT_THAT(logAfterQuit(), HasSubstr("Document ready for URL: " + mainUrl + "\n"));
}

TEST_F(Bridge, ListenerCallsWhateverOnDomReadyHoldsWhenTheEventFires)
{
    // The page replaces the function after it was bound. The listener looks the name up when the
    // event fires, so the replacement runs and no documentReady message is sent.
    ASSERT_TRUE(run.OpenMain(mainUrl, "window.OnDomReady = function () { sendToClient('page ready'); };"));
    ASSERT_TRUE(run.host().FireDOMContentLoaded(1, 1));
    const auto events = run.Messages();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Text(events[0], 2), "page ready");
}

TEST_F(Bridge, BrowserRecordFollowsTheDocumentThatRegistered)
{
    // document_name is a global of each document, so the prefix of an answer tells which
    // document's callback has run.
    const std::string reg = "registerCallbackWithNative(function (t) { sendToClient(document_name + ':' + t); });";
    ASSERT_TRUE(run.OpenMain(mainUrl, "var document_name = 'first';" + reg));

    // The release of an iframe's context leaves the record.
    ASSERT_TRUE(run.host().CreateContext(1, 2, false, "file:///app/frame.html", ""));
    ASSERT_TRUE(run.host().ReleaseContext(1, 2));
    ASSERT_TRUE(reply("a"));
    EXPECT_THAT(clientTexts(), testing::ElementsAre("first:a"));

    // Reloading the registered document ends its record; the new document gets one of its own.
    ASSERT_TRUE(run.host().ReleaseContext(1, 1));
    // The same browser and frame ids are used again. This works because the release before it
    // ended the record of a document that had registered a callback.
    ASSERT_TRUE(run.host().CreateContext(1, 1, true, mainUrl, "var document_name = 'second';" + reg));
    ASSERT_TRUE(reply("b"));
    EXPECT_THAT(clientTexts(), testing::ElementsAre("second:b"));

    // A document that never registered keeps its record until its browser is destroyed; a browser
    // without a record is destroyed silently.
    ASSERT_TRUE(run.OpenMain("file:///app/other.html", "", 2));
    ASSERT_TRUE(run.host().DestroyBrowser(2));
    ASSERT_TRUE(run.host().CreateBrowser(3));
    ASSERT_TRUE(run.host().DestroyBrowser(3));
    // The log tells the two ways a record ends apart: "browser ipc 1" by the release of its
    // context, "browser 2" by the destruction of the browser. Browser 3 had no record and leaves
    // no line.
    const std::string log = logAfterQuit();
    EXPECT_THAT(log, HasSubstr("Destroying browser ipc 1 in OnContextReleased"));
    EXPECT_THAT(log, HasSubstr("OnContextReleased for browser 1 and frame with URL: file:///app/frame.html"));
    EXPECT_THAT(log, HasSubstr("Destroying browser 2 in OnBrowserDestroyed"));
    EXPECT_THAT(log, Not(HasSubstr("Destroying browser 3")));
    EXPECT_THAT(log, Not(HasSubstr("Destroying browser ipc 2")));
    // The reloaded document would have been refused if the first one's record had outlived its
    // release.
    EXPECT_THAT(log, Not(HasSubstr("Refusing")));
}

TEST_F(Bridge, SecondDocumentOfABrowserWithARecordIsRefused)
{
    // The first document never registers, so its record stays when it is replaced.
    ASSERT_TRUE(run.OpenMain(mainUrl, ""));
    // The release leaves the record in place, since no callback was registered, and the next
    // document runs into it.
    ASSERT_TRUE(run.host().ReleaseContext(1, 1));
    ASSERT_TRUE(run.host().CreateContext(
        1, 1, true, mainUrl,
        "registerCallbackWithNative(function (t) { sendToClient('cb:' + t); });"
        "sendToClient([typeof sendToClient, typeof ulmoralog, typeof OnDomReady].join(','));"));
    ASSERT_TRUE(reply("lost"));
    // The refused document still has sendToClient and ulmoralog but no OnDomReady, and the reply
    // "lost" never reaches the callback it tried to register.
    EXPECT_THAT(clientTexts(), testing::ElementsAre("function,function,undefined"));
    EXPECT_THAT(logAfterQuit(), HasSubstr("[Error]"));
    // The renderer has already ended in the line above, so the file is read directly instead of
    // quitting a second time.
    EXPECT_THAT(test::ReadLog(mainLog), HasSubstr("Refusing to create browser ipc 1 because one already exists"));
}

TEST_F(Bridge, MessagesForABrowserWithoutRecordReachNoPage)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, "registerCallbackWithNative(function (t) { sendToClient('cb:' + t); });"));
    // Browser 2 exists but has no context and therefore no record, which is the case under test.
    ASSERT_TRUE(run.host().CreateBrowser(2));
    ASSERT_TRUE(reply("elsewhere", 2));
    // Sent after the other reply, this one shows that the bridge still works and that "elsewhere"
    // was not delivered to browser 1's page.
    ASSERT_TRUE(reply("here", 1));
    EXPECT_THAT(clientTexts(), testing::ElementsAre("cb:here"));
    // The message is logged before it is dropped, with 'none' in place of the missing main
    // address.
    EXPECT_THAT(logAfterQuit(),
                HasSubstr("Received message: 'sendToJS', from 'browser' process, to browser with ID: 2 with main URL 'none'"));
}

} // namespace
