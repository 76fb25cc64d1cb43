#include "fundamentals/internals/FileReplacement.h"

#include "common/SafeFolders.h"
#include "platform/macos/CopyFile.h"

#include <Poco/Exception.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <vector>

namespace ulmora::fundamentals::file_replacement {

namespace safe_folders = service_library::safe_folders;
using safe_folders::FileDescriptor;
using safe_folders::throwFileError;

namespace {

constexpr char temporarySuffix[] = ".temporary";
constexpr std::size_t randomDigits = 16;

std::string randomHex()
{
    unsigned char bytes[randomDigits / 2];
    if (::getentropy(bytes, sizeof bytes) != 0) {
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    std::string text;
    for (const unsigned char byte : bytes) {
        static const char digits[] = "0123456789abcdef";
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// "." + name + "." + the writer's pid + "-" + 16 random hexadecimal digits + ".temporary".
std::string temporaryName(const std::string& name)
{
    return "." + name + "." + std::to_string(::getpid()) + "-" + randomHex() + temporarySuffix;
}

// Whether entry is a temporary file name made for name; gives the pid that it carries.
bool isTemporaryOf(const std::string& entry, const std::string& name, pid_t& pid)
{
    const std::string prefix = "." + name + ".";
    const std::string suffix = temporarySuffix;
    if (entry.size() < prefix.size() + 2 + randomDigits + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.size() - randomDigits - 1;
    if (middle[dash] != '-' || middle.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
        return false;
    long long value = 0;
    for (std::size_t at = 0; at < dash; ++at) {
        if (middle[at] < '0' || middle[at] > '9') return false;
        value = value * 10 + (middle[at] - '0');
        if (value > std::numeric_limits<pid_t>::max()) return false;
    }
    pid = static_cast<pid_t>(value);
    return pid > 0;
}

bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary files of name that writers killed while they wrote left in the folder:
// those this user owns whose writer is gone and that no process holds locked.
void removeStaleTemporaries(int folder, const std::string& name)
{
    FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid()) return;
    DIR* entries = ::fdopendir(listing.get());
    if (!entries) return;
    listing.release();
    // The files of living processes (this one's other threads among them) are passed over; a
    // writer whose pid is not seen here (another process namespace) holds a lock while it writes.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(entries)) {
        pid_t pid = 0;
        if (isTemporaryOf(entry->d_name, name, pid) && pid != ::getpid() && !isAlive(pid))
            stale.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const auto& temporary : stale) {
        const FileDescriptor fd(::openat(folder, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Remove it only while the name still stands for the file that was checked.
        struct stat named {};
        if (::fstatat(folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlinkat(folder, temporary.c_str(), 0);
    }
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

void syncFolder(int folder)
{
    const FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Creates a new file for the text beside name, exclusively, with the default mode of new files,
// and locks it while it is written. 0 or the error number.
int createTemporary(int folder, const std::string& name, std::string& created, FileDescriptor& fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = temporaryName(name);
        fd = FileDescriptor(
            ::openat(folder, created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid()) {
            ::flock(fd.get(), LOCK_EX | LOCK_NB);  // a new file: nobody else holds it
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Writes the text and after it spaces up to length, from the start of the file, in one call
// where the length allows (4 MiB of spaces). 0, or the error number.
int writePadded(int fd, const std::string& text, std::size_t length)
{
    static const std::string spaces(65536, ' ');
    constexpr int maximumParts = 65;
    std::size_t done = 0;
    while (done < length) {
        iovec parts[maximumParts];
        int count = 0;
        std::size_t at = done;
        if (at < text.size()) {
            parts[count++] = {const_cast<char*>(text.data()) + at, text.size() - at};
            at = text.size();
        }
        while (count < maximumParts && at < length) {
            const std::size_t size = std::min(spaces.size(), length - at);
            parts[count++] = {const_cast<char*>(spaces.data()), size};
            at += size;
        }
        const ssize_t written = ::pwritev(fd, parts, count, static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// Rewrites the regular file open at fd: the text padded with spaces to the old length in one
// write, flushed, then the file cut to the text's length.
void rewriteInPlace(int fd, const std::string& text, const std::string& path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) throwFileError(errno, path);
    const std::size_t length = std::max<std::size_t>(text.size(), static_cast<std::size_t>(info.st_size));
    // Writing is quickest, and a kill during it least likely, with nothing of the file left to flush.
    ::fsync(fd);
    int error = writePadded(fd, text, length);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error == 0 && length > text.size()) {
        if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) error = errno;
    }
    if (error != 0) throwFileError(error, path);
}

// Writes a device or a pipe as it is.
void writeThrough(int folder, const std::string& name, const std::string& text, const std::string& path)
{
    FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) throwFileError(errno, path);
    int error = safe_folders::writeAll(fd.get(), text.data(), text.size());
    // Devices and pipes cannot be synchronised; that is no failure of the write.
    if (error == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (error == 0) error = fd.close();
    if (error != 0) throwFileError(error, path);
}

// Whether the folder refused a new entry or the replacement of an entry (no write permission on
// the folder, or a sticky folder and a file of another owner) while the file itself may be written.
bool folderRefused(int error) { return error == EACCES || error == EPERM; }

} // namespace

void replaceFile(const std::string& path, const std::string& text)
{
    if (!path.empty() && path.back() == '/') throwFileError(EISDIR, path);  // names a folder
    safe_folders::Location location;
    if (const int error = safe_folders::locate(path, safe_folders::Walk(), location)) throwFileError(error, path);
    const int folder = location.folder.get();
    const std::string& name = location.name;
    removeStaleTemporaries(folder, name);

    // The file is opened once; what it is decides how it is replaced. A link still standing at the
    // name is one that is not to be followed: the new file takes its place.
    struct stat info {};
    const bool found = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) throwFileError(errno, path);
    FileDescriptor existing;
    if (found && !S_ISLNK(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) throwFileError(EISDIR, path);
        if (!S_ISREG(info.st_mode)) {
            if (location.shared)
                throw Poco::FileException("not a regular file, in a folder other users may change", path);
            writeThrough(folder, name, text, path);
            return;
        }
        existing = FileDescriptor(
            ::openat(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!existing.valid() || ::fstat(existing.get(), &info) != 0) throwFileError(errno, path);
        if (!S_ISREG(info.st_mode)) throw Poco::FileException("not a regular file", path);
    }

    std::string created;
    FileDescriptor fd;
    int error = createTemporary(folder, name, created, fd);
    if (error != 0) {
        // The folder takes no new file, but the existing file was found writable: rewrite it.
        if (!existing.valid() || !folderRefused(error)) throwFileError(error, path);
        rewriteInPlace(existing.get(), text, path);
        return;
    }
    if (existing.valid()) error = adoptIdentity(fd.get(), existing.get(), info);
    if (error == 0) error = safe_folders::writeAllAt(fd.get(), text.data(), text.size(), 0);
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (error == 0 && ::renameat(folder, created.c_str(), folder, name.c_str()) != 0) {
        error = errno;
        if (existing.valid() && folderRefused(error)) {
            ::unlinkat(folder, created.c_str(), 0);
            rewriteInPlace(existing.get(), text, path);
            return;
        }
    }
    if (error != 0) {
        ::unlinkat(folder, created.c_str(), 0);
        throwFileError(error, path);
    }
    syncFolder(folder);
}

} // namespace ulmora::fundamentals::file_replacement
