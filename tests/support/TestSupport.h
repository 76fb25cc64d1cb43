#pragma once

#include <functional>
#include <string>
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

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool IsRoot();

// The names in a folder, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// Lines of a text, without their "\n".
std::vector<std::string> SplitLines(const std::string& text);

// What the exception being handled says (for a handler of any exception).
std::string CurrentExceptionText();

} // namespace ulmora::test
