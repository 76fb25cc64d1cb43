// The logger in folders that other users can write: planted links and files, and every user's
// processes logging into the shared logs folder before and after rotation.
#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "tests/common/LoggerTestSupport.h"
#include "tests/support/OtherUsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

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

// The owner of the shared application folders, a neighbour who plants entries there, and the
// user whose process logs.
constexpr uid_t folderOwner = folderOwnerUid;
constexpr uid_t stranger = strangerUid;
constexpr uid_t user = strangerUid + 1;

bool becomeUser(uid_t uid)
{
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Runs the body in a child process of that user.
ChildResult asUser(uid_t uid, const std::function<int()>& body)
{
    return RunInChild([&] {
        if (!becomeUser(uid)) return 126;
        alarm(60);  // an open that blocks would wait for ever
        return body();
    });
}

int makeFolders(const std::string& path, mode_t mode)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error ? -1 : chmod(path.c_str(), mode);
}

// The shared application folders as the installation leaves them: another account's, and every
// user may add to them.
void makeSharedFolders(bool withLogs)
{
    std::filesystem::remove_all(ApplicationEnvironment::GetKelvoSupportRootPath());
    std::vector<std::string> folders = {ApplicationEnvironment::GetKelvoSupportRootPath(),
                                        ApplicationEnvironment::GetApplicationSupportRootPath()};
    if (withLogs) folders.push_back(ApplicationEnvironment::GetLogsPath());
    for (const auto& folder : folders) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        ASSERT_EQ(chown(folder.c_str(), folderOwner, folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    }
}

// A file in the user's own logs folder (the folder itself for an empty name).
std::string ownLog(const std::string& name)
{
    return ApplicationEnvironment::GetApplicationSupportUserRootPath() + "/Logs/" + name;
}

// Gives the Library folder of the home folder to the user, who can then make its own logs there.
void giveLibraryTo(uid_t uid)
{
    const std::string library = std::string(std::getenv("HOME")) + "/Library";
    std::filesystem::remove_all(library);
    ASSERT_EQ(mkdir(library.c_str(), 0700), 0);
    ASSERT_EQ(chown(library.c_str(), uid, uid), 0);
}

void plantLink(const std::string& target, const std::string& at, uid_t owner)
{
    ASSERT_TRUE(LinkAs(owner, target, at)) << at;
}

void plantSocket(const std::string& at, uid_t owner)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.size(), sizeof address.sun_path);
    std::copy(at.begin(), at.end(), address.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << at;
    close(fd);
    ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
}

void plantFile(const std::string& at, uid_t owner, mode_t mode, off_t size)
{
    const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << at;
    EXPECT_EQ(ftruncate(fd, size), 0);
    EXPECT_EQ(fchown(fd, owner, owner), 0);
    EXPECT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

// What stands at a path, as far as a planted entry is concerned.
struct Entry {
    mode_t mode;
    uid_t owner;
    off_t size;
    ino_t inode;
    std::string target;
    bool operator==(const Entry& other) const
    {
        return mode == other.mode && owner == other.owner && size == other.size && inode == other.inode &&
               target == other.target;
    }
};

Entry entryAt(const std::string& path)
{
    const struct stat info = lstatOf(path);
    char target[4096] = {};
    if (S_ISLNK(info.st_mode)) readlink(path.c_str(), target, sizeof target - 1);
    return {info.st_mode, info.st_uid, info.st_size, info.st_ino, target};
}

// Two processes write perProcess lines each ("first N <payload>", "second N <payload>") into the log
// at path, as the user given or as this one. Both are forked from this thread: a child forked while
// another thread of the test allocates could wait for ever for the allocator's lock.
std::pair<ChildResult, ChildResult> writeFromTwoProcesses(const std::string& path, int perProcess,
                                                          const std::string& payload, uid_t as = 0)
{
    const auto writer = [&](const std::string& who) {
        return StartInChild([&, who] {
            if (as != 0 && !becomeUser(as)) return 126;
            StderrCapture console("/dev/null");
            start(path);
            for (int i = 0; i < perProcess; ++i) Logger::Info("{} {} {}", who, i, payload);
            Logger::Flush();
            return 0;
        });
    };
    RunningChild first = writer("first");
    RunningChild second = writer("second");
    ChildResult firstResult = first.wait();
    return {std::move(firstResult), second.wait()};
}

} // namespace

