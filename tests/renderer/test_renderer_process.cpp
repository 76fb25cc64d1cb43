// The renderer as a process: exit codes, the client monitor, the per-window log file, and what it
// logs for focus changes, uncaught exceptions and page log texts.

#include "tests/renderer/RendererHarness.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace ulmora;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using ulmora::cef_runtime::wire::Value;

// Most tests open this page. It moves the renderer's log to "ClientHelper-MainWindow.log", so
// tests that open it look there and not in "ClientHelper.log".
const std::string mainUrl = "file:///app/main.html";

// Gives "" for a text without lines, as ReadLog returns for a missing file, because back() on an
// empty vector is undefined. A missing log then fails the matcher that follows.
std::string lastLine(const std::string& text)
{
    const auto lines = test::SplitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

// The code 7 is handed in through Quit and must come back as the exit code; a renderer that ended
// with a fixed 0 would fail here.
TEST(RendererProcess, ExitCodeIsTheFrameworksAndShutdownIsLogged)
{
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    // Taken while the process runs, because the shutdown line is compared with it after Quit.
    const pid_t pid = run.host().pid();
    ASSERT_TRUE(run.host().Sync());
    EXPECT_EQ(run.host().Quit(7), 7);
    // The render thread's start is logged, in this order, before anything else happens.
    EXPECT_THAT(test::ReadLog("ClientHelper.log"),
                ContainsRegex("\\]: Initial logs enabled for Renderer process, will switch to own log file after "
                              "initialization.\n.*\\]: OnRenderThreadCreated\n.*\\]: WebKit was sucessfully "
                              "initialized\n"));
    // Cuts the line after its first "]: " (three characters), so the rest has to equal the
    // expected text in full, with nothing added before or behind it.
    EXPECT_EQ(lastLine(test::ReadLog("ClientHelper.log")).substr(lastLine(test::ReadLog("ClientHelper.log")).find("]: ") + 3),
              "Renderer process ID " + std::to_string(pid) + " shutting down.");
}

TEST(RendererProcess, WithoutProcessTypeTheFrameworkResultIsReturned)
{
    // Keeps the client monitor satisfied. Without a client the monitor ends the process with 0,
    // which could come before the result that this test looks for.
    test::ClientStandIn client;
    const auto result = test::RunProgram(test::AsIsolatedUser({test::RendererPath()}));
    // An exit status keeps the low eight bits of the value, so a result of -1 reaches the parent
    // as 255.
    EXPECT_EQ(result.exitCode, 255) << result.output;
    EXPECT_THAT(result.output, HasSubstr("ulmora-renderer: started without --type, as the browser process, which this "
                                         "framework does not provide; run it under ulmora-host"));
    // The "$" behind the newline ties the match to the end of the file: the shutdown line is the
    // last one, even though no render thread was ever created.
    EXPECT_THAT(test::ReadLog("ClientHelper.log"), ContainsRegex("Renderer process ID [0-9]+ shutting down.\n$"));
    EXPECT_THAT(test::ReadLog("ClientHelper.log"), Not(HasSubstr("OnRenderThreadCreated")));
}

// The move splits the log in two: the announcement stays in the shared file, and what follows, the
// shutdown line included, goes to the process's own file. The line missing from one file and
// present in the other proves that logging really changed over.
TEST(RendererProcess, GpuProcessMovesToItsOwnLog)
{
    test::ClientStandIn client;
    const auto result = test::RunProgram(test::AsIsolatedUser({test::RendererPath(), "--type=gpu-process"}));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string shared = test::ReadLog("ClientHelper.log");
    const std::string own = test::ReadLog("ClientHelper-Gpu.log");
    EXPECT_THAT(shared, ContainsRegex("Identified process with pid [0-9]+ as Gpu, switching to own log file.\n"));
    EXPECT_THAT(shared, Not(HasSubstr("shutting down")));
    EXPECT_THAT(own, ContainsRegex("Process with pid [0-9]+ identified as Gpu starting to log to own file.\n"));
    EXPECT_THAT(own, ContainsRegex("Renderer process ID [0-9]+ shutting down.\n$"));
}

TEST(RendererProcess, AnEscapingStandardExceptionIsLoggedAsFatalAndThrownOn)
{
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    const pid_t pid = run.host().pid();
    ASSERT_TRUE(run.host().Sync());
    // Thrown on out of main, the exception ends the process abnormally (SIGABRT).
    EXPECT_EQ(run.host().Fail("the framework broke"), 128 + SIGABRT);
    const std::string log = test::ReadLog("ClientHelper.log");
    // The fatal line has to be the last. With the check for "shutting down" below, this shows that
    // an escaping exception bypasses the ordinary shutdown message.
    EXPECT_THAT(lastLine(log), HasSubstr("[Fatal][ (0)] [TID "));
    EXPECT_THAT(lastLine(log), HasSubstr("]: Error during renderer execution of process ID " + std::to_string(pid) +
                                         ". the framework broke"));
    EXPECT_THAT(log, Not(HasSubstr("shutting down")));
}

TEST(ClientMonitor, EndsTheProcessAtOnceWhenNoClientRuns)
{
    test::RendererRun run(false);
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.host().Wait(5000), 0);
    EXPECT_THAT(test::ReadLog("ClientHelper.log"), Not(HasSubstr("shutting down")));
}

