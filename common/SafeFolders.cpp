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
#include <system_error>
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
    // readlinkat cuts a long target without an error, so a completely filled buffer counts as
    // truncated.
    if (static_cast<std::size_t>(length) >= buffer.size()) return ENAMETOOLONG;
    target.assign(buffer.data(), static_cast<std::size_t>(length));
    // The caller reads target[0] straight after success, so an empty target must be an error.
    return target.empty() ? ENOENT : 0;
}

// Opens "/" for an absolute path, else the folder the walk starts in.
int openStart(bool absolute, int from, FileDescriptor& folder, struct stat& info)
{
    folder = FileDescriptor(absolute ? ::open("/", walkFlags) : ::openat(from, ".", walkFlags));
    if (!folder) return errno;
    return ::fstat(folder.get(), &info) != 0 ? errno : 0;
}

// An empty folder stands for "/", so "" and "etc" give "/etc", while "." and "etc" give "./etc".
std::string joined(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

// Creates the folder `name` in parent with the walk's mode. 0, or the error number of mkdirat.
int makeFolder(int parent, const std::string& name, const Walk& walk)
{
    if (::mkdirat(parent, name.c_str(), walk.folderMode) != 0) return errno;
    // mkdirat has already applied the file creation mask: 0777 under a mask of 022 gives 0755.
    // Only exactMode goes on to correct that, and only on a folder this user owns.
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
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool mayFollow(const struct stat& folder, const struct stat& link)
{
    return !othersMayChange(folder) || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::string errorText(int error)
{
    switch (error) {
    case refusedLink: return "a link that neither this user nor the owner of its folder made is not followed";
    case notRegularFile: return "not a regular file";
    case leavesFolder: return "a link leads outside the folder";
    default: return std::error_code(error, std::generic_category()).message();
    }
}

std::string describeFailure(int error, const std::string& at)
{
    switch (error) {
    case refusedLink:
        return "not following the link '" + at + "', which neither this user nor the owner of its folder made";
    case notRegularFile: return "'" + at + "' is not a regular file (a pipe, socket or device is never opened)";
    case leavesFolder: return "the link '" + at + "' leads outside its folder";
    default: return "'" + at + "': " + errorText(error);
    }
}

std::string Location::failedAt() const
{
    if (!name.empty()) return joined(walked, name);
    return walked.empty() ? "/" : walked;
}

int locate(const std::string& path, const Walk& walk, Location& location)
{
    location = Location();
    if (path.empty()) return ENOENT;
    std::deque<Component> components;
    prepend(components, path, false);
    if (components.empty()) components.push_back({".", false});
    const bool absolute = path[0] == '/';
    const bool within = walk.links == Links::Within;
    FileDescriptor folder;
    struct stat folderInfo {};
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
    if (within && absolute) return stop(leavesFolder, "");
    if (const int error = openStart(absolute, walk.from, folder, folderInfo)) return stop(error, "");
    int depth = 0;  // of the folder below the start, for a Links::Within walk
    int links = 0;
    int retries = 0;
    while (!components.empty()) {
        Component component = std::move(components.front());
        components.pop_front();
        const bool isLast = components.empty();
        if (component.name == "..") {
            if (within && depth-- == 0) return stop(leavesFolder, component.name);
            FileDescriptor parent(::openat(folder.get(), "..", walkFlags));
            struct stat info {};
            if (!parent || ::fstat(parent.get(), &info) != 0) return stop(errno, component.name);
            folder = std::move(parent);
            folderInfo = info;
            walked = joined(walked, "..");
            if (!isLast) continue;
            component.name = ".";
        }
        struct stat entry {};
        const bool exists = ::fstatat(folder.get(), component.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) return stop(errno, component.name);
        const bool isLink = exists && S_ISLNK(entry.st_mode);
        if (isLink && (!isLast || walk.last == LastLink::Follow)) {
            if (walk.links == Links::Never) {
                if (!isLast) return stop(ELOOP, component.name);
            } else {
                if (!mayFollow(folderInfo, entry)) return stop(refusedLink, component.name);
                if (++links > maximumLinks) return stop(ELOOP, component.name);
                std::string target;
                if (const int error = readLink(folder.get(), component.name, target))
                    return stop(error, component.name);
                if (target[0] == '/') {
                    if (within) return stop(leavesFolder, component.name);
                    if (const int error = openStart(true, walk.from, folder, folderInfo))
                        return stop(error, component.name);
                    walked.clear();
                }
                prepend(components, target, true);
                if (components.empty()) components.push_back({".", true});  // the link leads to "/"
                continue;
            }
        }
        if (isLast) {
            // A link at the last name that is not to be followed is left as it is.
            location.folder = std::move(folder);
            location.folderInfo = folderInfo;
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
        folderInfo = info;
        ++depth;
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
        result.failedAt = location.failedAt();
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
        if (S_ISLNK(entry.st_mode)) {
            // A refused link stays as it is, whatever the caller asks.
            if (!mayFollow(location.folderInfo, entry)) return fail(refusedLink);
            if (walk.links != Links::Never && !location.fromLink) {
                // Walked through, unless it is to be replaced for leading to no folder.
                struct stat target {};
                const bool leads = ::fstatat(folder, name, &target, 0) == 0;
                if (!replaceLast || !leads || S_ISDIR(target.st_mode)) {
                    Walk follow = walk;
                    follow.last = LastLink::Follow;
                    if (const int error = locate(path, follow, location)) return fail(error);
                    continue;
                }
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
    // The path named a folder that the walk already holds open, so nothing is left to create.
    if (location.name == ".") return 0;
    if (!location.fromLink && ::mkdirat(location.folder.get(), location.name.c_str(), 0777) == 0) return 0;
    // When fromLink is set, mkdirat was not called and errno says nothing, hence the repeated
    // test. Such a name is only checked for being a folder.
    if (!location.fromLink && errno != EEXIST) return errno;
    struct stat entry {};
    if (::fstatat(location.folder.get(), location.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return S_ISDIR(entry.st_mode) ? 0 : EEXIST;
}

namespace {

constexpr int openFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What info describes, as a file to open: 0 for a regular file, else EISDIR or notRegularFile.
int fileKind(const struct stat& info)
{
    return S_ISREG(info.st_mode) ? 0 : S_ISDIR(info.st_mode) ? EISDIR : notRegularFile;
}

int failAt(std::string* failedAt, const std::string& at, int error)
{
    if (failedAt) *failedAt = at;
    return error;
}

#if defined(__linux__) && defined(SYS_openat2)
// Opens path with every link on it refused: the descriptor, or -1 with errno.
int openWithoutLinks(const std::string& path, int flags)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}
#endif

// Whether a path may take the quick way: the kernel resolves a final "/" otherwise than the walk.
bool mayTakeQuickWay(const std::string& path)
{
#if defined(__linux__) && defined(SYS_openat2)
    return !path.empty() && path.back() != '/';
#else
    (void)path;
    return false;
#endif
}

} // namespace

int openFile(const std::string& path, int flags, FileDescriptor& fd, std::string* failedAt, struct stat* opened)
{
    Location location;
    if (const int error = locate(path, Walk(), location)) return failAt(failedAt, location.failedAt(), error);
    const int folder = location.folder.get();
    const char* const name = location.name.c_str();
    const std::string at = location.failedAt();
    // Nothing but a regular file is opened: a device is never opened, a pipe is not waited on.
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return failAt(failedAt, at, errno);
    if (S_ISLNK(info.st_mode)) return failAt(failedAt, at, ELOOP);  // put there since the walk
    if (const int error = fileKind(info)) return failAt(failedAt, at, error);
    fd = FileDescriptor(::openat(folder, name, flags | openFlags));
    if (!fd) {
        const int error = errno;
        return failAt(failedAt, at, error == ENXIO ? notRegularFile : error);
    }
    if (::fstat(fd.get(), &info) != 0) return failAt(failedAt, at, errno);
    if (const int error = fileKind(info)) {
        fd.reset();
        return failAt(failedAt, at, error);  // replaced since it was looked at
    }
    if (opened) *opened = info;
    return 0;
}

bool reachWithoutLinks(const std::string& path, struct stat& info, int& error)
{
#if defined(__linux__) && defined(SYS_openat2)
    if (mayTakeQuickWay(path)) {
        const FileDescriptor found(openWithoutLinks(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // Without a link on the way, a missing name or a file on the way is what the walk meets too.
        if (!found && (errno == ENOENT || errno == ENOTDIR)) {
            error = errno;
            return true;
        }
        if (found && ::fstat(found.get(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            error = 0;
            return true;
        }
    }
#else
    (void)path;
    (void)info;
    (void)error;
#endif
    return false;
}

int openFileQuickly(const std::string& path, int flags, FileDescriptor& fd, std::string* failedAt,
                    struct stat* opened)
{
#if defined(__linux__) && defined(SYS_openat2)
    if (mayTakeQuickWay(path)) {
        // Opened without blocking, then kept only if it is a regular file.
        FileDescriptor file(openWithoutLinks(path, flags | openFlags));
        if (!file && (errno == ENOENT || errno == ENOTDIR)) return failAt(failedAt, path, errno);
        if (!file && errno == ENXIO) return failAt(failedAt, path, notRegularFile);  // a pipe without a reader
        struct stat info {};
        if (file && ::fstat(file.get(), &info) == 0) {
            if (const int error = fileKind(info)) return failAt(failedAt, path, error);
            fd = std::move(file);
            if (opened) *opened = info;
            return 0;
        }
    }
#endif
    return openFile(path, flags, fd, failedAt, opened);
}

int reach(const std::string& path, struct stat& info, std::string* failedAt)
{
    if (int error = 0; reachWithoutLinks(path, info, error)) return error ? failAt(failedAt, path, error) : 0;
    Location location;
    if (const int error = locate(path, Walk(), location)) return failAt(failedAt, location.failedAt(), error);
    if (::fstatat(location.folder.get(), location.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failAt(failedAt, location.failedAt(), errno);
    return 0;
}

int readFile(const std::string& path, std::size_t limit, std::string& text, std::string* failedAt,
             struct stat* opened)
{
    FileDescriptor fd;
    struct stat info {};
    if (const int error = openFileQuickly(path, O_RDONLY, fd, failedAt, &info)) return error;
    // The size decides before anything is read; files that report none (/proc) are read to their
    // end, within the same limit.
    if (static_cast<unsigned long long>(info.st_size) > limit) return failAt(failedAt, path, EFBIG);
    std::string data;
    const auto size = static_cast<std::size_t>(info.st_size);
    data.reserve(size);
    if (const int error = posix::readAll(fd.get(), data, limit, size)) return failAt(failedAt, path, error);
    text = std::move(data);
    if (opened) *opened = info;
    return 0;
}

void throwFileError(int error, const std::string& path, const std::string& at)
{
    const std::string& entry = at.empty() ? path : at;
    switch (error) {
    case refusedLink:
    case leavesFolder: throw Poco::FileAccessDeniedException(describeFailure(error, entry), path, error);
    case notRegularFile: throw Poco::OpenFileException(describeFailure(error, entry), path, error);
    default: break;
    }
    errno = error;
    Poco::File::handleLastError(path);
    throw Poco::FileException("unexpected file error", path, error);  // handleLastError always throws
}

} // namespace ulmora::service_library::safe_folders
