// Writing out the log file from another thread (as the client monitor does before it ends the
// process) while the main thread switches log files or runs the exit handlers.
#include "common/Logger.h"
#include "tests/common/LoggerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using ulmora::service_library::Logger;
using namespace ulmora::test;
using ::testing::HasSubstr;

namespace {

void start(const std::string& file)
{
    Logger::Start("client_test", file, "1.2.3.4", "2026-01-02 03:04", {}, 6);
}

// Writes out the log file in a loop until told to stop; counts its rounds. The counter orders
// nothing (relaxed), so a race checker sees the flushes as unordered with the main thread.
struct Flusher
{
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};

    void run()
    {
        while (!stop.load(std::memory_order_relaxed)) {
            Logger::Flush();
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void awaitRounds(long n) const
    {
        while (rounds.load(std::memory_order_relaxed) < n) std::this_thread::yield();
    }
};

// Standard error of a child without its log lines: what a crash or a race checker reported.
std::string reports(const std::string& stderrFile)
{
    std::string kept;
    for (const auto& line : SplitLines(ReadFile(stderrFile)))
        if (line.find("[TID ") == std::string::npos) kept += line + "\n";
    return kept;
}

} // namespace

TEST(LoggerExit, FlushingWhileTheLogFileIsSwitchedLosesNoLine)
{
    const std::string first = LogFolder() + "/First.log";
    const std::string second = LogFolder() + "/Second.log";
    constexpr int switches = 300;
    const std::string console = ScratchDir("console") + "/stderr.txt";
    const auto result = RunInChild([&] {
        StderrCapture capture(console);
        start(first);
        Flusher flusher;
        std::thread thread([&] { flusher.run(); });
        flusher.awaitRounds(1);
        for (int i = 0; i < switches; ++i) {
            Logger::ChangeLogFile("client_test", i % 2 ? first : second, "1.2.3.4", "2026-01-02 03:04", {}, 6);
            Logger::Info("after switch {}", i);
            // The flusher runs between every two switches.
            flusher.awaitRounds(flusher.rounds.load(std::memory_order_relaxed) + 1);
        }
        flusher.stop = true;
        thread.join();
        Logger::Flush();
        return 0;
    });
    ASSERT_EQ(result.exitCode, 0) << result.output << reports(console);
    const std::string firstText = ReadFile(first);
    const std::string secondText = ReadFile(second);
    for (int i = 0; i < switches; ++i) {
        const std::string line = "]: after switch " + std::to_string(i) + "\n";
        EXPECT_THAT(i % 2 ? firstText : secondText, HasSubstr(line)) << i;
    }
}

TEST(LoggerExit, FlushingWhileMainReturnsLosesNoLine)
{
    // The exit handlers run while another thread keeps writing out the log file; repeated because
    // what the exit handlers meet depends on where the other thread is at that moment.
    for (int run = 0; run < 10; ++run) {
        const std::string file = LogFolder() + "/Exit" + std::to_string(run) + ".log";
        const std::string console = ScratchDir("console") + "/stderr" + std::to_string(run) + ".txt";
        const auto result = RunInChild([&] {
            StderrCapture capture(console);
            start(file);
            auto* flusher = new Flusher;  // outlives the exit handlers
            std::thread([flusher] { flusher->run(); }).detach();
            flusher->awaitRounds(1);
            Logger::Info("last line of run {}", run);
            std::exit(0);
            return 1;
        });
        ASSERT_EQ(result.exitCode, 0) << "run " << run << ": " << result.output << reports(console);
        EXPECT_THAT(ReadFile(file), HasSubstr("]: last line of run " + std::to_string(run) + "\n")) << run;
    }
}