TEST(ClientMonitor, EndsTheProcessWithinAPeriodOfTheClientQuittingKeepingLoggedLines)
{
    // Written before Start, so that the new process finds the channel enabled; without "JsDebug"
    // the text given to ulmoralog is not logged and the last check has nothing to find.
    test::WriteEnvironment(R"({"loggingChannels":["JsDebug"]})");
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.OpenMain(mainUrl, "ulmoralog('last words');"));
    ASSERT_TRUE(run.host().Sync());

    // Read before Kill, so the measured time covers the kill as well and can only overstate the
    // renderer's delay.
    const auto quit = std::chrono::steady_clock::now();
    run.client()->Kill();
    // Waits longer than the 5000 ms allowed below, so an exit after, say, six seconds is still
    // collected and then fails on its duration.
    EXPECT_EQ(run.host().Wait(8000), 0);
    const auto waited = std::chrono::steady_clock::now() - quit;
    EXPECT_LT(waited, std::chrono::milliseconds(5000));

    // Nothing is logged on the way out, and nothing logged before is lost.
    EXPECT_THAT(lastLine(test::ReadLog("ClientHelper-MainWindow.log")), testing::EndsWith("]: last words"));
}

TEST(ClientMonitor, EndsTheProcessWithinAPeriodOfTheHostsDeath)
{
    // The host plays the client's browser process: its death is the client's, connection and all.
    test::WriteEnvironment(R"({"loggingChannels":["JsDebug"]})");
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.OpenMain(mainUrl, "ulmoralog('before the host died');"));
    ASSERT_TRUE(run.host().Sync());

    const auto death = std::chrono::steady_clock::now();
    // Both losses come together here, the client first and the connection right after it. The next
    // test covers both orders with gaps between them.
    run.client()->Kill();
    run.host().CloseConnection();
    EXPECT_EQ(run.host().Wait(8000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - death, std::chrono::milliseconds(5000));
    EXPECT_THAT(lastLine(test::ReadLog("ClientHelper-MainWindow.log")), testing::EndsWith("]: before the host died"));
}

