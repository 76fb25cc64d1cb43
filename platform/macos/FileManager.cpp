/*
 * Answers file-system questions and moves, copies, removes and marks files through POSIX and Linux
 * calls. The tree helpers return false and leave the reason in errno; the functions that take an
 * NSError pass that reason to fail, which fills the error and gives false, so a caller can return
 * its result directly. Because errno is the only channel between the two layers, it has to be
 * saved before any clean-up call that could overwrite it. Moving across devices and copying share
 * copyTree and removeTree, and both use removeTree to take away a half-made destination.
 */
#include "platform/macos/FileManager.h"

#include "posix/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace macos {

namespace {

namespace posix = ulmora::service_library::posix;
using posix::FileDescriptor;

// The same name is used for reading, setting and removing the mark, so changing it would make
// items already marked show up as visible.
const char* const hiddenAttribute = "user.ulmora.hidden";

// Trailing slashes are dropped first, so "/a/b/" gives "b" and not an empty name. The root "/"
// keeps its only slash while trimming and then yields an empty string, which callers must allow
// for.
std::string lastComponent(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The code must be an errno value, since strerror makes the reason from it. The constant false
// result lets callers write "return fail(...)".
bool fail(NSError& error, int code, const std::string& description)
{
    error.code = code;
    error.localizedDescription = description;
    error.localizedFailureReason = std::strerror(code);
    return false;
}

std::string quoted(const std::string& path) { return "\u201c" + lastComponent(path) + "\u201d"; }

// Copies one regular file; the destination must not exist. On failure errno tells why and a
// partly written destination is removed.
bool copyRegularFile(const std::string& from, const std::string& to, mode_t mode)
{
    // Without blocking, and no further than a regular file: one replaced by a pipe meanwhile fails.
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!in) return false;
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return false;
    // The type is checked on the open descriptor, not on the path, so it describes the very file
    // that will be read.
    if (!S_ISREG(opened.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // O_EXCL makes an existing destination fail here with EEXIST, before the unlink below, so this
    // function removes only a file it created itself.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    if (!out) return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = posix::retryInterrupted([&] { return ::read(in.get(), buffer, sizeof buffer); });
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // writeAll returns the error number, which is stored in errno so that the common failure
        // path below can pick it up.
        if (const int error = posix::writeAll(out.get(), buffer, static_cast<size_t>(n))) {
            errno = error;
            ok = false;
            break;
        }
    }
    // The copy gets the original's mode, not one cut by the file-creation mask; set after the
    // writes, which would clear a set-user-id bit.
    if (ok && ::fchmod(out.get(), mode & 07777) != 0) ok = false;
    // EINVAL and EROFS mean that the destination cannot be synchronized at all, which does not
    // count as a failed copy. Other errors, such as EIO or ENOSPC, do.
    if (ok && ::fsync(out.get()) != 0 && errno != EINVAL && errno != EROFS) ok = false;
    // Taken before close and unlink, either of which could replace errno.
    const int saved = ok ? 0 : errno;
    const int closed = out.close();
    if (closed != 0) ok = false;
    if (!ok) {
        // The first failure wins; the result of close is the reason only when everything before it
        // succeeded.
        const int reason = saved != 0 ? saved : closed;
        ::unlink(to.c_str());
        errno = reason;
        return false;
    }
    return true;
}

// Works on the item itself, not on what a link points to, and calls itself for each folder entry.
// It stops at the first failure with errno set and leaves what it has made so far, so the caller
// has to remove the partial tree.
bool copyTree(const std::string& from, const std::string& to)
{
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return false;
        // readlink adds no terminator and returns the length, so the buffer is cut to the bytes
        // actually written.
        target.resize(static_cast<size_t>(n));
        return ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (S_ISDIR(info.st_mode)) {
        // The new folder starts as 0700 so that its owner can fill it whatever the original's
        // mode. A 0555 source folder is created as 0700, filled, and set to 0555 only at the end;
        // with 0555 from the start, an ordinary user could not create its entries.
        if (::mkdir(to.c_str(), 0700) != 0) return false;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
        if (!dir) return false;
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared again after each entry because a successful copy can leave a value behind,
        // for instance from a tolerated fsync error.
        errno = 0;
        while (dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (!copyTree(from + "/" + name, to + "/" + name)) return false;
            errno = 0;
        }
        if (errno != 0) return false;
        return ::chmod(to.c_str(), info.st_mode & 07777) == 0;
    }
    if (S_ISREG(info.st_mode)) return copyRegularFile(from, to, info.st_mode);
    if (S_ISFIFO(info.st_mode)) return ::mkfifo(to.c_str(), info.st_mode & 07777) == 0;
    // Sockets and device nodes end here, and one of them anywhere in a tree fails the whole copy.
    errno = ENOTSUP;
    return false;
}

// Deletes depth first, since rmdir accepts only an empty folder. A link is unlinked and its target
// left alone. The first failure ends the work, with whatever was deleted before it already gone.
bool removeTree(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
        if (!dir) return false;
        // Names are collected before anything is deleted, because readdir does not promise what it
        // returns for a folder that changes while being read.
        std::vector<std::string> names;
        errno = 0;
        while (dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
            errno = 0;
        }
        if (errno != 0) return false;
        for (const auto& name : names)
            if (!removeTree(path + "/" + name)) return false;
    }
    return ::rmdir(path.c_str()) == 0;
}

// Mountinfo writes spaces, tabs, line breaks and backslashes in a path as a backslash and three
// octal digits: "/mnt/My\040Disk" becomes "/mnt/My Disk", as octal 040 is 32, the space. A
// backslash without three octal digits after it is kept as it stands.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(octal.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool containsPath(const std::string& mountPoint, const std::string& path)
{
    // The root needs its own case: it ends in the separator, so the test below would look for a
    // second slash and reject "/home".
    if (mountPoint == "/") return true;
    // A match must end at a component boundary. "/mnt" contains "/mnt" and "/mnt/x" but not
    // "/mnt2/x", where the character after the prefix is "2".
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

long pathconf(const char* path, int name)
{
    // Other names go to the system's own pathconf.
    if (name != _PC_CASE_SENSITIVE) return ::pathconf(path, name);
    if (const char* probe = std::getenv("ULMORA_CASE_SENSITIVE_PROBE")) {
        const std::string value = probe;
        if (value == "0") return 0;
        if (value == "1") return 1;
        // Any value besides "0", "1" and "fail" is ignored and the real file system is asked.
        if (value == "fail") {
            errno = EINVAL;
            return -1;
        }
    }
    struct stat info {};
    if (::stat(path, &info) != 0) return -1;
    const FileDescriptor fd(
        ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0)));
    // The item exists, as stat has shown, but cannot be opened to read its flags; the answer is
    // then the usual case-sensitive one, not an error.
    if (fd.get() < 0) return 1;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return 0;
    return 1;
}

