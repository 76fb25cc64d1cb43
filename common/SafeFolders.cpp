#include "common/SafeFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace ulmora::service_library::safe_folders {

namespace {

// Opening a folder only to walk through it needs no read permission where the system offers that.
#if defined(O_PATH)
constexpr int walkOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int walkOnly = O_SEARCH;
#else
constexpr int walkOnly = O_RDONLY;
#endif

constexpr int maxLinks = 40;    // as many as the system follows in one path
constexpr int maxRetries = 16;  // entries replaced under the walk

std::deque<std::string> componentsOf(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) {
            std::string part = path.substr(begin, end - begin);
            if (part != ".") parts.push_back(std::move(part));
        }
        begin = end + 1;
    }
    return parts;
}

bool readLink(int folder, const std::string& name, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

FileDescriptor openRoot(bool absolute)
{
    return FileDescriptor(::open(absolute ? "/" : ".", walkOnly | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    reset();
}

int FileDescriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool othersCanWrite(const struct stat& folder)
{
    if (folder.st_uid != geteuid() && folder.st_uid != 0) return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

OpenedFolder openFolder(const std::string& path, const FolderOptions& options)
{
    OpenedFolder result;
    const auto fail = [&result](int error, const std::string& at) {
        result.folder.reset();
        result.error = error;
        result.failedAt = at.empty() ? "/" : at;
        return std::move(result);
    };
    if (path.empty()) return fail(ENOENT, path);

    const bool absolute = path[0] == '/';
    FileDescriptor current = openRoot(absolute);
    std::string walked = absolute ? "" : ".";
    if (!current) return fail(errno, walked);

    std::deque<std::string> pending = componentsOf(path);
    int links = 0;
    int retries = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();
        const std::string at = walked + "/" + name;
        const auto retry = [&] {
            pending.push_front(name);
            return ++retries <= maxRetries;
        };

        struct stat here {};
        if (fstat(current.get(), &here) != 0) return fail(errno, walked);
        struct stat entry {};
        if (fstatat(current.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(entry.st_mode)) {
                FileDescriptor next(openat(current.get(), name.c_str(), walkOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!next) {
                    const int error = errno;
                    if ((error == ENOTDIR || error == ELOOP || error == ENOENT) && retry()) continue;
                    return fail(error, at);
                }
                current = std::move(next);
                walked = at;
                continue;
            }
            bool replace = !S_ISLNK(entry.st_mode) || othersCanWrite(here);
            if (!replace && last && options.replaceLast) {
                // The user's own link at the last component is replaced when it leads to what is no
                // folder; when it leads nowhere yet, its target is created.
                struct stat target {};
                replace = fstatat(current.get(), name.c_str(), &target, 0) == 0 && !S_ISDIR(target.st_mode);
            }
            if (!replace) {
                std::string target;
                if (!readLink(current.get(), name, target)) {
                    const int error = errno;
                    if (error == EINVAL && retry()) continue;  // no longer a link
                    return fail(error, at);
                }
                if (++links > maxLinks) return fail(ELOOP, at);
                std::deque<std::string> parts = componentsOf(target);
                pending.insert(pending.begin(), parts.begin(), parts.end());
                if (!target.empty() && target[0] == '/') {
                    current = openRoot(true);
                    walked.clear();
                    if (!current) return fail(errno, "/");
                }
                continue;
            }
            if (!(last && options.replaceLast)) {
                if (S_ISLNK(entry.st_mode)) return fail(ELOOP, at);
                // Names the folder that cannot be made below what is no folder.
                return fail(ENOTDIR, last ? at : at + "/" + pending.front());
            }
            if (unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(errno, at);
        } else if (errno != ENOENT) {
            return fail(errno, at);
        }

        if (!options.create) return fail(ENOENT, at);
        if (mkdirat(current.get(), name.c_str(), options.mode) != 0) {
            const int error = errno;
            if (error == EEXIST && retry()) continue;
            return fail(error, at);
        }
        // Opened again without following a link, in case the new folder was replaced at once.
        FileDescriptor created(openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!created) {
            const int error = errno;
            if ((error == ENOTDIR || error == ELOOP || error == ENOENT) && retry()) continue;
            return fail(error, at);
        }
        struct stat made {};
        if (fstat(created.get(), &made) == 0 && made.st_uid == geteuid() && (made.st_mode & 07777) != options.mode)
            fchmod(created.get(), options.mode);
        current = std::move(created);
        walked = at;
    }
    result.folder = std::move(current);
    return result;
}

} // namespace ulmora::service_library::safe_folders
