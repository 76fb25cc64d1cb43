/*
 * Runs code or programs in child processes and hands their output and exit code back to the test,
 * next to small helpers for files and text. Children start through one fork-and-pipe routine,
 * whether they run a function or exec a program, and one collecting routine reads the pipe,
 * enforces the time limit and reaps them. A test can also start its own binary again: static
 * objects register named entry points in a shared map, a command line switch names one, and main
 * must look for that switch before it runs the tests.
 */
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace ulmora::test {

namespace {

// Reads until the pipe ends or the deadline passes, then reaps the child and leaves its wait
// status in status. The pipe ends only when every copy of its write end is closed, including those
// a grandchild inherited.
std::string drain(int fd, pid_t pid, int timeoutSeconds, int& status)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buffer[4096];
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the top, where the check of the time left does the
        // killing.
        if (r <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) open = false;
    }
    close(fd);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

// Follows the shell's convention: exit(7) gives 7, SIGABRT gives 128 + 6 = 134, and a child killed
// at the deadline gives 128 + 9 = 137.
int exitCodeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Forks a child whose standard output and error go to one pipe and runs inChild there, which ends
// the child (exec or _exit; returning counts as exit code 127). Gives the child's pid and the read
// end of the pipe.
std::pair<pid_t, int> startCaptured(const std::function<void()>& inChild)
{
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of executed programs. The copies dup2
    // makes as 1 and 2 do not carry the flag and survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        inChild();
        _exit(127);
    }
    // The parent must give up its write end, or its reads would never see the end of the output.
    close(fds[1]);
    return {pid, fds[0]};
}

// Collects the output of a child started by startCaptured until it ends or the time is up.
ChildResult collect(pid_t pid, int output, int timeoutSeconds)
{
    int status = 0;
    ChildResult result;
    result.output = drain(output, pid, timeoutSeconds, status);
    result.exitCode = exitCodeOf(status);
    return result;
}

ChildResult runCaptured(const std::function<void()>& inChild, int timeoutSeconds)
{
    const auto [pid, output] = startCaptured(inChild);
    return collect(pid, output, timeoutSeconds);
}

// The child's part of RunInChild and StartInChild.
[[noreturn]] void runBody(const std::function<int()>& body, bool dropToNobody)
{
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 126 marks a failed drop.
    if (dropToNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    // Stays the exit code when body throws a standard exception.
    int code = 125;
    try {
        code = body();
    } catch (const std::exception& e) {
        fprintf(stderr, "child threw: %s\n", e.what());
    }
    // _exit skips the exit handlers and static destructors copied from the parent, but also the
    // flushing of stdio, so that is done by hand.
    fflush(nullptr);
    _exit(code);
}

// A plain array needs no construction at run time, so ChildSwitch already works in the test main's
// early constructor, which runs before ordinary static objects exist.
const char childSwitchPrefix[] = "--ulmora-test-child=";

// The map is created on first use, so registration does not depend on the order in which source
// files initialise their static objects.
std::map<std::string, void (*)()>& childEntryPoints()
{
    static std::map<std::string, void (*)()> entries;
    return entries;
}

} // namespace

// The body works on a forked copy of the test's memory: changes it makes to captured variables
// stay in the child, and only output and exit code come back.
ChildResult RunInChild(const std::function<int()>& body, bool dropToNobody)
{
    return runCaptured([&] { runBody(body, dropToNobody); }, 120);
}

RunningChild StartInChild(const std::function<int()>& body, bool dropToNobody)
{
    const auto [pid, output] = startCaptured([&] { runBody(body, dropToNobody); });
    return RunningChild(pid, output);
}

// The source is left with -1 for both, so its destructor does not kill the child that now belongs
// to the new object.
RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::exchange(other.output_, -1)), read_(std::move(other.read_))
{
}

RunningChild::~RunningChild()
{
    if (pid_ > 0) kill();
}

// Blocks until something arrives, which may be less than a line, and returns false at the end of
// the output or on an error. What it reads is kept for wait to return.
bool RunningChild::waitForOutput()
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        read_.append(buffer, static_cast<size_t>(got));
        return true;
    }
}

