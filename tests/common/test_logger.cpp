/*
 * Runs the process-wide Logger against real files, a captured standard error and its memory
 * buffer, and compares the lines that arrive in each. A line is formatted, then goes to the
 * console, the log file and the memory buffer, so a failure on the way decides which of them still
 * get it. Because a second Start is ignored, a test that starts the logger needs a process in
 * which it has not been started yet, and checks that need several starts run each one in a child
 * process. The capture of standard error is set up before the start, which itself writes two
 * header lines. Log files are flushed before they are read, and expected error texts are mostly
 * obtained by provoking the same failure directly.
 */
#include "common/LogFileChannel.h"
#include "common/Logger.h"
#include "tests/common/LoggerTestSupport.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestSupport.h"

#include <Poco/Channel.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <vector>

using ulmora::service_library::Logger;
using namespace ulmora::test;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The first test repeats this value and the build below as an escaped regular expression, and
// others as plain text, so change them together.
const std::string version = "1.2.3.4";
const std::string build = "2026-01-02 03:04";

// The default level 6 shows information and hides debug lines. The first argument becomes the name
// of the POCO logger, which MessagesCarryTheirProcessThreadAndTime looks up again.
void start(const std::string& file, const std::vector<std::string>& channels = {}, int level = 6)
{
    Logger::Start("client_test", file, version, build, channels, level);
}

std::vector<std::string> recentLines()
{
    return SplitLines(Logger::GetRecentLogs());
}

} // namespace

// The same three lines must reach all three outputs: the two headers written by the start, then
// the test's own line.
TEST(Logger, WritesTheLinePatternToConsoleFileAndMemory)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    const std::string file = LogFolder() + "/Test.log";
    start(file);
    Logger::Info("hello {} {}", "world", 42);

    const std::string header = LinePrefixPattern("Information") +
                               R"(Log started\. Application version: 1\.2\.3\.4 \(2026-01-02 03:04\)\.)";
    const std::string os = LinePrefixPattern("Information") + R"(Operating system: .+ .+ \(.+\))";
    const std::string hello = LinePrefixPattern("Information") + "hello world 42";
    // The comma operator runs Flush before ReadFile, as lines may still be waiting in the file
    // output's buffer.
    for (const std::string& text : {console.text(), (Logger::Flush(), ReadFile(file)), Logger::GetRecentLogs()}) {
        const auto lines = SplitLines(text);
        ASSERT_EQ(lines.size(), 3u) << text;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(header))) << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(os))) << lines[1];
        EXPECT_TRUE(std::regex_match(lines[2], std::regex(hello))) << lines[2];
    }

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0666 has to hold whatever the
    // umask is: with the usual 022, a plainly created file would end as 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

