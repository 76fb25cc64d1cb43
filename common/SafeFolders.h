#pragma once
// Reaching files and folders without following links that other users could have planted. A
// folder that users other than this process's user and root may change (it is writable by its
// group or by others, sticky or not, or it belongs to another user) may hold links made by anyone:
// a link in such a folder is never followed. Links elsewhere were made by the folder's owner and
// are followed as the system would, unless a walk asks to follow none. Folders are created with
// mkdirat, never inside the target of a link.

#include "posix/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ulmora::service_library::safe_folders {

// Whether users other than this process's user and root may add, remove or rename entries of the
// folder that info describes.
bool othersMayChange(const struct stat& folder);

enum class Links {
    InOwnFolders,  // followed where they stand in folders that no other user may change
    Never,         // never followed: a walk below a folder that must not be left
};

enum class LastLink {
    Follow,  // a link at the last name is followed as the links on the way are
    Keep,    // a link at the last name is left as it is, for the caller
};

// How a path is walked, one component at a time from "/" or the folder it starts in.
struct Walk
{
    int from = AT_FDCWD;  // the folder a relative path starts in
    Links links = Links::InOwnFolders;
    LastLink last = LastLink::Follow;
    bool createFolders = false;  // the missing folders on the way, never inside the target of a link
    mode_t folderMode = 0777;    // of the folders created, less the file creation mask...
    bool exactMode = false;      // ...or exactly, whatever the mask (where this user owns the new folder)
};

// The folder that holds the last component of a path, open, and the name of that component.
struct Location
{
    posix::FileDescriptor folder;
    bool shared = false;    // othersMayChange of the folder
    std::string name;       // "." when the path names a folder without a last name ("/", "a/..")
    bool fromLink = false;  // the name is the target of a link that was followed
    std::string walked;     // the folder's path as walked (for messages); on failure, where the walk stopped
};

// Walks the path. A link that may not be followed on the way fails the walk with ELOOP (as do too
// many links); at the last name it is left as it is. 0, or the error number: ELOOP, ENOTDIR,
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
// at the last name is followed only where the walk may follow links there. With replaceLast, what
// stands at the last name and is no folder is removed and the folder created in its place: a link
// that may not be followed, a file, or the user's own link to what is no folder (the link, never
// what it leads to); a name reached through a link is never replaced.
OpenedFolder openFolder(const std::string& path, const Walk& walk = {}, bool replaceLast = false);

// Creates the folder at path and every missing folder above it (mode 0777 less the file creation
// mask); a folder that exists already is no failure. 0, or the error number (EEXIST when something
// other than a folder stands at the path).
int makeFolders(const std::string& path);

// Opens the file at path with the given access flags (O_RDONLY, O_WRONLY, O_RDWR), located with
// LastLink::Follow: a link in a folder that others may change is refused with ELOOP, and in such a
// folder anything but a regular file with EPERM. 0, or the error number.
int openFile(const std::string& path, int flags, posix::FileDescriptor& fd);

// openFile's result, in one system call where no symbolic link stands anywhere on the path and it
// leads to a regular file, a missing name or what is no folder: such a path is opened with every
// link refused (openat2 with RESOLVE_NO_SYMLINKS, where the system has it). Any other path (one with
// a link, a final "/", what is no regular file) is walked as openFile walks it.
int openFileQuickly(const std::string& path, int flags, posix::FileDescriptor& fd);

// Throws the POCO file exception that stands for the error number, about path.
[[noreturn]] void throwFileError(int error, const std::string& path);

} // namespace ulmora::service_library::safe_folders
