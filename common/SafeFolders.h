#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ulmora::service_library::safe_folders {

// Owns one open file descriptor and closes it.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Whether users other than this one and root may add, rename or remove entries of the folder:
// it is writable by its group or by everyone, or it belongs to another user. A link found in such
// a folder was not necessarily made by this user.
bool othersCanWrite(const struct stat& folder);

struct FolderOptions
{
    bool create = false;       // create the missing folders
    mode_t mode = 0755;        // what every created folder gets, whatever the umask
    bool replaceLast = false;  // what stands at the last component and is no folder is removed first
};

struct OpenedFolder
{
    FileDescriptor folder;  // for the *at calls; invalid on failure
    int error = 0;          // errno of the failure
    std::string failedAt;   // the path up to the component that failed
};

// Opens the folder at path one component at a time. A symbolic link is followed only where it
// stands in a folder that no other user can write (its target is then walked the same way); in
// any other folder the walk fails with ELOOP, or with replaceLast the link at the last component
// is removed and the folder created in its place.
OpenedFolder openFolder(const std::string& path, const FolderOptions& options = {});

} // namespace ulmora::service_library::safe_folders