// Each level is tried in a child process, because the logger takes its level from the first start
// only.
TEST(Logger, LevelsAreClampedAndHeadersAlwaysWritten)
{
    struct Case {
        int level;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Levels follow POCO's priorities, where a smaller number is graver: fatal 1, error 3, warning
    // 4, information 6, debug 7. Level 4 therefore shows the first three words. The values -3 and
    // 0 lie below the smallest priority and still let fatal lines through.
    const std::vector<Case> cases = {
        {-3, {"fatal"}, {"error", "warning", "info", "debug"}},
        {0, {"fatal"}, {"error", "warning", "info", "debug"}},
        {4, {"fatal", "error", "warning"}, {"info", "debug"}},
        {6, {"fatal", "error", "warning", "info"}, {"debug"}},
        {8, {"fatal", "error", "warning", "info", "debug"}, {}},
    };
    for (const auto& c : cases) {
        const auto result = RunInChild([&] {
            start(LogFolder() + "/Level.log", {}, c.level);
            Logger::Fatal("fatal");
            Logger::Error("error");
            Logger::Warning("warning");
            Logger::Info("info");
            Logger::Debug("debug");
            // The child's memory buffer is its own, so it is printed for the parent to examine.
            std::cout << Logger::GetRecentLogs() << "debug-enabled=" << Logger::IsDebugEnabled() << "\n";
            return 0;
        });
        ASSERT_EQ(result.exitCode, 0);
        const auto& out = result.output;
        // The headers have information priority, yet they must appear even at level 0, where the
        // "info" line is hidden.
        EXPECT_THAT(out, HasSubstr("Log started. Application version:")) << c.level;
        EXPECT_THAT(out, HasSubstr("Operating system:")) << c.level;
        // The word is matched between the end of the line prefix and the line break. Otherwise the
        // "debug" in "debug-enabled=0" would count as a line that should be hidden.
        for (const auto& word : c.shown) EXPECT_THAT(out, ContainsRegex("\\]: " + word + "\n")) << c.level;
        for (const auto& word : c.hidden) EXPECT_THAT(out, Not(ContainsRegex("\\]: " + word + "\n"))) << c.level;
        // Debug counts as enabled from 7 upwards, so of these cases only level 8 reports 1.
        EXPECT_THAT(out, HasSubstr(c.level >= 7 ? "debug-enabled=1" : "debug-enabled=0"));
    }
    // Priority names in the lines.
    const auto names = RunInChild([] {
        start(LogFolder() + "/Names.log", {}, 7);
        Logger::Fatal("a");
        Logger::Error("b");
        Logger::Warning("c");
        Logger::Debug("d");
        std::cout << Logger::GetRecentLogs();
        return 0;
    });
    // The messages are single letters, so a priority name found here can only come from the line
    // prefix.
    for (const char* p : {"Fatal", "Error", "Warning", "Debug"})
        EXPECT_THAT(names.output, ContainsRegex(std::string("\\[") + p + "\\]\\[ \\(0\\)\\] \\[TID"));
}

TEST(Logger, ChannelsWriteOnlyWhenEnabledByExactName)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    // "FileSystem" is listed twice to show that a duplicate does no harm.
    start(LogFolder() + "/Channels.log", {"FileSystem", "Timer", "FileSystem"}, 6);
    EXPECT_TRUE(Logger::IsChannelEnabled("FileSystem"));
    EXPECT_FALSE(Logger::IsChannelEnabled("filesystem"));
    EXPECT_FALSE(Logger::IsChannelEnabled("CloudSync"));
    Logger::ChannelInfo("FileSystem", "fs line {}", 1);
    // A channel that is not enabled drops its line silently. The lower-case name counts as a
    // different channel.
    Logger::ChannelInfo("filesystem", "lower-case line");
    Logger::ChannelInfo("CloudSync", "cloud line");
    const auto logs = Logger::GetRecentLogs();
    EXPECT_THAT(logs, HasSubstr("]: fs line 1\n"));
    EXPECT_THAT(logs, Not(HasSubstr("lower-case line")));
    EXPECT_THAT(logs, Not(HasSubstr("cloud line")));

    Logger::LoggerContext context;
    ASSERT_TRUE(Logger::GetContext("Timer", context));
    EXPECT_EQ(context.name, "Timer");
    EXPECT_TRUE(context.enabled);
    // An unknown name makes GetContext return false. The check is needed besides IsChannelEnabled,
    // as this lookup has to treat case the same way.
    EXPECT_FALSE(Logger::GetContext("timer", context));
}

TEST(Logger, NoChannelIsEnabledWithAnEmptyList)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    start(LogFolder() + "/NoChannels.log");
    // The empty name is included: an empty list must not be taken for a list holding one empty
    // name.
    for (const char* name : {"FileSystem", "Timer", "JsDebug", ""}) EXPECT_FALSE(Logger::IsChannelEnabled(name));
    Logger::ChannelInfo("Timer", "never");
    EXPECT_THAT(Logger::GetRecentLogs(), Not(HasSubstr("never")));
}

TEST(Logger, MemoryBufferKeepsTheNewest49Lines)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    // Holds only while nothing has been logged in this process.
    EXPECT_EQ(Logger::GetRecentLogs(), "");
    start(LogFolder() + "/Memory.log");
    for (int i = 1; i <= 60; ++i) Logger::Info("line {}", i);
    const auto lines = recentLines();
    ASSERT_EQ(lines.size(), 49u);
    EXPECT_THAT(lines.front(), HasSubstr("]: line 12"));
    EXPECT_THAT(lines.back(), HasSubstr("]: line 60"));
    const auto text = Logger::GetRecentLogs();
    // The newest line is ended as well, so further text can follow the buffer's contents directly.
    EXPECT_EQ(text.back(), '\n');
}

// Without a start there is no output to write to, and the calls must neither fail nor fall back to
// standard error.
TEST(Logger, LoggingBeforeStartWritesNothing)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    Logger::Info("early {}", 1);
    Logger::Error("early error");
    Logger::ChannelInfo("FileSystem", "early channel");
    EXPECT_EQ(Logger::GetRecentLogs(), "");
    EXPECT_FALSE(Logger::IsDebugEnabled());
    EXPECT_EQ(console.text(), "");
}