TEST(LoggerSharedFolders, NeverCreatesTheLogsFolderThroughAStrangersLink)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to plant another user's link";
    // A neighbour plants a link to the user's private folder at one folder above the logs folder.
    const std::vector<std::string> planted = {ApplicationEnvironment::GetKelvoSupportRootPath(),
                                              ApplicationEnvironment::GetApplicationSupportRootPath()};
    for (std::size_t n = 0; n < planted.size(); ++n) {
        std::filesystem::remove_all(ApplicationEnvironment::GetKelvoSupportRootPath());
        std::filesystem::remove_all(ownLog(""));
        const std::string victim = victimFolder("victim" + std::to_string(n));
        for (std::size_t above = 0; above < n; ++above) {
            ASSERT_EQ(mkdir(planted[above].c_str(), 0700), 0);
            ASSERT_EQ(chmod(planted[above].c_str(), 01777), 0);
        }
        plantLink(victim, planted[n], stranger);

        const auto result = logInChild(sharedLog("ClientHelper.log"), {"a line"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ListFolder(victim), std::vector<std::string>{"secret.txt"}) << planted[n];
        EXPECT_EQ(modeOf(victim), 0700u);
        EXPECT_TRUE(S_ISLNK(lstatOf(planted[n]).st_mode));
        EXPECT_THAT(result.output,
                    HasSubstr("Could not create directory for log at " + sharedLog("ClientHelper.log") + ". "));
        // The lines go on in the user's own log.
        EXPECT_EQ(countLines(ReadFile(ownLog("ClientHelper.log")), "a line"), 1) << result.output;
    }
}

TEST(LoggerSharedFolders, FollowsLinksOnlyInFoldersNoOtherUserCanWrite)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to plant another user's link";
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(modeOf(home) & 022, 0u);
    const std::string own = home + "/own-logs";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    // The logs folder behind a link a neighbour planted in the shared folder.
    const std::string victim = victimFolder("victim");
    plantLink(victim, ApplicationEnvironment::GetKelvoSupportRootPath(), stranger);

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
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as a neighbour";
    // A neighbour keeps replacing the log file with a link to the user's private file while the
    // process logs and writes out its lines.
    StderrCapture console("/dev/null");
    const std::string victim = victimFolder("victim") + "/secret.txt";
    const std::string file = sharedLog("ClientHelper.log");
    // Not sticky: the neighbour may also remove the file the process creates.
    ASSERT_EQ(makeFolders(ApplicationEnvironment::GetLogsPath(), 0777), 0);
    RunningChild neighbour = StartInChild([&] {
        if (!becomeUser(stranger)) return 126;
        std::puts("planting");
        std::fflush(stdout);
        for (;;) {
            unlink(file.c_str());
            symlink(victim.c_str(), file.c_str());
        }
    });
    ASSERT_TRUE(neighbour.waitForOutput());
    start(file);
    for (int i = 0; i < 20000; ++i) {
        Logger::Info("line {}", i);
        Logger::Flush();
    }
    neighbour.kill();
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(modeOf(victim), 0600u);
}

