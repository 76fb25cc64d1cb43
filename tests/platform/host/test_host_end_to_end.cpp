// The host and a render process over the socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "platform/host/Host.h"
#include "platform/macos/RunningApplications.h"
#include "tests/platform/host/HostPaths.h"
#include "tests/support/TestSupport.h"

namespace ulmora::test {
namespace {

namespace wire = ulmora::cef_runtime::wire;
using host::Event;
using host::Host;
using wire::Value;

// Lines of everything the renderer sent until it ended, once it handled everything (a quit drops
// the tasks still queued).
std::vector<std::string> drain(Host& h, int exitCode, int& status)
{
    // Sync must come before Quit: it waits until the renderer has worked through what was sent,
    // and without it queued callbacks would be missing from the lines.
    EXPECT_TRUE(h.Sync());
    status = h.Quit(exitCode);
    std::vector<std::string> lines;
    // The events are taken after the renderer has ended, so what it sent while shutting down is
    // included. A line names the kind, the browser and the arguments with a type prefix, such as
    // i:4 or b:true.
    for (const auto& e : h.TakeEvents()) lines.push_back(host::Describe(e));
    return lines;
}

// Frames written at once arrive together: each runs before the tasks that the ones before it post.
bool sendTogether(Host& h, const std::vector<wire::Packet>& packets)
{
    std::string bytes;
    // The encoded packets are joined and handed over in one SendRaw call. Sending them one by one
    // would let the renderer run tasks between two frames.
    for (const auto& packet : packets) bytes += wire::Encode(packet);
    return h.SendRaw(bytes);
}

// The most memory the process has held, in KiB (VmHWM).
long peakKiB(pid_t pid)
{
    // The line has the form "VmHWM:", blanks, a number and " kB". Cutting six characters removes
    // the label, and stol skips the blanks and stops at the unit. The result is -1 when there is
    // no such line.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(HostEndToEnd, TypedValuesCrossTheSocketExactly)
{
    Host h;
    ASSERT_TRUE(h.Start(TestRenderer()));
    h.CreateBrowser(4);
    // The length is given as 10 because the text has a NUL in its middle. Characters of four and
    // three UTF-8 bytes follow it.
    const std::string any = std::string("q\"\\\n\r\t\0end", 10) + "\xF0\x9F\x98\x80\xE2\x82\xAC";
    // Values at the edges of each type: both ends of int, negative zero, an infinity, NaN, the
    // smallest positive double, and empty strings and binaries. Binary data may hold bytes that
    // aren't valid UTF-8, so it must not be treated as text.
    std::vector<Value> args = {Value::OfInt(INT32_MIN), Value::OfInt(INT32_MAX), Value::OfBool(true),
                               Value::OfBool(false), Value::OfNull(), Value::OfString(any), Value::OfString(""),
                               Value::OfDouble(-0.0), Value::OfDouble(1.0 / 3), Value::OfDouble(-HUGE_VAL),
                               Value::OfDouble(std::nan("")), Value::OfDouble(4.9e-324),
                               Value::OfBinary(std::string("\0\xFF\x80", 3)), Value::OfBinary("")};
    h.SendProcessMessage(4, "echo", args);
    // The first text has a byte that is never valid and a lead byte without its continuation,
    // which gives two replacements. The second is an encoded surrogate, which UTF-8 forbids; its
    // three bytes give three replacements.
    h.SendProcessMessage(4, "echo", {Value::OfString("bad \xFF\xC3 end"), Value::OfString("\xED\xA0\x80")});
    ASSERT_TRUE(h.Sync());
    auto events = h.TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(host::Describe(events[0]), "message 4 \"browserCreated\" i:4");
    EXPECT_EQ(events[1].name, "echo");
    // The list contains a NaN, so this needs an equality of Value under which NaN equals itself,
    // which the built-in comparison of doubles doesn't offer.
    EXPECT_EQ(events[1].args, args);
    EXPECT_EQ(events[2].args, (std::vector<Value>{Value::OfString("bad \xEF\xBF\xBD\xEF\xBF\xBD end"),
                                                  Value::OfString("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")}))
        << "invalid UTF-8 arrives as U+FFFD";
    EXPECT_EQ(h.Quit(0), 0);
}

TEST(HostEndToEnd, PagesContextsFocusAndExitCode)
{
    Host h;
    // The limit of 4 is more than the two frames of the error thrown below, so nothing is cut off
    // in the expected line.
    ASSERT_TRUE(h.Start(TestRenderer(), {"--uncaught-exception-stack-size=4"}));
    h.CreateBrowser(1);
    h.CreateContext(1, 10, true, "https://shop.test/app/main.html",
                    "window.addEventListener('DOMContentLoaded', function () { report('ready ' + location.href); });\n"
                    "report(typeof cefQuery);");
    h.FireDOMContentLoaded(1, 10);
    h.RunScript(1, 10, "function f() { throw new Error('page'); }\nf();");
    h.MoveFocus(1, 10, host::FocusTarget{true, "INPUT", 1, 2, 3, 4});
    // Without a frame and a target the renderer still reports a focus event, with every field
    // false, empty or 0.
    h.MoveFocus(1, std::nullopt, std::nullopt);
    h.CreateContext(1, 11, false, "https://shop.test/frame.html", "report(String(parent === window))");
    // Frame 11 is released explicitly, but frame 10 is not. Its "contextReleased" line comes from
    // destroying the browser and stands before "browserDestroyed".
    h.ReleaseContext(1, 11);
    h.DestroyBrowser(1);
    int status = 0;
    // 7 is an exit code no ordinary ending would give, so getting it back shows that it travelled
    // from Quit through the renderer to its exit status.
    auto lines = drain(h, 7, status);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "message 1 \"browserCreated\" i:1",
                         "message 1 \"contextCreated\" i:10 b:true s:\"https://shop.test/app/main.html\" b:true",
                         "message 1 \"report\" s:\"function\"",
                         "message 1 \"report\" s:\"ready https://shop.test/app/main.html\"",
                         "message 1 \"uncaught\" s:\"Uncaught Error: page\" s:\"https://shop.test/app/main.html\" i:1 "
                         "s:\"https://shop.test/app/main.html:1:f\" s:\"https://shop.test/app/main.html:2:\"",
                         "message 1 \"focus\" b:true b:true b:true s:\"INPUT\" i:1 i:2 i:3 i:4",
                         "message 1 \"focus\" b:false b:false b:false s:\"\" i:0 i:0 i:0 i:0",
                         "message 1 \"contextCreated\" i:11 b:false s:\"https://shop.test/frame.html\" b:true",
                         "message 1 \"report\" s:\"false\"",
                         "message 1 \"contextReleased\" i:11 s:\"https://shop.test/frame.html\" b:true",
                         "message 1 \"contextReleased\" i:10 s:\"https://shop.test/app/main.html\" b:true",
                         "message 1 \"browserDestroyed\" i:1",
                     }));
}

