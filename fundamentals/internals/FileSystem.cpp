/*
 * Wraps Qt, POCO, POSIX calls and NSFileManager into one set of file, folder and link operations.
 * Moves and single copies pass through one preparation: the guard against losing the source runs
 * first, then whatever stands at the destination is deleted and its folder created, and only then
 * does NSFileManager act. Deletion depends on the permission part, which lifts the read-only flag
 * and sets write bits where an item would otherwise refuse to go. Part of the functions throw the
 * error types defined here, others log and answer false, so a caller has to know which kind it is
 * calling. The answer on case sensitivity is found once and then shared by path comparison, moving
 * and copying.
 */
#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/ScopeExecutor.h"
#include "fundamentals/internals/ScopeTimer.h"
#include "fundamentals/internals/StringAlgorithms.h"
#include "platform/macos/FileManager.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>
#include <Poco/Zip/ZipStream.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;

namespace {

const char* channel() { return constants::log_channels::fileSystemChannel; }

// The cast is needed because combining the enumerators with | gives an integer, not a FileClass.
constexpr FileClass allClasses = static_cast<FileClass>(User | Group | Other);

// Qt's owner flags and the flags of the running user, which Qt also writes as the owner's bits.
constexpr int qtReadOwner = 0x4000, qtWriteOwner = 0x2000, qtExeOwner = 0x1000;
// Covers the running user's bits 0x0400, 0x0200 and 0x0100 that qtMask sets beside the owner's;
// changeFilePermissions strips them with it.
constexpr int qtUserFlags = 0x0700;

// The length is passed along, so the conversion does not stop at a zero byte. Paths are taken to
// be UTF-8, and toStdString turns them back the same way.
QString qt(const std::string& path) { return QString::fromUtf8(path.data(), static_cast<int>(path.size())); }

// Tail of each error text built below; an empty reason adds nothing, so the message then ends
// after the quoted path.
std::string reasonPart(const std::string& reason) { return reason.empty() ? std::string() : "\nSpecific Reason: " + reason; }

// Asks about the entry itself and not what it points to, so a dangling link exists here while the
// Qt queries below report it as absent. An empty path never exists.
bool lstatExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// A trailing slash makes the system follow a link, so paths are trimmed before the link itself is
// examined or deleted. The size test keeps the root: "/a//" becomes "/a", but "//" becomes "/" and
// not an empty string.
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Trims first, so "/a/b/" gives "b". The root gives an empty string, because nothing follows its
// slash.
std::string lastComponent(const std::string& path)
{
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Names starting with a dot are hidden whatever the flag says.
bool hasHiddenName(const std::string& path)
{
    const std::string name = lastComponent(path);
    // The size test leaves out "." and the last test "..", which name folders and hide nothing;
    // ".x" is hidden.
    return name.size() > 1 && name[0] == '.' && name != "..";
}

// For the User class both the owner's bit and the running user's bit are set, so User with Read
// and Write gives 0x6600. Group and Other have one bit for each permission. changeFilePermissions
// takes the running user's bits out again, which leaves 0x6000 in this example.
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

// With a null buffer realpath allocates the result, which the unique_ptr gives back through free.
// An empty string means that the path could not be resolved, for instance because a component does
// not exist.
std::string realPath(const std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The real location of the directory entry a path names: every folder on the way resolved, the
// last component itself not followed (so a link stays a link). Parts that do not exist yet are
// appended as written.
std::string entryLocation(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        // Without a current folder a relative path cannot be made absolute; it is returned as
        // written and is then compared by its spelling alone.
        if (!::getcwd(cwd, sizeof cwd)) return path;
        absolute = std::string(cwd) + "/" + absolute;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        const size_t end = absolute.find('/', start);
        const std::string part = absolute.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty parts from doubled slashes and "." change nothing and are dropped; ".." is kept,
        // because what it means depends on the links resolved before it.
        if (!part.empty() && part != ".") parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A trailing "." or ".." names the folder it resolves to.
    const std::string trimmed = withoutTrailingSlashes(path);
    // The split above drops a trailing ".", so for "/a/link/." the last part is "link". Without
    // this flag it would be taken as the link itself, although the path names the folder behind
    // it.
    const bool followLast = lastComponent(trimmed) == "." || lastComponent(trimmed) == "..";
    std::string resolved = "/";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "..") {
            // Steps back from the resolved folder, as the system does, and not from the spelling:
            // if "/a/link" leads to "/x/y", then "/a/link/.." is "/x". At the root, or one level
            // below it, the result is "/".
            const auto slash = resolved.rfind('/');
            resolved = slash == 0 ? "/" : resolved.substr(0, slash);
            continue;
        }
        const std::string candidate = resolved == "/" ? "/" + part : resolved + "/" + part;
        const bool last = i + 1 == parts.size();
        // The last component is appended without being resolved, so that a link standing there is
        // compared as an entry of its own.
        if (last && !followLast) {
            resolved = candidate;
            break;
        }
        // A part that does not exist, or a link that leads nowhere, stays as written, so
        // destinations that are still to be created can be compared too.
        const std::string real = lstatExists(candidate) ? realPath(candidate) : std::string();
        resolved = real.empty() ? candidate : real;
    }
    return resolved;
}

// Expects resolved paths without trailing slashes, and an item is not inside itself. The test for
// the slash keeps "/a/bc" from counting as inside "/a/b". The root needs its own line because it
// already ends with the slash that the general test looks for after the outer path.
bool isInside(const std::string& inner, const std::string& outer)
{
    if (outer == "/") return inner != "/";
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Whether the destination entry (a link there is replaced, not followed) is the object the source
// names, itself or through a link: another spelling the path checks cannot see (a bind mount, a
// folder that ignores letter case). Further names of a file with several hard links are entries of
// their own.
bool sameObject(const std::string& from, const std::string& to)
{
    struct stat destination {};
    // Nothing stands at the destination, so it cannot be the source.
    if (::lstat(to.c_str(), &destination) != 0) return false;
    struct stat source {};
    // Captures both records by reference, so the second call in the last line compares what stat
    // has put into source by then.
    const auto same = [&] { return source.st_dev == destination.st_dev && source.st_ino == destination.st_ino; };
    if (::lstat(from.c_str(), &source) != 0) return false;
    // A file with two hard links has a link count of 2, and its other name is then a separate
    // entry that may be replaced. Folders are let through by type because their link count is
    // usually above 1 anyway.
    if (same()) return S_ISDIR(source.st_mode) || source.st_nlink == 1;
    // The source is a link: compare what it points to, since deleting the destination would take
    // away the link's target.
    return S_ISLNK(source.st_mode) && ::stat(from.c_str(), &source) == 0 && same();
}

// Refuses a move or copy that would remove or overwrite its own source before anything is touched.
void guardTransfer(const std::string& from, const std::string& to, bool followSource)
{
    // A dangling link passes this test, as it can be moved or copied as a link.
    if (!lstatExists(from)) throw FileError(from, "The source does not exist.");
    // An empty destination has no location to compare; the callers deal with it.
    if (to.empty()) return;
    std::vector<std::string> sources{entryLocation(from)};
    // Set for copying a folder, where the contents are read through a link at the source. Both the
    // link and the folder it leads to must then stay clear of the destination.
    if (followSource) {
        const std::string real = realPath(from);
        if (!real.empty() && real != sources.front()) sources.push_back(real);
    }
    const std::string target = entryLocation(to);
    for (const auto& source : sources) {
        // Three ways to lose the source: the destination is the same entry, it lies below the
        // source so that a copy would run into itself, or it is a folder above the source and its
        // removal would take the source with it.
        if (source == target)
            throw FileError(from, "The source and the destination '" + to + "' are the same item.");
        if (isInside(target, source))
            throw DirectoryError(to, "The destination lies inside the source '" + from + "'.");
        if (isInside(source, target))
            throw DirectoryError(to, "The source '" + from + "' lies inside the destination.");
    }
    // Last resort for two spellings that still differ after resolving, compared by device and
    // inode.
    if (sameObject(from, to))
        throw FileError(from, "The source and the destination '" + to + "' are the same item.");
}

void makeWritable(const std::string& path) { setWritable(path, true); }

// QDir decides how the item is removed: an existing folder goes with its contents, anything else
// as a single file. A failure is thrown as a DirectoryError in both cases.
void deleteObject(const std::string& path)
{
    Logger::ChannelInfo(channel(), "Attempting to delete object '{}'.", path);
    bool removed = false;
    QDir directory(qt(path));
    if (directory.exists())
        removed = directory.removeRecursively();
    else
        removed = QFile::remove(qt(path));
    if (!removed) throw DirectoryError(path, "Could not remove '" + path + "'.");
}

// Works depth first: the entries go before the folder that holds them. Each level wraps the
// failure of the level below in a DirectoryError of its own, so the error of a deep entry carries
// the chain of folders down to it.
void deleteDirectoryRecursive(const std::string& directory)
{
    try {
        QDirIterator entries(qt(directory), QDir::Filters(0x6303));
        while (entries.hasNext()) {
            const std::string entry = entries.next().toStdString();
            // Links are handled before anything that follows them. Otherwise the permission change
            // would reach the target, and a link to a folder would lead the recursion out of the
            // tree being deleted.
            if (isSymlink(entry)) {
                if (!deleteSymlink(entry))
                    throw DirectoryError(entry, "Failed to delete symbolic link, '" + entry + "'.");
                continue;
            }
            // Needed before going down: entries can only be removed from a folder that is
            // writable, and a read-only flag would block the removal of the entry itself.
            makeWritable(entry);
            if (entries.fileInfo().isDir())
                deleteDirectoryRecursive(entry);
            else
                deleteObject(entry);
        }
        makeWritable(directory);
        deleteObject(directory);
    } catch (const std::exception& error) {
        // The path can also have turned out to be something other than a folder, so the wording is
        // chosen when the error is reported.
        const std::string kind = QFileInfo(qt(directory)).isDir() ? "directory" : "file";
        throw DirectoryError(directory, "Could not remove " + kind + " '" + directory + "'.", error);
    }
}

// Clears the way for a single transfer: refuses what would lose the source, removes what stands
// at the destination and creates its folder.
static void prepareTransferDestination(const std::string& from, const std::string& to, const char* removeFailure,
                                const char* folderFailure)
{
    // Must come before the deletion below: if both paths named the same item, clearing the
    // destination would destroy the source.
    guardTransfer(from, to, false);
    // The guard lets an empty destination pass, so it gets as far as createDirectoryForFile, which
    // answers false for it; the transfer then ends in a DirectoryError.
    if (to.empty()) {
        Logger::Warning("Empty path passed");
    } else if (lstatExists(to) && !deleteFileOrDirectory(to, true)) {
        throw FileError(to, removeFailure);
    }
    if (!createDirectoryForFile(to)) throw DirectoryError(to, folderFailure);
}

// Equal spellings are a finished copy. For others the destination is cleared first, because
// NSFileManager does not copy onto an existing item; the old destination is therefore already gone
// when the copy itself fails.
void copyFile(const std::string& from, const std::string& to)
{
    if (from == to) return;
    prepareTransferDestination(from, to, "Failed to remove the file before copying.",
                               "Failed to create the directories for the new file.");
    Logger::Info("Copying file '{}' to '{}'.", from, to);
    macos::NSError error;
    if (!macos::NSFileManagerCopyItem(from, to, error))
        throw FileError(from, "Could not copy to " + to + "; because of error " + error.localizedDescription +
                                  " and reason " + error.localizedFailureReason);
}

// Refuses empty and absolute names and any name with ".." as a whole component, counting both
// slash and backslash as separators. So "a/../b" and "a\\..\\b" are refused, while "a..b" is
// accepted because the dots are only part of a component.
bool isSafeArchiveEntryName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// Lists plain files, hidden ones included, that match the name filters. A maximum of 0 means no
// limit; otherwise the test after each find ends the walk as soon as the limit is reached, without
// reading the rest of the tree. The recursive form also goes into linked folders.
std::vector<std::string> walkFolder(const QString& folder, const QStringList& filters, bool recursive,
                                    std::size_t maximum)
{
    std::vector<std::string> found;
    QDirIterator walk(folder, filters, QDir::Files | QDir::Hidden,
                      recursive ? (QDirIterator::Subdirectories | QDirIterator::FollowSymlinks)
                                : QDirIterator::NoIteratorFlags);
    while (walk.hasNext()) {
        found.push_back(walk.next().toStdString());
        if (maximum > 0 && found.size() >= maximum) break;
    }
    return found;
}

} // namespace

// ---- Errors ----

FileError::FileError(const std::string& path, const std::string& reason)
    : TracedError("Failed performing an operation upon the file '" + path + "'." + reasonPart(reason))
{
}

// The form with a cause passes the caught exception on to TracedError, so that the lower error is
// not lost behind this text.
FileError::FileError(const std::string& path, const std::string& reason, const std::exception& cause)
    : TracedError("Failed performing an operation upon the file '" + path + "'." + reasonPart(reason), cause)
{
}

DirectoryError::DirectoryError(const std::string& path, const std::string& reason)
    : TracedError("Failed performing an operation upon the directory '" + path + "'." + reasonPart(reason))
{
}

DirectoryError::DirectoryError(const std::string& path, const std::string& reason, const std::exception& cause)
    : TracedError("Failed performing an operation upon the directory '" + path + "'." + reasonPart(reason), cause)
{
}

AttributeError::AttributeError(const std::string& path, const std::string& reason)
    : TracedError("Failed setting flag on file '" + path + "'." + reasonPart(reason))
{
}

AttributeError::AttributeError(const std::string& path, const std::string& reason, const std::exception& cause)
    : TracedError("Failed setting flag on file '" + path + "'." + reasonPart(reason), cause)
{
}

// Names both ends of the link, because either of them can be what the operation failed on.
SymbolicLinkError::SymbolicLinkError(const std::string& link, const std::string& target, const std::string& reason)
    : TracedError("Failed performing an operation upon the symbolic link '" + link + "'->'" + target + "'." +
                  reasonPart(reason))
{
}

// ---- Case sensitivity ----

bool isCaseSensitive()
{
    // The root volume is asked once, on the first call from any thread, and the answer serves for
    // every path until the process ends, whatever volume the path is on.
    static std::once_flag hasCheckedSensitivity;
    static bool isSensitive = false;
    std::call_once(hasCheckedSensitivity, [] {
        // pathconf also returns -1 without touching errno when it has no definite answer, so errno
        // is cleared first; a logged code of 0 then means "no answer" and not a stale error.
        errno = 0;
        const long answer = macos::pathconf("/", macos::_PC_CASE_SENSITIVE);
        if (answer == -1) {
            const int code = errno;
            Logger::Error("Failed to determine if the file system is case sensitive, error {}. Falling back to false.",
                          code);
            isSensitive = false;
        } else {
            isSensitive = answer == 1;
        }
        Logger::Info("The root file system is{} case sensitive.", isSensitive ? "" : " not");
    });
    return isSensitive;
}

// Compares spellings only and resolves nothing: on a case sensitive system "/a" and "/a/" do not
// match.
bool pathsMatch(const std::string& a, const std::string& b)
{
    if (isCaseSensitive()) return a == b;
    return string_algorithms::matchCaseInsensitive(a, b);
}

// ---- Permissions and attributes ----

bool checkPermission(const std::string& path, FileClass classes, Permissions permissions)
{
    // An empty path has no permissions at all, so any real question about it is answered with
    // false.
    const int flags = path.empty() ? 0 : static_cast<int>(QFile::permissions(qt(path)));
    int user = 0;
    if (flags & qtReadOwner) user |= Read;
    // The owner's write bit counts only while the read-only flag is off, since the flag blocks
    // writing whatever the mode says. The flag is only looked up when the bit is set.
    if ((flags & qtWriteOwner) && !isReadOnly(path)) user |= Write;
    if (flags & qtExeOwner) user |= Execute;
    const int group = ((flags & 0x40) ? Read : 0) | ((flags & 0x20) ? Write : 0) | ((flags & 0x10) ? Execute : 0);
    const int other = ((flags & 0x4) ? Read : 0) | ((flags & 0x2) ? Write : 0) | ((flags & 0x1) ? Execute : 0);
    const int wanted = permissions & (Read | Write | Execute);
    // Each class asked about must hold all the wanted permissions. For mode 0640, Read for User
    // and Group is true, but Write for the same two is false because the group lacks it. Asking
    // for no class or no permission gives true.
    if ((classes & User) && (user & wanted) != wanted) return false;
    if ((classes & Group) && (group & wanted) != wanted) return false;
    if ((classes & Other) && (other & wanted) != wanted) return false;
    return true;
}

bool canRead(const std::string& path, FileClass classes) { return checkPermission(path, classes, Read); }
bool canWrite(const std::string& path, FileClass classes) { return checkPermission(path, classes, Write); }
bool canExecute(const std::string& path, FileClass classes) { return checkPermission(path, classes, Execute); }

// Acts on both the read-only flag and the write bits of all three classes. When making a file
// writable, the flag goes first so that changeFilePermissions finds nothing to lift and put back;
// when taking writing away, the flag is set last, after the bits are changed. Mode 0644 becomes
// 0666 in the first case and 0444 in the second.
void setWritable(const std::string& path, bool writable)
{
    if (writable) {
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
    // Adds the execute bits of all three classes and keeps the rest, special bits included: 0644
    // becomes 0755. If stat fails, chmod is not tried, so errno belongs to the call that failed.
    if (::stat(path.c_str(), &info) != 0 || ::chmod(path.c_str(), (info.st_mode & 07777) | 0111) != 0) {
        const int code = errno;
        Logger::Error("Failed setting executable flag for file {} with error code {}", path, code);
        return false;
    }
    return true;
}

bool isHidden(const std::string& path)
{
    if (path.empty()) return false;
    // The name settles the question without asking for the flag. Only other names go to the
    // system, and if that query fails the item is reported as not hidden.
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
    // A read-only item would refuse the change of the flag, so it is made writable for the
    // duration. The state is noted beforehand, and the way back is handed to the ScopeExecutor
    // before the attempt, so that the throw below does not bypass it.
    const bool wasWritable = checkPermission(path, User, Write);
    if (!wasWritable) setWritable(path, true);
    ScopeExecutor restore("Restore Non-Writable", [&path, &wasWritable] {
        if (!wasWritable) setWritable(path, false);
    });
    macos::NSError error;
    if (!macos::NSURLSetHidden(path, hidden, error))
        throw AttributeError(path, "Could not set hidden attribute. " + error.localizedDescription + ".");
}

// Never reports failure to the caller: when the attributes cannot be read, for example for a path
// that does not exist, the answer is false and the reason goes to the log.
bool isReadOnly(const std::string& path)
{
    try {
        bool immutable = false;
        macos::NSError error;
        if (!macos::NSFileManagerAttributesOfItem(path, immutable, error)) {
            // Built only for the text of its message, so the log reads like the other attribute
            // errors; it is not thrown.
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

void setReadOnly(const std::string& path, bool readOnly)
{
    macos::NSError error;
    if (!macos::NSFileManagerSetImmutable(path, readOnly, error))
        throw AttributeError(path, "Could not set read-only attribute. " + error.localizedDescription);
    Logger::ChannelInfo(channel(), "The file '{}' read-only flag was {}set.", path, readOnly ? "" : "un");
}

// Picks out the set-user-id, set-group-id and sticky bits. When stat fails the answer is 0, which
// restoreSpecialModeBits treats as nothing to put back.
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
    // Takes the nine permission bits as they are now and adds the saved ones. If write permission
    // is removed from a 04755 file, setPermissions leaves 0555 and this makes it 04555.
    return ::stat(path.c_str(), &info) == 0 && ::chmod(path.c_str(), (info.st_mode & 0777) | special) == 0;
}

// Both operations read and write the item's own mode bits: Qt's flags of the running user say what
// this process may do, not what the mode holds, so they are left out of the tests and the write-back.
static void changeFilePermissions(const std::string& path, Permissions permissions, FileClass classes, bool add)
{
    // Write for all three classes gives 0x2222 from qtMask and 0x2022 here, once the running
    // user's bits are out.
    const int mask = qtMask(classes, permissions) & ~qtUserFlags;
    // The flag would make the change of mode fail, so it is lifted first and set again afterwards,
    // also on the early return and the throws below.
    const bool wasReadOnly = isReadOnly(path);
    if (wasReadOnly) setReadOnly(path, false);
    ScopeExecutor restore("Restore Read Only Attribute", [&path, &wasReadOnly] {
        if (wasReadOnly) setReadOnly(path, true);
    });
    QFile file(qt(path));
    const int current = static_cast<int>(file.permissions()) & ~qtUserFlags;
    // Adding has nothing to do when all the requested bits are set, removing only when none of
    // them is. With mask 0x2022 and mode 0644, which reads as 0x6044, only the owner's bit is set,
    // so both directions still have work to do.
    if (add ? (current & mask) == mask : (current & mask) == 0) {
        if (add)
            Logger::ChannelInfo(channel(), "File '{}' already has the requested permissions ({:#x}) set.", path,
                                permissions);
        else
            Logger::ChannelInfo(channel(), "File '{}' already has the requested permissions ({:#x}) removed.", path,
                                permissions);
        return;
    }
    // Shared by the two failing steps below, which get their reason and code from different
    // places: Qt's file object and errno.
    const auto failure = [&](const std::string& reason, int code) {
        return AttributeError(path, fmt::format("Could not {} permissions '{:#x}': {} (code: {})",
                                                add ? "add" : "remove", static_cast<int>(permissions), reason, code));
    };
    // Has to be read before setPermissions, which clears these bits.
    const mode_t special = specialModeBits(path);
    // Qt replaces the whole set of permissions, so the unchanged bits are written along with the
    // new ones: 0x6044 with 0x2022 added is 0x6066, mode 0666.
    if (!file.setPermissions(QFileDevice::Permissions(add ? current | mask : current & ~mask)))
        throw failure(file.errorString().toStdString(), static_cast<int>(file.error()));
    if (!restoreSpecialModeBits(path, special)) {
        // Saved at once, as building the message may call functions that change errno.
        const int code = errno;
        throw failure(std::strerror(code), code);
    }
    if (add)
        Logger::ChannelInfo(channel(), "Added permissions '{:#x}' on file '{}'.", permissions, path);
    else
        Logger::ChannelInfo(channel(), "Removed permissions '{:#x}' on file '{}'.", permissions, path);
}

void addFilePermissions(const std::string& path, Permissions permissions, FileClass classes)
{
    changeFilePermissions(path, permissions, classes, true);
}

void removeFilePermissions(const std::string& path, Permissions permissions, FileClass classes)
{
    changeFilePermissions(path, permissions, classes, false);
}

// ---- Creating, writing and deleting ----

void createNewFile(const std::string& path, unsigned long long size)
{
    // The helper reports failure by its result and not by throwing, so the result has to be turned
    // into an error here.
    if (!createDirectoryForFile(path)) throw DirectoryError(path, "Failed to create directory for the file.");
    try {
        Poco::File file(path);
        if (file.exists()) {
            // A folder in the way is never removed to make room for a file.
            if (file.isDirectory()) throw FileError(path, "A directory exists at the path of the file.");
            // Only the size is compared. A file that already has it is left alone, contents and
            // all; the caller does not get an emptied file.
            if (file.getSize() == size) {
                Logger::Info("Attempting to create file {} which already exists with proper size; skipping", path);
                return;
            }
            Logger::Info("Attempting to create file '{}' which already existed with wrong size. Will remove the "
                         "existing file first.",
                         path);
            file.remove(false);
        }
        if (!file.createFile())
            throw FileError(path, std::string("Failed to create the file. ") +
                                      (lstatExists(path) ? "The file exists." : "The file does not exist."));
        Poco::FileStream stream(path, std::ios::out | std::ios::binary);
        if (size > 0) {
            // Extends the file by writing a single zero byte at its last position: for size 10 the
            // stream seeks to 9 and writes one byte. A size of 0 needs no write, and size - 1
            // would wrap around.
            stream.seekp(static_cast<std::streamoff>(size - 1), std::ios::beg);
            stream.put('\0');
        }
        stream.close();
        // Tested after close, because a write that was still in the buffer can fail only when it
        // is flushed.
        if (stream.rdstate() != std::ios::goodbit)
            throw FileError(path, "Failed to resize the file. Possibly, out of disk space.");
    } catch (const Poco::Exception& error) {
        throw FileError(path, "Failed creating new file.", error);
    }
    Logger::ChannelInfo(channel(), "Created new file '{}' with size {} bytes.", path, size);
}

// Makes sure that the folder of a path exists, and answers false with a log entry instead of
// throwing. Anything in the folder's place that is not a folder is removed to make room for it.
bool createDirectoryForFile(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to CreateDirectoryForFile function");
        return false;
    }
    std::string folderPath;
    try {
        Poco::Path parent(path);
        // POCO gives the parent with a trailing slash: "/a/b" becomes "/a/". The checks below trim
        // that slash wherever the entry itself is meant.
        parent.makeParent();
        folderPath = parent.toString();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not create directory for file {}: Error creating directory", path);
        return false;
    }
    // A bare name such as "x" has no folder part and ends here with false, so callers need a path
    // that contains a folder.
    if (folderPath.empty()) {
        Logger::Warning("Empty path passed");
        const Poco::PathSyntaxException error("empty path");
        Logger::ExceptionError(error, "Could not create directory for file {}: Error creating directory", path);
        return false;
    }
    // Looks at the entry first, so that a dangling link counts as something in the way.
    // directoryExists then follows links, so a link to a folder is accepted as the folder.
    if (lstatExists(withoutTrailingSlashes(folderPath))) {
        if (directoryExists(folderPath)) return true;
        Logger::Warning("Supplied directory path, {}, is in fact a file.", path);
        try {
            // Not recursive, and working on the trimmed path: it takes away the file or the
            // dangling link itself.
            Poco::File(withoutTrailingSlashes(folderPath)).remove(false);
        } catch (const Poco::Exception& error) {
            Logger::ExceptionError(error, "Could not create directory for file {}: Error removing file", path);
            return false;
        }
    }
    try {
        Poco::File(folderPath).createDirectories();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not create directory for file {}: Error creating directory", path);
        return false;
    }
    return true;
}

void createDirectory(const std::string& path)
{
    try {
        // Thrown as a POCO exception so that the handler below turns it into the same
        // DirectoryError as the other failures.
        if (path.empty()) throw Poco::PathSyntaxException("empty path");
        Poco::File directory(path);
        // An existing file is an error here and stays where it is, unlike in
        // createDirectoryForFile, which removes it.
        if (directory.exists() && !directory.isDirectory())
            throw DirectoryError(path, "The 'directory' already exists as a file.");
        if (directory.exists()) {
            Logger::Info("Directory paths: '{}' already exists.", directory.path());
            return;
        }
        Logger::Info("Creating directory paths: '{}'.", path);
        directory.createDirectories();
        // POCO passes over an entry in its way (a dangling link) without creating the folder.
        if (!directory.isDirectory()) throw Poco::FileExistsException(path);
    } catch (const Poco::Exception& error) {
        throw DirectoryError(path, "Could not create directory.", error);
    }
}

bool writeToFile(const std::string& path, const std::string& content, unsigned long long offset)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to WriteToFile function");
        return false;
    }
    try {
        // The file is created first when needed, together with its folder.
        if (!fileExists(path)) createNewFile(path, 0);
        // Opened without truncation, so bytes outside the written range stay. Writing "ab" at
        // offset 1 over "wxyz" gives "wabz"; a shorter text does not shorten the file.
        Poco::FileStream stream(path, std::ios::out | std::ios::binary);
        stream.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        stream.close();
        // A full disk or an I/O error shows up in the state once the buffer has been written out.
        if (stream.rdstate() != std::ios::goodbit) {
            Logger::Error("Could not write to file '{}': the content could not be written completely.", path);
            return false;
        }
    } catch (const Poco::FileException& error) {
        Logger::ExceptionError(error, "Could not write to file '{}'", path);
        return false;
    }
    return true;
}

void deleteFile(const std::string& path)
{
    // The path must be absolute, so that a deletion cannot depend on the current folder.
    if (path.empty()) throw FileError(path, "Empty path passed.");
    const QString item = qt(path);
    if (QDir::isRelativePath(item)) throw FileError(path, "Path is not absolute.");
    const std::string folder = QFileInfo(item).dir().absolutePath().toStdString();
    // Checked without following links, so a dangling link is still found and deleted. A path with
    // nothing there already has the wanted result.
    if (!lstatExists(path)) {
        Logger::ChannelInfo(channel(), "File {} does not exist. Treat as successful delete.", path);
        return;
    }
    QFile file(item);
    // Tried first as things stand, so permissions are changed only when the removal was refused.
    if (file.remove()) {
        Logger::ChannelInfo(channel(), "Deleted file: {}", path);
        return;
    }
    // Removing an entry is a change to its folder, so the folder's write permission matters before
    // that of the file.
    if (!checkPermission(folder, User, Write)) makeWritable(folder);
    // A link is left out because the change would be applied to the file it points to.
    if (!QFileInfo(item).isSymLink() && !checkPermission(path, User, Write)) makeWritable(path);
    if (!file.remove())
        throw FileError(path, "Failed to delete file. " + file.errorString().toStdString() +
                                  " Error code: " + std::to_string(static_cast<int>(file.error())));
    Logger::ChannelInfo(channel(), "Deleted file: {}", path);
}

// True for a dangling link as well, unlike fileExists, directoryExists and fileOrDirectoryExists,
// which look at what the link leads to.
bool pathExists(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed");
        return false;
    }
    return lstatExists(path);
}

