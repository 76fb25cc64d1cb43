#pragma once
// Reaching files and folders through one link rule, the kernel's protected symlinks extended to
// group-writable folders: in a folder that users other than its owner may write (its group or
// others have the write bit, sticky or not), a link is followed only when it belongs to this
// process's user or to the folder's owner; links elsewhere are followed as the system would, unless
// a walk asks otherwise. A refused link is never followed, removed or replaced: the walk fails with
// refusedLink and names it. Files are opened without blocking and only regular files are handed
// out. Folders are created with mkdirat, never inside the target of a link.

#include "posix/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ulmora::service_library::safe_folders {

// Failures of the walk and the opens beyond the system's error numbers.
constexpr int refusedLink = 0x10000;     // a link that the rule does not follow
constexpr int notRegularFile = 0x10001;  // a pipe, socket or device where a file is opened
constexpr int leavesFolder = 0x10002;    // a link that leads out of the folder a Links::Within walk starts in

// What the error number (the system's or one of the above) says, for messages.
std::string errorText(int error);

// A failure met at the entry `at`, in a sentence for log lines and exceptions: for a refused link
// "not following the link '<at>', which neither this user nor the owner of its folder made".
std::string describeFailure(int error, const std::string& at);

// Whether users other than its owner may add, remove or rename entries of the folder that info
// describes: its group or others have the write bit.
bool othersMayChange(const struct stat& folder);

// The link rule: whether the link that info describes, standing in the folder, is followed.
bool mayFollow(const struct stat& folder, const struct stat& link);

enum class Links {
    Permitted,  // followed where the link rule permits
    Never,      // never followed: a walk below a folder that must not be left
    Within,     // followed where the rule permits and they stay below the folder the walk starts in (a
                // link to an absolute path, or one that climbs above it, fails with leavesFolder)
};

enum class LastLink {
    Follow,  // a link at the last name is followed as the links on the way are
    Keep,    // a link at the last name is left as it is, for the caller
};

// How a path is walked, one component at a time from "/" or the folder it starts in.
struct Walk
{
    int from = AT_FDCWD;  // the folder a relative path starts in
    Links links = Links::Permitted;
    LastLink last = LastLink::Follow;
    bool createFolders = false;  // the missing folders on the way, never inside the target of a link
    mode_t folderMode = 0777;    // of the folders created, less the file creation mask...
    bool exactMode = false;      // ...or exactly, whatever the mask (where this user owns the new folder)
};

// The folder that holds the last component of a path, open, and the name of that component.
struct Location
{
    posix::FileDescriptor folder;
    struct stat folderInfo {};  // of the folder
    std::string name;           // "." when the path names a folder without a last name ("/", "a/..")
    bool fromLink = false;      // the name is the target of a link that was followed
    std::string walked;  // the folder's path as walked (for messages); on failure, where the walk stopped

    // The path of the entry the walk stopped at (the refused link, the missing name...).
    std::string failedAt() const;
};

// Walks the path. A link that the rule refuses, on the way or at a last name to be followed, fails
// the walk with refusedLink (a link a Links::Never walk meets on the way with ELOOP, one leading out
// of a Links::Within walk's start with leavesFolder, too many links with ELOOP); with LastLink::Keep
// a link at the last name is left as it is. 0, or the error number: refusedLink, ELOOP, ENOTDIR,
// ENOENT, EACCES...
int locate(const std::string& path, const Walk& walk, Location& location);

struct OpenedFolder
{
    posix::FileDescriptor folder;  // for the *at calls; invalid on failure
    int error = 0;                 // errno of the failure
    std::string failedAt;          // the path up to the component that failed
    bool replaced = false;         // what stood at the last name and was no folder was removed
};

// Opens the folder at path, walked as walk says (its `last` aside), creating it when asked. A link
// at the last name is followed where the walk may follow it; a refused one fails with refusedLink
// and is left as it is. With replaceLast, what stands at the last name and is no folder is removed
// and the folder created in its place: a file, or a followed link to what is no folder (the link,
// never what it leads to); a name reached through a link is never replaced.
OpenedFolder openFolder(const std::string& path, const Walk& walk = {}, bool replaceLast = false);

// Creates the folder at path and every missing folder above it (mode 0777 less the file creation
// mask); a folder that exists already is no failure. 0, or the error number (EEXIST when something
// other than a folder stands at the path).
int makeFolders(const std::string& path);

// Opens the regular file at path with the given access flags (O_RDONLY, O_WRONLY, O_RDWR), located
// with LastLink::Follow and opened without blocking (a pipe without a writer, a device): a folder
// fails with EISDIR, anything else but a regular file at once with notRegularFile (a device is never
// opened), a link the rule refuses with refusedLink.
// 0, or the error number; on failure, failedAt (when given) names the entry that failed; on
// success, opened (when given) holds what fstat says of the file.
int openFile(const std::string& path, int flags, posix::FileDescriptor& fd, std::string* failedAt = nullptr,
             struct stat* opened = nullptr);

// openFile's result, in one open where no symbolic link stands anywhere on the path: such a path is
// opened without blocking and with every link refused (openat2 with RESOLVE_NO_SYMLINKS, where the
// system has it), and what is no regular file is closed at once (EISDIR, notRegularFile). Any other
// path (one with a link, a final "/") is walked as openFile walks it.
int openFileQuickly(const std::string& path, int flags, posix::FileDescriptor& fd, std::string* failedAt = nullptr,
                    struct stat* opened = nullptr);

// What the path leads to, in one system call where no symbolic link stands anywhere on it (openat2
// with RESOLVE_NO_SYMLINKS, where the system has it): true, with error 0 and what fstatat without
// following a link describes, or error ENOENT or ENOTDIR. False where a link stands on the path or
// one call cannot tell; then only the walk can.
bool reachWithoutLinks(const std::string& path, struct stat& info, int& error);

// What the path leads to under the link rule, as fstatat without following a link describes it: a
// link refused on the way or at the end fails with refusedLink. 0, or the error number.
int reach(const std::string& path, struct stat& info, std::string* failedAt = nullptr);

// The whole content of the regular file at path, opened as openFileQuickly opens it, when it holds
// at most limit bytes: a larger one fails with EFBIG before anything is read. 0, or the error
// number; text is replaced only on success, and opened (when given) then holds what fstat said of
// the file when it was opened.
int readFile(const std::string& path, std::size_t limit, std::string& text, std::string* failedAt = nullptr,
             struct stat* opened = nullptr);

// Throws the POCO file exception that stands for the error number, about path; for a refused link
// or what is no regular file, at names the entry (when it differs from path).
[[noreturn]] void throwFileError(int error, const std::string& path, const std::string& at = "");

} // namespace ulmora::service_library::safe_folders
