#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ulmora::test {

// Exit status of a child: its exit code, or 128 + signal when a signal ended it.
struct ChildResult {
    int exitCode = -1;
    std::string output;  // what the child wrote to standard output and standard error
};

// Runs body in a forked child and returns its exit code (body's result). With dropToNobody the
// child first switches to uid/gid 65534, so permission checks apply even when the tests run as root.
// Standard output and error of the child are captured.
ChildResult RunInChild(const std::function<int()>& body, bool dropToNobody = false);

// A child started by StartInChild, running until it ends or is killed; its output is gathered.
class RunningChild
{
public:
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&&) = delete;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();  // a child still running is killed

    int pid() const { return pid_; }
    // Waits until the child writes something or ends; false when it ended without writing.
    bool waitForOutput();
    // Kills the child and waits for it: its result, with all it wrote (what waitForOutput saw too).
    ChildResult kill();
    // Waits for the child to end (killing it after two minutes, as RunInChild does): its result.
    ChildResult wait();

private:
    friend RunningChild StartInChild(const std::function<int()>& body, bool dropToNobody);
    RunningChild(int pid, int output) : pid_(pid), output_(output) {}

    int pid_;
    int output_;  // the read end of the child's standard output and error
    std::string read_;
};

// Starts body in a forked child as RunInChild does, and returns while it runs.
RunningChild StartInChild(const std::function<int()>& body, bool dropToNobody = false);

// Checks made inside a child process, reported through its output and exit code.
struct ChildChecks
{
    std::string failures;
    void check(bool ok, const std::string& what)
    {
        if (!ok) failures += what + "\n";
    }
    // What the child returns: 0 when every check held; the failures are written out.
    int finish() const;
};

// Starts a program with the given arguments (argv[0] included) and extra environment entries
// ("NAME=value", added to or replacing the current ones); waits for it and captures its output.
ChildResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                       int timeoutSeconds = 60);

// Child entry points: code a test runs in a fresh process of this test program, for what the
// process computes before main (paths, probes) from the environment it starts with. A program
// started with ChildSwitch(name) runs the entry point of that name instead of its tests and exits
// 0 when none of the test assertions in it failed, else 1. The body is written like a test body:
//
//   ULMORA_TEST_CHILD(PrintFolders) { std::cout << ...; }
//   TEST(Folders, X) { const auto child = RunTestChild("PrintFolders", {"HOME=/tmp/h"}); ... }
#define ULMORA_TEST_CHILD(name)                                                                            \
    void ulmoraTestChild_##name();                                                                        \
    const ::ulmora::test::ChildEntryPoint ulmoraTestChildEntryPoint_##name(#name, &ulmoraTestChild_##name); \
    void ulmoraTestChild_##name()

class ChildEntryPoint
{
public:
    // Registers the entry point; a second one of the same name stops the program.
    ChildEntryPoint(const char* name, void (*body)());
};

// The switch that makes a test program run the child entry point `name`.
std::string ChildSwitch(const std::string& name);

// Starts this test program as the child entry point `name` (see ChildSwitch), with extra
// environment entries as RunProgram takes them.
ChildResult RunTestChild(const std::string& name, const std::vector<std::string>& extraEnv = {});

// Runs the child entry point named by a child switch among the arguments and returns its exit
// code; returns -1 when there is no such switch. For the test programs' main.
int RunChildEntryPointFromArguments(int argc, char** argv);

// A fresh folder for one test under the per-process scratch folder (world-writable parent).
std::string ScratchDir(const std::string& name);

// The folder of the test's own log files, inside its HOME.
std::string LogFolder();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool IsRoot();

// The names in a folder, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// Lines of a text, without their "\n".
std::vector<std::string> SplitLines(const std::string& text);

// How often part occurs in text, occurrences not overlapping.
std::size_t Count(const std::string& text, const std::string& part);

// The most memory this process has held resident so far, in KiB.
long MaximumResidentKiB();

// What the exception being handled says (for a handler of any exception).
std::string CurrentExceptionText();

namespace detail {

template <typename Error, typename = void>
struct HasMessage : std::false_type
{
};
template <typename Error>
struct HasMessage<Error, std::void_t<decltype(std::declval<const Error&>().message())>> : std::true_type
{
};

} // namespace detail

// The text of the Error that body throws: its message() where Error has one (the traced errors),
// else its what(); with `what`, that error's what() is kept there too (for a traced error: message,
// root cause and stack). When body throws nothing, another exception, or one of NotErrors (an Error
// that must not be of a more specific kind), the text says so instead.
//
//   EXPECT_EQ(ThrownMessage<file_system::FileError>([&] { file_system::deleteFile(path); }), "...");
template <typename Error, typename... NotErrors, typename Body>
std::string ThrownMessage(Body&& body, std::string* what = nullptr)
{
    try {
        std::forward<Body>(body)();
    } catch (const Error& error) {
        if (what) *what = error.what();
        std::string text;
        if constexpr (detail::HasMessage<Error>::value) {
            text = error.message();
        } else {
            text = error.what();
        }
        if ((dynamic_cast<const NotErrors*>(&error) || ...)) return "<a more specific error: " + text + ">";
        return text;
    } catch (...) {
        return "<another exception: " + CurrentExceptionText() + ">";
    }
    return "<nothing thrown>";
}

} // namespace ulmora::test
