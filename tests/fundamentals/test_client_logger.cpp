/*
 * Starts and switches the client's log, then reads the written files back and compares their text.
 * The tests call StartUlmoraClientLogger or ChangeUlmoraClientLogger with a file name and a
 * LoggerConfig, flush through fileLines, and let messageOf cut off the varying line prefix, so
 * that expected texts can be compared exactly. The header depends on environment.json, so a test
 * that checks its full text writes that file before starting the logger. Logger state belongs to
 * the process: a second start keeps the first file, which is why the table-driven test gives each
 * case its own child process.
 */
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "fundamentals/ClientVersion.h"
#include "fundamentals/internals/UlmoraClientLogger.h"
#include "tests/support/TestSupport.h"

#include <Poco/File.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

using namespace ulmora::fundamentals;
using ulmora::service_library::Logger;
using namespace ulmora::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string platformLine = "Platform identification: unsupported 64bit";

std::string logPath(const std::string& name)
{
    return ApplicationEnvironment::GetLogsPath() + "/" + name;
}

// The type goes into the JSON text unescaped, so it must not contain quotes or backslashes. Call
// this before starting the logger: with "development" the header gains that word after the
// version, with "production" it does not.
void writeEnvironment(const std::string& type)
{
    const std::string root = ApplicationEnvironment::GetApplicationSupportRootPath();
    Poco::File(root).createDirectories();
    WriteFile(root + "/environment.json", "{\"environmentType\": \"" + type + "\"}");
}

// Flushing first matters, because lines still held in a buffer would be missing from the file and
// make the line counts wrong.
std::vector<std::string> fileLines(const std::string& path)
{
    Logger::Flush();
    return SplitLines(ReadFile(path));
}

// The message text of a log line, after the thread prefix.
std::string messageOf(const std::string& line)
{
    // Anchored at the start and ending after the colon and space, so the match length is exactly
    // where the message begins. Being static, the expression is compiled once and reused for each
    // line.
    static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\w+\]\[ \(0\)\] \[TID \d+\]: )");
    std::smatch match;
    // A line without the prefix is marked rather than dropped. It still counts towards the number
    // of lines, cannot equal an expected message, and shows up readably in a failure.
    return std::regex_search(line, match, prefix) ? line.substr(static_cast<std::size_t>(match.length(0)))
                                                  : "(not a log line) " + line;
}

std::vector<std::string> messages(const std::string& path)
{
    std::vector<std::string> result;
    for (const auto& line : fileLines(path)) result.push_back(messageOf(line));
    return result;
}

// Compares whole messages, so a line that merely contains the text is not counted.
int count(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

const std::string version = client_version::versionText;
const std::string build = client_version::buildStamp;

} // namespace

TEST(ClientLogger, StartWritesTheHeaderAndThePlatformIntoTheLogsFolder)
{
    struct Case {
        std::string environment;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"production", "Log started. Application version: " + version + " (" + build + ")."},
        {"development", "Log started. Application version: " + version + " Development (" + build + ")."},
    };
    for (const auto& c : cases) {
        // Removes the folder with its contents, so lines from an earlier case or run cannot
        // disturb the exact count of three below.
        Poco::File logs(ApplicationEnvironment::GetLogsPath());
        if (logs.exists()) logs.remove(true);
        // A fresh process per case, since a second start in the same one would keep the first
        // file. The child reports through its output and exit code, and the parent does the
        // asserting.
        const auto result = RunInChild([&] {
            writeEnvironment(c.environment);
            StartUlmoraClientLogger("client_renderer", "ClientHelper.log", LoggerConfig{{"FileSystem"}, 6});
            const auto lines = messages(logPath("ClientHelper.log"));
            std::cout << "channel=" << Logger::IsChannelEnabled("FileSystem") << "\n";
            // Header, operating system and platform make three. For another count the child prints
            // what it found and returns 1, which the ASSERT below shows.
            if (lines.size() != 3) {
                for (const auto& l : lines) std::cout << "line: " << l << "\n";
                return 1;
            }
            std::cout << "0=" << lines[0] << "\n1=" << lines[1] << "\n2=" << lines[2] << "\n";
            return 0;
        });
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // The index before the text and the newline after it pin both the position and the end of
        // the line, so extra text after the header would fail.
        EXPECT_THAT(result.output, HasSubstr("0=" + c.header + "\n")) << c.environment;
        EXPECT_THAT(result.output, testing::ContainsRegex("\n1=Operating system: .+ .+ \\(.+\\)\n"));
        EXPECT_THAT(result.output, HasSubstr("2=" + platformLine + "\n"));
        EXPECT_THAT(result.output, HasSubstr("channel=1"));
    }
}