TEST(LoggerSharedFolders, PlantedEntriesAtTheLogFileAndItsFolder)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as several users";
    const std::string home = std::getenv("HOME");
    const std::string shared = sharedLog("ClientHelper.log");
    // Where the links of the folder's owner and of the user lead: a moved logs folder.
    const std::string moved = ScratchDir("moved-logs");
    ASSERT_EQ(chmod(moved.c_str(), 01777), 0);
    // Where a stranger's links lead: the user's private folder and file.
    giveLibraryTo(user);
    const std::string secretFolder = home + "/Library/private";
    const std::string secret = secretFolder + "/secret.txt";
    ASSERT_EQ(mkdir(secretFolder.c_str(), 0700), 0);
    WriteFile(secret, "keep me");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(chown(secretFolder.c_str(), user, user), 0);
    ASSERT_EQ(chown(secret.c_str(), user, user), 0);

    enum class At { File, Folder };
    using Plant = std::function<void(const std::string& path, At at)>;
    const auto link = [&](uid_t owner) -> Plant {
        return [&, owner](const std::string& path, At at) {
            const std::string target = owner == stranger ? (at == At::File ? secret : secretFolder)
                                                         : (at == At::File ? moved + "/ClientHelper.log" : moved);
            plantLink(target, path, owner);
        };
    };
    const Plant fifo = [](const std::string& path, At) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        ASSERT_EQ(lchown(path.c_str(), stranger, stranger), 0);
    };
    const Plant socket = [](const std::string& path, At) { plantSocket(path, stranger); };
    const auto file = [](mode_t mode, off_t size) -> Plant {
        return [mode, size](const std::string& path, At) { plantFile(path, stranger, mode, size); };
    };
    struct Row {
        std::string what;
        Plant plant;
        bool followed;
    };
    const std::vector<Row> rows = {
        {"a stranger's link", link(stranger), false},
        {"the folder owner's link", link(folderOwner), true},
        {"this user's link", link(user), true},
        {"a named pipe", fifo, false},
        {"a socket", socket, false},
        {"a file of the rotation size", file(0666, static_cast<off_t>(rotationSize)), false},
        {"another user's read-only file", file(0644, 5), false},
        {"a second name of the user's file", [&](const std::string& path, At) {
             ASSERT_EQ(::link(secret.c_str(), path.c_str()), 0);
         }, false},
    };
    for (const At at : {At::File, At::Folder}) {
        const std::string path = at == At::File ? shared : ApplicationEnvironment::GetLogsPath();
        for (const auto& row : rows) {
            const std::string what = row.what + (at == At::File ? " as the log file" : " as the logs folder");
            makeSharedFolders(at == At::File);
            std::filesystem::remove_all(ownLog(""));
            std::filesystem::remove(moved + "/ClientHelper.log");
            row.plant(path, at);
            const Entry before = entryAt(path);

            const std::string line = "lines beside " + what;
            const auto result = asUser(user, [&] {
                start(shared);
                Logger::Info("{}", line);
                Logger::Flush();
                return 0;
            });
            ASSERT_EQ(result.exitCode, 0) << what << ": " << result.output;
            EXPECT_TRUE(entryAt(path) == before) << what;
            EXPECT_EQ(ReadFile(secret), "keep me") << what;
            EXPECT_EQ(ListFolder(secretFolder), std::vector<std::string>{"secret.txt"}) << what;
            if (row.followed) {
                EXPECT_EQ(countLines(ReadFile(moved + "/ClientHelper.log"), line), 1) << what << ": " << result.output;
                EXPECT_EQ(lstatOf(ownLog("ClientHelper.log")).st_mode, 0u) << what;
                continue;
            }
            const std::string own = ReadFile(ownLog("ClientHelper.log"));
            EXPECT_EQ(countLines(own, line), 1) << what << ": " << result.output;
            EXPECT_EQ(modeOf(ownLog("ClientHelper.log")), 0600u) << what;
            // The first line of the own log, and the console, say why, naming what stands in the way.
            const std::string notice = "Logging to '" + ownLog("ClientHelper.log") + "' instead of '" + shared + "': ";
            const auto ownLines = SplitLines(own);
            ASSERT_FALSE(ownLines.empty()) << what;
            EXPECT_THAT(ownLines.front(), HasSubstr("[Warning]")) << what;
            EXPECT_THAT(ownLines.front(), HasSubstr(notice)) << what;
            EXPECT_THAT(own, HasSubstr("'" + path + "'")) << what;
            EXPECT_THAT(result.output, HasSubstr(notice)) << what;
            EXPECT_THAT(result.output, Not(HasSubstr("Logger Exception"))) << what;
        }
    }
}