TEST(HostEndToEnd, SubFrameCallsItsParentAndPostsToIt)
{
    Host h;
    ASSERT_TRUE(h.Start(TestRenderer()));
    h.CreateBrowser(1);
    // The main frame offers a function for a direct call and a listener that answers each message
    // it gets, so both ways between frames are used in both directions.
    h.CreateContext(1, 10, true, "https://shop.test/main.html",
                    "function greet(who) { return 'hello ' + who + ' from ' + location.href; }\n"
                    "addEventListener('message', function (e) {\n"
                    "  report('got ' + e.data + ' from ' + e.source.location.href + ' (' + e.origin + ')');\n"
                    "  e.source.postMessage('thanks', '*');\n"
                    "});");
    // The direct call returns its result at once, while a posted message is delivered later:
    // "posted" is reported before the parent's "got news".
    h.CreateContext(1, 11, false, "https://shop.test/frame.html",
                    "var p = parent;\n"
                    "addEventListener('message', function (e) { report('frame got ' + e.data); });\n"
                    "report(parent.greet('frame'));\n"
                    "parent.postMessage('news', '*');\n"
                    "report('posted');");
    // Both the message and the parent's answer are expected ahead of the release of frame 10, so
    // they must be through before the next step.
    ASSERT_TRUE(h.Sync());
    // The parent goes; the child still holds its window.
    h.ReleaseContext(1, 10);
    // p was saved while the parent lived. After the release "parent" reads null, the old window's
    // function can still be called but its location.href is empty, and "late" leaves no line in
    // the output.
    h.RunScript(1, 11, "p.postMessage('late', '*'); report('after: ' + parent + ' ' + p.greet('again'));");
    // The echo shows that the renderer still works after the child has used the window of a
    // released frame.
    h.SendProcessMessage(1, "echo", {Value::OfString("still served")});
    int status = 0;
    auto lines = drain(h, 0, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "message 1 \"browserCreated\" i:1",
                         "message 1 \"contextCreated\" i:10 b:true s:\"https://shop.test/main.html\" b:true",
                         "message 1 \"contextCreated\" i:11 b:false s:\"https://shop.test/frame.html\" b:true",
                         "message 1 \"report\" s:\"hello frame from https://shop.test/main.html\"",
                         "postMessage 1 11 parent \"news\" \"*\"",
                         "message 1 \"report\" s:\"posted\"",
                         "message 1 \"report\" s:\"got news from https://shop.test/frame.html (https://shop.test)\"",
                         "postMessage 1 10 frame:11 \"thanks\" \"*\"",
                         "message 1 \"report\" s:\"frame got thanks\"",
                         "message 1 \"contextReleased\" i:10 s:\"https://shop.test/main.html\" b:true",
                         "message 1 \"report\" s:\"after: null hello again from \"",
                         "message 1 \"echo\" s:\"still served\"",
                     }));
}

