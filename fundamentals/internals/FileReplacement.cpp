#include "fundamentals/internals/FileReplacement.h"

#include "fundamentals/internals/FileDescriptor.h"
#include "platform/macos/CopyFile.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ulmora::fundamentals::file_replacement {

namespace {

// Throws the POCO exception for the given error number about path.
[[noreturn]] void fail(int error, const std::string& path)
{
    errno = error;
    Poco::File::handleLastError(path);
    throw Poco::FileException("unexpected file error", path, error);  // handleLastError always throws
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a symbolic link finally leads to; the path itself when it is no link. A link that leads
// to nothing yet gives the name it leads to, where writing through the link creates the file.
std::string resolveLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        if (char* resolved = ::realpath(current.c_str(), nullptr)) {
            std::string result(resolved);
            std::free(resolved);
            return result;
        }
        std::vector<char> buffer(PATH_MAX);
        const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return current;
        const std::string destination(buffer.data(), static_cast<std::size_t>(length));
        current = destination.front() == '/' ? destination : folderOf(current) + "/" + destination;
    }
    return current;  // a loop of links: stat reports it
}

// Opens the existing file for writing, failing as opening it to write would (no permission,
// immutable, a folder): 0 or the error number.
int openForWriting(const std::string& path, FileDescriptor& fd)
{
    fd = FileDescriptor(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd.valid() ? 0 : errno;
}

// 0 or the error number.
int writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

// Gives the file open at fd the owner, mode and extended attributes of the file open at original,
// which info describes. The owner and the attributes are kept where the process may set them.
// 0 or the error number.
int adoptIdentity(int fd, int original, const struct stat& info)
{
    // Attributes first: setting them may need write permission that the final mode takes away.
    macos::fcopyfile(original, fd, nullptr, macos::COPYFILE_XATTR);
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    // After the owner: a change of owner clears the set-id bits.
    return ::fchmod(fd, info.st_mode & 07777) == 0 ? 0 : errno;
}

void syncFolder(const std::string& folder)
{
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

std::string uniqueSuffix()
{
    static std::atomic<unsigned long> counter{0};
    const auto now = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof text, ".%lx%lx%lx", static_cast<unsigned long>(::getpid()), now & 0xFFFFFF,
                  counter.fetch_add(1));
    return text;
}

// Creates a new file for the text beside target, exclusively, with the default mode of new files.
FileDescriptor createSibling(const std::string& target, std::string& created)
{
    const std::string base = folderOf(target) + "/." + nameOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = base + uniqueSuffix();
        FileDescriptor fd(::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid()) return fd;
        if (errno != EEXIST) fail(errno, target);
    }
    fail(EEXIST, target);
}

void writeInPlace(const std::string& path, const std::string& text)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) fail(errno, path);
    int error = writeAll(fd.get(), text);
    // Devices and pipes cannot be synchronised; that is no failure of the write.
    if (error == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (error == 0) error = fd.close();
    if (error != 0) fail(error, path);
}

// Whether the folder refused a new entry or the replacement of an entry (no write permission on
// the folder, or a sticky folder and a file of another owner) while the file itself may be written.
bool folderRefused(int error) { return error == EACCES || error == EPERM; }

std::string contentOf(const std::string& path)
{
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) fail(errno, path);
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno, path);
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace

void replaceFile(const std::string& path, const std::string& text)
{
    if (path.empty()) fail(ENOENT, path);
    const std::string target = resolveLinks(path);
    struct stat info {};
    FileDescriptor existing;
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail(EISDIR, target);
        if (!S_ISREG(info.st_mode)) {
            writeInPlace(target, text);
            return;
        }
        if (const int error = openForWriting(target, existing)) fail(error, target);
    } else if (errno != ENOENT) {
        fail(errno, target);
    }

    std::string created;
    FileDescriptor fd;
    try {
        fd = createSibling(target, created);
    } catch (const Poco::FileAccessDeniedException&) {
        // The folder takes no new file, but the existing file was found writable: write it in place.
        if (!existing.valid()) throw;
        writeInPlace(target, text);
        return;
    }
    int error = existing.valid() ? adoptIdentity(fd.get(), existing.get(), info) : 0;
    if (error == 0) error = writeAll(fd.get(), text);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error == 0) error = fd.close();
    if (error != 0) {
        ::unlink(created.c_str());
        fail(error, target);
    }
    if (::rename(created.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(created.c_str());
        if (!existing.valid() || !folderRefused(error)) fail(error, target);
        writeInPlace(target, text);
        return;
    }
    syncFolder(folderOf(target));
}

void renameOver(const std::string& from, const std::string& to)
{
    const std::string target = resolveLinks(to);
    struct stat info {};
    FileDescriptor existing;
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail(EISDIR, target);
        if (!S_ISREG(info.st_mode)) throw Poco::FileException("not a regular file", target);
        if (const int error = openForWriting(target, existing)) fail(error, target);
        const FileDescriptor fd(::open(from.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) fail(errno, from);
        if (const int error = adoptIdentity(fd.get(), existing.get(), info)) fail(error, from);
    } else if (errno != ENOENT) {
        fail(errno, target);
    }
    if (::rename(from.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (!existing.valid() || !folderRefused(error)) fail(error, target);
        // The folder keeps the target (a sticky folder, a file of another owner), which may be written.
        writeInPlace(target, contentOf(from));
        ::unlink(from.c_str());
        return;
    }
    syncFolder(folderOf(target));
}

} // namespace ulmora::fundamentals::file_replacement