TEST(ClientMonitor, HostLossWhileThePageSendsEndsTheProcessAsAnyHostLoss)
{
    // Whether the renderer notices the host's death by a failed send or by the end of its stream,
    // it waits for the client monitor, exits 0 and logs nothing of its own. Batches of renderers
    // whose pages send (and log) in a loop lose their hosts at staggered moments, during and after
    // the loop, before and after the client's end.
    test::WriteEnvironment(R"({"loggingChannels":["JsDebug"]})");
    const std::string page = "var end = Date.now() + 600;"
                             "for (var i = 0; Date.now() < end; ++i) {"
                             "  sendToClient('sent ' + i); if (i % 1024 == 0) ulmoralog('page line ' + i); }";
    const int batches = 5, perBatch = 6;
    for (int batch = 0; batch < batches; ++batch) {
        test::ClientStandIn client;
        // Held by pointer because a RendererRun can be neither copied nor moved: it owns a
        // unique_ptr and declares a destructor.
        std::vector<std::unique_ptr<test::RendererRun>> runs;
        for (int i = 0; i < perBatch; ++i) {
            runs.push_back(std::make_unique<test::RendererRun>(false));
            ASSERT_TRUE(runs.back()->Start());
            ASSERT_TRUE(runs.back()->OpenMain(mainUrl, ""));
        }
        // Started only after all six pages are open, so the loops run side by side and the pauses
        // below fall at comparable points in them.
        for (auto& run : runs) ASSERT_TRUE(run->host().RunScript(1, 1, page));
        // Waits for an event from each renderer, so the sending is under way before the first host
        // is lost.
        for (auto& run : runs) ASSERT_TRUE(run->host().NextEvent()) << "the page sends";

        // The limit counts from the client's end, since that is what lets the monitor end the
        // process. Even batches kill the client before any connection closes, odd ones after the
        // last has closed.
        auto clientEnd = std::chrono::steady_clock::now();
        if (batch % 2 == 0) client.Kill();
        for (auto& run : runs) {
            // The pause grows with the batch. Batch 0 closes its connections about 40 to 240 ms
            // into the loops, batch 4 about 160 to 960 ms, which reaches past the 600 ms that the
            // pages send for.
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + 30 * batch));
            run->host().CloseConnection();
        }
        if (batch % 2 == 1) {
            clientEnd = std::chrono::steady_clock::now();
            client.Kill();
        }
        for (auto& run : runs) {
            EXPECT_EQ(run->host().Wait(8000), 0) << "batch " << batch;
            // The runs are waited for in turn, so a later one may have ended well before it is
            // measured. The time is an upper bound, and in even batches it includes the pauses.
            EXPECT_LT(std::chrono::steady_clock::now() - clientEnd, std::chrono::milliseconds(5000)) << "batch " << batch;
        }
    }
    // All 30 renderers opened the main page and log to this one file, so a stray line from any of
    // them shows up here.
    const std::string log = test::ReadLog("ClientHelper-MainWindow.log");
    EXPECT_THAT(log, HasSubstr("]: page line 0\n"));
    // Collected in a list rather than checked one by one, so a failure prints the offending lines
    // together. A line without the "[Information]" level counts as unexpected too.
    std::vector<std::string> unexpected;
    for (const auto& line : test::SplitLines(log)) {
        if (line.find("shutting down") != std::string::npos || line.find("[Information]") == std::string::npos)
            unexpected.push_back(line);
    }
    EXPECT_THAT(unexpected, testing::IsEmpty());
}

TEST(ClientMonitor, ThreadThatCannotBeCreatedLeavesMainBeforeAnyLine)
{
    // One process at most for the isolated user: the monitor's thread cannot be created.
    const auto result = test::RunProgram(
        test::AsIsolatedUser({"/usr/bin/prlimit", "--nproc=1", test::RendererPath(), "--type=renderer"}));
    // The limit counts threads as well as processes, and the renderer's main thread already uses
    // up the one allowed. The uncaught std::system_error then aborts the process: 128 + 6 = 134.
    EXPECT_EQ(result.exitCode, 128 + SIGABRT) << result.output;
    // These texts come from the C++ runtime's report of the uncaught exception, so they appear in
    // the program's output and not in the log.
    EXPECT_THAT(result.output, HasSubstr("std::system_error"));
    EXPECT_THAT(result.output, HasSubstr("thread constructor failed"));
    EXPECT_EQ(test::ReadLog("ClientHelper.log"), "");
}

struct WindowCase
{
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* url;
    const char* window;  // "" for the notifications window, which keeps the shared file
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << c.url;
}

class PerWindowLog : public testing::TestWithParam<WindowCase>
{
};

