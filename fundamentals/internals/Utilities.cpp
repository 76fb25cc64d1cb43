/*
 * Independent helpers for hashing, URL building, version comparison, disk space and questions to
 * the system. The system queries go to the macos wrappers, while text and path work relies on
 * string_algorithms and Poco. Failures of the comparison, the disk query and the executable path
 * come back as false, 0 or an empty string, and the disk query also logs the cause. No state is
 * kept between calls.
 */
#include "fundamentals/internals/Utilities.h"

#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/StringAlgorithms.h"
#include "platform/macos/Foundation.h"
#include "platform/macos/ProcessArguments.h"
#include "platform/macos/RunningApplications.h"
#include "platform/macos/Volumes.h"
#include "platform/macos/Workspace.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumericString.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

namespace ulmora::fundamentals::utilities {

using service_library::Logger;

namespace {

bool hasHttpScheme(const std::string& text)
{
    return string_algorithms::startsWith(text, "http://") || string_algorithms::startsWith(text, "https://");
}

std::string joinUrl(const std::string& base, const std::string& part)
{
    if (string_algorithms::startsWith(part, "/") || string_algorithms::endsWith(base, "/")) return base + part;
    return base + "/" + part;
}

} // namespace

// The text must not be null and must end in a zero byte; an empty text returns the starting value
// unchanged.
uint64_t Hash64bit(const char* text)
{
    uint64_t hash = 3074457345618258791ULL;
    for (const char* byte = text; *byte != '\0'; ++byte) {
        // Sign extension is part of the hash: byte 0xFF adds -1, not 255. Reading bytes as
        // unsigned would change the hash of texts with bytes of 0x80 and above.
        const auto value = static_cast<int64_t>(static_cast<signed char>(*byte));
        // The arithmetic is unsigned, so overflow wraps modulo 2^64 by definition.
        hash = (hash + static_cast<uint64_t>(value)) * 3074457345618258799ULL;
    }
    return hash;
}

std::string AppendUrlString(const std::string& base, const std::string& part)
{
    if (base.empty()) return hasHttpScheme(part) ? part : "http://" + part;
    if (hasHttpScheme(base)) return joinUrl(base, part);
    return joinUrl("http://" + base, part);
}

std::string ConvertFilePathToUrl(const std::string& path)
{
    std::string unixPath = path;
    string_algorithms::replaceAll(unixPath, "\\", "/");
    // Encoded here rather than parsed: "%", "#" and "?" are part of the file's name, never an escape,
    // a fragment or a query.
    std::string encoded;
    Poco::URI::encode(unixPath, "?#", encoded);
    return "file://" + encoded;
}

bool CompareVersions(const std::string& left, const std::string& right, int& result)
{
    try {
        // Empty parts are counted as tokens, since no option to ignore them is given.
        const Poco::StringTokenizer leftParts(left, ".");
        if (leftParts.count() != 4) return false;
        const Poco::StringTokenizer rightParts(right, ".");
        if (rightParts.count() != 4) return false;
        for (std::size_t i = 0; i < 4; ++i) {
            int leftNumber = 0;
            int rightNumber = 0;
            if (!Poco::strToInt(leftParts[i], leftNumber, 10, ',') || !Poco::strToInt(rightParts[i], rightNumber, 10, ',')) {
                return false;
            }
            if (leftNumber != rightNumber) {
                result = leftNumber > rightNumber ? 1 : -1;
                return true;
            }
        }
        result = 0;
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

uint64_t GetFreeSpaceForPath(const char* path)
{
    std::string folder;
    try {
        Poco::Path current(path);
        // A file is replaced by its folder, so the walk below and the query work on folders.
        if (Poco::File(current).exists() && Poco::File(current).isFile()) current = current.parent();
        while (!Poco::File(current).exists()) {
            const Poco::Path parent = current.parent();
            // A path equal to its own parent is the top; without this test the loop could climb
            // for ever.
            if (current.toString() == parent.toString()) {
                Logger::Error("No more parent directories for path {} (reached {}), and it still isn't valid; aborting",
                              path, parent.toString());
                return 0;
            }
            current = parent;
        }
        folder = current.toString();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "GetFreeSpace failed for path {}.", path);
        return 0;
    }

    const std::string expanded = macos::NSStringByExpandingTildeInPath(folder);
    uint64_t freeSize = 0;
    macos::NSError error;
    if (!macos::NSFileManagerFileSystemFreeSize(expanded, freeSize, error)) {
        Logger::Error("Could not check free space on path {}, last error = {}.", folder, error.localizedDescription);
        return 0;
    }
    return freeSize;
}

std::vector<std::string> GetCommandLineArguments()
{
    return macos::NSProcessInfoArguments();
}

std::string GetCurrentProcessExecutablePath()
{
    char buffer[1024];
    // The size goes in as the buffer's capacity; a nonzero return means the path did not fit.
    uint32_t size = sizeof(buffer);
    if (macos::NSGetExecutablePath(buffer, &size) != 0) return std::string();
    return std::string(buffer);
}

bool CheckIfUlmoraClientIsRunning()
{
    const std::string identifier = string_algorithms::toString(constants::clientIdentifier);
    return !macos::RunningApplicationsWithBundleIdentifier(identifier).empty();
}

bool CheckIfOtherUpdaterIsRunning()
{
    return false;
}

bool LoadExternalUrl(const std::string& url)
{
    // A text from which no URL can be made is not handed to the system.
    if (!macos::NSURLIsWellFormed(url)) return false;
    return macos::NSWorkspaceOpenURL(url);
}

} // namespace ulmora::fundamentals::utilities
