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

// A fresh folder for one test under the per-process scratch folder (world-writable parent).
std::string ScratchDir(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool IsRoot();

// The names in a folder, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// Lines of a text, without their "\n".
std::vector<std::string> SplitLines(const std::string& text);

} // namespace ulmora::test
