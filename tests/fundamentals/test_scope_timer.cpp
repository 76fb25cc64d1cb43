/*
 * Exercises two scope guards by reading back what they write to the log: one measures how long its
 * scope lasted, the other runs a callable when its scope ends. A test first starts the logger with
 * a channel list and a level, then lets a guard die in an inner block or through an exception, and
 * afterwards picks the matching lines out of the log file. That order matters, because the guards
 * do their last logging in their destructors. A few tests also look into the logger's in-memory
 * recent logs.
 */
#include "common/Logger.h"
#include "error_handling/TracedError.h"
#include "fundamentals/internals/ScopeExecutor.h"
#include "fundamentals/internals/ScopeTimer.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ulmora::fundamentals::ScopeExecutor;
using ulmora::fundamentals::ScopeTimer;
using ulmora::service_library::Logger;
using ulmora::test::ThrownMessage;

namespace {

std::string logFile()
{
    return ulmora::test::LogFolder() + "/ScopeTimer.log";
}

void startLogger(const std::vector<std::string>& channels, int level)
{
    ulmora::test::StartTestLogger(channels, level, logFile());
}

// The lines of the log file that mention the text, without the line prefix.
std::vector<std::string> linesWith(const std::string& text)
{
    // Must come before the read, or lines still on their way to the file would be missed.
    Logger::Flush();
    std::vector<std::string> found;
    for (const std::string& line : ulmora::test::SplitLines(ulmora::test::ReadFile(logFile()))) {
        // The prefix counts as ending at the first "]: "; at + 3 steps over those three
        // characters. A line without this mark is skipped even if it holds the text.
        const std::size_t at = line.find("]: ");
        if (line.find(text) != std::string::npos && at != std::string::npos) found.push_back(line.substr(at + 3));
    }
    return found;
}

// Yields N from "<name> took N milliseconds", or -1 when the whole line has another shape. The
// name goes into the pattern unescaped, so it must hold no regex metacharacters.
int64_t tookMilliseconds(const std::string& line, const std::string& name)
{
    std::smatch match;
    const std::regex pattern(name + " took (-?\\d+) milliseconds");
    if (!std::regex_match(line, match, pattern)) return -1;
    return std::stoll(match[1]);
}

TEST(ScopeTimer, OffTheTimerChannelOnlyTheDebugLineIsWritten)
{
    startLogger({}, 7);
    { ScopeTimer timer("quiet scope"); }
    // Comparing the whole list also rules out a "started..." line, which belongs to the timer
    // channel.
    EXPECT_EQ(linesWith("quiet scope"), (std::vector<std::string>{"Executing 'quiet scope'."}));
    EXPECT_EQ(Logger::GetRecentLogs().find("quiet scope took"), std::string::npos);
}

TEST(ScopeTimer, OffTheTimerChannelAtInformationLevelNothingIsWritten)
{
    // Another channel is switched on to show that it does not enable the timer's lines, and level
    // 6 drops the debug line that level 7 lets through.
    startLogger({"FileSystem"}, 6);
    { ScopeTimer timer("silent scope"); }
    EXPECT_TRUE(linesWith("silent scope").empty());
}

TEST(ScopeTimer, OnTheTimerChannelLogsStartAndWholeMilliseconds)
{
    startLogger({"Timer"}, 7);
    {
        ScopeTimer timer("measured scope");
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const auto lines = linesWith("measured scope");
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "measured scope started...");
    EXPECT_EQ(lines[1], "Executing 'measured scope'.");
    const int64_t took = tookMilliseconds(lines[2], "measured scope");
    // sleep_for waits at least the time asked for, so 15 is a firm lower bound. The upper bound
    // catches a wrong unit: 15 ms counted in microseconds would read 15000.
    EXPECT_GE(took, 15) << lines[2];
    EXPECT_LT(took, 1000) << lines[2] << " (not milliseconds)";
    EXPECT_NE(Logger::GetRecentLogs().find("measured scope took"), std::string::npos);
}

TEST(ScopeTimer, ScopeLeftByExceptionStillLogsDuration)
{
    startLogger({"Timer"}, 6);
    EXPECT_EQ(ThrownMessage<std::runtime_error>([] {
                  ScopeTimer timer("failing scope");
                  throw std::runtime_error("boom");
              }),
              "boom");
    const auto lines = linesWith("failing scope");
    // Two lines and not three, since level 6 leaves out "Executing ...".
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "failing scope started...");
    EXPECT_GE(tookMilliseconds(lines[1], "failing scope"), 0) << lines[1];
}

TEST(ScopeTimer, NameIsCopiedAtConstruction)
{
    startLogger({"Timer"}, 6);
    std::string name = "original";
    {
        ScopeTimer timer(name);
        // Changed while the timer is alive, so the closing line would show "changed" if the timer
        // merely referred to the caller's string.
        name = "changed";
    }
    EXPECT_EQ(linesWith("original").size(), 2u);
    EXPECT_TRUE(linesWith("changed").empty());
}

TEST(ScopeExecutor, RunsOnNormalExitAndDuringUnwinding)
{
    startLogger({}, 7);
    int runs = 0;
    { ScopeExecutor restore("Restore Something", [&runs] { ++runs; }); }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ThrownMessage<std::runtime_error>([&runs] {
                  // This guard is destroyed by the exception thrown below it, which takes the
                  // shared counter from 1 to 2.
                  ScopeExecutor restore("Restore While Unwinding", [&runs] { ++runs; });
                  throw std::runtime_error("original failure");
              }),
              "original failure");
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(linesWith("Restore Something"), (std::vector<std::string>{"Executing 'Restore Something'."}));
}

TEST(ScopeExecutor, FailingActionsAreLoggedAndKeptInside)
{
    startLogger({}, 6);
    // The operation's own failure reaches the caller unchanged.
    EXPECT_EQ(ThrownMessage<std::runtime_error>([] {
                  // The guards die in reverse order while runtime_error is unwinding. An exception
                  // leaving a destructor at that moment would call std::terminate, so each failure
                  // has to be caught inside the guard.
                  ScopeExecutor traced("Traced Restore",
                                       [] { throw ulmora::error_handling::TracedError("restore refused"); });
                  ScopeExecutor unknown("Odd Restore", [] { throw 42; });
                  ScopeExecutor empty("Empty Restore", std::function<void()>());
                  throw std::runtime_error("operation failed");
              }),
              "operation failed");
    const auto traced = linesWith("Traced Restore");
    ASSERT_EQ(traced.size(), 1u);
    // rfind with position 0 is a starts-with test; whatever the error's text holds after the
    // message is left open.
    EXPECT_EQ(traced[0].rfind("Error while destroying 'Traced Restore': Error Message: restore refused", 0), 0u)
        << traced[0];
    EXPECT_EQ(linesWith("Odd Restore"), (std::vector<std::string>{"Unknown error while destroying 'Odd Restore'!"}));
    const auto empty = linesWith("Empty Restore");
    ASSERT_EQ(empty.size(), 1u);
    // The wording of bad_function_call belongs to the standard library, so it is asked for here
    // instead of spelled out.
    EXPECT_EQ(empty[0], std::string("Error while destroying 'Empty Restore': ") + std::bad_function_call().what());
    EXPECT_NE(Logger::GetRecentLogs().find("[Error]"), std::string::npos);
}

} // namespace
