/*
 * Reads a volume's free space and expands a leading tilde; only the first reports why it failed,
 * the second falls back to its input.
 */
#include "platform/macos/Volumes.h"

#include "platform/macos/Foundation.h"

#include <pwd.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace macos {

bool NSFileManagerFileSystemFreeSize(const std::string& path, uint64_t& freeSize, NSError& error)
{
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        // errno is saved first, since building the texts below may change it.
        error.code = errno;
        error.localizedFailureReason = std::strerror(error.code);
        error.localizedDescription = "The file system of \xE2\x80\x9C" + path + "\xE2\x80\x9D couldn\xE2\x80\x99t be read. " +
                                     error.localizedFailureReason;
        return false;
    }
    // Both factors are widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000,
    // too many for 32 bits.
    freeSize = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

std::string NSStringByExpandingTildeInPath(const std::string& path)
{
    if (path.empty() || path[0] != '~') return path;
    const std::size_t slash = path.find('/');
    // "~user/docs" splits into "user" and "/docs"; "~" alone leaves both empty.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty()) return NSHomeDirectory() + rest;

    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An unknown name can return 0 with a null result, so both are tested.
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return path;
    }
    return std::string(found->pw_dir) + rest;
}

} // namespace macos