// A path with no folder counts as empty, but a folder that cannot be listed counts as not empty,
// so deleteDirectory with onlyIfEmpty refuses it instead of deleting unseen contents.
bool isDirectoryEmpty(const std::string& path)
{
    if (!directoryExists(path)) return true;
    std::vector<std::string> entries;
    macos::NSError error;
    if (!macos::NSFileManagerContentsOfDirectory(path, entries, error)) return false;
    return entries.empty();
}

void deleteDirectory(const std::string& path, bool onlyIfEmpty)
{
    ScopeTimer timer("deleteDirectory (" + path + ") timer");
    if (path.empty()) throw DirectoryError(path, "Empty path passed.");
    if (QDir::isRelativePath(qt(path))) throw DirectoryError(path, "Path is not absolute.");
    if (!QDir(qt(path)).exists()) {
        Logger::ChannelInfo(channel(), "Directory '{}' does not exist. Treating as successful delete.", path);
        return;
    }
    // A link to a folder goes by itself; the folder it points to is not touched.
    const std::string item = withoutTrailingSlashes(path);
    // Uses the trimmed path, since "link/" would name the folder behind the link. This also has to
    // come before the permission change and the recursive deletion, which would act on that
    // folder.
    if (isSymlink(item)) {
        if (!deleteSymlink(item)) throw DirectoryError(path, "Failed to delete symbolic link, '" + item + "'.");
        Logger::Info("The directory '{}' is a symbolic link; only the link was deleted.", path);
        return;
    }
    // Refuses before any permission has been changed, so a folder that is not empty stays as it
    // was.
    if (onlyIfEmpty && !isDirectoryEmpty(path)) throw DirectoryError(path, "Directory is not empty.");
    // The recursion makes each subfolder writable before entering it, but not the topmost one,
    // whose entries are removed first; that is done here.
    if (!checkPermission(path, User, Write)) {
        Logger::ChannelInfo(channel(), "Making the directory '{}' writable prior to deletion.", path);
        makeWritable(path);
    }
    deleteDirectoryRecursive(path);
    Logger::Info("The directory '{}' was deleted {}.", path, onlyIfEmpty ? "(it was empty)" : "recursively");
}

