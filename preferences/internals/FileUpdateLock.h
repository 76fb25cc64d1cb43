#pragma once

#include <mutex>
#include <string>

namespace ulmora::preferences {

// Held while a preference file is read, changed and written back, so that no writer loses another's
// change: the writers take an advisory lock (flock) on the file's lock file, "<file>.lock" beside
// it, each thread through a descriptor of its own, and then a mutex of the process for the file.
// The lock file is created with read and write for every user and opened through the links the
// link rule permits only. Any user may hold it, so it is waited for about a second at most: when it
// cannot be had (a folder that takes no new file, a refused link, a lock file of another kind, a
// holder that keeps it longer) the change goes on under the process's mutex only, with a warning.
// Readers never wait for it.
//
// While it waits for another thread or process, the group locks this thread holds (GroupLock) are
// given up and taken back, in their order, once the file is had: a getter on another thread never
// waits behind another process's hold on the lock file.
//
// Taking it tells the snapshot of this thread (preference_file::Snapshot) that the file changes.
class FileUpdateLock
{
public:
    explicit FileUpdateLock(const std::string& path);
    ~FileUpdateLock();
    FileUpdateLock(const FileUpdateLock&) = delete;
    FileUpdateLock& operator=(const FileUpdateLock&) = delete;

    // Whether other processes are locked out (false when the change goes on without the lock file).
    bool exclusive() const { return descriptor_ >= 0; }

private:
    void release();

    std::unique_lock<std::mutex> threads_;
    int descriptor_ = -1;
};

// A reader's hold on a file's lock file for one read: shared, and taken only where no writer holds
// the lock at that moment (it is never waited for). While it is held, no writer that takes the
// file's update lock changes the file. None is had for a file without a lock file, or whose lock a
// writer (or another user) holds.
class ReadHold
{
public:
    explicit ReadHold(const std::string& path);
    ~ReadHold();
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

// Holds a mutex that getters take (a group mutex of the preferences object) for the scope, as
// std::lock_guard does, and lets a FileUpdateLock taken meanwhile on this thread give it up while it
// waits. Group locks of one thread are released in the reverse order of their taking. Code that
// takes no FileUpdateLock while it holds the mutex (a plain read) may hold it with a lock_guard.
class GroupLock
{
public:
    explicit GroupLock(std::mutex& mutex);
    ~GroupLock();
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

private:
    friend class GroupLocksGivenUp;
    std::mutex& mutex_;
    GroupLock* outer_;  // the group lock this thread took before this one
};

// The shared configuration file is read and written by every user's processes: after each write it
// gets read and write permission for everyone and no execute bits, where this process may change its
// mode. Every other path is left as it is.
void shareConfigurationFile(const std::string& path);

// Creates the file whole with the text, never seen empty or partly written, while nothing stands at
// the path (file_replacement::createFile): false, with nothing changed, when something does. The
// shared configuration file gets read and write permission for everyone before it appears.
bool createFileWhole(const std::string& path, const std::string& text);

} // namespace ulmora::preferences
