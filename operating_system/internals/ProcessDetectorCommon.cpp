/*
 * Holds the process errors, the ProcessInfo record and the folder filter, which work from what the
 * system-specific functions return. A ProcessInfo tidies its command and arguments once, on
 * construction. The folder listing takes the full listing from the client service and erases the
 * records outside the folder, reporting a failure as a ProcessError with its cause attached.
 */
#include "operating_system/internals/ProcessDetectorCommon.h"

#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/StringAlgorithms.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace ulmora::operating_system {

namespace string_algorithms = fundamentals::string_algorithms;
namespace path_algorithms = fundamentals::path_algorithms;
using service_library::Logger;

namespace {

// With code 2, "Stopped." becomes "Stopped. Which gave the exit code 2."; with noExitCode the
// message stays as it is.
std::string withExitCode(const std::string& message, int exitCode)
{
    if (exitCode == ProcessError::noExitCode) return message;
    return message + " Which gave the exit code " + std::to_string(exitCode) + ".";
}

// For the command /bin/a and the text "/bin/a" -v, quoted as shown, the command is found at 1 and
// ends at 7, where the closing quotation mark is skipped, leaving -v after the trim.
std::string argumentsAfterCommand(const std::string& command, const std::string& text)
{
    const auto found = text.find(command);
    if (found == std::string::npos) return string_algorithms::trim(text);
    std::size_t after = found + command.size();
    if (after < text.size() && text[after] == '"') ++after;
    return string_algorithms::trim(text.substr(after));
}

} // namespace

ProcessError::ProcessError(const std::string& message, int exitCode)
    : OperatingSystemError(withExitCode(message, exitCode)), exitCode_(exitCode)
{
}

ProcessError::ProcessError(const std::string& message, const std::exception& cause, int exitCode)
    : OperatingSystemError(withExitCode(message, exitCode), cause), exitCode_(exitCode)
{
}

NonExistentProcessError::NonExistentProcessError()
    : ProcessError("Failed performing an operation upon a non-existent process.", noExitCode)
{
}

// An empty reason leaves out the second line of the message.
NonExistentProcessError::NonExistentProcessError(int pid, const std::string& reason)
    : ProcessError("The process " + std::to_string(pid) + " no longer exists." +
                       (reason.empty() ? std::string() : "\nSpecific Reason: " + reason),
                   noExitCode)
{
}

NonExistentProcessError::NonExistentProcessError(const std::string& message, const std::exception& cause)
    : ProcessError(message, cause, noExitCode)
{
}

// arguments_ is computed from the already trimmed command_, which relies on command_ being
// declared before arguments_ in the class; swapping the members would read an unbuilt string.
ProcessInfo::ProcessInfo(int pid, const std::string& command, const std::string& argumentsText, bool elevated)
    : pid_(pid),
      command_(string_algorithms::trim(command)),
      arguments_(argumentsAfterCommand(command_, argumentsText)),
      elevated_(elevated)
{
}

std::ostream& operator<<(std::ostream& out, const ProcessInfo& info)
{
    return out << "PID=" << info.pid() << ", command='" << info.command() << "', arguments='" << info.arguments()
               << "', elevated=" << (info.isElevated() ? "true" : "false");
}

std::ostream& operator<<(std::ostream& out, const std::vector<ProcessInfo>& infos)
{
    for (const auto& info : infos) out << info << "; ";
    return out;
}

bool isProcessRunning(const ProcessInfo& info) { return isProcessRunning(info.pid()); }

// If determineElevation throws, the static stays uninitialized and the next call asks again; a
// successful answer is kept.
bool isCurrentlyElevated()
{
    static const bool elevated = determineElevation(currentProcessId());
    return elevated;
}

std::vector<ProcessInfo> processListings(service_message_interchange::ClientServiceInterface& service,
                                         const std::string& directory)
{
    try {
        // The folder and each executable's parent go through the same normalization, so the prefix
        // test does not depend on how either was spelled.
        const std::string folder = path_algorithms::normalizeCase(path_algorithms::normalizePath(directory));
        std::vector<ProcessInfo> listing = processListings(service);
        const auto outside = [&folder](const ProcessInfo& info) {
            try {
                const std::string parent = path_algorithms::normalizeCase(
                    fundamentals::file_system::getParentDirectoryFromPath(path_algorithms::normalizePath(info.command())));
                return !string_algorithms::startsWith(parent, folder);
            } catch (const Poco::PathSyntaxException& error) {
                // A command that is no valid path counts as outside; caught here, it costs one
                // record instead of failing the whole listing through the outer handler.
                Logger::ExceptionWarning(error, "Failed determining process {} path - skipping", info.command());
                return true;
            }
        };
        listing.erase(std::remove_if(listing.begin(), listing.end(), outside), listing.end());
        return listing;
    } catch (const std::exception& error) {
        throw ProcessError("Failed to get process listing under directory " + directory, error);
    }
}

} // namespace ulmora::operating_system