TEST(Logger, SecondStartChangesNothing)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    const std::string first = LogFolder() + "/First.log";
    const std::string second = LogFolder() + "/Second.log";
    start(first, {"Timer"}, 6);
    // Name, file, version, channels and level all differ from the first start, so a setting taken
    // over from this call shows in one of the checks below.
    Logger::Start("other", second, "9.9.9.9", build, {"FileSystem"}, 7);
    Logger::Info("after");
    EXPECT_FALSE(Poco::File(second).exists());
    EXPECT_TRUE(Logger::IsChannelEnabled("Timer"));
    EXPECT_FALSE(Logger::IsChannelEnabled("FileSystem"));
    EXPECT_FALSE(Logger::IsDebugEnabled());
    const auto lines = SplitLines((Logger::Flush(), ReadFile(first)));
    // Two headers and "after": the ignored start adds no second pair of headers to the first file.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2], HasSubstr("]: after"));
}

TEST(Logger, ChangeLogFileWritesTheSwitchLinesAndKeepsTheBuffer)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    const std::string oldFile = LogFolder() + "/Old.log";
    // The "sub" folder does not exist yet, so the switch has to create it.
    const std::string newFile = LogFolder() + "/sub/New.log";
    start(oldFile);
    Logger::Info("before the switch");
    Logger::ChangeLogFile("client_test", newFile, version, build, {"Timer"}, 6);
    Logger::Info("after the switch");

    // Read without a Flush: the switch itself must have written out the old file, including its
    // last line.
    const auto oldLines = SplitLines(ReadFile(oldFile));
    ASSERT_FALSE(oldLines.empty());
    EXPECT_THAT(oldLines.back(), HasSubstr("]: Switching logger from '" + oldFile + "' to log to '" + newFile + "'."));

    const auto newLines = SplitLines((Logger::Flush(), ReadFile(newFile)));
    // The new file gets its own pair of headers, then the line naming both files, then the new
    // message.
    ASSERT_EQ(newLines.size(), 4u);
    EXPECT_THAT(newLines[0], HasSubstr("]: Log started. Application version: 1.2.3.4 (2026-01-02 03:04)."));
    EXPECT_THAT(newLines[1], HasSubstr("]: Operating system: "));
    EXPECT_THAT(newLines[2], HasSubstr("]: Continuing logging after switching log files from '" + oldFile +
                                       "' to log to '" + newFile + "'."));
    EXPECT_THAT(newLines[3], HasSubstr("]: after the switch"));

    // The buffer belongs to the logger and not to a file, so it holds the lines from both sides of
    // the switch.
    const auto memory = Logger::GetRecentLogs();
    EXPECT_THAT(memory, HasSubstr("before the switch"));
    EXPECT_THAT(memory, HasSubstr("Switching logger from"));
    EXPECT_THAT(memory, HasSubstr("after the switch"));
    // The channel list of the switch replaces the one from the start, which was empty.
    EXPECT_TRUE(Logger::IsChannelEnabled("Timer"));
}

// On a logger that was never started, ChangeLogFile does the work of Start as well. The third line
// still speaks of a switch, with '' for the old file.
TEST(Logger, ChangeLogFileBeforeStartNamesTheEmptyOldPath)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    const std::string file = LogFolder() + "/Fresh.log";
    Logger::ChangeLogFile("client_test", file, version, build, {}, 6);
    const auto lines = SplitLines((Logger::Flush(), ReadFile(file)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2], HasSubstr("]: Continuing logging after switching log files from '' to log to '" + file + "'."));
}