bool deleteFileOrDirectory(const std::string& path, bool recursive)
{
    if (path.empty()) Logger::Warning("Empty path passed");
    // An empty path ends here too and gives true after the warning.
    if (!lstatExists(path)) {
        Logger::ChannelInfo(channel(),
                            "Attempted to delete a non-existent file or directory. Acting as if delete was "
                            "successful: {}",
                            path);
        return true;
    }
    try {
        const std::string item = withoutTrailingSlashes(path);
        const QFileInfo info(qt(item));
        // Links go to deleteFile even when they lead to a folder. For a real folder the second
        // argument works out like this: an empty one passes the onlyIfEmpty test, a filled one
        // without recursive makes deleteDirectory throw and so gives false, and a filled one with
        // recursive is deleted with its contents.
        if (!info.isDir() || info.isSymLink())
            deleteFile(item);
        else
            deleteDirectory(path, isDirectoryEmpty(path) || !recursive);
    } catch (const std::exception& error) {
        Logger::Error("Could not remove '{}'. Error: {}", path, error.what());
        return false;
    }
    return true;
}

// ---- Moving and copying ----

void moveFileOrDirectory(const std::string& from, const std::string& to)
{
    if (from == to) return;
    // Changing "/a/Foo" to "/a/foo" would find the source itself at the destination, and the guard
    // would refuse it. Moving by way of a temporary name avoids that. The added suffix makes both
    // inner moves differ in more than letter case, so the recursion ends after one level.
    if (!isCaseSensitive() && string_algorithms::matchCaseInsensitive(from, to)) {
        const std::string temporary = from + "-" + string_algorithms::randomCharacters(8);
        Logger::Info("Detected file/directory move on case insensitive platform with the same name. Will first "
                     "rename the old path to '{}', before renaming to the new path.",
                     temporary);
        moveFileOrDirectory(from, temporary);
        moveFileOrDirectory(temporary, to);
        return;
    }
    // Everything is cleared and checked before this returns; the move below then finds a free name
    // in an existing folder.
    prepareTransferDestination(from, to, "Failed to remove the file or directory.", "Failed to create the directories.");
    Logger::Info("Moving '{}' to '{}'.", from, to);
    macos::NSError error;
    if (!macos::NSFileManagerMoveItem(from, to, error))
        throw FileError(from, "Could not move to " + to + "; because of error " + error.localizedDescription +
                                  " and reason " + error.localizedFailureReason);
}