ChildResult RunningChild::kill()
{
    if (pid_ <= 0) throw std::logic_error("the child has been killed already");
    ::kill(pid_, SIGKILL);
    return wait();
}

ChildResult RunningChild::wait()
{
    if (pid_ <= 0) throw std::logic_error("the child has ended already");
    // Both members are cleared before collecting, so a second wait or kill throws and the
    // destructor leaves the reaped pid alone.
    ChildResult result = collect(std::exchange(pid_, -1), std::exchange(output_, -1), 120);
    // Text already taken by waitForOutput came first, so it goes in front.
    result.output.insert(0, read_);
    return result;
}

int ChildChecks::finish() const
{
    std::fputs(failures.c_str(), stdout);
    std::fflush(stdout);
    return failures.empty() ? 0 : 1;
}

// argv[0] must be a path, as execve does not search PATH; if it cannot be executed, the child
// exits with 127. A variable in extraEnv replaces the inherited one of the same name.
ChildResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                       int timeoutSeconds)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : extraEnv)
            if (extra.substr(0, extra.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    // These pointers refer to strings in argv and env, which stay alive until the child has been
    // collected.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    return runCaptured([&] { execve(args[0], args.data(), envp.data()); }, timeoutSeconds);
}

// A duplicate name ends the program at registration, before a test could run the wrong body.
ChildEntryPoint::ChildEntryPoint(const char* name, void (*body)())
{
    if (!childEntryPoints().emplace(name, body).second) {
        fprintf(stderr, "two child entry points are named %s\n", name);
        std::abort();
    }
}

std::string ChildSwitch(const std::string& name)
{
    return childSwitchPrefix + name;
}

// Unlike RunInChild, this starts the binary afresh, so static initialisation runs again under
// extraEnv.
ChildResult RunTestChild(const std::string& name, const std::vector<std::string>& extraEnv)
{
    char self[PATH_MAX];
    // readlink adds no terminating zero; the returned length marks the end.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    return RunProgram({std::string(self, static_cast<size_t>(n)), ChildSwitch(name)}, extraEnv);
}

// Returns -1 when no argument carries the switch, which tells main to run the tests. Otherwise the
// first such argument decides: 2 for an unknown name, 1 for an exception or a failed GoogleTest
// check, 0 for success.
int RunChildEntryPointFromArguments(int argc, char** argv)
{
    const std::string prefix = childSwitchPrefix;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(prefix, 0) != 0) continue;
        const std::string name = argument.substr(prefix.size());
        const auto entry = childEntryPoints().find(name);
        if (entry == childEntryPoints().end()) {
            fprintf(stderr, "%s: no child entry point is named '%s'\n", argv[0], name.c_str());
            return 2;
        }
        try {
            entry->second();
        } catch (...) {
            fprintf(stderr, "child entry point %s threw: %s\n", name.c_str(), CurrentExceptionText().c_str());
            fflush(nullptr);
            return 1;
        }
        std::cout.flush();
        fflush(nullptr);
        return ::testing::UnitTest::GetInstance()->Failed() ? 1 : 0;
    }
    return -1;
}

// Call it only inside a catch block: it rethrows the current exception to learn its type, and
// without one the program would terminate.
std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

std::string ScratchDir(const std::string& name)
{
    // The test programs' main refuses to start without the launcher's folders.
    const char* scratch = std::getenv("ULMORA_TEST_SCRATCH");
    if (!scratch || !*scratch) throw std::runtime_error("ULMORA_TEST_SCRATCH is not set");
    const std::string root = scratch;
    std::string dir = root + "/" + name;
    // mkdir -p, one component at a time
    for (size_t pos = root.size() + 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot create " + part);
            // The umask trims mkdir's mode, for example to 0755, so chmod restores access for
            // children that dropped to another user.
            chmod(part.c_str(), 0777);
        }
    }
    return dir;
}

std::string LogFolder()
{
    return std::string(std::getenv("HOME")) + "/logs";
}

// A missing file reads as "", the same as an empty one.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsRoot()
{
    return geteuid() == 0;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The part must not be empty, since
// the search advances by its length.
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Linux reports this peak in KiB, and it does not fall when memory is released.
long MaximumResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Inner empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace ulmora::test