TEST(Logger, FormatRules)
{
    using Style = Logger::Style;
    // An empty text leaves the prefix alone. The thread id is the same for the whole test, so this
    // prefix can be put before each expected text.
    const std::string prefix = Logger::Format(Style::Brace, "");
    EXPECT_TRUE(std::regex_match(prefix, std::regex(R"(\[TID \d+\]: )"))) << prefix;

    struct Case {
        std::string got;
        std::string expected;
    };
    enum class Colour { Red = 5 };
    // Without arguments the text is not parsed, so "{0}" and "{{" stay as written. With arguments
    // it is, and "{{}}" becomes "{}". An exception passed before the text is appended after it and
    // does not count as an argument: "braces {} kept" keeps its braces.
    const std::vector<Case> cases = {
        {Logger::Format(Style::Brace, "no args {} {0} {{"), "no args {} {0} {{"},
        {Logger::Format(Style::Printf, "no args %d"), "no args %d"},
        {Logger::Format(Style::Brace, "{} and {}", std::string("a"), 7), "a and 7"},
        {Logger::Format(Style::Brace, "literal {{}} {}", "x"), "literal {} x"},
        {Logger::Format(Style::Brace, "enum {}", Colour::Red), "enum 5"},
        {Logger::Format(Style::Printf, "%s=%d", "n", 3), "n=3"},
        {Logger::Format(Style::Brace, Poco::FileNotFoundException("/tmp/a"), "failed {}", 1),
         "failed 1 Exception: File not found (/tmp/a), code=0"},
        {Logger::Format(Style::Brace, Poco::FileNotFoundException("/tmp/a", 7), "braces {} kept"),
         "braces {} kept Exception: File not found (/tmp/a), code=7"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, prefix + c.expected);

    int value = 0;
    // The address differs from run to run, so only its form is checked: "0x" and hexadecimal
    // digits up to the end of the text.
    const auto pointer = Logger::Format(Style::Brace, "{}", &value);
    EXPECT_THAT(pointer, ContainsRegex("\\]: 0x[0-9a-f]+$"));

    EXPECT_EQ(ThrownMessage<std::logic_error>([] { Logger::Format(static_cast<Style>(5), "{}", 1); }),
              "Unknown format style 5");
}

// Both places for the log file are made unusable, so what remains is the console, which must
// explain what failed and still show the lines.
TEST(Logger, UnusableLogFolderIsReportedAndLinesStillReachTheConsole)
{
    const std::string err = ScratchDir("console") + "/stderr.txt";
    StderrCapture console(err);
    // The folder of the log file would have to be created below a plain file.
    const std::string blocker = ScratchDir("blocked") + "/plain";
    // A plain file in the path makes creating the folder fail for root too, whom missing
    // permissions would not stop.
    WriteFile(blocker, "x");
    const std::string file = blocker + "/sub/Blocked.log";
    std::string reason;
    try {
        // Provokes the failure the logger will meet, so the expected message takes its wording
        // from POCO and the system.
        Poco::File(blocker + "/sub").createDirectories();
    } catch (const Poco::Exception& e) {
        reason = std::string(e.what()) + " " + e.message();
    }
    ASSERT_FALSE(reason.empty());
    // Nor can the user's own log be made.
    const std::string library = std::string(std::getenv("HOME")) + "/Library";
    WriteFile(library, "x");

    start(file);
    Logger::Info("still on the console");
    const auto lines = SplitLines(console.text());
    ASSERT_FALSE(lines.empty());
    // This message has no line prefix and comes before the headers.
    EXPECT_EQ(lines[0], "Could not create directory for log at " + file + ". " + reason);
    const std::string text = console.text();
    // Only the prefix is matched as a regular expression. The tail is compared as plain text,
    // because paths and version numbers contain dots and brackets with a meaning of their own
    // there. The size check comes first, so the subtraction cannot wrap around on lines shorter
    // than the tail.
    const auto hasLine = [&](const std::string& priority, const std::string& tail) {
        const std::regex prefix(LinePrefixPattern(priority));
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                   std::regex_match(line.substr(0, line.size() - tail.size()), prefix);
        });
    };
    EXPECT_TRUE(hasLine("Information", "Log started. Application version: 1.2.3.4 (2026-01-02 03:04).")) << text;
    EXPECT_TRUE(hasLine("Warning", "Unable to set permissions for file " + file)) << text;
    EXPECT_TRUE(hasLine("Information", "still on the console")) << text;
    // The file output fails on every line, reported as the POCO exception it throws.
    std::string failure;
    try {
        // Opening the same path directly throws the exception that the file output meets on each
        // line.
        Poco::FileOutputStream stream(file, std::ios::app);
    } catch (const Poco::Exception& e) {
        failure = "Logger Exception: " + std::string(e.what()) + "(" + e.message() + "), code " +
                  std::to_string(e.code());
    }
    ASSERT_FALSE(failure.empty());
    // Four lines pass through the logger: the two headers, the permissions warning and the test's
    // own line. Each fails once at the file.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), 4) << text;
    // The message has to name both places that were tried, each with its reason. The second reason
    // is compared only as far as the start of its path.
    EXPECT_THAT(text, HasSubstr("Cannot log to '" + file + "' ('" + blocker + "/sub': Not a directory) nor to this "
                                "user's own log file '" + library + "/Application Support/Kelvohaus/Ulmora/Logs/"
                                "Blocked.log' ('" + library + "/"));
    // A failing file output stops the line before the memory buffer.
    EXPECT_EQ(Logger::GetRecentLogs(), "");
    // A plain file higher up in the path is left alone, unlike one at the place of the log folder
    // itself, which ReplacesAPlainFileWhereTheLogFolderShouldBe expects to be replaced.
    EXPECT_TRUE(Poco::File(blocker).isFile());
}

