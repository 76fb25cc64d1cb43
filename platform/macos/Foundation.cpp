/*
 * Answers where the program, its resources and the user's folders lie, from /proc/self/exe, the
 * environment and the password database. Both bundle calls read the executable's link, look for an
 * enclosing bundle around it and fall back to the executable's folder. The search for user folders
 * builds on the home folder. Nothing is cached, so a changed HOME shows in the next call.
 */
#include "platform/macos/Foundation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace macos {

namespace {

std::string executablePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts a long target silently, so a result that fills all 4096
    // bytes counts as cut off and gives an empty path.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "X.app" when path is "X.app/Contents/MacOS/<file>", else empty.
std::string enclosingBundle(const std::string& executable)
{
    const std::string folder = parentOf(executable);
    const std::string suffix = "/Contents/MacOS";
    // The strict size test asks for something before the suffix:
    // "/Applications/X.app/Contents/MacOS" leaves "/Applications/X.app", while "/Contents/MacOS"
    // alone is no bundle.
    if (folder.size() <= suffix.size() || folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string bundle = folder.substr(0, folder.size() - suffix.size());
    if (bundle.size() < 4 || bundle.compare(bundle.size() - 4, 4, ".app") != 0) return {};
    return bundle;
}

} // namespace

std::string NSBundleMainBundlePath()
{
    const std::string exe = executablePath();
    const std::string bundle = enclosingBundle(exe);
    return bundle.empty() ? parentOf(exe) : bundle;
}

std::string NSBundleMainBundleResourcePath()
{
    const std::string exe = executablePath();
    const std::string bundle = enclosingBundle(exe);
    return bundle.empty() ? parentOf(exe) : bundle + "/Contents/Resources";
}

int NSGetExecutablePath(char* buf, uint32_t* bufsize)
{
    const std::string path = executablePath();
    // The size counts the terminating zero: a path of 20 characters needs 21 bytes, and a smaller
    // buffer stays unwritten.
    if (path.size() + 1 > *bufsize) {
        *bufsize = static_cast<uint32_t>(path.size() + 1);
        return -1;
    }
    std::memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

std::string NSHomeDirectory()
{
    std::string home = "/";
    if (const char* env = std::getenv("HOME"); env && *env) home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
    // Like the platform's answer, the folder never ends in "/" (unless it is the root).
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::vector<std::string> NSSearchPathForDirectoriesInDomains(int directory, int domainMask, bool expandTilde)
{
    if (domainMask != NSUserDomainMask) return {};
    std::string relative;
    if (directory == NSDocumentDirectory) relative = "Documents";
    else if (directory == NSApplicationSupportDirectory) relative = "Library/Application Support";
    else return {};
    if (!expandTilde) return {"~/" + relative};
    const std::string home = NSHomeDirectory();
    // A root home becomes empty first, so the result is "/Documents" and not "//Documents".
    return {(home == "/" ? "" : home) + "/" + relative};
}

std::string SharedUsersFolder()
{
    if (const char* dir = std::getenv("ULMORA_SHARED_USERS_DIR"); dir && *dir) return dir;
    return "/Users/Shared";
}

} // namespace macos
