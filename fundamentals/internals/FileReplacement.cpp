#include "fundamentals/internals/FileReplacement.h"

#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"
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
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace ulmora::fundamentals::file_replacement {

namespace posix = service_library::posix;
namespace safe_folders = service_library::safe_folders;
using posix::FileDescriptor;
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

// Creates a new file for the text beside name, exclusively, with the mode (less the file creation
// mask), and locks it while it is written. 0 or the error number.
int createTemporary(int folder, const std::string& name, mode_t mode, std::string& created, FileDescriptor& fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = temporaryName(name);
        fd = FileDescriptor(
            ::openat(folder, created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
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
        const ssize_t written =
            posix::retryInterrupted([&] { return ::pwritev(fd, parts, count, static_cast<off_t>(done)); });
        if (written < 0) return errno;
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

// Whether the folder refused a new entry or the replacement of an entry (no write permission on
// the folder, or a sticky folder and a file of another owner) while the file itself may be written.
bool folderRefused(int error) { return error == EACCES || error == EPERM; }

// What stands at the name. A folder refuses the replacement; a regular file is opened for writing,
// so that one the process may not write refuses it as opening it would.
struct Existing
{
    FileDescriptor file;  // the regular file, open for writing; invalid for nothing, a link or a special file
    struct stat info {};
    bool special = false;  // a device, a pipe or a socket
    bool mustBeNew = false;  // the new file may take no entry's place, even one that appears meanwhile
};

Existing examine(int folder, const std::string& name, const std::string& path)
{
    Existing existing;
    if (::fstatat(folder, name.c_str(), &existing.info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) throwFileError(errno, path);
        return existing;
    }
    if (S_ISLNK(existing.info.st_mode)) return existing;
    if (S_ISDIR(existing.info.st_mode)) throwFileError(EISDIR, path);
    if (!S_ISREG(existing.info.st_mode)) {
        existing.special = true;
        return existing;
    }
    existing.file =
        FileDescriptor(::openat(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!existing.file.valid() || ::fstat(existing.file.get(), &existing.info) != 0) throwFileError(errno, path);
    if (!S_ISREG(existing.info.st_mode)) throw Poco::FileException("not a regular file", path);
    return existing;
}

// Throws when a link that the rule refuses stands at the name: it is never replaced.
void refuseForbiddenLink(int folder, const std::string& name, const std::string& path, const std::string& at)
{
    struct stat folderInfo {}, entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) return;
    if (::fstat(folder, &folderInfo) != 0) throwFileError(errno, path);
    if (!safe_folders::mayFollow(folderInfo, entry)) throwFileError(safe_folders::refusedLink, path, at);
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile
{
public:
    TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~TemporaryFile()
    {
        if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void keep() { kept_ = true; }

private:
    int folder_;
    std::string name_;
    bool kept_ = false;
};

// A stream buffer that writes to a descriptor and keeps the first error.
class DescriptorBuffer : public std::streambuf
{
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

    // Writes out what is held: 0, or the first error number met.
    int writeOut()
    {
        if (error_ == 0 && pptr() > pbase())
            error_ = posix::writeAll(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (writeOut() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        if (size < static_cast<std::streamsize>(sizeof buffer_)) return std::streambuf::xsputn(data, size);
        if (writeOut() != 0) return 0;
        error_ = posix::writeAll(fd_, data, static_cast<std::size_t>(size));
        return error_ == 0 ? size : 0;
    }

    int sync() override { return writeOut() == 0 ? 0 : -1; }

private:
    int fd_;
    int error_ = 0;
    char buffer_[16384];
};

enum class Outcome { Replaced, Declined, FolderRefused, Appeared };

// Puts the written temporary file at the name without replacing what appeared there meanwhile:
// renamed where the file system can refuse to replace, else linked (the caller then removes the
// temporary name). 0, EEXIST for an entry that appeared, or the error number.
int putInPlaceOfNothing(int folder, const std::string& created, const std::string& name, bool& renamed)
{
    renamed = ::renameat2(folder, created.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0;
    if (renamed) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return ::linkat(folder, created.c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
}

// Writes the new content through `write` into a new file of the mode beside the name, flushes it,
// gives it the identity of the existing file (when there is one open) and renames it over the name.
// FolderRefused, with nothing changed, where the folder refuses the new file or the rename and the
// existing file may be rewritten instead (when mayRewrite); Declined when write returns false.
// Where the new file must be new, it never replaces what stands or appeared at the name: Appeared,
// with nothing changed. With exactMode the new file gets the mode whatever the file creation mask,
// before it is put in place.
Outcome replaceWithNewFile(int folder, const std::string& name, const Existing& existing, const std::string& path,
                           const Producer& write, bool mayRewrite, mode_t mode = 0666, bool exactMode = false)
{
    const bool rewritable = mayRewrite && existing.file.valid();
    std::string created;
    FileDescriptor fd;
    int error = createTemporary(folder, name, mode, created, fd);
    if (error != 0) {
        if (rewritable && folderRefused(error)) return Outcome::FolderRefused;
        throwFileError(error, path);
    }
    TemporaryFile temporary(folder, created);
    if (existing.file.valid()) error = adoptIdentity(fd.get(), existing.file.get(), existing.info);
    if (error == 0 && exactMode && ::fchmod(fd.get(), mode) != 0) error = errno;
    if (error != 0) throwFileError(error, path);
    DescriptorBuffer buffer(fd.get());
    std::ostream out(&buffer);
    if (!write(out)) return Outcome::Declined;
    error = buffer.writeOut();
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    bool renamed = true;
    if (error == 0 && existing.mustBeNew) {
        error = putInPlaceOfNothing(folder, created, name, renamed);
        if (error == EEXIST) return Outcome::Appeared;
    } else if (error == 0 && ::renameat(folder, created.c_str(), folder, name.c_str()) != 0) {
        error = errno;
        if (rewritable && folderRefused(error)) return Outcome::FolderRefused;
    }
    if (error != 0) throwFileError(error, path);
    if (renamed) temporary.keep();
    syncFolder(folder);
    return Outcome::Replaced;
}

// Writes the text; a failed write is reported when the file is written out.
Producer writing(const std::string& text)
{
    return [&text](std::ostream& out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return true;
    };
}

// The folder of the file at path, with the temporary files that killed writers left there removed.
safe_folders::Location folderForReplacement(const std::string& path, safe_folders::LastLink last)
{
    if (!path.empty() && path.back() == '/') throwFileError(EISDIR, path);  // names a folder
    safe_folders::Walk walk;
    walk.last = last;
    safe_folders::Location location;
    if (const int error = safe_folders::locate(path, walk, location))
        throwFileError(error, path, location.failedAt());
    removeStaleTemporaries(location.folder.get(), location.name);
    return location;
}

} // namespace

void replaceFile(const std::string& path, const std::string& text)
{
    const safe_folders::Location location = folderForReplacement(path, safe_folders::LastLink::Follow);
    const int folder = location.folder.get();
    const std::string& name = location.name;

    // The file is opened once; what it is decides how it is replaced. The walk followed the links
    // the rule permits and refused the others, so a link standing at the name now was put there
    // meanwhile: the new file takes its place. A pipe, socket or device is never written.
    const Existing existing = examine(folder, name, path);
    if (existing.special) throwFileError(safe_folders::notRegularFile, path, location.failedAt());
    // Where the folder takes no new file but the existing file was found writable, it is rewritten.
    if (replaceWithNewFile(folder, name, existing, path, writing(text), true) == Outcome::FolderRefused)
        rewriteInPlace(existing.file.get(), text, path);
}

bool createFile(const std::string& path, const std::string& text, mode_t mode, bool exactMode)
{
    const safe_folders::Location location = folderForReplacement(path, safe_folders::LastLink::Keep);
    struct stat info {};
    if (::fstatat(location.folder.get(), location.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno != ENOENT) throwFileError(errno, path);
    Existing nothing;
    nothing.mustBeNew = true;
    return replaceWithNewFile(location.folder.get(), location.name, nothing, path, writing(text), false, mode,
                              exactMode) == Outcome::Replaced;
}

void replaceFileWithMode(const std::string& path, const std::string& text, mode_t mode)
{
    const safe_folders::Location location = folderForReplacement(path, safe_folders::LastLink::Keep);
    refuseForbiddenLink(location.folder.get(), location.name, path, location.failedAt());
    replaceWithNewFile(location.folder.get(), location.name, Existing(), path, writing(text), false, mode);
}

bool replaceFileIn(int folder, const std::string& name, const std::string& path, const Producer& write)
{
    removeStaleTemporaries(folder, name);
    refuseForbiddenLink(folder, name, path, path);
    return replaceWithNewFile(folder, name, examine(folder, name, path), path, write, false) == Outcome::Replaced;
}

} // namespace ulmora::fundamentals::file_replacement