void copyFileOrDirectory(const std::string& from, const std::string& to)
{
    // Both names mean the same item here, so a copy cannot stand beside it and the call becomes a
    // change of letter case. Identical paths come this way too, and the move returns at once for
    // them.
    if (!isCaseSensitive() && string_algorithms::matchCaseInsensitive(from, to)) {
        Logger::Info("Detected file/directory copy on case insensitive platform with the same name.");
        moveFileOrDirectory(from, to);
        return;
    }
    // isDir follows links, so a link to a folder is copied as a folder, by its contents.
    if (!QFileInfo(qt(from)).isDir()) {
        copyFile(from, to);
        return;
    }
    if (from == to) return;
    // The walk below reads through a link at the source, so the folder behind it is guarded as
    // well.
    guardTransfer(from, to, true);
    if (to.empty()) {
        Logger::Warning("Empty path passed");
    } else if (lstatExists(to) && !deleteFileOrDirectory(to, true)) {
        throw DirectoryError(to, "Failed to remove the directory before copying.");
    }
    Logger::Info("Copying directory '{}' to '{}'.", from, to);
    const std::string root = path_algorithms::normalizePath(to);
    createDirectory(root);
    QDirIterator walk(qt(from), QDir::Filters(0x6303), QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const std::string entry = walk.next().toStdString();
        // Rebuilds the position below the new root: with from "/a" and to "/x", the entry "/a/b/c"
        // goes to "/x/b/c".
        const std::string destination = root + "/" + path_algorithms::relativePath(from, entry).toString();
        // Folders are created as entries of their own so that empty ones are carried over;
        // copyFile would create only the folders of files.
        if (walk.fileInfo().isDir())
            createDirectory(destination);
        else
            copyFile(entry, destination);
    }
}