TEST(Logger, FailuresGoToStandardErrorAndNeverThrow)
{
    const std::string err = ScratchDir("console") + "/stderr.txt";
    StderrCapture console(err);
    start(LogFolder() + "/Failures.log");
    const std::string before = console.text();
    // The text asks for two arguments and gets one, so formatting throws inside the logger, which
    // has to catch it.
    EXPECT_NO_THROW(Logger::Info("{} and {}", "only one"));
    // Channel "x" is not enabled, so this faulty text must produce no message at all; the
    // comparison below allows only the one from the call before.
    EXPECT_NO_THROW(Logger::ChannelInfo("x", "{}"));
    // Cuts off what the start wrote, leaving just the output of the two calls.
    const std::string after = console.text().substr(before.size());
    // Takes the wording from fmt itself, so the test does not depend on the library's release.
    const std::string reason =
        ThrownMessage<std::exception>([] { (void)fmt::format(fmt::runtime("{} and {}"), "only one"); });
    EXPECT_EQ(after, "Logger Exception: " + reason + "\n");
    EXPECT_THAT(Logger::GetRecentLogs(), Not(HasSubstr("only one")));
}

TEST(Logger, OutsideTextIsOnlyAnArgument)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    start(LogFolder() + "/Outside.log");
    const std::string page = "page says {} {0} %s {{";
    // Only the literal "{}" is parsed. The page's text goes in as an argument and comes out
    // unchanged, even its "{{", which a parsed format text would shorten to "{".
    Logger::Info("{}", page);
    EXPECT_THAT(Logger::GetRecentLogs(), HasSubstr("]: page says {} {0} %s {{\n"));
}

TEST(Logger, ReplacesAPlainFileWhereTheLogFolderShouldBe)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    const std::string folder = LogFolder();
    // Has to happen before the start, which then finds a file where it needs a folder.
    WriteFile(folder, "not a folder");
    start(folder + "/InFolder.log");
    Logger::Info("in folder");
    EXPECT_TRUE(Poco::File(folder).isDirectory());
    EXPECT_THAT((Logger::Flush(), ReadFile(folder + "/InFolder.log")), HasSubstr("in folder"));
}

// The log must be written through the link, with the link kept and the earlier contents of its
// target preserved.
TEST(Logger, FollowsTheUsersOwnLinkAtTheLogFile)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    // A log file moved elsewhere, with a link left in its place in the user's own folder.
    const std::string moved = ScratchDir("moved") + "/Moved.log";
    WriteFile(moved, "earlier\n");
    // The start would create this folder itself, but the link has to be placed in it before that.
    Poco::File(LogFolder()).createDirectories();
    const std::string file = LogFolder() + "/Linked.log";
    ASSERT_EQ(symlink(moved.c_str(), file.c_str()), 0);
    start(file);
    Logger::Info("into the log");
    Logger::Flush();

    struct stat info {};
    // lstat looks at the link and not at its target, so a logger that replaced the link with a new
    // file would be noticed.
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    const std::string text = ReadFile(moved);
    // Searching backwards from position 0 can match only at the very beginning, so this tests that
    // the text starts with the old line: the log was appended and not truncated.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    EXPECT_THAT(text, HasSubstr("]: into the log\n"));
}

