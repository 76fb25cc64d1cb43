// Process records, argument texts, per-process answers and listings.

#include "operating_system/ClientServiceInterface.h"
#include "operating_system/internals/ProcessDetectorCommon.h"
#include "operating_system/internals/osx/ProcessDetector.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace os = ulmora::operating_system;
namespace detail = ulmora::operating_system::detail;
using os::NonExistentProcessError;
using os::ProcessError;
using os::ProcessInfo;
using ulmora::test::ThrownMessage;
using ulmora::service_message_interchange::ClientServiceInterface;
using ulmora::service_message_interchange::LocalClientService;
namespace test = ulmora::test;

// These tests check process records, the parsing of argument text, and the per-process answers and
// listings, partly on literal inputs and partly on a real child shell. A stub service stands in
// where a listing needs fixed records or a failure. The live tests share the process-wide caches
// behind detail::paths, procArgs and elevations, so they take answers while the child lives and
// look at the cached lines afterwards. Expected paths go through this helper because /bin/sh may
// be a symbolic link.
std::string Resolved(const std::string& path)
{
    // With a null buffer realpath allocates the result, so it is freed here. On failure it returns
    // null, the input path is used unchanged, and free(nullptr) does nothing.
    char* real = ::realpath(path.c_str(), nullptr);
    std::string result = real ? real : path;
    std::free(real);
    return result;
}