// ---- Symbolic links ----

void createSymlink(const std::string& link, const std::string& target)
{
    // Holds the error of the last step that failed. The steps run on after a failure, and the
    // throw comes at the end.
    macos::NSError slot;
    bool failed = false;
    bool immutable = false;
    macos::NSError probe;
    // Reading the attributes serves as the test whether something stands at the link's name.
    // Whatever it is gets removed, since NSFileManager does not create a link over an existing
    // item.
    if (macos::NSFileManagerAttributesOfItem(link, immutable, probe)) {
        macos::NSError error;
        if (!macos::NSFileManagerRemoveItem(link, error)) {
            slot = error;
            failed = true;
        }
    }
    const std::string trimmed = withoutTrailingSlashes(link);
    // The folder of the link, found from the trimmed path: "/a/l" gives "/a", "/l" gives "/", and
    // "l" gives an empty string.
    const auto slash = trimmed.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    // A bare name is created in the current folder, which exists.
    if (!folder.empty() && !macos::NSFileManagerFileExists(folder)) {
        macos::NSError error;
        if (!macos::NSFileManagerCreateDirectory(folder, 0777, error)) {
            slot = error;
            failed = true;
        }
    }
    Logger::Info("Creating Symbolic Link: {} -> {}.", link, target);
    macos::NSError error;
    if (!macos::NSFileManagerCreateSymbolicLink(link, target, error)) {
        slot = error;
        failed = true;
    }
    // One failed step is enough to throw, even if a later one succeeded; the message is that of
    // the latest failure.
    if (failed) throw SymbolicLinkError(link, target, slot.localizedDescription);
}

