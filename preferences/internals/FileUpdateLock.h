#pragma once

#include <mutex>
#include <string>

namespace ulmora::preferences {

// Held while a preference file is read, changed and written back, so that no writer loses another's
// change: the threads of this process take one mutex per file, and the processes of the client an
// advisory lock (flock) on the file's lock file, "<file>.lock" beside it. The lock file is created
// with read and write for every user and is never opened through a symbolic link. When it cannot be
// had (a folder that takes no new file, a lock file of another kind, a holder that keeps it for more
// than ten seconds) the change goes on under the process's own mutex only, with a warning.
//
// Taking it tells the snapshot of this thread (preference_file::Snapshot) that the file changes.
//
// Once locked, a symbolic link standing in place of the file in a folder that other users may write
// (a link this system never makes) is removed, never followed; one that cannot be removed fails the
// lock with Poco::FileAccessDeniedException.
class FileUpdateLock
{
public:
    explicit FileUpdateLock(const std::string& path);
    ~FileUpdateLock();
    FileUpdateLock(const FileUpdateLock&) = delete;
    FileUpdateLock& operator=(const FileUpdateLock&) = delete;

private:
    void release();

    std::unique_lock<std::mutex> threads_;
    int descriptor_ = -1;
};

// The shared configuration file is read and written by every user's processes: after each write it
// gets read and write permission for everyone and no execute bits, where this process may change its
// mode. Every other path is left as it is.
void shareConfigurationFile(const std::string& path);

} // namespace ulmora::preferences