TEST_P(PerWindowLog, FirstMainFrameDecidesTheFile)
{
    const WindowCase& c = GetParam();
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    const std::string pid = std::to_string(run.host().pid());
    ASSERT_TRUE(run.OpenMain(c.url, ""));
    // Later main frames, whatever their URL, and sub-frames move nothing.
    ASSERT_TRUE(run.OpenMain("file:///app/main.html", "", 2));
    // Frame 7 of browser 1 is not a main frame (the false). Its notifications URL differs from the
    // first page's in most cases, so a renderer that let sub-frames decide would be noticed.
    ASSERT_TRUE(run.host().CreateContext(1, 7, false, "file:///app/notifications.html", ""));
    // Quit returns the exit code, so the process has ended and its files are complete before they
    // are read.
    ASSERT_EQ(run.host().Quit(0), 0);

    const std::string shared = test::ReadLog("ClientHelper.log");
    std::vector<std::string> files;
    // Lists the whole folder, so a file that the later pages might have opened is caught as well
    // as a missing one.
    for (const auto& entry : std::filesystem::directory_iterator(test::LogsFolder())) {
        files.push_back(entry.path().filename().string());
    }
    const std::string window = c.window;
    // The shared file stays in use here even after browser 2 opens the main page: its "Creating
    // browser ipc 2" line has to be in the shared file too.
    if (window.empty()) {
        EXPECT_THAT(files, testing::ElementsAre("ClientHelper.log"));
        EXPECT_THAT(shared, Not(HasSubstr("Identified process")));
        EXPECT_THAT(shared, HasSubstr("Creating browser ipc 2 (URL: file:///app/main.html) in OnContextCreated"));
        return;
    }
    const std::string own = test::ReadLog("ClientHelper-" + window + ".log");
    EXPECT_THAT(files, testing::UnorderedElementsAre("ClientHelper.log", "ClientHelper-" + window + ".log"));
    EXPECT_THAT(shared, HasSubstr("]: Identified process with pid " + pid + " as " + window +
                                  ", switching to own log file.\n"));
    // The switch comes before the first browser line is logged, so both "Creating browser ipc"
    // lines belong in the window's own file.
    EXPECT_THAT(shared, Not(HasSubstr("Creating browser ipc")));
    EXPECT_THAT(own, HasSubstr("]: Process with pid " + pid + " identified as " + window +
                               " starting to log to own file.\n"));
    EXPECT_THAT(own, HasSubstr("Creating browser ipc 1 (URL: " + std::string(c.url) + ") in OnContextCreated"));
    EXPECT_THAT(own, HasSubstr("Creating browser ipc 2"));
}

// The capitals show that case does not matter. "main.html?tab=2" goes to FriendsWindow, since the
// name has to end the URL to count as the main window.
INSTANTIATE_TEST_SUITE_P(
    Windows, PerWindowLog,
    testing::Values(WindowCase{"Main", "file:///app/main.html", "MainWindow"},
                    WindowCase{"MainInCapitals", "HTTPS://CLIENT.EXAMPLE/APP/MAIN.HTML", "MainWindow"},
                    WindowCase{"Friends", "file:///app/friends.html", "FriendsWindow"},
                    WindowCase{"MainHtmlNotAtTheEnd", "file:///app/main.html?tab=2", "FriendsWindow"},
                    WindowCase{"Notifications", "file:///app/Notifications.html", ""}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The braces and "%s" would be altered or rejected if the page's text served as a format string.
// The call with two arguments has to log nothing, hence the check that "a" is absent.
TEST(RendererLogging, PageTextsAreLoggedVerbatimOnlyWithTheChannel)
{
    test::WriteEnvironment(R"({"loggingChannels":["JsDebug"]})");
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.OpenMain(mainUrl, "registerCallbackWithNative(function () {});"
                                      "ulmoralog('{} and {0} %s'); ulmoralog(); ulmoralog('a', 'b');"));
    ASSERT_EQ(run.host().Quit(0), 0);
    const std::string log = test::ReadLog("ClientHelper-MainWindow.log");
    EXPECT_THAT(log, HasSubstr("]: {} and {0} %s\n"));
    EXPECT_THAT(log, ContainsRegex("UCefV8Handler 0x[0-9a-f]+ created\n"));
    EXPECT_THAT(log, ContainsRegex("registerCallbackWithNative\\(\\) called for UCefV8Handler 0x[0-9a-f]+\n"));
    EXPECT_THAT(log, ContainsRegex("UCefV8Handler 0x[0-9a-f]+ destroyed\n"));
    EXPECT_THAT(log, Not(HasSubstr("]: a\n")));
}

TEST(RendererLogging, WithoutTheChannelPageTextsAreNotLogged)
{
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.OpenMain(mainUrl, "ulmoralog('quiet text');"));
    ASSERT_EQ(run.host().Quit(0), 0);
    const std::string log = test::ReadLog("ClientHelper-MainWindow.log");
    // Proves that the file exists and was written. ReadLog gives "" for a missing file, and the
    // two checks for absent texts would then pass without meaning anything.
    EXPECT_THAT(log, HasSubstr("Creating browser ipc 1"));
    EXPECT_THAT(log, Not(HasSubstr("quiet text")));
    EXPECT_THAT(log, Not(HasSubstr("UCefV8Handler")));
}