// Browser 2 with main frame 20 running the page.
bool openRouterPage(Host& h, const std::string& script)
{
    // The steps run in this order and stop at the first that fails, since each needs the one
    // before it. The caller's single assertion covers them all.
    return h.Start(TestRenderer()) && h.CreateBrowser(2) && h.CreateContext(2, 20, true, "https://shop.test/main.html", script);
}

TEST(HostEndToEnd, MessageRouterRoundTrip)
{
    Host h;
    // The query is persistent, so it stays open after a success. That lets the second reply below
    // still reach onFailure.
    ASSERT_TRUE(openRouterPage(h, "cefQuery({request: 'ask', persistent: true, onSuccess: function (r) { report('ok ' + r); },"
                                  " onFailure: function (c, m) { report('fail ' + c + ' ' + m); }});"));
    // The first two numbers repeat the pair the query arrived with, and the flag tells success
    // from failure. A success then carries a text; the failure below carries a code and a text.
    h.SendProcessMessage(2, "cefQueryMsg", {Value::OfInt(1), Value::OfInt(1), Value::OfBool(true), Value::OfString("one")});
    h.SendProcessMessage(2, "cefQueryMsg",
                         {Value::OfInt(1), Value::OfInt(1), Value::OfBool(false), Value::OfInt(3), Value::OfString("no")});
    // The callbacks are tasks: a message arriving before they are posted would run first.
    ASSERT_TRUE(h.Sync());
    // A message the router doesn't recognise must reach the application, which answers with
    // "unclaimed".
    h.SendProcessMessage(2, "other", {});
    int status = 0;
    auto lines = drain(h, 0, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "message 2 \"browserCreated\" i:2",
                         "message 2 \"contextCreated\" i:20 b:true s:\"https://shop.test/main.html\" b:true",
                         "message 2 \"cefQueryMsg\" i:20 i:0 b:true i:1 i:1 s:\"ask\" b:true",
                         "message 2 \"report\" s:\"ok one\"",
                         "message 2 \"report\" s:\"fail 3 no\"",
                         "message 2 \"unclaimed\" s:\"other\"",
                     }));
}

TEST(HostEndToEnd, RouterCancelBetweenAReplysArrivalAndItsCallbackDropsTheReply)
{
    Host h;
    // The page keeps the number that cefQuery returned in first, because the cancel call further
    // down needs it.
    ASSERT_TRUE(openRouterPage(h, "function ask(tag) {"
                                  "  return cefQuery({request: tag, onSuccess: function (r) { report(tag + ' ok ' + r); }}); }"
                                  "var first = ask('first');"));
    // Builds the success reply as a packet instead of sending it, so that it can be joined with
    // another frame into one write.
    auto reply = [](int request, const std::string& text) {
        return wire::Packet(wire::Command::ProcessMessage, 2, 0, 0, {"cefQueryMsg"}, {},
                            {Value::OfInt(1), Value::OfInt(request), Value::OfBool(true), Value::OfString(text)});
    };
    // The page's cancel arrives before the reply's callback is posted, so it runs first.
    ASSERT_TRUE(sendTogether(h, {reply(1, "dropped"), wire::Packet(wire::Command::RunScript, 2, 20, 0,
                                                                   {"report('cancelled ' + cefQueryCancel(first)); ask('second')"})}));
    ASSERT_TRUE(h.Sync());
    // Only the values of the packet are used here. The second query has request number 2, and its
    // reply must get through: the cancel has to affect just the one query.
    h.SendProcessMessage(2, "cefQueryMsg", reply(2, "kept").values);
    int status = 0;
    auto lines = drain(h, 0, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "message 2 \"browserCreated\" i:2",
                         "message 2 \"contextCreated\" i:20 b:true s:\"https://shop.test/main.html\" b:true",
                         "message 2 \"cefQueryMsg\" i:20 i:0 b:true i:1 i:1 s:\"first\" b:false",
                         "message 2 \"cefQueryCancelMsg\" i:1 i:1",
                         "message 2 \"report\" s:\"cancelled true\"",
                         "message 2 \"cefQueryMsg\" i:20 i:0 b:true i:1 i:2 s:\"second\" b:false",
                         "message 2 \"report\" s:\"second ok kept\"",
                     }));
}