TEST(LoggerSharedFolders, AWindowLogThatCannotBeUsedGoesToTheUsersOwnWindowLog)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as several users";
    makeSharedFolders(true);
    giveLibraryTo(user);
    const std::string shared = sharedLog("ClientHelper.log");
    const std::string window = sharedLog("ClientHelper-MainWindow.log");
    plantFile(window, stranger, 0644, 0);
    const auto result = asUser(user, [&] {
        start(shared);
        Logger::Info("before the switch");
        Logger::ChangeLogFile("client_test", window, "1.2.3.4", "2026-01-02 03:04", {}, 6);
        Logger::Info("in the window log");
        Logger::Flush();
        return 0;
    });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(countLines(ReadFile(shared), "before the switch"), 1);
    EXPECT_EQ(lstatOf(window).st_size, 0);
    const std::string own = ReadFile(ownLog("ClientHelper-MainWindow.log"));
    EXPECT_EQ(countLines(own, "in the window log"), 1) << result.output;
    EXPECT_THAT(own, HasSubstr("]: Continuing logging after switching log files from '" + shared + "' to log to '" +
                               window + "'.\n"));
    EXPECT_EQ(lstatOf(ownLog("ClientHelper.log")).st_mode, 0u);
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

TEST(LoggerSharedFolders, AnotherUsersFullLogSendsTheLinesToTheUsersOwnRotatedLog)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as two users";
    makeSharedFolders(true);
    giveLibraryTo(user);
    const std::string shared = sharedLog("ClientHelper.log");
    plantFile(shared, folderOwner, 0666, static_cast<off_t>(rotationSize));

    // Two of the user's processes at once; the folder's owner may rotate the shared log, they may not.
    const std::string payload(1000, 'x');
    constexpr int perProcess = 6000;  // together about two and a half files
    const auto [first, other] = writeFromTwoProcesses(shared, perProcess, payload, user);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(other.exitCode, 0) << other.output;

    std::map<std::string, int> seen;
    std::size_t longest = 0;
    bool noticed = false;
    const std::regex line(R"(\]: (first|second) (\d+) x+$)");
    const std::string folder = ownLog("");
    const auto names = ListFolder(folder);
    for (const auto& name : names) {
        const std::string text = ReadFile(folder + name);
        noticed = noticed || Count(text, "has reached its rotation size and this user cannot rotate it") > 0;
        for (const auto& entry : SplitLines(text)) {
            longest = std::max(longest, entry.size() + 1);
            std::smatch match;
            if (std::regex_search(entry, match, line)) ++seen[match[1].str() + " " + match[2].str()];
        }
    }
    EXPECT_TRUE(noticed);
    EXPECT_EQ(seen.size(), 2u * perProcess);
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    // The own log was rotated, and no file grew past the rotation size by more than a line of
    // each writer.
    EXPECT_TRUE(S_ISREG(lstatOf(folder + "ClientHelper.log.1").st_mode));
    for (const auto& name : names) {
        const auto size = static_cast<std::uint64_t>(lstatOf(folder + name).st_size);
        EXPECT_LE(size, rotationSize + 2 * longest) << name;
        if (name != "ClientHelper.log") {
            EXPECT_GE(size, rotationSize) << name;
        }
    }
    EXPECT_EQ(static_cast<std::uint64_t>(lstatOf(shared).st_size), rotationSize);
    EXPECT_EQ(lstatOf(shared + ".0").st_mode, 0u);
}