TEST(ClientLogger, BelowInformationLevelThePlatformLineIsLeftOut)
{
    writeEnvironment("production");
    // Level 4 keeps the header and the operating system line; at level 6 the platform line is
    // added as a third.
    StartUlmoraClientLogger("client_renderer", "ClientHelper.log", LoggerConfig{{}, 4});
    const auto lines = messages(logPath("ClientHelper.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("Log started. Application version: " + version));
    EXPECT_THAT(lines[1], HasSubstr("Operating system: "));
}

TEST(ClientLogger, ASecondStartKeepsTheFirstFileAndLogsThePlatformAgain)
{
    StartUlmoraClientLogger("client_renderer", "ClientHelper.log", LoggerConfig{});
    StartUlmoraClientLogger("other", "Other.log", LoggerConfig{{"Timer"}, 7});
    const auto lines = messages(logPath("ClientHelper.log"));
    // The first start writes three lines and the second adds just the platform line, which gives
    // four in all with the platform twice. The second call's file name and channel have no effect.
    EXPECT_EQ(count(lines, platformLine), 2);
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_FALSE(Poco::File(logPath("Other.log")).exists());
    EXPECT_FALSE(Logger::IsChannelEnabled("Timer"));
}

TEST(ClientLogger, ChangeMovesToTheWindowFileWithHeaderAndContinuationLines)
{
    writeEnvironment("production");
    StartUlmoraClientLogger("client_renderer", "ClientHelper.log", LoggerConfig{{"FileSystem"}, 6});
    ChangeUlmoraClientLogger("client_renderer", "ClientHelper-MainWindow.log", LoggerConfig{{"Timer"}, 6});
    Logger::Info("after the switch");

    const std::string oldPath = logPath("ClientHelper.log");
    const std::string newPath = logPath("ClientHelper-MainWindow.log");
    const auto oldLines = messages(oldPath);
    ASSERT_FALSE(oldLines.empty());
    // The notice must be the last line of the old file, which also shows that the later message
    // did not go there.
    EXPECT_EQ(oldLines.back(), "Switching logger from '" + oldPath + "' to log to '" + newPath + "'.");
    EXPECT_EQ(count(oldLines, platformLine), 1);

    const auto newLines = messages(newPath);
    // Header, operating system, continuation notice and the message logged after the switch. The
    // platform line is not repeated in the new file, even at level 6.
    ASSERT_EQ(newLines.size(), 4u);
    EXPECT_EQ(newLines[0], "Log started. Application version: " + version + " (" + build + ").");
    EXPECT_THAT(newLines[1], HasSubstr("Operating system: "));
    EXPECT_EQ(newLines[2],
              "Continuing logging after switching log files from '" + oldPath + "' to log to '" + newPath + "'.");
    EXPECT_EQ(newLines[3], "after the switch");
    EXPECT_EQ(count(newLines, platformLine), 0);

    // The new configuration replaces the channel set rather than adding to it: Timer is on and
    // FileSystem, enabled at the start, is off.
    EXPECT_TRUE(Logger::IsChannelEnabled("Timer"));
    EXPECT_FALSE(Logger::IsChannelEnabled("FileSystem"));
}

TEST(ClientLogger, AFileNameWithFoldersLandsInThoseFoldersOfTheLogsFolder)
{
    StartUlmoraClientLogger("client_renderer", "sub/dir/Client.log", LoggerConfig{});
    const std::string path = logPath("sub/dir/Client.log");
    ASSERT_TRUE(Poco::File(path).exists()) << path;
    EXPECT_EQ(count(messages(path), platformLine), 1);
    // The folders must not be dropped from the name, which would put the file directly into the
    // logs folder.
    EXPECT_FALSE(Poco::File(logPath("Client.log")).exists());
}