// Three users take part: root owns the folder, a stranger the link, and the child runs as nobody.
// The link is thus made by neither the process's user nor the folder's owner, which is the case
// the logger must refuse.
TEST(Logger, NeverWritesThroughAStrangersLink)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to plant a link another user cannot remove";
    // In a sticky shared folder the process cannot remove another user's link.
    const std::string folder = ScratchDir("sticky");
    // The leading 1 is the sticky bit: everyone may create entries, but only an entry's owner, the
    // folder's owner or root may remove them.
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string victim = ScratchDir("victim") + "/writable.txt";
    WriteFile(victim, "keep me");
    // Everyone may write to the target, so its permissions cannot be what keeps it unchanged; only
    // refusing the link can.
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    const std::string file = folder + "/Linked.log";
    ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
    // A link of neither the process's user nor the folder's owner.
    ASSERT_TRUE(GiveTo(file, strangerUid));

    const auto result = RunInChild(
        [&] {
            // Runs in the child after it has given up root. Started in the parent, the logger
            // would open the file as root, who owns the folder.
            start(file);
            Logger::Info("into the log");
            return 0;
        },
        /*dropToNobody=*/true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ReadFile(victim), "keep me");
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // Without a home folder of its own to log in, the lines still reach the console; the file
    // output reports its failure, naming the link.
    EXPECT_THAT(result.output, HasSubstr("]: into the log\n"));
    EXPECT_THAT(result.output, HasSubstr("Logger Exception: Access to file denied(not following the link '" + file +
                                         "', which neither this user nor the owner of its folder made: " + file + ")"));
}