TEST(LoggerSharedFolders, AStrangerHoldingTheSharedLogsLockNeitherStopsNorGrowsIt)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as several users";
    makeSharedFolders(true);
    giveLibraryTo(user);
    const std::string shared = sharedLog("ClientHelper.log");
    constexpr off_t room = 2000;  // left below the rotation size
    plantFile(shared, folderOwner, 0666, static_cast<off_t>(rotationSize) - room);
    RunningChild holder = StartInChild([&] {
        if (!becomeUser(stranger)) return 126;
        const int fd = open(shared.c_str(), O_WRONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
        std::puts("locked");
        std::fflush(stdout);
        pause();
        return 0;
    });
    ASSERT_TRUE(holder.waitForOutput());
    const auto result = asUser(user, [&] {
        start(shared);
        for (int i = 0; i < 100; ++i) Logger::Info("line {} beside the lock", i);
        Logger::Flush();
        return 0;
    });
    holder.kill();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The lines fill the shared file up to its rotation size, one at a time; the rest go on in
    // the user's own log.
    const std::string text = ReadFile(shared);
    const std::string own = ReadFile(ownLog("ClientHelper.log"));
    EXPECT_GE(static_cast<std::uint64_t>(lstatOf(shared).st_size), rotationSize);
    EXPECT_LE(static_cast<std::uint64_t>(lstatOf(shared).st_size), rotationSize + 200);
    EXPECT_THAT(own, HasSubstr("has reached its rotation size and another process keeps it locked"));
    for (int i = 0; i < 100; ++i) {
        const std::string line = "line " + std::to_string(i) + " beside the lock";
        EXPECT_EQ(countLines(text, line) + countLines(own, line), 1) << line;
    }
    EXPECT_GT(countLines(text, "line 0 beside the lock"), 0);
}

TEST(LoggerSharedFolders, TakesUpTheSharedLogAgainOnceItsOwnerRotatedIt)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as two users";
    makeSharedFolders(true);
    giveLibraryTo(user);
    const std::string shared = sharedLog("ClientHelper.log");
    plantFile(shared, folderOwner, 0666, static_cast<off_t>(rotationSize));
    RunningChild child = StartInChild([&] {
        if (!becomeUser(user)) return 126;
        StderrCapture console("/dev/null");  // the one output is the word below
        start(shared);
        Logger::Info("while it is full");
        Logger::Flush();
        std::puts("waiting");
        std::fflush(stdout);
        const auto rotated = [&] {
            const struct stat info = lstatOf(shared);
            return S_ISREG(info.st_mode) && info.st_size == 0 && info.st_uid == folderOwner;
        };
        for (int i = 0; i < 3000 && !rotated(); ++i) usleep(10000);
        Logger::Info("once it was rotated");
        Logger::Flush();
        return 0;
    });
    ASSERT_TRUE(child.waitForOutput());
    // The owner rotates it.
    ASSERT_EQ(rename(shared.c_str(), (shared + ".0").c_str()), 0);
    plantFile(shared, folderOwner, 0666, 0);
    const auto result = child.wait();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string own = ReadFile(ownLog("ClientHelper.log"));
    EXPECT_EQ(countLines(own, "while it is full"), 1) << result.output;
    EXPECT_EQ(countLines(own, "once it was rotated"), 0);
    EXPECT_EQ(countLines(ReadFile(shared), "once it was rotated"), 1) << result.output;
    EXPECT_EQ(static_cast<std::uint64_t>(lstatOf(shared + ".0").st_size), rotationSize);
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
    const auto [first, other] = writeFromTwoProcesses(shared, perProcess, payload);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(other.exitCode, 0) << other.output;

    std::map<std::string, int> seen;
    const std::regex line(R"(\]: (first|second) (\d+) x+$)");
    for (const auto& name : ListFolder(ApplicationEnvironment::GetLogsPath())) {
        const std::string path = ApplicationEnvironment::GetLogsPath() + "/" + name;
        const auto size = static_cast<std::uint64_t>(lstatOf(path).st_size);
        if (name != "ClientHelper.log") {
            // Every archive was full when it was rotated, and holds at most a line more of each writer.
            EXPECT_GE(size, rotationSize) << name;
        }
        EXPECT_LE(size, rotationSize + 2 * (payload.size() + 100)) << name;
        for (const auto& text : SplitLines(ReadFile(path))) {
            std::smatch match;
            if (std::regex_search(text, match, line)) ++seen[match[1].str() + " " + match[2].str()];
        }
    }
    EXPECT_TRUE(S_ISREG(lstatOf(shared + ".1").st_mode));
    EXPECT_EQ(seen.size(), 2u * perProcess);
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
}