TEST(HostEndToEnd, MalformedFramesFromTheHostAreDroppedWithAnErrorLine)
{
    // The host runs in a child so that what it and its renderer print can be searched afterwards.
    // Each step returns its own code from 10 up, so the exit code names the step that failed.
    auto result = RunInChild([] {
        Host h;
        if (!h.Start(TestRenderer())) return 10;
        h.CreateBrowser(1);
        // A frame is a four-byte length, lowest byte first, and then its payload. Here the length
        // is 1 and the payload 0x63, which is the 99 in the expected error line.
        h.SendRaw(std::string("\x01\x00\x00\x00\x63", 5));      // unknown command
        // The length of 3 matches the bytes that follow, so the stream stays in step; it is the
        // header inside that is incomplete.
        h.SendRaw(std::string("\x03\x00\x00\x00\x07\x01\x00", 7));  // ends inside its header
        wire::Packet shape;
        shape.command = wire::Command::CreateContext;
        h.Send(shape);                                           // no URL, no script
        h.CreateContext(9, 1, true, "https://shop.test/", "");   // no such browser
        h.SendProcessMessage(1, "echo", {Value::OfString("still served")});
        if (!h.Sync()) return 11;
        auto events = h.TakeEvents();
        // Two events, "browserCreated" and the echo: the bad frames before it caused no event and
        // didn't keep the next good one from being served.
        if (events.size() != 2 || events[1].args != std::vector<Value>{Value::OfString("still served")}) return 12;
        // A frame claiming 2 GiB ends the connection; the renderer ends with 1.
        h.SendRaw(std::string("\xFF\xFF\xFF\x7F", 4));
        return h.Wait() == 1 ? 0 : 13;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const char* line : {"ulmora-renderer: malformed frame dropped: unknown command 99",
                             "ulmora-renderer: malformed frame dropped: frame ends inside its header",
                             "ulmora-renderer: malformed frame dropped: command 2 carries 0 texts",
                             "ulmora-renderer: create context: no browser 9",
                             "ulmora-renderer: oversized frame of 2147483647 bytes"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(HostEndToEnd, MalformedFramesFromTheRendererDoNotHurtTheHost)
{
    const std::string dir = ScratchDir("garbage");
    const std::string script = dir + "/renderer.sh";
    // Writes an unknown command, a frame too short for its header, then a frame cut short, on the host's socket (fd 3).
    WriteFile(script,
              "#!/bin/sh\n"
              "printf '\\001\\000\\000\\000\\143' >&3\n"
              "printf '\\001\\000\\000\\000\\012' >&3\n"
              "printf '\\040\\000\\000\\000\\007' >&3\n");
    // The host starts the script as a program, so the file has to be executable.
    chmod(script.c_str(), 0755);
    auto result = RunInChild([&] {
        Host h;
        if (!h.Start(script)) return 10;
        // The script ends by itself with status 0, without any Quit. Wait must return that status
        // and not turn the broken input into a failure, and no event may come from the three
        // frames.
        int status = h.Wait();
        auto events = h.TakeEvents();
        return status == 0 && events.empty() ? 0 : 11;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const char* line : {"ulmora-host: malformed frame dropped: unknown command 99",
                             "ulmora-host: malformed frame dropped: frame ends inside its header",
                             "ulmora-host: the renderer closed the connection inside a frame"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(HostEndToEnd, FramesOverTheLimitAreRefusedBySenderAndTheLinkLives)
{
    auto result = RunInChild([] {
        Host h;
        if (!h.Start(TestRenderer())) return 10;
        h.CreateBrowser(1);
        h.CreateContext(1, 10, true, "https://shop.test/", "");
        // One byte over the limit before the rest of the script is added, so the host has to
        // refuse it on its own side: RunScript returns false and nothing is sent.
        const std::string big(wire::kMaxPayload + 1, 'x');
        if (h.RunScript(1, 10, "report('" + big + "')")) return 11;
        // The page learns that the framework did not take the message.
        h.RunScript(1, 10, "report('taken: ' + report('x'.repeat(" + std::to_string(wire::kMaxPayload) + ")))");
        if (!h.Sync()) return 12;
        auto events = h.TakeEvents();
        // Three events: the browser, the context and "taken: false". Neither of the oversized
        // messages may show up among them.
        if (events.size() != 3 || events[2].args != std::vector<Value>{Value::OfString("taken: false")}) return 13;
        return h.Quit(0) == 0 ? 0 : 14;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Both sides print the size they refused, and only its leading digits are compared because the
    // frames differ slightly in length.
    for (const char* line : {"ulmora-host: frame of 16777", "ulmora-renderer: frame of 16777"})
        EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
}

TEST(HostEndToEnd, TheEnginesCollectorAndNativeCallsGoOnBesideEachOther)
{
    // A large live heap keeps the collector busy while the page calls native code over and over;
    // the collector stops the render thread to scan its stack both there and while the thread
    // waits for it inside the engine.
    Host h;
    ASSERT_TRUE(h.Start(TestRenderer()));
    h.CreateBrowser(1);
    h.CreateContext(1, 10, true, "https://shop.test/", "");
    // The array live stays reachable throughout, so each collection has much to mark, while the
    // inner loop makes new garbage between two native calls.
    h.RunScript(1, 10,
                "const live = [];"
                "for (let i = 0; i < 200000; ++i) live.push({i: i, s: 'v' + i});"
                "for (let i = 0; i < 3000; ++i) {"
                "  const garbage = [];"
                "  for (let j = 0; j < 100; ++j) garbage.push({j});"
                "  report('x'.repeat(2000));"
                "}");
    ASSERT_TRUE(h.Sync(30000));
    // 3000 reports plus the lines for the browser and the context make 3002, so no message was
    // lost during a collection.
    EXPECT_EQ(h.TakeEvents().size(), 3002u);
    EXPECT_EQ(h.Quit(0), 0);
}

TEST(HostEndToEnd, AFrameOfManySmallValuesIsRefusedBeforeItTakesMemory)
{
    // A frame at the size limit holds sixteen million one-byte null values.
    std::string frame = wire::Encode(wire::Packet(wire::Command::ProcessMessage, 1, 0, 0, {"echo"}));
    // The first four bytes are the length and don't count towards the payload. What the header
    // leaves of the limit is filled with one byte per value.
    const size_t count = wire::kMaxPayload - (frame.size() - 4);
    frame.resize(frame.size() - 4);
    // Writes the new count in the place of the old one, lowest byte first.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    frame.append(count, '\0');
    // The length at the front still describes the short frame and must be set to the full payload,
    // or the reader would take the values for further frames.
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((wire::kMaxPayload >> (8 * i)) & 0xFF);

    auto result = RunInChild([&] {
        Host h;
        if (!h.Start(TestRenderer())) return 10;
        h.CreateBrowser(1);
        if (!h.Sync()) return 11;
        // Measured after a Sync, so the memory the renderer needs for starting up is already in
        // the first number.
        const long before = peakKiB(h.pid());
        if (!h.SendRaw(frame) || !h.Sync(30000)) return 12;
        // The peak is compared and not the current use, so memory that was taken for a moment and
        // freed again counts too.
        const long grown = peakKiB(h.pid()) - before;
        std::printf("grown by %ld KiB\n", grown);
        // 256 MiB leaves room for the frame itself but not for its decoded form: at 32 bytes
        // apiece, sixteen million values would take about 512 million bytes.
        if (grown > 256 * 1024) return 13;
        h.SendProcessMessage(1, "echo", {Value::OfString("still served")});
        if (!h.Sync()) return 14;
        auto events = h.TakeEvents();
        if (events.size() != 2 || events[1].args != std::vector<Value>{Value::OfString("still served")}) return 15;
        return h.Quit(0) == 0 ? 0 : 16;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("ulmora-renderer: malformed frame dropped: values exceed what a decoded frame may take"),
              std::string::npos)
        << result.output;
}

TEST(HostEndToEnd, AHostThatWritesBeforeItReadsIsServed)
{
    // Every echo comes back as large: far more than the socket holds either way, so a renderer that
    // stopped reading while its output waits would leave both sides blocked in their writes.
    Host h;
    ASSERT_TRUE(h.Start(TestRenderer()));
    // 2000 messages of 4096 characters are about 8 MB in each direction.
    const int frames = 2000;
    const std::vector<Value> payload = {Value::OfString(std::string(4096, 'e'))};
    std::mutex mutex;
    std::condition_variable written;
    bool done = false;
    // The writes run on a thread of their own so that the test can give up on them after a while.
    // In the loop a failed send ends the writing early.
    std::thread writer([&] {
        h.CreateBrowser(1);
        for (int i = 0; i < frames && h.SendProcessMessage(1, "echo", payload); ++i) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        written.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before waiting as well, so a writer that has already finished
        // isn't missed.
        inTime = written.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    }
    // Must happen before join: a writer stuck in a send would never return, and the test would
    // hang instead of failing.
    if (!inTime) kill(h.pid(), SIGKILL);  // ends the writer's blocked send
    writer.join();
    ASSERT_TRUE(inTime) << "the host's writes blocked";
    ASSERT_TRUE(h.Sync(20000));
    const auto events = h.TakeEvents();
    // The one event more than the echoes is "browserCreated".
    ASSERT_EQ(events.size(), static_cast<size_t>(frames) + 1);
    EXPECT_EQ(events.back().args, payload);
    EXPECT_EQ(h.Quit(0), 0);
}

TEST(HostEndToEnd, WaitingForTheEndKeepsReadingWhatTheRendererSends)
{
    // More than a socket buffer holds: a host that stopped reading would leave the renderer stuck.
    Host h;
    ASSERT_TRUE(h.Start(TestRenderer()));
    h.CreateBrowser(1);
    h.CreateContext(1, 10, true, "https://shop.test/", "");
    // About 4 MB of reports from a single script, with no Sync before the Quit below, so the host
    // has to take them in while it waits.
    h.RunScript(1, 10, "for (var i = 0; i < 4000; ++i) report('x'.repeat(1000));");
    EXPECT_EQ(h.Quit(3, 8000), 3);
    // 4000 reports plus the lines for the browser and the context; the wait must not drop what it
    // reads.
    EXPECT_EQ(h.TakeEvents().size(), 4002u);
}

TEST(HostEndToEnd, ADeadPeerEndsTheOtherSideCleanly)
{
    {
        // Nothing else ends this renderer: it returns once the grace period is over.
        Host h;
        // The grace period is set to 0, so the renderer may end as soon as it notices that the
        // connection is gone.
        ASSERT_TRUE(h.Start(TestRenderer(), {"--ulmora-host-gone-grace-ms=0"}));
        h.CreateBrowser(1);
        ASSERT_TRUE(h.Sync());
        // Only the connection is closed, no quit is sent, and the exit status must still be 0.
        h.CloseConnection();
        EXPECT_EQ(h.Wait(), 0) << "the renderer ends when the host goes away";
    }
    Host h;
    ASSERT_TRUE(h.Start(TestRenderer()));
    ASSERT_TRUE(h.Sync());
    // SIGKILL can't be handled, so the renderer gets no chance to say goodbye and the host has
    // only the closed socket to go by.
    kill(h.pid(), SIGKILL);
    EXPECT_FALSE(h.NextEvent(5000)) << "the reader sees the end";
    // Writing to a socket whose other end is gone raises SIGPIPE by default, which would end the
    // test program; the send has to report false instead.
    EXPECT_FALSE(h.SendProcessMessage(1, "echo", {})) << "no signal, just a failed send";
    // A renderer ended by a signal is reported as 128 plus the signal's number, as shells do: 128
    // + 9 = 137.
    EXPECT_EQ(h.Wait(), 128 + SIGKILL);
}

TEST(HostEndToEnd, StartFailsForAMissingRenderer)
{
    Host h;
    std::string error;
    // The failure has to show in Start itself, with the path in the error text, and not first in a
    // later send or wait.
    EXPECT_FALSE(h.Start("/nonexistent/renderer", {}, &error));
    EXPECT_NE(error.find("cannot start /nonexistent/renderer"), std::string::npos) << error;
}

} // namespace
} // namespace ulmora::test
