#include "common/Logger.h"
#include "fundamentals/internals/Utilities.h"
#include "platform/macos/RunningApplications.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <Poco/URI.h>

#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; start() passes the variable on so that spawned
// programs inherit the environment.
extern char** environ;

namespace ut = ulmora::fundamentals::utilities;
using ulmora::service_library::Logger;
using namespace ulmora::test;

namespace {

TEST(Utilities, Hash64bitTakesBytesAsSigned)
{
    struct Case
    {
        const char* text;
        uint64_t hash;
    };
    // The expected values are fixed numbers, so any change to the algorithm shows up here. Empty
    // text has a hash of its own and not zero.
    const std::vector<Case> cases = {
        {"", 3074457345618258791ULL},
        {"abc", 5237964368772089671ULL},
        {"/Users/x", 7122339705507721013ULL},
        {"\xFF", 7173733806442640186ULL},              // -1, not 255
        {"\xC3\xA9", 15713893099831546289ULL},         // two bytes above 127
    };
    for (const auto& c : cases) EXPECT_EQ(ut::Hash64bit(c.text), c.hash) << c.text;
}

TEST(Utilities, AppendUrlStringTable)
{
    struct Case
    {
        std::string base, part, expected;
    };
    const std::vector<Case> cases = {
        {"", "example.com/x", "http://example.com/x"},
        {"", "https://example.com", "https://example.com"},
        {"", "HTTP://example.com", "HTTP://example.com"},
        {"https://host", "path", "https://host/path"},
        {"https://host/", "path", "https://host/path"},
        {"http://host", "/path", "http://host/path"},
        {"HTTPS://host", "path", "HTTPS://host/path"},
        {"http://host/", "/path", "http://host//path"},
        {"host/", "/path", "http://host//path"},
        {"host", "path", "http://host/path"},
        {"ftp://host", "path", "http://ftp://host/path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ut::AppendUrlString(c.base, c.part), c.expected) << "'" << c.base << "' + '" << c.part << "'";
    }
}

TEST(Utilities, ConvertFilePathToUrlEncodesEveryPathSoItDecodesBack)
{
    EXPECT_EQ(ut::ConvertFilePathToUrl("/Users/x/Web Cache/a.png"), "file:///Users/x/Web%20Cache/a.png");
    // Backslashes turn into slashes. As the path does not begin with a slash, two slashes and not
    // three precede the drive letter.
    EXPECT_EQ(ut::ConvertFilePathToUrl("C:\\Users\\x\\a.png"), "file://C:/Users/x/a.png");
    // Left as they are, the percent sign would begin an escape, the hash a fragment and the
    // question mark a query, and the path would be cut short or altered on decoding.
    EXPECT_EQ(ut::ConvertFilePathToUrl("/a/100%/b#1?.png"), "file:///a/100%25/b%231%3F.png");

    // "%41" in a file name must come back as those three characters and not as "A", so existing
    // escapes have to be encoded again.
    const std::vector<std::string> paths = {
        "/plain/file.json",
        "/with blank/and  two",
        "/percent/%41%zz%",
        "/hash#/question?mark",
        "/unicode/\xC3\xA4\xE2\x82\xAC",
        "/punctuation/;=&+,'()!*$@~[]{}|^`<>\"",
        "/trailing/",
    };
    for (const std::string& path : paths) {
        std::string url;
        ASSERT_NO_THROW(url = ut::ConvertFilePathToUrl(path)) << path;
        EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
        // Poco and Qt decode the URL independently, so a quirk of one decoder can't hide a wrong
        // encoding.
        EXPECT_EQ(Poco::URI(url).getPath(), path) << url;
        EXPECT_EQ(QUrl(QString::fromStdString(url)).toLocalFile().toStdString(), path) << url;
    }
}

TEST(Utilities, CompareVersionsTable)
{
    struct Case
    {
        std::string left, right;
        bool comparable;
        int result;
    };
    const std::vector<Case> cases = {
        {"1.2.3.4", "1.2.10.0", true, -1},
        {"1.2.3", "1.2.3.4", false, 0},
        {"1.2.3.4", "1.2.3", false, 0},
        {"1.2.3.4.", "1.2.3.4", false, 0},
        {"1.2.x.4", "1.2.3.4", false, 0},
        {"1.2.3.4", "1.2.3.x", false, 0},
        {" 1.2.3.4", "1.2.3.4", true, 0},
        {"2.0.0.0", "1.9.9.9", true, 1},
        {"1.2.3.4", "1.2.3.4", true, 0},
        {"1.2.3.5", "1.2.3.4", true, 1},
        {"1,000.0.0.0", "999.0.0.0", true, 1},
        {"-1.0.0.0", "0.0.0.0", true, -1},
        {"1..3.4", "1.0.3.4", false, 0},
        {"1.2.3.4 ", "1.2.3.4", false, 0},
        {"99999999999.0.0.0", "1.0.0.0", false, 0},
        {"", "", false, 0},
    };
    for (const auto& c : cases) {
        // 99 can't be a comparison result, so finding it afterwards shows that a refused
        // comparison left the output alone.
        int result = 99;
        EXPECT_EQ(ut::CompareVersions(c.left, c.right, result), c.comparable) << c.left << " vs " << c.right;
        EXPECT_EQ(result, c.comparable ? c.result : 99) << c.left << " vs " << c.right;
    }
}

// Returns the bytes an unprivileged user may still use, or 0 on failure; the test asserts a value
// above 0 before relying on it.
uint64_t statvfsFree(const std::string& path)
{
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return 0;
    // f_bavail counts in units of f_frsize. The cast comes first so that the product is computed
    // in 64 bits.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool near(uint64_t a, uint64_t b)
{
    const uint64_t slack = 256ULL * 1024 * 1024;  // other processes write while the test runs
    // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to
    // a huge number.
    return (a > b ? a - b : b - a) <= slack;
}

TEST(Utilities, FreeSpaceOfNearestExistingFolder)
{
    const std::string folder = ScratchDir("space");
    WriteFile(folder + "/file.bin", "x");
    const uint64_t expected = statvfsFree(folder);
    ASSERT_GT(expected, 0u);
    EXPECT_TRUE(near(ut::GetFreeSpaceForPath(folder.c_str()), expected));
    EXPECT_TRUE(near(ut::GetFreeSpaceForPath((folder + "/file.bin").c_str()), expected));
    // Three levels are missing here, so the look-up has to climb until it meets a folder that
    // exists.
    EXPECT_TRUE(near(ut::GetFreeSpaceForPath((folder + "/missing/deeper/x.bin").c_str()), expected));

    // A missing path on another volume is answered by that volume.
    struct stat shm {};
    // Not every system has this mount, so the check runs only where the folder is present.
    if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) {
        const uint64_t shmFree = statvfsFree("/dev/shm");
        EXPECT_TRUE(near(ut::GetFreeSpaceForPath("/dev/shm/ulmora-missing/x/y"), shmFree));
    }
}

TEST(Utilities, FreeSpaceOfEmptyPathIsZeroWithErrorLine)
{
    StartTestLogger({}, 6);
    EXPECT_EQ(ut::GetFreeSpaceForPath(""), 0u);
    const std::string logs = Logger::GetRecentLogs();
    EXPECT_NE(logs.find("[Error]"), std::string::npos) << logs;
    // The empty path leaves nothing between "path " and the full stop.
    EXPECT_NE(logs.find("GetFreeSpace failed for path . Exception: "), std::string::npos) << logs;
}

TEST(Utilities, OwnArgumentsAndExecutable)
{
    // readlink does not add a closing NUL. The zeroed buffer, with one byte held back, supplies
    // it.
    char buffer[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", buffer, sizeof(buffer) - 1), 0);
    EXPECT_EQ(ut::GetCurrentProcessExecutablePath(), std::string(buffer));

    const auto arguments = ut::GetCommandLineArguments();
    // The test has to be launched with a --gtest_filter argument, as the check below requires one.
    // GoogleTest removes its own flags from main's argv, so finding the flag shows that the
    // arguments were read from the process itself.
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_NE(arguments[0].find("fundamentals_test_utilities"), std::string::npos) << arguments[0];
    EXPECT_TRUE(std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.rfind("--gtest_filter=", 0) == 0;
    }));
    // Holds as long as no updater runs on the machine for the same user during the test.
    EXPECT_FALSE(ut::CheckIfOtherUpdaterIsRunning());
}

// A bundle "<folder>/<name>.app" whose executable is a copy of sleep(1).
std::string makeBundle(const std::string& folder, const std::string& name, const std::string& plist)
{
    const std::string bundle = folder + "/" + name + ".app";
    const std::string macos = bundle + "/Contents/MacOS";
    // Listed from the outside in, because mkdir creates one level at a time.
    for (const std::string& dir : {bundle, bundle + "/Contents", macos}) {
        mkdir(dir.c_str(), 0755);
    }
    WriteFile(bundle + "/Contents/Info.plist", plist);
    // A real copy and not a link, so that the running process's executable path lies inside the
    // bundle.
    WriteFile(macos + "/client", ReadFile("/bin/sleep"));
    chmod((macos + "/client").c_str(), 0755);
    return bundle;
}

// The identifier goes into the XML as it is, so it must not contain markup characters. The
// executable name "client" matches the file makeBundle writes.
std::string plistWithIdentifier(const std::string& identifier)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>client</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" +
           identifier + "</string>\n</dict>\n</plist>\n";
}