bool deleteSymlink(const std::string& path)
{
    bool immutable = false;
    macos::NSError error;
    // A path with nothing there fails at this step and gives false, unlike deleteFile, which
    // counts it as done. The function does not test that the item is a link, so callers ask
    // isSymlink first.
    bool failed = !macos::NSFileManagerAttributesOfItem(path, immutable, error);
    if (!failed) failed = !macos::NSFileManagerRemoveItem(path, error);
    if (failed) {
        Logger::Warning("Failed deleting symbolic Link at {} with error {}", path, error.localizedDescription);
        return false;
    }
    return true;
}

bool isSymlink(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed");
        return false;
    }
    // Checked first without following, so a dangling link passes on to the real test.
    if (!lstatExists(path)) return false;
    return QFileInfo(qt(path)).isSymLink();
}

// ---- Queries and contents ----

bool fileExists(const std::string& path)
{
    QString text = qt(path);
    if (text.isEmpty()) {
        Logger::Warning("Empty path passed to fileExists function");
        return false;
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (url.scheme() == QLatin1String("file")) text = url.toLocalFile();
    const QFileInfo info(text);
    return info.exists() && info.isFile();
}

bool directoryExists(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to directoryExists function");
        return false;
    }
    const QFileInfo info(qt(path));
    return info.exists() && info.isDir();
}