bool NSFileManagerAttributesOfItem(const std::string& path, bool& immutable, NSError& error)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0)
        return fail(error, errno, "The file " + quoted(path) + " couldn\u2019t be opened because there is no such file.");
    // The mask tells whether the file system reports this flag at all. Where it does not, the item
    // counts as not immutable.
    immutable = (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0 &&
                (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    return true;
}

bool NSFileManagerSetImmutable(const std::string& path, bool immutable, NSError& error)
{
    const std::string description = "You don\u2019t have permission to change the attributes of " + quoted(path) + ".";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved first, since building the message allocates memory and may change errno.
        const int code = errno;
        return fail(error, code, code == ENOENT ? "The file " + quoted(path) + " doesn\u2019t exist." : description);
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        // Pipes, sockets and devices are treated as never carrying the flag, so there is nothing
        // to clear.
        if (!immutable) return true;
        return fail(error, ENOTSUP, description);
    }
    // Only open the item when the flag has to change: opening needs read access.
    struct statx current {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &current) == 0 &&
        (current.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0 &&
        ((current.stx_attributes & STATX_ATTR_IMMUTABLE) != 0) == immutable)
        return true;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                               (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0)));
    if (fd.get() < 0) return fail(error, errno, description);
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        if (!immutable && (errno == ENOTTY || errno == ENOTSUP)) return true;  // no such flag here
        return fail(error, errno, description);
    }
    // FS_IOC_SETFLAGS replaces the whole set, so the flags just read are carried over and one bit
    // changes: 0x80000 becomes 0x80010 when setting, and 0x80010 goes back to 0x80000 when
    // clearing.
    const int wanted = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (wanted == flags) return true;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) != 0) return fail(error, errno, description);
    return true;
}

bool NSFileManagerMoveItem(const std::string& from, const std::string& to, NSError& error)
{
    const std::string description = quoted(from) + " couldn\u2019t be moved to " + quoted(to) + ".";
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return fail(error, errno, description);
    // rename would silently replace an existing file, so the destination is checked first. lstat
    // makes a dangling link count as present too.
    if (::lstat(to.c_str(), &info) == 0) return fail(error, EEXIST, description);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // Only EXDEV, a destination on another file system, leads to copying; other rename errors are
    // final.
    if (errno != EXDEV) return fail(error, errno, description);
    if (!copyTree(from, to)) {
        const int code = errno;
        removeTree(to);
        return fail(error, code, description);
    }
    // The source goes only after the copy is complete. If its removal fails, the call reports
    // failure while the full copy stays at the destination.
    if (!removeTree(from)) return fail(error, errno, description);
    return true;
}

bool NSFileManagerCopyItem(const std::string& from, const std::string& to, NSError& error)
{
    const std::string description = quoted(from) + " couldn\u2019t be copied to " + quoted(to) + ".";
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return fail(error, errno, description);
    if (::lstat(to.c_str(), &info) == 0) return fail(error, EEXIST, description);
    errno = 0;
    if (!copyTree(from, to)) {
        // Clearing errno beforehand and falling back to EIO keeps a failure from being reported
        // with code 0.
        const int code = errno != 0 ? errno : EIO;
        removeTree(to);
        return fail(error, code, description);
    }
    return true;
}

