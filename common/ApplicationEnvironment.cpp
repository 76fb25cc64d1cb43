/*
 * Builds the folder paths the application uses on macOS by joining fixed names to a few base
 * folders. The shared tree starts at GetKelvoSupportRootPath(), the per-user one at the Library
 * folder in the user's home. Cache, dump, temp and log paths hang off
 * GetApplicationSupportRootPath(), so changing that root moves them together. Paths are computed
 * anew on each call; nothing here caches them, creates the folders or checks that they exist.
 */
#include "common/ApplicationEnvironment.h"

#include "platform/macos/Foundation.h"

#include <Poco/Path.h>

#include <stdexcept>

namespace {

// Poco replaces a leading "~/" with the home folder and also fills in environment variables, so a
// "$" in a path is read as the start of a variable name.
std::string expand(const std::string& path)
{
    return Poco::Path::expand(path);
}

// The system returns a list of candidate folders; the first is used, and an empty list becomes an
// empty string that callers must check for.
std::string firstUserDirectory(int directory)
{
    const auto found = macos::NSSearchPathForDirectoriesInDomains(directory, macos::NSUserDomainMask, true);
    return found.empty() ? std::string() : found.front();
}

} // namespace

std::string ApplicationEnvironment::GetKelvoSupportRootPath()
{
    return expand(macos::SharedUsersFolder()) + "/Kelvohaus";
}

std::string ApplicationEnvironment::GetApplicationSupportRootPath()
{
    return GetKelvoSupportRootPath() + "/Ulmora";
}

std::string ApplicationEnvironment::GetWebcachePath()
{
    return GetApplicationSupportRootPath() + "/WebCache";
}

std::string ApplicationEnvironment::GetIconCachePath()
{
    return GetApplicationSupportRootPath() + "/IconsCache";
}

std::string ApplicationEnvironment::GetCrashDumpPath()
{
    return GetApplicationSupportRootPath() + "/CrashDumps";
}

std::string ApplicationEnvironment::GetTempPath()
{
    return GetApplicationSupportRootPath() + "/Temp";
}

std::string ApplicationEnvironment::GetLogsPath()
{
    return GetApplicationSupportRootPath() + "/Logs";
}

std::string ApplicationEnvironment::GetRedistributablePackagePath()
{
    return expand(GetApplicationSupportRootPath() + "/redists");
}

std::string ApplicationEnvironment::GetGlobalSupportPackagePath()
{
    // Names the same folder as GetApplicationSupportRootPath(), but spells out the last part
    // itself, so a rename has to be made in both.
    return expand(GetKelvoSupportRootPath() + "/Ulmora");
}

std::string ApplicationEnvironment::GetGlobalRedistributablePackagePath()
{
    return expand(GetKelvoSupportRootPath() + "/Ulmora" + "/redists");
}

std::string ApplicationEnvironment::GetKelvoSupportUserRootPath()
{
    return expand("~/Library/Application Support") + "/Kelvohaus";
}

std::string ApplicationEnvironment::GetApplicationSupportUserRootPath()
{
    return GetKelvoSupportUserRootPath() + "/Ulmora";
}

std::string ApplicationEnvironment::appDataLocal()
{
    return expand("~/Library/Application Support");
}

std::string ApplicationEnvironment::GetUserDataRootPath()
{
    return expand(std::string("~/Documents") + "/KELVO Ulmora");
}

std::string ApplicationEnvironment::GetExecutableDirectoryPath()
{
    return macos::NSBundleMainBundlePath();
}

std::string ApplicationEnvironment::GetResourceDirectoryPath()
{
    return macos::NSBundleMainBundleResourcePath();
}

std::string ApplicationEnvironment::GetExecutablePath()
{
    char buffer[1024];
    uint32_t size = sizeof buffer;
    // A nonzero result, as when the path and its terminator need more than 1024 bytes, gives an
    // empty string.
    if (macos::NSGetExecutablePath(buffer, &size) != 0) return {};
    return buffer;
}

std::string ApplicationEnvironment::homePath()
{
    return macos::NSHomeDirectory();
}

std::string ApplicationEnvironment::documentsPath()
{
    return firstUserDirectory(macos::NSDocumentDirectory);
}

std::string ApplicationEnvironment::libraryAppSupportPath()
{
    return firstUserDirectory(macos::NSApplicationSupportDirectory);
}

// Throwing keeps an unsupported folder apart from documentsPath(), where an empty string means
// that none was found.
std::string ApplicationEnvironment::gamesPath()
{
    throw std::logic_error("The games directory path look-up is not supported on this platform.");
}

std::string ApplicationEnvironment::appDataRoaming()
{
    throw std::logic_error("The application data roaming directory path look-up is not supported on this platform.");
}

std::string ApplicationEnvironment::appDataLocalLow()
{
    throw std::logic_error("The application data local low directory path look-up is not supported on this platform.");
}
