/*
 * Reads and changes a file's permission bits, its read-only flag and its hidden flag on macOS.
 * Writing can be forbidden in two independent ways: by the mode bits, handled through Qt with stat
 * and chmod, and by the immutable attribute, handled through the macos wrapper. The owner's write
 * check consults both, and setWritable changes both. Adding and removing mode bits share one
 * helper, which lifts the immutable attribute before it touches the mode. isReadOnly and isHidden
 * log a failed lookup and answer false, setExecutable returns false on failure, and the other
 * setters throw AttributeError.
 */
#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "fundamentals/internals/FileSystemInternals.h"
#include "fundamentals/internals/ScopeExecutor.h"
#include "platform/macos/FileManager.h"

#include <QFile>

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;
using namespace detail;

namespace {

constexpr FileClass allClasses = static_cast<FileClass>(User | Group | Other);

// Qt's owner flags and the flags of the running user, which Qt also writes as the owner's bits.
constexpr int qtReadOwner = 0x4000, qtWriteOwner = 0x2000, qtExeOwner = 0x1000;
constexpr int qtUserFlags = 0x0700;

// Names starting with a dot are hidden whatever the flag says.
bool hasHiddenName(const std::string& path)
{
    // The size test rules out "." and the last test "..", which name folders rather than hidden
    // items. ".profile" passes, and so does "...".
    const std::string name = lastComponent(path);
    return name.size() > 1 && name[0] == '.' && name != "..";
}

// Translates the two flag sets into Qt's permission value. User sets the owner's bits and the
// running user's bits together, so User and Group with Read and Write give 0x6660.
// changeFilePermissions strips the running user's part again and works with 0x6060.
int qtMask(FileClass classes, Permissions permissions)
{
    int mask = 0;
    if (classes & User) {
        if (permissions & Read) mask |= 0x4400;
        if (permissions & Write) mask |= 0x2200;
        if (permissions & Execute) mask |= 0x1100;
    }
    if (classes & Group) {
        if (permissions & Read) mask |= 0x40;
        if (permissions & Write) mask |= 0x20;
        if (permissions & Execute) mask |= 0x10;
    }
    if (classes & Other) {
        if (permissions & Read) mask |= 0x4;
        if (permissions & Write) mask |= 0x2;
        if (permissions & Execute) mask |= 0x1;
    }
    return mask;
}

// Returns just the set-user-id, set-group-id and sticky bits. A failed stat gives 0, which
// restoreSpecialModeBits takes as nothing to restore.
mode_t specialModeBits(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07000 : 0;
}

// QFile::setPermissions writes the nine permission bits alone and so clears the set-user-id,
// set-group-id and sticky bits; they are put back after it.
bool restoreSpecialModeBits(const std::string& path, mode_t special)
{
    if (special == 0) return true;
    struct stat info {};
    // The mode is read afresh because Qt has just changed the nine lower bits. For a file at 04755
    // that gains group write, Qt leaves 0775 and this call makes it 04775. On failure errno is
    // left for the caller to report.
    return ::stat(path.c_str(), &info) == 0 && ::chmod(path.c_str(), (info.st_mode & 0777) | special) == 0;
}

// Both operations read and write the item's own mode bits: Qt's flags of the running user say what
// this process may do, not what the mode holds, so they are left out of the tests and the write-back.
void changeFilePermissions(const std::string& path, Permissions permissions, FileClass classes, bool add)
{
    const int mask = qtMask(classes, permissions) & ~qtUserFlags;
    const bool wasReadOnly = isReadOnly(path);
    // An immutable file refuses changes to its mode, so the attribute has to go first. The
    // remembered state keeps the restore step from setting it on a file that never had it.
    if (wasReadOnly) setReadOnly(path, false);
    ScopeExecutor restore("Restore Read Only Attribute", [&path, &wasReadOnly] {
        if (wasReadOnly) setReadOnly(path, true);
    });
    QFile file(qt(path));
    const int current = static_cast<int>(file.permissions()) & ~qtUserFlags;
    // Adding is done when all the requested bits are present, removing when none of them is. With
    // current 0x4044, removing mask 0x6 still goes on, because bit 0x4 is set.
    if (add ? (current & mask) == mask : (current & mask) == 0) {
        if (add)
            Logger::ChannelInfo(channel(), "File '{}' already has the requested permissions ({:#x}) set.", path,
                                permissions);
        else
            Logger::ChannelInfo(channel(), "File '{}' already has the requested permissions ({:#x}) removed.", path,
                                permissions);
        return;
    }
    const auto failure = [&](const std::string& reason, int code) {
        return AttributeError(path, fmt::format("Could not {} permissions '{:#x}': {} (code: {})",
                                                add ? "add" : "remove", static_cast<int>(permissions), reason, code));
    };
    // Must be read before setPermissions, which clears these bits.
    const mode_t special = specialModeBits(path);
    // Qt expects the complete new set and not a difference: 0x6044 with 0x20 added is passed as
    // 0x6064.
    if (!file.setPermissions(QFileDevice::Permissions(add ? current | mask : current & ~mask)))
        throw failure(file.errorString().toStdString(), static_cast<int>(file.error()));
    if (!restoreSpecialModeBits(path, special)) {
        // Copied at once, since building the message may itself change errno.
        const int code = errno;
        throw failure(std::strerror(code), code);
    }
    if (add)
        Logger::ChannelInfo(channel(), "Added permissions '{:#x}' on file '{}'.", permissions, path);
    else
        Logger::ChannelInfo(channel(), "Removed permissions '{:#x}' on file '{}'.", permissions, path);
}

} // namespace

