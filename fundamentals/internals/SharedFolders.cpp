/*
 * Resolves paths by hand, one component at a time, holding an open descriptor of the folder
 * reached so far. Working relative to that descriptor means that renaming a folder already passed
 * cannot redirect the walk. For each folder it records whether other users may change its entries,
 * which decides whether a link found there is followed. Opening files and making folders both
 * start with this walk and then act on the last name inside the folder it returns.
 */
#include "fundamentals/internals/SharedFolders.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace ulmora::fundamentals::shared_folders {

namespace {

// Folders are opened only to be walked through; O_PATH asks for no read permission.
#ifdef O_PATH
constexpr int walkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int walkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Bounds the walk when links lead back to each other; the count covers the whole path.
constexpr int maximumLinks = 40;
constexpr int maximumRetries = 40;  // of a name that changes while it is walked

struct Part
{
    std::string name;
    bool fromLink;  // part of a link's target
};

// Puts the components of the path in front of those still to be walked, dropping empty names and
// ".". With "c" waiting, "a//./b" leaves a, b, c. A ".." is kept, since its meaning depends on the
// folder reached by then.
void prepend(std::deque<Part>& parts, const std::string& path, bool fromLink)
{
    std::vector<Part> split;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty() && name != ".") split.push_back({name, fromLink});
        if (end == std::string::npos) break;
        start = end + 1;
    }
    parts.insert(parts.begin(), split.begin(), split.end());
}

int readLink(int folder, const std::string& name, std::string& target)
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    // readlinkat cuts a long target without reporting it, so a completely filled buffer is treated
    // as too long.
    if (static_cast<std::size_t>(length) >= buffer.size()) return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<std::size_t>(length));
    return target.empty() ? ENOENT : 0;
}

int openRoot(const std::string& from, FileDescriptor& folder, bool& shared)
{
    folder = FileDescriptor(::open(from.c_str(), walkFlags));
    if (!folder.valid()) return errno;
    struct stat info {};
    // Examines the opened descriptor, not the path again, so the result describes the very folder
    // that the walk will use.
    if (::fstat(folder.get(), &info) != 0) return errno;
    shared = othersMayChange(info);
    return 0;
}

} // namespace

bool othersMayChange(const struct stat& folder)
{
    const uid_t owner = folder.st_uid;
    // A folder of root with mode 0755 gives false; one with mode 1777 gives true, because the
    // sticky bit does not stop others from adding entries.
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (owner != ::geteuid() && owner != 0);
}