bool fileOrDirectoryExists(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to fileOrDirectoryExists function");
        return false;
    }
    const QFileInfo info(qt(path));
    // Links are followed, so a dangling one gives false, as does something that is neither a
    // folder nor a regular file, such as a pipe.
    return info.exists() && (info.isDir() || info.isFile());
}

bool getFileSize(const std::string& path, unsigned long long& size)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to GetFileSize function");
        return false;
    }
    try {
        Poco::File file(path);
        if (!file.exists() || file.isDirectory()) {
            Logger::Warning("Failed getting file {} size: it either doesn't exist or is not a regular file", path);
            return false;
        }
        // Assigned only on success; after a false result the caller's value is unchanged.
        size = file.getSize();
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Failed getting file {} size", path);
        return false;
    }
}

bool getFileContents(const std::string& path, std::string& contents)
{
    if (!fileExists(path)) return false;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return false;
    const auto tooLarge = [&path] {
        Logger::Warning("Failed to get file '{}' contents, as the file is larger than the allowed limit {}.", path,
                        maximumFileContentsSize);
        return false;
    };
    // The size decides before anything is read; files that report none (/proc, /sys) are read to
    // their end, within the same limit.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > 0 && static_cast<unsigned long long>(size) > maximumFileContentsSize) return tooLarge();
    // A seek that failed, or a tellg that gave -1, leaves the stream in a failed state in which
    // the reads below would deliver nothing.
    in.clear();
    in.seekg(0, std::ios::beg);
    std::string data;
    if (size > 0) data.reserve(static_cast<size_t>(size));
    char buffer[65536];
    // The last block is usually short: the read then fails but gcount still counts its bytes. A
    // file of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.append(buffer, static_cast<size_t>(in.gcount()));
        // Tested again for each block, because a file may report no size or grow while it is read.
        if (data.size() > maximumFileContentsSize) return tooLarge();
    }
    if (in.bad()) return false;
    // Handed over only after a complete read, so contents stays untouched on every false result.
    contents = std::move(data);
    return true;
}

