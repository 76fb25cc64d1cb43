// The logger in folders that other users can write: planted links and files, and every user's
// processes logging into the shared logs folder before and after rotation.
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "tests/common/LoggerTestSupport.h"
#include "tests/support/OtherUsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>

using ulmora::service_library::Logger;
using namespace ulmora::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr std::uint64_t rotationSize = 5u * 1024 * 1024;

void start(const std::string& file)
{
    Logger::Start("client_test", file, "1.2.3.4", "2026-01-02 03:04", {}, 6);
}

std::string sharedLog(const std::string& name)
{
    return ApplicationEnvironment::GetLogsPath() + "/" + name;
}

struct stat lstatOf(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) info.st_mode = 0;
    return info;
}

unsigned modeOf(const std::string& path)
{
    return lstatOf(path).st_mode & 07777;
}

// A private folder of the user the tests run as, with one file in it.
std::string victimFolder(const std::string& name)
{
    const std::string folder = ScratchDir(name);
    chmod(folder.c_str(), 0700);
    WriteFile(folder + "/secret.txt", "keep me");
    chmod((folder + "/secret.txt").c_str(), 0600);
    return folder;
}

// Logs the lines in a child process (as the unprivileged user when asked) and writes them out.
ChildResult logInChild(const std::string& file, const std::vector<std::string>& lines, bool asNobody = false)
{
    return RunInChild(
        [&] {
            start(file);
            for (const auto& line : lines) Logger::Info("{}", line);
            Logger::Flush();
            return 0;
        },
        asNobody);
}

std::vector<std::string> numbered(const std::string& prefix, int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(prefix + " " + std::to_string(i));
    return lines;
}

// How many lines of the text carry the message.
int countLines(const std::string& text, const std::string& message)
{
    const std::string tail = "]: " + message;
    int n = 0;
    for (const auto& line : SplitLines(text))
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) ++n;
    return n;
}

} // namespace

