/*
 * Builds the messages of the file-system errors and decides how paths are compared on this
 * machine. The error constructors put the path and an optional reason into one text for
 * TracedError. pathsMatch relies on isCaseSensitive, which asks the system about the root folder
 * on first use and keeps the answer for the life of the process.
 */
#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "fundamentals/internals/StringAlgorithms.h"
#include "platform/macos/FileManager.h"

#include <cerrno>
#include <mutex>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;

namespace {

// An empty reason adds nothing, so the message ends after the path; "disk full" adds a second
// line, "Specific Reason: disk full".
std::string reasonPart(const std::string& reason) { return reason.empty() ? std::string() : "\nSpecific Reason: " + reason; }

} // namespace

FileError::FileError(const std::string& path, const std::string& reason)
    : TracedError("Failed performing an operation upon the file '" + path + "'." + reasonPart(reason))
{
}

FileError::FileError(const std::string& path, const std::string& reason, const std::exception& cause)
    : TracedError("Failed performing an operation upon the file '" + path + "'." + reasonPart(reason), cause)
{
}

DirectoryError::DirectoryError(const std::string& path, const std::string& reason)
    : TracedError("Failed performing an operation upon the directory '" + path + "'." + reasonPart(reason))
{
}

DirectoryError::DirectoryError(const std::string& path, const std::string& reason, const std::exception& cause)
    : TracedError("Failed performing an operation upon the directory '" + path + "'." + reasonPart(reason), cause)
{
}

AttributeError::AttributeError(const std::string& path, const std::string& reason)
    : TracedError("Failed setting flag on file '" + path + "'." + reasonPart(reason))
{
}

AttributeError::AttributeError(const std::string& path, const std::string& reason, const std::exception& cause)
    : TracedError("Failed setting flag on file '" + path + "'." + reasonPart(reason), cause)
{
}

SymbolicLinkError::SymbolicLinkError(const std::string& link, const std::string& target, const std::string& reason)
    : TracedError("Failed performing an operation upon the symbolic link '" + link + "'->'" + target + "'." +
                  reasonPart(reason))
{
}

// ---- Case sensitivity ----

bool isCaseSensitive()
{
    // call_once makes threads that arrive during the first check wait for it, so isSensitive is
    // not read before it is set.
    static std::once_flag hasCheckedSensitivity;
    static bool isSensitive = false;
    std::call_once(hasCheckedSensitivity, [] {
        // pathconf can return -1 without touching errno, so it is cleared first; the logged code
        // would otherwise be left over from an earlier call.
        errno = 0;
        const long answer = macos::pathconf("/", macos::_PC_CASE_SENSITIVE);
        if (answer == -1) {
            const int code = errno;
            Logger::Error("Failed to determine if the file system is case sensitive, error {}. Falling back to false.",
                          code);
            isSensitive = false;
        } else {
            isSensitive = answer == 1;
        }
        Logger::Info("The root file system is{} case sensitive.", isSensitive ? "" : " not");
    });
    return isSensitive;
}

// On a case-sensitive root the texts must be equal byte for byte: "/a/b" and "/a/b/" do not match,
// as neither path is normalized or resolved.
bool pathsMatch(const std::string& a, const std::string& b)
{
    if (isCaseSensitive()) return a == b;
    return string_algorithms::matchCaseInsensitive(a, b);
}
} // namespace ulmora::fundamentals::file_system
