#pragma once
// Reaching files without following links that other users could have planted. A folder that
// users other than this process's user and root may change (it is writable by its group or by
// others, sticky or not, or it belongs to another user) may hold links made by anyone: a link in
// such a folder is never followed. Links elsewhere were made by the folder's owner and are
// followed as the system would.

#include "fundamentals/internals/FileDescriptor.h"

#include <sys/stat.h>

#include <string>

namespace ulmora::fundamentals::shared_folders {

// Whether users other than this process's user and root may add, remove or rename entries of the
// folder that info describes.
bool othersMayChange(const struct stat& folder);

// The folder that holds the last component of a path, open, and the name of that component.
struct Location
{
    FileDescriptor folder;
    bool shared = false;       // othersMayChange of the folder
    std::string name;          // "." when the path names a folder without a last name ("/", "a/..")
    bool fromLink = false;     // the name is the target of a link that was followed
};

enum class LastLink { Follow, Keep };

// Walks the path one component at a time from "/" or the current folder. A link on the way is
// followed only where it stands in a folder that no other user may change; with LastLink::Follow
// the same holds for a link at the last component, with LastLink::Keep that link is left as it
// is. With createFolders, missing folders on the way are created (mode 0777 less the file
// creation mask), though never inside the target of a link. 0, or the error number: ELOOP for a
// link that may not be followed (or too many links), ENOTDIR, ENOENT, EACCES...
int locate(const std::string& path, LastLink last, bool createFolders, Location& location);

// Opens the file at path with the given access flags (O_RDONLY, O_WRONLY, O_RDWR), located in the
// manner of locate with LastLink::Follow: a link in a folder that others may change is refused with
// ELOOP, and in such a folder anything but a regular file with EPERM. 0, or the error number.
int openFile(const std::string& path, int flags, FileDescriptor& fd);

// Creates the folder at path and every missing folder above it, in the manner of locate; a
// folder that exists already is no failure. 0, or the error number (EEXIST when something other
// than a folder stands at the path).
int makeFolders(const std::string& path);

// Throws the POCO file exception that stands for the error number, about path.
[[noreturn]] void throwFileError(int error, const std::string& path);

} // namespace ulmora::fundamentals::shared_folders