TEST(LoggerSharedFolders, NeverCreatesTheLogsFolderThroughAPlantedLink)
{
    // A neighbour plants a link to the user's private folder at one folder of the logs path.
    const std::vector<std::string> planted = {ApplicationEnvironment::GetKelvoSupportRootPath(),
                                              ApplicationEnvironment::GetApplicationSupportRootPath(),
                                              ApplicationEnvironment::GetLogsPath()};
    for (std::size_t n = 0; n < planted.size(); ++n) {
        std::filesystem::remove_all(ApplicationEnvironment::GetKelvoSupportRootPath());
        const std::string victim = victimFolder("victim" + std::to_string(n));
        for (std::size_t above = 0; above < n; ++above) {
            ASSERT_EQ(mkdir(planted[above].c_str(), 0700), 0);
            ASSERT_EQ(chmod(planted[above].c_str(), 01777), 0);
        }
        ASSERT_TRUE(LinkAs(strangerUid, victim, planted[n]));

        const auto result = logInChild(sharedLog("ClientHelper.log"), {"a line"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ListFolder(victim), std::vector<std::string>{"secret.txt"}) << planted[n];
        EXPECT_EQ(modeOf(victim), 0700u);
        // A stranger's link on the logs path is refused and left as it is: the lines reach the
        // console only.
        EXPECT_TRUE(S_ISLNK(lstatOf(planted[n]).st_mode));
        EXPECT_THAT(result.output, HasSubstr("Could not create directory for log at " +
                                             sharedLog("ClientHelper.log") + ". "));
        EXPECT_THAT(result.output, HasSubstr("]: a line\n"));
    }
}

TEST(LoggerSharedFolders, FollowsLinksOnlyInFoldersNoOtherUserCanWrite)
{
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(modeOf(home) & 022, 0u);
    const std::string own = home + "/own-logs";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    // The logs folder behind a link planted in the shared folder.
    const std::string victim = victimFolder("victim");
    ASSERT_EQ(symlink(victim.c_str(), ApplicationEnvironment::GetKelvoSupportRootPath().c_str()), 0);

    struct Case {
        std::string target;  // of the user's own link in the home folder
        bool followed;
    };
    // A link that leads nowhere yet: no folder is created through it.
    const std::string missing = home + "/missing";
    const std::vector<Case> cases = {
        {own, true}, {ApplicationEnvironment::GetLogsPath(), false}, {missing + "/logs", false}, {missing, false}};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string link = home + "/logs" + std::to_string(n);
        ASSERT_EQ(symlink(cases[n].target.c_str(), link.c_str()), 0);
        const auto result = logInChild(link + "/Own.log", {"through the link"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        if (cases[n].followed) {
            EXPECT_EQ(countLines(ReadFile(own + "/Own.log"), "through the link"), 1) << result.output;
        } else {
            EXPECT_THAT(result.output, HasSubstr("Could not create directory for log at " + link + "/Own.log. "));
        }
        EXPECT_TRUE(S_ISLNK(lstatOf(link).st_mode));
    }
    EXPECT_EQ(ListFolder(victim), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(lstatOf(missing).st_mode, 0u);
}

TEST(LoggerSharedFolders, WritesOnlyIntoTheFileItChecked)
{
    // A neighbour keeps replacing the log file with a link to the user's private file while the
    // process logs and writes out its lines.
    StderrCapture console("/dev/null");
    const std::string victim = victimFolder("victim") + "/secret.txt";
    const std::string file = sharedLog("ClientHelper.log");
    start(file);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread neighbour([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            unlink(file.c_str());
            symlink(victim.c_str(), file.c_str());
            swaps.fetch_add(1, std::memory_order_release);
        }
    });
    while (swaps.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
        Logger::Info("line {}", i);
        Logger::Flush();
    }
    stop = true;
    neighbour.join();
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(modeOf(victim), 0600u);
}

TEST(LoggerSharedFolders, ReplacesWhatANeighbourPlantsAsTheLogFile)
{
    struct Case {
        std::string what;
        std::function<void(const std::string& file, const std::string& victim)> plant;
    };
    const std::vector<Case> cases = {
        {"a second name of the user's own file",
         [](const std::string& file, const std::string& victim) { ASSERT_EQ(link(victim.c_str(), file.c_str()), 0); }},
        {"a named pipe nobody reads", [](const std::string& file, const std::string&) {
             ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
         }},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string folder = ScratchDir("planted" + std::to_string(n));
        const std::string victim = victimFolder("victim" + std::to_string(n)) + "/secret.txt";
        const std::string file = folder + "/Planted.log";
        cases[n].plant(file, victim);
        const auto result = RunInChild([&] {
            alarm(20);  // opening a pipe without a reader would wait for ever
            start(file);
            Logger::Info("into the log");
            Logger::Flush();
            return 0;
        });
        ASSERT_EQ(result.exitCode, 0) << cases[n].what << ": " << result.output;
        EXPECT_EQ(ReadFile(victim), "keep me") << cases[n].what;
        EXPECT_EQ(modeOf(victim), 0600u) << cases[n].what;
        const struct stat info = lstatOf(file);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << cases[n].what;
        EXPECT_EQ(info.st_nlink, 1u) << cases[n].what;
        EXPECT_EQ(countLines(ReadFile(file), "into the log"), 1) << cases[n].what;
    }
}

TEST(LoggerSharedFolders, EveryUserAppendsToTheSharedLogBeforeAndAfterRotation)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as two users";
    const std::string shared = sharedLog("ClientHelper.log");
    const std::string window = sharedLog("ClientHelper-MainWindow.log");

    // The first user's process creates the logs folder and the shared log.
    ASSERT_EQ(logInChild(shared, {"first user"}).exitCode, 0);
    EXPECT_EQ(modeOf(ApplicationEnvironment::GetLogsPath()), 01777u);
    EXPECT_EQ(modeOf(shared), 0666u);

    // A second user's process appends to it and creates a window log of its own.
    auto result = logInChild(shared, numbered("second user before", 11), true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    result = logInChild(window, numbered("second user window", 10), true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(countLines(ReadFile(shared), "second user before " + std::to_string(i)), 1) << i;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(countLines(ReadFile(window), "second user window " + std::to_string(i)), 1) << i;
    EXPECT_EQ(modeOf(window), 0666u);

    // The first user's process rotates the shared log.
    const std::string payload(1000, 'x');
    result = RunInChild([&] {
        StderrCapture console("/dev/null");
        start(shared);
        for (int i = 0; i < 6000; ++i) Logger::Info("{} {}", i, payload);
        Logger::Flush();
        return 0;
    });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(S_ISREG(lstatOf(shared + ".0").st_mode));
    EXPECT_EQ(modeOf(shared), 0666u);

    // The second user's process still appends after the rotation.
    result = logInChild(shared, numbered("second user after", 11), true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(countLines(ReadFile(shared), "second user after " + std::to_string(i)), 1) << i;
}

TEST(LoggerSharedFolders, AnotherUsersFullLogIsAppendedToWhenItCannotBeRotated)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as two users";
    const std::string shared = sharedLog("ClientHelper.log");
    ASSERT_EQ(logInChild(shared, {"first user"}).exitCode, 0);
    ASSERT_EQ(truncate(shared.c_str(), static_cast<off_t>(rotationSize)), 0);

    // In the sticky logs folder the second user may not rename the first user's file.
    const auto result = logInChild(shared, numbered("second user", 20), true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, Not(HasSubstr("Logger Exception")));
    EXPECT_EQ(lstatOf(shared + ".0").st_mode, 0u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(countLines(ReadFile(shared), "second user " + std::to_string(i)), 1) << i;
}

TEST(LoggerSharedFolders, SetsTheModeOfAFileItsOwnerMayWriteButNotRead)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to drop to another user";
    const std::string file = ScratchDir("write-only") + "/WriteOnly.log";
    const auto result = RunInChild(
        [&] {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0200);
            if (fd < 0 || fchmod(fd, 0200) != 0) return 2;
            close(fd);
            start(file);
            return Logger::GetRecentLogs().find("Unable to set permissions") == std::string::npos ? 0 : 1;
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(modeOf(file), 0666u);
}

TEST(LoggerSharedFolders, ProcessesSharingTheLogRotateItOnceAndKeepEveryLine)
{
    const std::string shared = sharedLog("ClientHelper.log");
    const std::string payload(1000, 'x');
    constexpr int perProcess = 6000;  // together about two and a half files
    const auto writer = [&](const std::string& who) {
        return RunInChild([&, who] {
            StderrCapture console("/dev/null");
            start(shared);
            for (int i = 0; i < perProcess; ++i) Logger::Info("{} {} {}", who, i, payload);
            Logger::Flush();
            return 0;
        });
    };
    ChildResult other;
    std::thread second([&] { other = writer("second"); });
    const ChildResult first = writer("first");
    second.join();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(other.exitCode, 0) << other.output;

    std::map<std::string, int> seen;
    const std::regex line(R"(\]: (first|second) (\d+) x+$)");
    for (const auto& name : ListFolder(ApplicationEnvironment::GetLogsPath())) {
        const std::string path = ApplicationEnvironment::GetLogsPath() + "/" + name;
        if (name != "ClientHelper.log") {
            // Every archive was full when it was rotated.
            EXPECT_GE(static_cast<std::uint64_t>(lstatOf(path).st_size), rotationSize) << name;
        }
        for (const auto& text : SplitLines(ReadFile(path))) {
            std::smatch match;
            if (std::regex_search(text, match, line)) ++seen[match[1].str() + " " + match[2].str()];
        }
    }
    EXPECT_TRUE(S_ISREG(lstatOf(shared + ".1").st_mode));
    EXPECT_EQ(seen.size(), 2u * perProcess);
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
}