// A failure can leave a folder partly emptied, as removeTree does not restore anything.
bool NSFileManagerRemoveItem(const std::string& path, NSError& error)
{
    if (removeTree(path)) return true;
    return fail(error, errno, quoted(path) + " couldn\u2019t be removed.");
}

bool NSFileManagerFileExists(const std::string& path, bool* isDirectory)
{
    struct stat info {};
    // A dangling link counts as missing, and isDirectory is left untouched whenever the result is
    // false.
    if (::stat(path.c_str(), &info) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool NSFileManagerCreateDirectory(const std::string& path, unsigned mode, NSError& error)
{
    const std::string description = "You don\u2019t have permission to save the file " + quoted(path) + ".";
    if (path.empty()) return fail(error, ENOENT, description);
    std::string current;
    size_t position = 0;
    // Each round extends the prefix to the next slash: "/a/b" gives "/a", then "/a/b", after which
    // no slash is found and the loop ends.
    while (position != std::string::npos) {
        const size_t next = path.find('/', position + 1);
        current = path.substr(0, next);
        position = next;
        if (current.empty() || current == "/") continue;
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return fail(error, ENOTDIR, description);
            // Folders that already exist keep their mode.
            continue;
        }
        // EEXIST is accepted because another process may create the folder between stat and mkdir.
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return fail(error, errno, description);
        // mkdir cuts the mode by the file-creation mask, so 0777 under a mask of 022 would give
        // 0755; chmod sets the full mode.
        if (::chmod(current.c_str(), mode) != 0) return fail(error, errno, description);
    }
    return true;
}

bool NSFileManagerCreateSymbolicLink(const std::string& link, const std::string& target, NSError& error)
{
    // The target need not exist, but anything already at the link's path makes the call fail with
    // EEXIST.
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    return fail(error, errno, "The file " + quoted(link) + " couldn\u2019t be saved.");
}

bool NSFileManagerContentsOfDirectory(const std::string& path, std::vector<std::string>& entries, NSError& error)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return fail(error, errno, "The folder " + quoted(path) + " couldn\u2019t be opened.");
    // Cleared only once the folder is open, so a failed open leaves the caller's list alone.
    // Entries come in the order readdir gives, unsorted.
    entries.clear();
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(name);
        errno = 0;
    }
    if (errno != 0) return fail(error, errno, "The folder " + quoted(path) + " couldn\u2019t be opened.");
    return true;
}

bool NSURLIsHidden(const std::string& path, bool& hidden, NSError& error)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail(error, errno, "The file " + quoted(path) + " couldn\u2019t be opened because there is no such file.");
    const std::string name = lastComponent(path);
    // A leading dot decides alone, without reading the attribute.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        hidden = true;
        return true;
    }
    // One byte more than the expected value, so that "1" can be told from longer text: "12" gives
    // a length of 2, still longer values fail, and both count as not hidden, like a missing
    // attribute.
    char value[2] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), hiddenAttribute, value, sizeof value);
    hidden = n == 1 && value[0] == '1';
    return true;
}

// Changes only the attribute, never the name, so an item whose name starts with a dot stays hidden
// even after a successful call with false.
bool NSURLSetHidden(const std::string& path, bool hidden, NSError& error)
{
    const std::string description = "You don\u2019t have permission to change the attributes of " + quoted(path) + ".";
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail(error, errno, "The file " + quoted(path) + " doesn\u2019t exist.");
    if (hidden) {
        // Stored as one byte without a terminator, which is the length NSURLIsHidden expects.
        if (::lsetxattr(path.c_str(), hiddenAttribute, "1", 1, 0) != 0) return fail(error, errno, description);
    } else if (::lremovexattr(path.c_str(), hiddenAttribute) != 0 && errno != ENODATA) {
        return fail(error, errno, description);
    }
    return true;
}

bool NSURLVolumeName(const std::string& path, std::string& name, NSError& error)
{
    const std::string description = "The file " + quoted(path) + " couldn\u2019t be opened.";
    // Mount points are absolute real paths, so links and relative parts are resolved before
    // comparing. A path that does not exist fails here.
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (!resolved) return fail(error, errno, description);
    const std::string real = resolved.get();
    std::ifstream mountInfo("/proc/self/mountinfo");
    if (!mountInfo) return fail(error, ENOENT, description);
    std::string line;
    std::string best;
    while (std::getline(mountInfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // The mount point is the fifth field, after the mount's id, its parent's id, the device
        // and the root within the file system. Lines with fewer fields are skipped.
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        mountPoint = unescapeMountField(mountPoint);
        // The longest match is the innermost mount: for "/mnt/usb/x", "/mnt/usb" wins over "/mnt"
        // and "/".
        if (containsPath(mountPoint, real) && mountPoint.size() >= best.size()) best = mountPoint;
    }
    if (best.empty()) return fail(error, ENOENT, description);
    name = best;
    return true;
}

} // namespace macos