// True only if each requested class holds each requested permission. An empty path yields no
// flags, so any real request on it fails, while a request without classes or without permissions
// is met trivially.
bool checkPermission(const std::string& path, FileClass classes, Permissions permissions)
{
    const int flags = path.empty() ? 0 : static_cast<int>(QFile::permissions(qt(path)));
    int user = 0;
    if (flags & qtReadOwner) user |= Read;
    // The immutable attribute can forbid writing although the owner's mode bit allows it. It is
    // looked up only when that bit is set.
    if ((flags & qtWriteOwner) && !isReadOnly(path)) user |= Write;
    if (flags & qtExeOwner) user |= Execute;
    const int group = ((flags & 0x40) ? Read : 0) | ((flags & 0x20) ? Write : 0) | ((flags & 0x10) ? Execute : 0);
    const int other = ((flags & 0x4) ? Read : 0) | ((flags & 0x2) ? Write : 0) | ((flags & 0x1) ? Execute : 0);
    // Drops any bits beyond the three known ones, which could never be matched.
    const int wanted = permissions & (Read | Write | Execute);
    if ((classes & User) && (user & wanted) != wanted) return false;
    if ((classes & Group) && (group & wanted) != wanted) return false;
    if ((classes & Other) && (other & wanted) != wanted) return false;
    return true;
}

bool canRead(const std::string& path, FileClass classes) { return checkPermission(path, classes, Read); }
bool canWrite(const std::string& path, FileClass classes) { return checkPermission(path, classes, Write); }
bool canExecute(const std::string& path, FileClass classes) { return checkPermission(path, classes, Execute); }

// Opens or closes a file for writing by all three classes, through both the mode bits and the
// immutable attribute.
void setWritable(const std::string& path, bool writable)
{
    if (writable) {
        // The attribute is cleared first, so the helper behind addFilePermissions finds nothing to
        // lift and restore. The other branch sets it last for the same reason.
        setReadOnly(path, false);
        addFilePermissions(path, Write, allClasses);
    } else {
        removeFilePermissions(path, Write, allClasses);
        setReadOnly(path, true);
    }
    Logger::ChannelInfo(channel(), "The file '{}' is now {}writable by user, group, and other.", path,
                        writable ? "" : "not ");
}

bool setExecutable(const std::string& path)
{
    struct stat info {};
    // Masking with 07777 keeps the special bits along with the ordinary ones, and execution is
    // added for user, group and other: 0644 becomes 0755.
    if (::stat(path.c_str(), &info) != 0 || ::chmod(path.c_str(), (info.st_mode & 07777) | 0111) != 0) {
        const int code = errno;
        Logger::Error("Failed setting executable flag for file {} with error code {}", path, code);
        return false;
    }
    return true;
}

// The name is tested first, so dot files need no attribute lookup.
bool isHidden(const std::string& path)
{
    if (path.empty()) return false;
    if (hasHiddenName(path)) return true;
    bool hidden = false;
    macos::NSError error;
    if (!macos::NSURLIsHidden(path, hidden, error)) {
        Logger::Error("Failed to get hidden attribute for path '{}', error {}.", path, error.localizedDescription);
        return false;
    }
    return hidden;
}

void setHidden(const std::string& path, bool hidden)
{
    if (hasHiddenName(path)) return;  // hidden by its name; no flag changes that
    // checkPermission looks at the owner's write bit and the immutable attribute, so either one
    // counts as not writable here.
    const bool wasWritable = checkPermission(path, User, Write);
    if (!wasWritable) setWritable(path, true);
    ScopeExecutor restore("Restore Non-Writable", [&path, &wasWritable] {
        if (!wasWritable) setWritable(path, false);
    });
    macos::NSError error;
    if (!macos::NSURLSetHidden(path, hidden, error))
        throw AttributeError(path, "Could not set hidden attribute. " + error.localizedDescription + ".");
}

// Reports the immutable attribute alone: a file with mode 0444 but without the attribute is not
// read-only in this sense. checkPermission and changeFilePermissions rely on it not throwing for a
// failed lookup.
bool isReadOnly(const std::string& path)
{
    try {
        bool immutable = false;
        macos::NSError error;
        if (!macos::NSFileManagerAttributesOfItem(path, immutable, error)) {
            // Built for its message text and never thrown.
            const AttributeError failure(path, "Could not get the current attributes. " + error.localizedDescription);
            Logger::Error("Failed to determine read-only attribute, defaulting to false. {}", failure.what());
            return false;
        }
        return immutable;
    } catch (const std::exception& error) {
        Logger::Error("Failed to determine read-only attribute, defaulting to false. {}", error.what());
        return false;
    }
}

// Changes the attribute and leaves the mode bits alone; setWritable combines the two.
void setReadOnly(const std::string& path, bool readOnly)
{
    macos::NSError error;
    if (!macos::NSFileManagerSetImmutable(path, readOnly, error))
        throw AttributeError(path, "Could not set read-only attribute. " + error.localizedDescription);
    Logger::ChannelInfo(channel(), "The file '{}' read-only flag was {}set.", path, readOnly ? "" : "un");
}

void addFilePermissions(const std::string& path, Permissions permissions, FileClass classes)
{
    changeFilePermissions(path, permissions, classes, true);
}

void removeFilePermissions(const std::string& path, Permissions permissions, FileClass classes)
{
    changeFilePermissions(path, permissions, classes, false);
}
} // namespace ulmora::fundamentals::file_system
