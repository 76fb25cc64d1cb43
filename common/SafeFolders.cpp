#include "common/SafeFolders.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace ulmora::service_library::safe_folders {

using posix::FileDescriptor;

namespace {

// Folders are opened only to be walked through; O_PATH asks for no read permission.
#ifdef O_PATH
constexpr int walkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int walkFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr int maximumLinks = 40;    // as many as the system follows in one path
constexpr int maximumRetries = 40;  // of a name that changes while it is walked

struct Component
{
    std::string name;
    bool fromLink;  // component of a link's target
};

void prepend(std::deque<Component>& components, const std::string& path, bool fromLink)
{
    std::vector<Component> split;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty() && name != ".") split.push_back({name, fromLink});
        if (end == std::string::npos) break;
        start = end + 1;
    }
    components.insert(components.begin(), split.begin(), split.end());
}

int readLink(int folder, const std::string& name, std::string& target)
{
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= buffer.size()) return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<std::size_t>(length));
    return target.empty() ? ENOENT : 0;
}

// Opens "/" for an absolute path, else the folder the walk starts in.
int openStart(bool absolute, int from, FileDescriptor& folder, bool& shared)
{
    folder = FileDescriptor(absolute ? ::open("/", walkFlags) : ::openat(from, ".", walkFlags));
    if (!folder) return errno;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return errno;
    shared = othersMayChange(info);
    return 0;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

// Creates the folder `name` in parent with the walk's mode. 0, or the error number of mkdirat.
int makeFolder(int parent, const std::string& name, const Walk& walk)
{
    if (::mkdirat(parent, name.c_str(), walk.folderMode) != 0) return errno;
    if (!walk.exactMode) return 0;
    // Opened without following a link, in case the new folder was replaced at once.
    const FileDescriptor made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (made && ::fstat(made.get(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != walk.folderMode)
        ::fchmod(made.get(), walk.folderMode);
    return 0;
}

} // namespace

bool othersMayChange(const struct stat& folder)
{
    const uid_t owner = folder.st_uid;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (owner != ::geteuid() && owner != 0);
}

int locate(const std::string& path, const Walk& walk, Location& location)
{
    location = Location();
    if (path.empty()) return ENOENT;
    std::deque<Component> components;
    prepend(components, path, false);
    if (components.empty()) components.push_back({".", false});
    const bool absolute = path[0] == '/';
    FileDescriptor folder;
    bool shared = false;
    std::string& walked = location.walked;
    walked = absolute ? "" : ".";
    const auto stop = [&](int error, const std::string& at) {
        location.name = at;
        return error;
    };
    // What is no folder stands on the way: names the folder that cannot be reached below it.
    const auto noFolder = [&](const std::string& at) {
        walked = joined(walked, at);
        return stop(ENOTDIR, components.front().name);
    };
    if (const int error = openStart(absolute, walk.from, folder, shared)) return stop(error, "");
    int links = 0;
    int retries = 0;
    while (!components.empty()) {
        Component component = std::move(components.front());
        components.pop_front();
        const bool isLast = components.empty();
        if (component.name == "..") {
            FileDescriptor parent(::openat(folder.get(), "..", walkFlags));
            struct stat info {};
            if (!parent || ::fstat(parent.get(), &info) != 0) return stop(errno, component.name);
            folder = std::move(parent);
            shared = othersMayChange(info);
            walked = joined(walked, "..");
            if (!isLast) continue;
            component.name = ".";
        }
        struct stat entry {};
        const bool exists = ::fstatat(folder.get(), component.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) return stop(errno, component.name);
        const bool isLink = exists && S_ISLNK(entry.st_mode);
        const bool mayFollow = !shared && walk.links == Links::InOwnFolders;
        if (isLink && !isLast && !mayFollow) return stop(ELOOP, component.name);
        if (isLink && mayFollow && (!isLast || walk.last == LastLink::Follow)) {
            if (++links > maximumLinks) return stop(ELOOP, component.name);
            std::string target;
            if (const int error = readLink(folder.get(), component.name, target)) return stop(error, component.name);
            prepend(components, target, true);
            if (target[0] == '/') {
                if (const int error = openStart(true, walk.from, folder, shared)) return stop(error, component.name);
                walked.clear();
            }
            if (components.empty()) components.push_back({".", true});  // the link leads to "/"
            continue;
        }
        if (isLast) {
            // A link at the last name that is not to be followed is left as it is.
            location.folder = std::move(folder);
            location.shared = shared;
            location.name = component.name;
            location.fromLink = component.fromLink;
            return 0;
        }
        if (!exists) {
            if (!walk.createFolders || component.fromLink) return stop(ENOENT, component.name);
            const int error = makeFolder(folder.get(), component.name, walk);
            if (error != 0 && error != EEXIST) return stop(error, component.name);
            if (++retries > maximumRetries) return stop(ENOENT, component.name);  // what is made keeps vanishing
            components.push_front(std::move(component));
            continue;
        }
        FileDescriptor next(::openat(folder.get(), component.name.c_str(), walkFlags | O_NOFOLLOW));
        if (!next) {
            const int error = errno;
            if (error != ELOOP && error != ENOTDIR && error != ENOENT) return stop(error, component.name);
            if (!S_ISLNK(entry.st_mode) && !S_ISDIR(entry.st_mode)) return noFolder(component.name);
            if (++retries > maximumRetries) return stop(error, component.name);
            components.push_front(std::move(component));  // changed since it was looked at: look again
            continue;
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return stop(errno, component.name);
        if (!S_ISDIR(info.st_mode)) return noFolder(component.name);
        folder = std::move(next);
        shared = othersMayChange(info);
        walked = joined(walked, component.name);
    }
    return ENOENT;  // not reached: the last component returns
}

OpenedFolder openFolder(const std::string& path, const Walk& walk, bool replaceLast)
{
    OpenedFolder result;
    Walk keep = walk;
    keep.last = LastLink::Keep;
    Location location;
    const auto fail = [&](int error) {
        result.folder.reset();
        result.error = error;
        const std::string& walked = location.walked;
        result.failedAt = !location.name.empty() ? joined(walked, location.name) : walked.empty() ? "/" : walked;
        return std::move(result);
    };
    if (const int error = locate(path, keep, location)) return fail(error);
    for (int retries = 0; retries <= maximumRetries; ++retries) {
        const int folder = location.folder.get();
        const char* const name = location.name.c_str();
        struct stat entry {};
        if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return fail(errno);
            if (!walk.createFolders || location.fromLink) return fail(ENOENT);
            const int error = makeFolder(folder, name, walk);
            if (error != 0 && error != EEXIST) return fail(error);
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            FileDescriptor opened(::openat(folder, name, walkFlags | O_NOFOLLOW));
            if (opened) {
                result.folder = std::move(opened);
                return result;
            }
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) return fail(errno);
            continue;  // replaced since it was looked at
        }
        if (S_ISLNK(entry.st_mode) && !location.shared && walk.links == Links::InOwnFolders && !location.fromLink) {
            // The user's own link: walked through, unless it is to be replaced for leading to no folder.
            struct stat target {};
            const bool leads = ::fstatat(folder, name, &target, 0) == 0;
            if (!replaceLast || !leads || S_ISDIR(target.st_mode)) {
                Walk follow = walk;
                follow.last = LastLink::Follow;
                if (const int error = locate(path, follow, location)) return fail(error);
                continue;
            }
        }
        if (!replaceLast || location.fromLink) return fail(S_ISLNK(entry.st_mode) ? ELOOP : ENOTDIR);
        if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return fail(errno);
        result.replaced = true;
    }
    return fail(ELOOP);  // what stands at the name keeps changing
}

int makeFolders(const std::string& path)
{
    Walk walk;
    walk.createFolders = true;
    Location location;
    if (const int error = locate(path, walk, location)) return error;
    if (location.name == ".") return 0;
    if (!location.fromLink && ::mkdirat(location.folder.get(), location.name.c_str(), 0777) == 0) return 0;
    if (!location.fromLink && errno != EEXIST) return errno;
    struct stat entry {};
    if (::fstatat(location.folder.get(), location.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return S_ISDIR(entry.st_mode) ? 0 : EEXIST;
}

int openFile(const std::string& path, int flags, FileDescriptor& fd)
{
    Location location;
    if (const int error = locate(path, Walk(), location)) return error;
    // Not blocking on a pipe without a writer or reader; a link left at the name fails with ELOOP.
    fd = FileDescriptor(::openat(location.folder.get(), location.name.c_str(),
                                 flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) return errno;
    if (S_ISREG(info.st_mode)) return 0;
    if (location.shared) return EPERM;
    const int status = ::fcntl(fd.get(), F_GETFL);
    return status >= 0 && ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == 0 ? 0 : errno;
}

int openFileQuickly(const std::string& path, int flags, FileDescriptor& fd)
{
#if defined(__linux__) && defined(SYS_openat2)
    if (!path.empty() && path.back() != '/') {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long opened = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        // Without a link on the way, a missing name or a file on the way is what the walk meets too.
        if (opened < 0 && (errno == ENOENT || errno == ENOTDIR)) return errno;
        if (opened >= 0) {
            fd = FileDescriptor(static_cast<int>(opened));
            struct stat info {};
            if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) return 0;
            fd.reset();
        }
    }
#endif
    return openFile(path, flags, fd);
}

void throwFileError(int error, const std::string& path)
{
    errno = error;
    Poco::File::handleLastError(path);
    throw Poco::FileException("unexpected file error", path, error);  // handleLastError always throws
}

} // namespace ulmora::service_library::safe_folders