// Returns the new pid, or -1 if the program could not be started. The caller must hand the pid to
// stop(); should that not happen, sleep ends by itself after 60 seconds.
pid_t start(const std::string& executable)
{
    std::string program = executable;
    std::string seconds = "60";
    // posix_spawn takes pointers to writable characters, hence the local copies of both strings.
    char* const argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// Waiting after the kill reaps the process, so it is gone from the process table, and not a
// zombie, once this returns. waitpid works for the caller's own children alone.
void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Utilities, BundleIdentifierIsReadFromInfoPlist)
{
    const std::string folder = ScratchDir("plists");
    struct Case
    {
        std::string plist, identifier;
    };
    // Entities are decoded, so "&amp;" and "&#46;" arrive as "&" and ".". The right text under
    // another key does not count, and a value that is not a string yields an empty identifier.
    const std::vector<Case> cases = {
        {plistWithIdentifier("com.kelvo.ulmora"), "com.kelvo.ulmora"},
        {"<dict><key>CFBundleIdentifier</key><string>a&amp;b&#46;c</string></dict>", "a&b.c"},
        {"<dict><key>CFBundleName</key><string>com.kelvo.ulmora</string></dict>", ""},
        {"<dict><key>CFBundleIdentifier</key><integer>1</integer></dict>", ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The running number gives each case its own bundle, B0 to B3, so no answer can stem from
        // an earlier case's plist.
        const std::string bundle = makeBundle(folder, "B" + std::to_string(index++), c.plist);
        EXPECT_EQ(macos::BundleIdentifierOfBundle(bundle), c.identifier) << c.plist;
    }
    EXPECT_EQ(macos::BundleIdentifierOfBundle(folder + "/Missing.app"), "");
}

// Outlives the exit handlers registered by the test below.
std::string lateBundle;

TEST(Utilities, BundleIdentifierIsStillReadWhileTheProcessExits)
{
    // The client monitor's thread keeps asking while the main thread runs the exit handlers;
    // what the look-up uses must not be destroyed by then.
    lateBundle = makeBundle(ScratchDir("late"), "Late", plistWithIdentifier("com.kelvo.ulmora"));
    const auto result = RunInChild([] {
        // A handler for atexit can't capture, so the path comes from the global lateBundle.
        // Handlers and static destructors run in reverse order, which puts this one, registered
        // first, near the end. _exit delivers the verdict at once; calling exit again from a
        // handler would be undefined.
        std::atexit([] { _exit(macos::BundleIdentifierOfBundle(lateBundle) == "com.kelvo.ulmora" ? 0 : 1); });
        // Anything the first look-up creates is destroyed before the handler above runs.
        if (macos::BundleIdentifierOfBundle(lateBundle) != "com.kelvo.ulmora") return 2;
        // Takes the failing path once as well, so that whatever it sets up is also torn down
        // before the handler runs.
        if (macos::BundleIdentifierOfBundle(lateBundle + "/missing") != "") return 3;
        // Sets off the handlers. The 4 reaches the parent only if the handler above did not end
        // the process with its own code.
        std::exit(4);
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(Utilities, ClientIsRunningWhileABundleWithItsIdentifierRuns)
{
    // Run as uid 65534: only processes of the calling user count, so the rest of the machine
    // (clients started by other tests as root) stays out of sight.
    const std::string folder = ScratchDir("bundles");
    const std::string client = makeBundle(folder, "KELVO Ulmora", plistWithIdentifier("com.kelvo.ulmora"));
    // This identifier begins with the client's, so a comparison by prefix would wrongly count it
    // as a client.
    const std::string other = makeBundle(folder, "Other", plistWithIdentifier("com.kelvo.ulmora.updater"));
    mkdir((folder + "/loose").c_str(), 0755);
    WriteFile(folder + "/loose/client", ReadFile("/bin/sleep"));
    chmod((folder + "/loose/client").c_str(), 0755);
    // The right identifier right beside the executable, but without the bundle layout: it must not
    // count.
    WriteFile(folder + "/loose/Info.plist", plistWithIdentifier("com.kelvo.ulmora"));

    const auto result = RunInChild(
        [&] {
            const pid_t unrelated = start(other + "/Contents/MacOS/client");
            const pid_t loose = start(folder + "/loose/client");  // not inside X.app/Contents/MacOS
            const pid_t running = start(client + "/Contents/MacOS/client");
            // Each exit code from 10 to 15 stands for one failed step, so the parent's message
            // tells which it was.
            if (unrelated <= 0 || loose <= 0 || running <= 0) return 10;
            // Gives the started programs 100 ms to get going before they are looked up.
            usleep(100000);
            const bool seen = ut::CheckIfUlmoraClientIsRunning();
            const auto pids = macos::RunningApplicationsWithBundleIdentifier("com.kelvo.ulmora");
            const auto updaters = macos::RunningApplicationsWithBundleIdentifier("com.kelvo.ulmora.updater");
            // All answers are gathered and all processes stopped before the first verdict, so a
            // failed check leaves none of them running.
            stop(running);
            const auto afterExit = macos::RunningApplicationsWithBundleIdentifier("com.kelvo.ulmora");
            stop(unrelated);
            stop(loose);
            if (!seen) return 11;
            if (!contains(pids, running)) return 12;
            if (contains(pids, unrelated) || contains(pids, loose)) return 13;
            if (!contains(updaters, unrelated)) return 14;
            if (contains(afterExit, running)) return 15;
            return 0;
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(Utilities, ClientOfAnotherUserDoesNotCount)
{
    const std::string folder = ScratchDir("bundles");
    const std::string client = makeBundle(folder, "KELVO Ulmora", plistWithIdentifier("com.kelvo.ulmora"));
    // Started by the test process itself, so it belongs to that user and not to the child's.
    const pid_t running = start(client + "/Contents/MacOS/client");
    ASSERT_GT(running, 0);
    usleep(100000);
    EXPECT_TRUE(ut::CheckIfUlmoraClientIsRunning());
    EXPECT_TRUE(contains(macos::RunningApplicationsWithBundleIdentifier("com.kelvo.ulmora"), running));
    // Asks for the very pid the parent has just found; the user id is what differs, so a hit here
    // means that processes of other users are counted.
    const auto result = RunInChild(
        [running] { return contains(macos::RunningApplicationsWithBundleIdentifier("com.kelvo.ulmora"), running) ? 1 : 0; },
        true);
    stop(running);
    EXPECT_EQ(result.exitCode, 0) << "a client of root counted for uid 65534";
}

// Runs LoadExternalUrl in a child whose PATH finds a stand-in "xdg-open" that records its
// arguments and exits with the given code.
struct OpenResult
{
    // Becomes the child's exit code: 1 when LoadExternalUrl returned true, 0 when it returned
    // false. The initial -1 is neither.
    int loaded = -1;
    std::string recorded;
};

OpenResult openWithFakeHandler(const std::string& url, int handlerExitCode, bool installHandler = true)
{
    const std::string folder = ScratchDir("handler-" + std::to_string(handlerExitCode) + (installHandler ? "" : "-none"));
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    const std::string record = folder + "/record.txt";
    // Calls with the same exit code use the same folder name, and an older record must not pass
    // for this call's.
    unlink(record.c_str());
    if (installHandler) {
        // The script writes its argument count and its first argument on separate lines, so a URL
        // split or expanded on the way would show up in either. It gets by with shell built-ins,
        // as the PATH holds no other programs.
        WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record + "\"\nexit " +
                                         std::to_string(handlerExitCode) + "\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
    }
    const auto result = RunInChild([&] {
        // Replaces the PATH instead of extending it, so that an xdg-open installed on the machine
        // can't be found. Set in the child, it leaves the test process's PATH alone.
        setenv("PATH", bin.c_str(), 1);
        return ut::LoadExternalUrl(url) ? 1 : 0;
    });
    OpenResult out;
    out.loaded = result.exitCode;
    struct stat info {};
    // Without a record file the handler was not run, and recorded stays empty.
    if (stat(record.c_str(), &info) == 0) out.recorded = ReadFile(record);
    return out;
}

TEST(Utilities, LoadExternalUrlStartsTheHandlerWithoutShellAndReportsItsResult)
{
    // Shell syntax that a well-formed URL may carry reaches the handler as one verbatim argument.
    const std::string url = "https://example.com/store?q=$(id);x&y=1*";
    const OpenResult accepted = openWithFakeHandler(url, 0);
    EXPECT_EQ(accepted.loaded, 1);
    EXPECT_EQ(accepted.recorded, "1\n" + url + "\n");

    // The handler does run and records the URL, but its exit code 3 has to turn into false.
    const OpenResult refused = openWithFakeHandler("ulmora://launch/42", 3);
    EXPECT_EQ(refused.loaded, 0);
    EXPECT_EQ(refused.recorded, "1\nulmora://launch/42\n");

    EXPECT_EQ(openWithFakeHandler("https://example.com", 0, false).loaded, 0) << "no handler installed";

    for (const std::string& malformed : {std::string(), std::string("https://example.com/?q=`id`"),
                                         std::string("has blank://x y"), std::string("-h"),
                                         std::string("--help"), std::string("no-scheme/path"),
                                         std::string("http://x/%zz")}) {
        const OpenResult result = openWithFakeHandler(malformed, 0);
        EXPECT_EQ(result.loaded, 0) << malformed;
        EXPECT_EQ(result.recorded, "") << malformed << " reached the handler";
    }
}

} // namespace