// A shell started with a known argument list and environment that waits on its standard input.
class WaitingChild
{
public:
    // Both lists are taken by value: the spawn call wants writable char pointers, and those point
    // into these strings until it returns.
    WaitingChild(std::vector<std::string> argv, std::vector<std::string> env)
    {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe's read end becomes the child's standard input, so its "read line" blocks for as
        // long as the parent holds the write end.
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // Without this the child would keep its own copy of the write end and could never see end
        // of input.
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The program is /bin/sh, while the first entry of args is whatever name the caller chose;
        // the tests rely on the path and that name differing.
        const int rc = ::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        input_ = fds[1];
        // posix_spawn returns its error number instead of setting errno. The file actions and the
        // read end are already released at this point.
        if (rc != 0) throw std::runtime_error("spawn");
        // The spawn returns while exec is still setting up the program, before its argument list
        // is visible; an answer taken then would stay in the caches.
        for (int i = 0; i < 5000 && test::ReadFile("/proc/" + std::to_string(pid_) + "/cmdline").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~WaitingChild() { end(); }

    int pid() const { return pid_; }

    // Ends the child; with reap false it stays a zombie until the destructor.
    void end(bool reap = true)
    {
        // An open input_ means the child has not been killed yet. A second end() skips this block,
        // so a pid that was already reaped, and perhaps reused, gets no signal.
        if (input_ >= 0) {
            ::kill(pid_, SIGKILL);
            ::close(input_);
            input_ = -1;
        }
        // Reaping is tracked separately, so end(false) followed by end() kills once and then
        // collects the zombie.
        if (reap && !reaped_) {
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    bool reaped_ = false;
};

// The shell runs only "read line"; "name" becomes its $0 and the remaining words are positional
// parameters, which the script ignores.
const std::vector<std::string> childArgv = {"tool", "-c", "read line", "name", "-v", "--log=3"};
const std::vector<std::string> childEnv = {"HOME=/Users/a", "extra", "--mode=fast"};
// "tool" is dropped as the program name, and HOME=/Users/a and "extra" as environment.
// "--mode=fast" also comes from the environment but looks like a long option, so it is kept.
const char childArguments[] = "-c read line name -v --log=3 --mode=fast";

TEST(ProcessInfoTest, DerivesTheArgumentsFromTheText)
{
    struct Case
    {
        std::string command;
        std::string text;
        std::string arguments;
    };
    // The command is trimmed, then removed from the front of the text, quoted or not. In the
    // fourth case the text does not start with /bin/x, so all of it counts as arguments, with the
    // outer blanks removed.
    const std::vector<Case> cases = {
        {"/Applications/A.app/Contents/MacOS/A", "/Applications/A.app/Contents/MacOS/A -psn_0_1", "-psn_0_1"},
        {"/Applications/A.app/Contents/MacOS/A", "\"/Applications/A.app/Contents/MacOS/A\" -psn_0_1", "-psn_0_1"},
        {"  /bin/x  ", "/bin/x   -a -b  ", "-a -b"},
        {"/bin/x", "  -a /bin/y  ", "-a /bin/y"},
        {"", "  -a  ", "-a"},
    };
    for (const auto& c : cases) {
        const ProcessInfo info(3, c.command, c.text, false);
        EXPECT_EQ(info.arguments(), c.arguments) << c.text;
    }
    EXPECT_EQ(ProcessInfo(3, "  /bin/x ", "", true).command(), "/bin/x");
}

TEST(ProcessInfoTest, PrintsAndComparesByPid)
{
    std::ostringstream one;
    one << ProcessInfo(7, "/bin/x", "", false);
    EXPECT_EQ(one.str(), "PID=7, command='/bin/x', arguments='', elevated=false");

    std::ostringstream many;
    // In a list each record is followed by "; ", the last one included.
    many << std::vector<ProcessInfo>{ProcessInfo(1, "/a", "/a -q", true), ProcessInfo(2, "/b", "", false)};
    EXPECT_EQ(many.str(), "PID=1, command='/a', arguments='-q', elevated=true; "
                          "PID=2, command='/b', arguments='', elevated=false; ");

    // Equality and order look at the pid alone. The live tests use this to search listings with a
    // record that holds nothing but a pid.
    EXPECT_EQ(ProcessInfo(5, "/a", "", false), ProcessInfo(5, "/b", "x", true));
    EXPECT_NE(ProcessInfo(5, "/a", "", false), ProcessInfo(6, "/a", "", false));
    EXPECT_LT(ProcessInfo(5, "/z", "", false), ProcessInfo(6, "/a", "", false));
}

TEST(ProcessErrorTest, ComposesItsTexts)
{
    EXPECT_EQ(NonExistentProcessError().message(), "Failed performing an operation upon a non-existent process.");
    EXPECT_EQ(NonExistentProcessError(12, "").message(), "The process 12 no longer exists.");
    EXPECT_EQ(NonExistentProcessError(12, "Gone.").message(), "The process 12 no longer exists.\nSpecific Reason: Gone.");
    EXPECT_EQ(NonExistentProcessError(12, "Gone.").exitCode(), INT_MIN);
    EXPECT_EQ(ProcessError("Failed.", 3).message(), "Failed. Which gave the exit code 3.");
    // INT_MIN stands for "no exit code", so the sentence about the exit code is left out; with 3
    // it is appended.
    EXPECT_EQ(ProcessError("Failed.", INT_MIN).message(), "Failed.");
    // The cause shows up in what() but not in message().
    const ProcessError withCause("Failed.", std::runtime_error("inner"));
    EXPECT_EQ(withCause.message(), "Failed.");
    EXPECT_NE(std::string(withCause.what()).find("inner"), std::string::npos);
}

TEST(ArgumentTextTest, KeepsArgumentsAndLongOptionsButNotTheEnvironment)
{
    struct Case
    {
        std::vector<std::string> tokens;
        std::string text;
    };
    // The first two tokens, path and program name, never reach the text. In the first case
    // HOME=/Users/a ends the plain arguments, and after it only "--mode=fast" is picked up while
    // "extra" is dropped. "--log-level=3", with a hyphen inside its name, is not kept and also
    // ends the plain arguments, so "after" is lost too.
    const std::vector<Case> cases = {
        {{"/bin/tool", "tool", "-v", "--log=3", "HOME=/Users/a", "extra", "--mode=fast"}, "-v --log=3 --mode=fast"},
        {{"/bin/tool", "tool", "--log-level=3", "after"}, ""},
        {{"/bin/tool", "tool", "-=x", "after", "--a=b"}, "--a=b"},
        {{"/bin/tool", "tool", "A=1", "--x=1", "y"}, "--x=1"},
        {{"/bin/tool", "tool"}, ""},
        {{"/bin/tool"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::argumentText(c.tokens), c.text) << ::testing::PrintToString(c.tokens);
}

TEST(ArgumentTextTest, SplitsTheArgumentAreaIntoTokens)
{
    // The length is given because the literal contains zero bytes. The four leading bytes yield no
    // token, the run of zeros after the path yields no empty ones, and "cut" is dropped because no
    // zero byte ends it.
    const std::string area("\x02\x00\x00\x00/bin/tool\0\0\0\0tool\0-v\0HOME=/x\0cut", 36);
    EXPECT_EQ(detail::argumentTokens(area.data(), area.size()),
              (std::vector<std::string>{"/bin/tool", "tool", "-v", "HOME=/x"}));
    // Three bytes are too few even for the four-byte field at the start.
    EXPECT_TRUE(detail::argumentTokens(area.data(), 3).empty());
}

TEST(ProcessDetectionTest, DescribesAChildStartedWithKnownArgumentsAndEnvironment)
{
    WaitingChild child(childArgv, childEnv);
    const int pid = child.pid();
    EXPECT_TRUE(os::isProcessRunning(pid));
    EXPECT_TRUE(os::isProcessRunning(ProcessInfo(pid, "", "", false)));
    EXPECT_EQ(os::processPath(pid), Resolved("/bin/sh"));
    EXPECT_EQ(os::processArguments(pid), childArguments);
    // The child inherits the user of the test run, so it is elevated exactly when the test itself
    // is.
    EXPECT_EQ(os::determineElevation(pid), ::geteuid() == 0);
    // The questions above must have left their answers in the caches.
    EXPECT_TRUE(detail::paths().find(pid));
    EXPECT_TRUE(detail::procArgs().find(pid));
    EXPECT_TRUE(detail::elevations().find(pid));

    LocalClientService service;
    bool listed = false;
    for (const auto& info : os::processListings(service)) {
        if (info.pid() != pid) continue;
        listed = true;
        EXPECT_EQ(info.command(), Resolved("/bin/sh"));
        EXPECT_EQ(info.arguments(), childArguments);
        EXPECT_EQ(info.isElevated(), ::geteuid() == 0);
    }
    EXPECT_TRUE(listed);

    // The folder comes from the resolved path: if /bin/sh led to /usr/bin/dash, it would be
    // /usr/bin.
    const std::string shellFolder = Resolved("/bin/sh").substr(0, Resolved("/bin/sh").rfind('/'));
    const auto below = os::processListings(service, shellFolder);
    EXPECT_NE(std::find(below.begin(), below.end(), ProcessInfo(pid, "", "", false)), below.end());
    const auto elsewhere = os::processListings(service, "/nonexistent/folder");
    EXPECT_EQ(std::find(elsewhere.begin(), elsewhere.end(), ProcessInfo(pid, "", "", false)), elsewhere.end());
}

TEST(ProcessDetectionTest, AnEndedProcessIsGone)
{
    WaitingChild child(childArgv, childEnv);
    const int pid = child.pid();
    // These three calls fill the caches while the child is alive; the checks further down depend
    // on those lines.
    ASSERT_EQ(os::processArguments(pid), childArguments);
    ASSERT_FALSE(os::processPath(pid).empty());
    ASSERT_NO_THROW(os::determineElevation(pid));

    // The child is killed but not reaped, so its pid still exists as a zombie. The kill takes
    // effect asynchronously, hence the polling, for about ten seconds at the least before giving
    // up.
    child.end(false);
    for (int i = 0; i < 5000 && os::isProcessRunning(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(os::isProcessRunning(pid)) << "a zombie is no running process";
    child.end();

    EXPECT_EQ(ThrownMessage<NonExistentProcessError>([&] { os::determineElevation(pid); }),
              "The process " + std::to_string(pid) +
                  " no longer exists.\nSpecific Reason: Will not proceed with process elevation determination.");
    EXPECT_EQ(ThrownMessage<NonExistentProcessError>([&] { os::processPath(pid); }),
              "The process " + std::to_string(pid) +
                  " no longer exists.\nSpecific Reason: Will not proceed with process path determination.");
    // Asking about the ended process must also have dropped its cached elevation and path.
    EXPECT_FALSE(detail::elevations().find(pid));
    EXPECT_FALSE(detail::paths().find(pid));

    // Arguments are answered from the cache without a check that the process still runs, so the
    // line has to be removed before the next call reads the system.
    EXPECT_EQ(os::processArguments(pid), childArguments) << "the cached text while its line lives";
    detail::procArgs().remove(pid);
    // An unreadable argument area is no missing process here.
    const std::string text = ThrownMessage<ProcessError, NonExistentProcessError>([&] { os::processArguments(pid); });
    // rfind with position 0 tests for a prefix; the error number that follows is left open.
    EXPECT_EQ(text.rfind("Failed to get arguments for process " + std::to_string(pid) + ", error ", 0), 0u) << text;
}

TEST(ProcessDetectionTest, PidsThatNameNoProcess)
{
    // For kill(), 0 and -1 address groups of processes, so a bare signal probe could succeed on
    // them.
    for (const int pid : {0, -1, INT_MIN}) {
        EXPECT_FALSE(os::isProcessRunning(pid)) << pid;
        EXPECT_THROW(os::processPath(pid), NonExistentProcessError) << pid;
        EXPECT_THROW(os::determineElevation(pid), NonExistentProcessError) << pid;
    }
}

TEST(ProcessDetectionTest, ElevationOfTheOwnProcess)
{
    EXPECT_EQ(os::currentProcessId(), static_cast<int>(::getpid()));
    if (test::IsRoot()) {
        // Before the parent asks: a forked child would inherit the parent's answer.
        const auto result = test::RunInChild(
            [] { return !os::isCurrentlyElevated() && !os::determineElevation(os::currentProcessId()) ? 0 : 1; },
            true);
        EXPECT_EQ(result.exitCode, 0) << "a process dropped to uid 65534 is not elevated";
    }
    const bool elevated = os::isCurrentlyElevated();
    EXPECT_EQ(elevated, ::geteuid() == 0);
    EXPECT_EQ(os::isCurrentlyElevated(), elevated);
}

// Hands back fixed records and remembers the pids it was asked about.
class FixedService : public ClientServiceInterface
{
public:
    void describeProcesses(const std::vector<int>& pids, std::vector<ProcessInfo>& processes) override
    {
        // Stored before the possible throw, so the pids are known even when the call fails.
        asked = pids;
        if (fail) throw std::runtime_error("service down");
        processes.insert(processes.end(), records.begin(), records.end());
    }
    std::vector<ProcessInfo> records;
    std::vector<int> asked;
    bool fail = false;
};

TEST(ProcessListingTest, NarrowsToAFolderByPlainPrefix)
{
    FixedService service;
    service.records = {ProcessInfo(1, "/Applications/Foo/a", "", false), ProcessInfo(2, "/Applications/Other/b", "", false),
                       ProcessInfo(3, "/Applications/FooBar/c", "", false), ProcessInfo(4, "/Applications/Foo/x/d", "", false)};
    // "/Applications/FooBar/c" matches as well, since no separator is required after the prefix.
    // Pid 2 is left out and the order of the records stays.
    const auto narrowed = os::processListings(service, "/Applications/Foo");
    ASSERT_EQ(narrowed.size(), 3u);
    EXPECT_EQ(narrowed[0].pid(), 1);
    EXPECT_EQ(narrowed[1].pid(), 3);
    EXPECT_EQ(narrowed[2].pid(), 4);

    EXPECT_FALSE(service.asked.empty());
    // The pids come from the running system, so the test's own must be among them, and none may be
    // zero or negative.
    EXPECT_NE(std::find(service.asked.begin(), service.asked.end(), os::currentProcessId()), service.asked.end());
    for (const int pid : service.asked) EXPECT_GT(pid, 0);
}

TEST(ProcessListingTest, AFailureUnderAFolderBecomesAProcessError)
{
    FixedService service;
    service.fail = true;
    std::string what;
    // The message names the folder, while the service's own error appears only in what().
    EXPECT_EQ(ThrownMessage<ProcessError>([&] { os::processListings(service, "/Applications/Foo"); }, &what),
              "Failed to get process listing under directory /Applications/Foo");
    EXPECT_NE(what.find("service down"), std::string::npos) << what;
}

} // namespace