bool getFilePartialContents(const std::string& path, unsigned long long offset, unsigned long long length,
                            std::string& contents)
{
    if (!fileExists(path)) return false;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return false;
    // Checked before the buffer is allocated, so an excessive length costs no memory.
    if (length > maximumFileContentsSize) {
        Logger::Warning("Failed to get partial contents of file '{}', as the requested length {} is larger than the "
                        "allowed limit {}.",
                        path, length, maximumFileContentsSize);
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    // The result always has the requested length. Where the file ends early the rest stays zero:
    // offset 8 and length 4 in a 10-byte file give two bytes of the file, two zero bytes and the
    // result true.
    contents.assign(static_cast<size_t>(length), '\0');
    if (length > 0) in.read(contents.data(), static_cast<std::streamsize>(length));
    return true;
}

std::string expandPath(const std::string& pattern)
{
    // Two spellings, $NAME and ${NAME}, each with its own capture group; whichever did not take
    // part in the match is empty.
    static const QRegularExpression token(QStringLiteral("\\$([A-Z0-9_a-z]+)|\\$\\{([A-Z0-9_a-z]+)\\}"));
    const QString text = qt(pattern);
    QString result;
    int last = 0;
    auto matches = token.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // Copies the text between the end of the previous match and this one. Matching runs over
        // the pattern and not over the result, so a variable's value is not expanded again.
        result += text.mid(last, match.capturedStart() - last);
        const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        const std::string value = Poco::Environment::get(name.toStdString(), "");
        // An unset variable and an empty one look alike here; either way the token stays in the
        // result as it was written.
        if (value.empty()) {
            Logger::Warning("The supplied path pattern, {} ({}), did not expand to an environment variable.",
                            name.toStdString(), match.captured(0).toStdString());
            result += match.captured(0);
        } else {
            result += qt(value);
        }
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result.toStdString();
}

std::string getFilenameFromPath(const std::string& path)
{
    try {
        // A path that ends with a slash names a folder for POCO and gives an empty name: "/a/b/"
        // gives "" while "/a/b" gives "b".
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getFileName();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not get filename from path: '{}.", path);
        return {};
    }
}

std::string getParentDirectoryFromPath(const std::string& path)
{
    try {
        // The result keeps a trailing slash: "/a/b" gives "/a/". A bare name gives an empty
        // string.
        return Poco::Path(path, Poco::Path::PATH_NATIVE).parent().toString();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not get directory from path: '{}.", path);
        return {};
    }
}

std::string getFileExtension(const std::string& path)
{
    try {
        // Without the dot, and only the last part: "b.tar.gz" gives "gz".
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getExtension();
    } catch (const Poco::Exception&) {
        return {};
    }
}

std::string determineDeviceName(const std::string& path)
{
    // Walk up to the nearest existing folder; a relative path can run out of components.
    std::string existing = path;
    // With only "/a" existing, "/a/b/c" goes to "/a/b/" and then to "/a/", where the loop stops.
    // The two throws cover the other ways to run out: a relative path becomes empty, and the root
    // is its own parent. An error while testing for existence counts as not existing.
    for (;;) {
        if (existing.empty()) throw DirectoryError(path, "Provided directory is invalid");
        bool exists = false;
        try {
            exists = Poco::File(existing).exists();
        } catch (const Poco::Exception&) {
        }
        if (exists) break;
        const std::string parent = getParentDirectoryFromPath(existing);
        if (parent == existing) throw DirectoryError(path, "Provided directory is invalid");
        existing = parent;
    }
    std::string name;
    macos::NSError error;
    if (!macos::NSURLVolumeName(existing, name, error)) throw DirectoryError(path, "Provided directory is invalid");
    return name;
}

// Extracts the first entry that is not a folder and ignores the rest. Bytes go to out as they are
// inflated, so a false result can leave part of an entry in the stream; its content counts only
// when the result is true.
bool uncompressFileToStream(const std::string& archivePath, std::ostringstream& out)
{
    if (!fileExists(archivePath)) return false;
    std::ifstream in(archivePath, std::ios::in | std::ios::binary);
    if (!in) return false;
    try {
        const Poco::Zip::ZipArchive archive(in);
        for (auto entry = archive.headerBegin(); entry != archive.headerEnd(); ++entry) {
            const std::string& name = entry->first;
            const Poco::Zip::ZipLocalFileHeader& header = entry->second;
            // Treated as a folder only when all signs agree: no content, stored without
            // compression and a name ending in a slash.
            const bool isFolder = header.getUncompressedSize() == 0 &&
                                  header.getCompressionMethod() == Poco::Zip::ZipCommon::CM_STORE &&
                                  !name.empty() && name.back() == '/';
            if (isFolder) continue;
            if (!isSafeArchiveEntryName(name)) {
                Logger::Warning("Refusing entry '{}' of zip archive '{}': its name is absolute or contains '..'.",
                                name, archivePath);
                return false;
            }
            const unsigned long long declared = header.getUncompressedSize();
            Poco::Zip::ZipInputStream data(in, header, true);
            // Inflate no more than the entry declares.
            char buffer[8192];
            unsigned long long copied = 0;
            while (copied < declared) {
                // Limits the last read to what is left: for a declared size of 10000 the reads are
                // 8192 and 1808 bytes.
                const auto wanted = static_cast<std::streamsize>(std::min<unsigned long long>(sizeof buffer, declared - copied));
                data.read(buffer, wanted);
                const std::streamsize got = data.gcount();
                if (got <= 0) break;
                out.write(buffer, got);
                copied += static_cast<unsigned long long>(got);
            }
            // All the declared bytes have arrived; one more readable byte means that the entry and
            // its header disagree, and the result is refused.
            if (copied == declared && data && data.peek() != std::char_traits<char>::eof()) {
                Logger::Warning("Entry '{}' of zip archive '{}' holds more than the {} bytes it declares.", name,
                                archivePath, declared);
                return false;
            }
            // False when the data ended before the declared size was reached.
            return copied == declared;
        }
        return false;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Exception while extracting zip archive '{}'.", archivePath);
        return false;
    }
}

// ---- Finding files ----

std::vector<std::string> findFiles(const std::string& folder, const std::vector<std::string>& filters,
                                   FindFilesPolicy policy, unsigned short maximum)
{
    QStringList nameFilters;
    for (const auto& filter : filters) nameFilters << qt(filter);
    std::vector<std::string> result =
        walkFolder(qt(folder), nameFilters, policy == FindFilesPolicy::Recursive, maximum);
    // For BreadthFirst the walk above covered just the folder itself, and a match there ends the
    // search. The queue below is used only when the top level had none.
    if (policy != FindFilesPolicy::BreadthFirst || !result.empty()) return result;

    std::deque<QString> queue{qt(folder)};
    QSet<QString> visited;
    while (!queue.empty()) {
        if (maximum > 0 && result.size() >= maximum) break;
        const QString current = queue.front();
        queue.pop_front();
        // What is still allowed in this folder, for example 2 when the maximum is 5 and 3 are
        // found. The test above keeps it from reaching 0 under a limit, which walkFolder would
        // take as unlimited.
        const std::size_t missing = maximum > 0 ? maximum - result.size() : 0;
        const std::vector<std::string> found = walkFolder(current, nameFilters, false, missing);
        // A folder with matches is not searched any deeper, but the other queued folders still
        // are.
        if (!found.empty()) {
            result.insert(result.end(), found.begin(), found.end());
            continue;
        }
        QDirIterator subfolders(current, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        while (subfolders.hasNext()) {
            const QString subfolder = subfolders.next();
            const QFileInfo info = subfolders.fileInfo();
            // Folders are remembered by their real path, so one reached through several links is
            // searched once and links that form a circle come to an end.
            const QString canonical = info.canonicalFilePath();
            // Following such a link would spread the search over the whole file system.
            if (canonical == QLatin1String("/") && info.isSymLink()) {
                Logger::Warning("Choosing not follow a symlink because it pointed to root.");
                continue;
            }
            if (visited.contains(canonical)) continue;
            visited.insert(canonical);
            queue.push_back(subfolder);
        }
    }
    return result;
}

std::vector<std::string> findFiles(const std::string& folder, const std::string& filter, FindFilesPolicy policy,
                                   unsigned short maximum)
{
    return findFiles(folder, std::vector<std::string>{filter}, policy, maximum);
}

std::string findFile(const std::string& folder, const std::vector<std::string>& filters, bool recursive)
{
    // The maximum of 1 ends the walk at the first match, which is the first in the order of
    // listing and not by name. No match gives an empty string.
    const auto found =
        findFiles(folder, filters, recursive ? FindFilesPolicy::Recursive : FindFilesPolicy::NonRecursive, 1);
    return found.empty() ? std::string() : found.front();
}

std::string findFile(const std::string& folder, const std::string& filter, bool recursive)
{
    return findFile(folder, std::vector<std::string>{filter}, recursive);
}

} // namespace ulmora::fundamentals::file_system
