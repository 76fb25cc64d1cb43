#pragma once

#include "error_handling/TracedError.h"

#include <climits>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace ulmora::service_message_interchange {
class ClientServiceInterface;
}

namespace ulmora::operating_system {

class OperatingSystemError : public error_handling::TracedError
{
public:
    explicit OperatingSystemError(const std::string& message) noexcept : TracedError(message) {}
    OperatingSystemError(const std::string& message, const std::exception& cause) noexcept
        : TracedError(message, cause)
    {
    }
};

class ProcessError : public OperatingSystemError
{
public:
    // The smallest int: the failure has no exit code.
    static constexpr int noExitCode = INT_MIN;

    ProcessError(const std::string& message, int exitCode);
    ProcessError(const std::string& message, const std::exception& cause, int exitCode = noExitCode);

    int exitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

class NonExistentProcessError : public ProcessError
{
public:
    NonExistentProcessError();
    NonExistentProcessError(int pid, const std::string& reason);
    NonExistentProcessError(const std::string& message, const std::exception& cause);
};

// One process: its id, its executable's path and its arguments without the leading command.
class ProcessInfo
{
public:
    // The command is trimmed. The arguments are what follows the command's first occurrence in
    // the arguments text (skipping one closing quotation mark of a quoted command), or the whole
    // text when it does not contain the command; trimmed either way.
    ProcessInfo(int pid, const std::string& command, const std::string& argumentsText, bool elevated);

    int pid() const { return pid_; }
    const std::string& command() const { return command_; }
    const std::string& arguments() const { return arguments_; }
    bool isElevated() const { return elevated_; }

    // Records compare by pid alone.
    bool operator==(const ProcessInfo& other) const { return pid_ == other.pid_; }
    bool operator!=(const ProcessInfo& other) const { return pid_ != other.pid_; }
    bool operator<(const ProcessInfo& other) const { return pid_ < other.pid_; }

private:
    int pid_;
    std::string command_;
    std::string arguments_;
    bool elevated_;
};

// "PID=<pid>, command='<command>', arguments='<arguments>', elevated=<true|false>".
std::ostream& operator<<(std::ostream& out, const ProcessInfo& info);
// Each record followed by "; ".
std::ostream& operator<<(std::ostream& out, const std::vector<ProcessInfo>& infos);

// The own process id.
int currentProcessId();
// Whether a running application has the pid.
bool isProcessRunning(const int& pid);
bool isProcessRunning(const ProcessInfo& info);
// Whether the process runs as user 0. Throws NonExistentProcessError for a process that is gone,
// ProcessError for other failures.
bool determineElevation(const int& pid);
// determineElevation of the own process, asked once per process.
bool isCurrentlyElevated();
// The executable's path. Throws as determineElevation.
std::string processPath(const int& pid);
// The arguments the process was started with, without the program's name, joined by spaces.
// Throws ProcessError (NonExistentProcessError when the system's limits cannot be read because the
// process is gone).
std::string processArguments(const int& pid);

// Every process, as the client service describes them; no processes when the system refuses the
// listing.
std::vector<ProcessInfo> processListings(service_message_interchange::ClientServiceInterface& service);
// The processes whose executable lies below the folder (a plain prefix test of the folders).
// Throws ProcessError.
std::vector<ProcessInfo> processListings(service_message_interchange::ClientServiceInterface& service,
                                         const std::string& directory);

} // namespace ulmora::operating_system