// Writes enough to rotate more often than there are archives, so the oldest files must have been
// dropped by the end.
TEST(Logger, RotatesBySizeAndKeepsTenArchives)
{
    // Keep the console quiet: tens of megabytes go through it.
    StderrCapture console("/dev/null");
    const std::string file = LogFolder() + "/Rotating.log";
    start(file);
    const std::string payload(1000, 'x');
    // About 13 files of 5 MiB each.
    for (int i = 0; i < 66000; ++i) Logger::Info("{} {}", i, payload);
    Logger::Info("last line");
    Logger::Flush();

    std::vector<std::string> expected = {"Rotating.log"};
    // Archives are numbered 0 to 9, so with the current file the folder holds eleven entries.
    for (int n = 0; n < 10; ++n) expected.push_back("Rotating.log." + std::to_string(n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(LogFolder()), expected);
    // The limit is 5 MiB plus room for the line that crosses it. A line here is a little over 1000
    // bytes, so 2000 is enough for one but not for two.
    EXPECT_LE(Poco::File(file).getSize(), 5u * 1024 * 1024 + 2000);
    EXPECT_THAT(ReadFile(file), HasSubstr("]: last line\n"));
    // The newest archive holds the lines just before the current file's, the oldest kept ones
    // come ten files earlier.
    for (int n = 0; n < 10; ++n) {
        struct stat info {};
        const std::string archive = file + "." + std::to_string(n);
        ASSERT_EQ(stat(archive.c_str(), &info), 0);
        // An archive is never smaller than the limit, because a file is set aside only once it has
        // reached it.
        EXPECT_GE(static_cast<uint64_t>(info.st_size), 5u * 1024 * 1024) << archive;
        EXPECT_LE(static_cast<uint64_t>(info.st_size), 5u * 1024 * 1024 + 2000) << archive;
    }
    // Reads the counter of a file's first line: in "...[TID 12]: 345 xxx" it skips the three
    // characters "]: " and gives 345. stoi would throw on a header, so the files compared must
    // begin with numbered lines.
    const auto firstNumber = [](const std::string& path) {
        const std::string line = SplitLines(ReadFile(path)).front();
        return std::stoi(line.substr(line.find("]: ") + 3));
    };
    // Archive 0 is the newest and 9 the oldest, so the counters grow from .9 to .8 and from .0 to
    // the current file.
    EXPECT_LT(firstNumber(file + ".0"), firstNumber(file));
    EXPECT_LT(firstNumber(file + ".9"), firstNumber(file + ".8"));
    // The file begun at rotation can be appended to by every user, as the first one.
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

// Local times are the zone's at the message's time, daylight saving time included (not the offset
// of the moment the line is written).
TEST(Logger, LineTimesAreTheZonesLocalTimeOfTheMessage)
{
    using ulmora::service_library::LocalTimeFormatter;
    using ulmora::service_library::LogFileChannel;
    // TZ belongs to the whole process. The destructor puts it to UTC however the test is left.
    struct RestoreZone
    {
        ~RestoreZone()
        {
            setenv("TZ", "UTC", 1);
            tzset();
        }
    } restore;
    // One instant in seconds since 1970 and the local time that the zone's rules give for it.
    struct Case
    {
        const char* zone;
        Poco::Timestamp::TimeVal utcSeconds;
        const char* local;
    };
    // In these zone texts a positive number lies west of Greenwich. "EST5EDT" is five hours behind
    // UTC, so midnight becomes 19:00 of the day before; in summer it is four, and 12:00 becomes
    // 08:00. "-5:30" is ahead, which gives 05:30.
    std::vector<Case> cases = {
        {"UTC", 1767225600, "2026-01-01 00:00:00.250"},                          // 2026-01-01 00:00 UTC
        {"EST5EDT,M3.2.0,M11.1.0", 1767225600, "2025-12-31 19:00:00.250"},       // standard time
        {"EST5EDT,M3.2.0,M11.1.0", 1782907200, "2026-07-01 08:00:00.250"},       // 2026-07-01 12:00 UTC, summer
        {"<+0530>-5:30", 1767225600, "2026-01-01 05:30:00.250"},
    };
    // A zone that counts leap seconds: the time is shifted by the zone's offset, as POCO shifts it,
    // not read as the C library reads it (27 seconds earlier).
    if (std::ifstream("/usr/share/zoneinfo/right/UTC"))
        cases.push_back({"right/UTC", 1767225600, "2026-01-01 00:00:00.250"});
    for (const Case& c : cases) {
        // No tzset follows, so the formatter has to notice the new zone by itself.
        setenv("TZ", c.zone, 1);
        Poco::Message message("source", "text", Poco::Message::PRIO_INFORMATION);
        // POCO counts microseconds: seconds times 1000 plus 250 gives milliseconds, and times 1000
        // again microseconds, hence the ".250" in each expected time.
        message.setTime(Poco::Timestamp((c.utcSeconds * 1000 + 250) * 1000));
        // The line pattern is written apart from POCO's formatter; another pattern by it.
        Poco::AutoPtr<LocalTimeFormatter> ownLines(new LocalTimeFormatter(LogFileChannel::linePattern));
        ownLines->setProperty("times", "local");
        std::string line;
        ownLines->format(message, line);
        // The test's thread was not started through POCO, so it has no name and the id 0, which
        // the pattern shows as "[ (0)]".
        EXPECT_EQ(line, std::string(c.local) + " [Information][ (0)] text") << c.zone;

        Poco::AutoPtr<LocalTimeFormatter> formatter(new LocalTimeFormatter("%Y-%m-%d %H:%M:%S.%i %t"));
        formatter->setProperty("times", "local");
        EXPECT_EQ(formatter->getProperty("times"), "local");
        // format appends to the string it is given, so it has to be emptied before each use.
        line.clear();
        formatter->format(message, line);
        EXPECT_EQ(line, std::string(c.local) + " text") << c.zone;

        formatter->setProperty("times", "UTC");
        line.clear();
        formatter->format(message, line);
        // Only the date and the space after it, 11 characters, are compared. The first EST5EDT
        // case tells the settings apart: its local date is 2025-12-31, its UTC date 2026-01-01.
        EXPECT_EQ(line.substr(0, 11), Poco::DateTimeFormatter::format(message.getTime(), "%Y-%m-%d ")) << c.zone;
    }
}

// Every priority, a thread's name and id and a text as POCO's formatter writes them in the line
// pattern.
TEST(Logger, LinesAreWrittenAsPocosFormatterWritesThem)
{
    using ulmora::service_library::LocalTimeFormatter;
    using ulmora::service_library::LogFileChannel;
    Poco::AutoPtr<LocalTimeFormatter> own(new LocalTimeFormatter(LogFileChannel::linePattern));
    own->setProperty("times", "local");
    Poco::AutoPtr<Poco::PatternFormatter> poco(new Poco::PatternFormatter(LogFileChannel::linePattern));
    // POCO's formatter is kept on UTC and the process's zone is set to UTC as well, so both must
    // write the same time without POCO converting anything.
    poco->setProperty("times", "UTC");
    setenv("TZ", "UTC", 1);  // local time is UTC
    for (int priority = Poco::Message::PRIO_FATAL; priority <= Poco::Message::PRIO_TRACE; ++priority) {
        Poco::Message message("source", "a line: 100% {} \"quoted\"\tand more",
                              static_cast<Poco::Message::Priority>(priority));
        // Odd priorities get a thread name and even ones none, so both forms of the field are
        // covered.
        message.setThread(priority % 2 ? "worker" : "");
        message.setTid(priority * 1000 + 7);
        // The last second of 2099 in UTC, plus as many milliseconds as the priority. Priority 1
        // gives ".001", which also checks the leading zeros.
        message.setTime(Poco::Timestamp((Poco::Timestamp::TimeVal(4102444799) * 1000 + priority) * 1000));
        std::string expected;
        poco->format(message, expected);
        // The line starts with text of its own to show that format appends and does not overwrite.
        std::string line = "kept ";
        own->format(message, line);
        EXPECT_EQ(line, "kept " + expected);
    }
}

namespace {

// Keeps the messages the logger hands to its channel.
class KeptMessages : public Poco::Channel
{
public:
    // Stores a copy, as the caller's message need not outlive the call.
    void log(const Poco::Message& message) override { messages.push_back(message); }
    std::vector<Poco::Message> messages;
};

} // namespace

// Each line's message carries its own time, source and priority, and the process and thread it
// comes from, also in a child forked after the parent logged.
TEST(Logger, MessagesCarryTheirProcessThreadAndTime)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    start(LogFolder() + "/Fields.log");
    Poco::AutoPtr<KeptMessages> kept(new KeptMessages);
    // The same name that start passes, so this is the logger whose channel is to be replaced.
    Poco::Logger& logger = Poco::Logger::get("client_test");
    // Holds the original channel while it is replaced, so that it can be put back at the end.
    const Poco::Channel::Ptr previous = logger.getChannel();
    logger.setChannel(kept);
    // Returns a number and uses no test macros, because a failure recorded in a child would not
    // reach the parent, while an exit code does. 1 means a wrong number of messages, 2 a wrong
    // field.
    const auto check = [&](long pid) {
        const Poco::Timestamp before;
        Logger::Warning("first");
        Logger::Info("second");
        if (kept->messages.size() != 2) return 1;
        const Poco::Message& first = kept->messages[0];
        const Poco::Message& second = kept->messages[1];
        // POCO fills in the current thread when a message is made, so this one supplies the
        // expected thread id and name.
        const Poco::Message fresh("client_test", "", Poco::Message::PRIO_INFORMATION);
        const bool fields = first.getSource() == "client_test" && first.getPriority() == Poco::Message::PRIO_WARNING &&
                            second.getPriority() == Poco::Message::PRIO_INFORMATION &&
                            second.getText().find("second") != std::string::npos && first.getPid() == pid &&
                            second.getPid() == pid && first.getTid() == fresh.getTid() &&
                            first.getThread() == fresh.getThread() && first.getTime() >= before &&
                            second.getTime() >= first.getTime();
        // A forked child starts with a copy of this list, which must be empty for its own count of
        // two to hold.
        kept->messages.clear();
        return fields ? 0 : 2;
    };
    EXPECT_EQ(check(static_cast<long>(::getpid())), 0);
    // getpid is called inside the child. A process id remembered from the parent's earlier lines
    // would differ from it and give 2.
    EXPECT_EQ(RunInChild([&] { return check(static_cast<long>(::getpid())); }).exitCode, 0);
    logger.setChannel(previous);
}

// A line that standard error does not take costs the console that line only.
TEST(Logger, AConsoleLineStandardErrorRefusesLeavesTheNextOnes)
{
    StderrCapture console(ScratchDir("console") + "/stderr.txt");
    start(LogFolder() + "/Console.log");
    // Keeps the way back to the capture file while descriptor 2 points elsewhere.
    const int saved = ::dup(2);
    // Writing to /dev/full always fails as if the disk were full. The file is opened after the
    // start, so the headers have already been written.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(full, 0);
    ASSERT_EQ(::dup2(full, 2), 2);
    Logger::Info("refused");
    ASSERT_EQ(::dup2(saved, 2), 2);
    ::close(full);
    ::close(saved);
    // The failed write must not leave the console output in an error state, or this line would be
    // lost as well.
    Logger::Info("taken");
    EXPECT_THAT(console.text(), HasSubstr("]: taken\n"));
    EXPECT_THAT(console.text(), Not(HasSubstr("refused")));
    // A refused console line still goes on to the memory buffer, whereas a failing log file stops
    // the line before it gets there.
    EXPECT_THAT(Logger::GetRecentLogs(), HasSubstr("]: refused"));
}