TEST(RendererLogging, DebugLevelShowsMessageParametersAndFocusChanges)
{
    test::WriteEnvironment(R"({"loggingLevel":7})");
    test::RendererRun run;
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.OpenMain(mainUrl, "registerCallbackWithNative(function (t) { sendToClient(t); });"));
    // The leading 7 does not appear among the logged parameters, which start at the second
    // argument, each followed by ", ". This message therefore gives "[sendToJS, T {}, ]".
    ASSERT_TRUE(run.host().SendProcessMessage(
        1, "sendToJS", {Value::OfInt(7), Value::OfString("sendToJS"), Value::OfString("T {}")}));
    // With nothing behind the first argument, the logged list is empty: "[]".
    ASSERT_TRUE(run.host().SendProcessMessage(1, "short", {Value::OfInt(7)}));
    // Only strings are shown. The double, the binary and the bool each leave an empty place, so
    // the list reads "[, , , s, ]".
    ASSERT_TRUE(run.host().SendProcessMessage(
        1, "typed", {Value::OfInt(7), Value::OfDouble(2.5), Value::OfBinary("b"), Value::OfBool(true), Value::OfString("s")}));
    host::FocusTarget input;
    input.editable = true;
    input.name = "INPUT";
    input.x = 10, input.y = -2, input.width = 300, input.height = 24;
    // The three calls cover an element with focus, a frame without one, and no frame at all; the
    // last is logged with "none" in place of a URL. The negative y checks that the sign survives.
    ASSERT_TRUE(run.host().MoveFocus(1, 1, input));
    ASSERT_TRUE(run.host().MoveFocus(1, 1, std::nullopt));
    ASSERT_TRUE(run.host().MoveFocus(1, std::nullopt, std::nullopt));
    // The process carries on after every focus change.
    ASSERT_TRUE(run.host().SendProcessMessage(
        1, "sendToJS", {Value::OfInt(1), Value::OfString("sendToJS"), Value::OfString("after")}));
    // One answer for "T {}" and one for "after"; "short" and "typed" bring none. The second answer
    // shows that the page's callback still works after the focus changes.
    EXPECT_EQ(run.MessagesNamed("messageClient").size(), 2u);
    ASSERT_EQ(run.host().Quit(0), 0);

    const std::string log = test::ReadLog("ClientHelper-MainWindow.log");
    EXPECT_THAT(log, HasSubstr("[Debug]"));
    EXPECT_THAT(log, HasSubstr("]: Received message: 'sendToJS' with params [sendToJS, T {}, ], from 'browser' "
                               "process, to browser with ID: 1 with main URL '" + mainUrl + "'\n"));
    EXPECT_THAT(log, HasSubstr("]: Received message: 'short' with params [], from 'browser' process"));
    EXPECT_THAT(log, HasSubstr("]: Received message: 'typed' with params [, , , s, ], from 'browser' process"));
    EXPECT_THAT(log, HasSubstr("]: FocusNodeChanged in frame with URL '" + mainUrl +
                               "', selected node is 'INPUT' in location (10,-2) with size 300x24\n"));
    EXPECT_THAT(log, HasSubstr("]: All elements are defocused in for URL: " + mainUrl + "\n"));
    EXPECT_THAT(log, HasSubstr("]: All elements are defocused in for URL: none\n"));
    EXPECT_THAT(log, Not(HasSubstr("Exception in")));
}

TEST(RendererLogging, UncaughtExceptionIsLoggedWithItsStack)
{
    test::RendererRun run;
    // Allows up to 10 stack frames in the report; the script below has two.
    ASSERT_TRUE(run.Start({"--uncaught-exception-stack-size=10"}));
    ASSERT_TRUE(run.OpenMain(mainUrl, ""));
    ASSERT_TRUE(run.host().RunScript(1, 1, "function thrower() {\n  throw new Error('kaput');\n}\nthrower();"));
    ASSERT_TRUE(run.host().Sync());
    ASSERT_EQ(run.host().Quit(0), 0);

    const std::string log = test::ReadLog("ClientHelper-MainWindow.log");
    EXPECT_THAT(log, ContainsRegex("\\[Warning\\].*Uncaught exception in V8! Browser: 1; URL: file:///app/main.html; "
                                   "Exception: Uncaught Error: kaput in [^\n]*:2, StackTrace:\n"
                                   "0\\.[^\n]*:2 thrower\n"
                                   "1\\.[^\n]*:4 \n"));
}

} // namespace