int locate(const std::string& path, LastLink last, bool createFolders, Location& location)
{
    if (path.empty()) return ENOENT;
    std::deque<Part> parts;
    prepend(parts, path, false);
    // A path such as "/" or "." has no components left; the "." makes the loop run once and return
    // the starting folder.
    if (parts.empty()) parts.push_back({".", false});
    FileDescriptor folder;
    bool shared = false;
    if (const int error = openRoot(path[0] == '/' ? "/" : ".", folder, shared)) return error;
    int links = 0;
    int retries = 0;
    while (!parts.empty()) {
        Part part = std::move(parts.front());
        parts.pop_front();
        const bool isLast = parts.empty();
        if (part.name == "..") {
            // Opens the parent of the folder actually reached, so after a followed link ".." leads
            // to the parent of the link's target, not of the link.
            FileDescriptor parent(::openat(folder.get(), "..", walkFlags));
            struct stat info {};
            if (!parent.valid() || ::fstat(parent.get(), &info) != 0) return errno;
            folder = std::move(parent);
            shared = othersMayChange(info);
            if (!isLast) continue;
            part.name = ".";
        }
        struct stat entry {};
        const bool exists = ::fstatat(folder.get(), part.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) return errno;
        const bool follow = exists && S_ISLNK(entry.st_mode) && (!isLast || last == LastLink::Follow);
        // A link at the last name of a shared folder is not refused here. It is returned as the
        // location, and the callers deal with it: openFile through O_NOFOLLOW, makeFolders through
        // its folder test.
        if (follow && shared && !isLast) return ELOOP;
        if (follow && !shared) {
            if (++links > maximumLinks) return ELOOP;
            std::string target;
            if (const int error = readLink(folder.get(), part.name, target)) return error;
            // The target's components are walked like any others, so links inside the target meet
            // the same checks.
            prepend(parts, target, true);
            // A relative target continues from the folder that holds the link, which is still
            // open; only an absolute one starts again at the root.
            if (target[0] == '/') {
                if (const int error = openRoot("/", folder, shared)) return error;
            }
            if (parts.empty()) parts.push_back({".", true});  // the link leads to "/"
            continue;
        }
        if (isLast) {
            // A link at the last name that is not to be followed is left as it is.
            location.folder = std::move(folder);
            location.shared = shared;
            location.name = part.name;
            location.fromLink = part.fromLink;
            return 0;
        }
        if (!exists) {
            if (!createFolders || part.fromLink) return ENOENT;
            // EEXIST means that someone else made the entry in the meantime. Either way the name
            // goes back to the front and is examined anew, so a link put there is not mistaken for
            // the new folder.
            if (::mkdirat(folder.get(), part.name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
            if (++retries > maximumRetries) return ENOENT;  // what is made keeps vanishing
            parts.push_front(std::move(part));
            continue;
        }
        // O_NOFOLLOW covers the time between examining the entry and opening it: a folder swapped
        // for a link in between is not entered.
        FileDescriptor next(::openat(folder.get(), part.name.c_str(), walkFlags | O_NOFOLLOW));
        if (!next.valid()) {
            const int error = errno;
            if (error != ELOOP && error != ENOTDIR) return error;
            // The entry was already no folder when it was examined, so another look would not
            // help.
            if (!S_ISLNK(entry.st_mode) && !S_ISDIR(entry.st_mode)) return ENOTDIR;
            if (++retries > maximumRetries) return error;
            parts.push_front(std::move(part));  // changed since it was looked at: look again
            continue;
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return errno;
        if (!S_ISDIR(info.st_mode)) return ENOTDIR;
        folder = std::move(next);
        shared = othersMayChange(info);
    }
    return ENOENT;  // not reached: the last part returns
}

int openFile(const std::string& path, int flags, FileDescriptor& fd)
{
    Location location;
    if (const int error = locate(path, LastLink::Follow, false, location)) return error;
    // Not blocking on a pipe without a writer or reader; a link left at the name fails with ELOOP.
    fd = FileDescriptor(::openat(location.folder.get(), location.name.c_str(),
                                 flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return errno;
    // A regular file keeps O_NONBLOCK, which has no effect on its reads and writes.
    if (S_ISREG(info.st_mode)) return 0;
    if (location.shared) return EPERM;
    // The flag was needed only to keep the opening from waiting, so it is removed here and later
    // reads and writes on a pipe or device block as usual.
    const int status = ::fcntl(fd.get(), F_GETFL);
    return status >= 0 && ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == 0 ? 0 : errno;
}

int makeFolders(const std::string& path)
{
    Location location;
    if (const int error = locate(path, LastLink::Follow, true, location)) return error;
    // The walk ended in a folder that is already open, as with "/" or "a/..", so nothing is left
    // to create.
    if (location.name == ".") return 0;
    // A name that came from a link's target is never created; it goes straight to the test below,
    // which returns ENOENT if it is missing.
    if (!location.fromLink && ::mkdirat(location.folder.get(), location.name.c_str(), 0777) == 0) return 0;
    if (!location.fromLink && errno != EEXIST) return errno;
    struct stat entry {};
    if (::fstatat(location.folder.get(), location.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // The entry is examined without following links, so even a link that leads to a folder gives
    // EEXIST here.
    return S_ISDIR(entry.st_mode) ? 0 : EEXIST;
}

void throwFileError(int error, const std::string& path)
{
    // handleLastError chooses the exception type from errno, which other calls may have changed
    // since the error was returned.
    errno = error;
    Poco::File::handleLastError(path);
    throw Poco::FileException("unexpected file error", path, error);  // handleLastError always throws
}

} // namespace ulmora::fundamentals::shared_folders
