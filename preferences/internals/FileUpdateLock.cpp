#include "preferences/internals/FileUpdateLock.h"

#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/FileReplacement.h"
#include "preferences/internals/PreferenceFile.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace ulmora::preferences {

namespace {

using service_library::Logger;
namespace posix = service_library::posix;
namespace safe_folders = service_library::safe_folders;
using posix::FileDescriptor;

constexpr mode_t everyoneReadWrite = 0666;
// Any user can hold the lock file: a holder is waited for this long at most.
constexpr auto lockPatience = std::chrono::seconds(1);

// The group locks this thread holds, the innermost first.
thread_local GroupLock* innermostGroupLock = nullptr;

// One mutex per file for the life of the process; never destroyed, so writes during exit are safe.
std::mutex& mutexFor(const std::string& path)
{
    static auto* const guard = new std::mutex;
    static auto* const mutexes = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard<std::mutex> lock(*guard);
    auto& entry = (*mutexes)[path];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

// The lock file, created for every user or opened as it is; -1 when there is none to be had. Links
// are followed as the rule permits; a refused one, or what is no regular file, is left as it is.
int openLockFile(const std::string& path)
{
    const std::string lockPath = path + ".lock";
    // The lock file is there after the first change of the file: mostly one open takes it.
    if (FileDescriptor existing; safe_folders::openFileQuickly(lockPath, O_RDONLY, existing) == 0)
        return existing.release();
    safe_folders::Location location;
    const int error = safe_folders::locate(lockPath, safe_folders::Walk(), location);
    if (error == ENOENT) return -1;  // no folder yet, so no file to protect
    std::string failure;
    if (error == 0) {
        const int folder = location.folder.get();
        const char* const name = location.name.c_str();
        FileDescriptor fd(::openat(folder, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                   everyoneReadWrite));
        if (fd) {
            ::fchmod(fd.get(), everyoneReadWrite);  // past the process's file-creation mask
            return fd.release();
        }
        if (errno == EEXIST) {
            std::string at;
            const int opened = safe_folders::openFile(lockPath, O_RDONLY, fd, &at);
            if (opened == 0) return fd.release();
            failure = safe_folders::describeFailure(opened, at);
        } else {
            failure = safe_folders::describeFailure(errno, location.failedAt());
        }
    } else {
        failure = safe_folders::describeFailure(error, location.failedAt());
    }
    Logger::Warning("Could not open the lock file '{}' ({}); changing '{}' without locking out other processes.",
                    lockPath, failure, path);
    return -1;
}

} // namespace

// Gives up the group locks of this thread for its scope and then takes them back, outermost first.
class GroupLocksGivenUp
{
public:
    GroupLocksGivenUp()
    {
        for (GroupLock* lock = innermostGroupLock; lock; lock = lock->outer_) lock->mutex_.unlock();
    }
    ~GroupLocksGivenUp() { retake(innermostGroupLock); }
    GroupLocksGivenUp(const GroupLocksGivenUp&) = delete;
    GroupLocksGivenUp& operator=(const GroupLocksGivenUp&) = delete;

private:
    static void retake(GroupLock* lock)
    {
        if (!lock) return;
        retake(lock->outer_);
        lock->mutex_.lock();
    }
};

namespace {

bool lockWithin(int fd, std::chrono::steady_clock::duration patience)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const GroupLocksGivenUp givenUp;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

} // namespace

GroupLock::GroupLock(std::mutex& mutex) : mutex_(mutex), outer_(innermostGroupLock)
{
    mutex_.lock();
    innermostGroupLock = this;
}

GroupLock::~GroupLock()
{
    innermostGroupLock = outer_;
    mutex_.unlock();
}

// The lock file comes first (each thread holds it through a descriptor of its own, so threads
// exclude each other by it as processes do), then the file's mutex, for changes without the lock
// file. A thread that waits for either gives up its group locks meanwhile: a holder of the lock file
// or the mutex that takes a group lock back never waits for a thread that waits for them, and the
// threads that wait for another process wait side by side, each about a second at most.
FileUpdateLock::FileUpdateLock(const std::string& path) : threads_(mutexFor(path), std::defer_lock)
{
    preference_file::forgetInSnapshot(path);  // the file is about to change
    descriptor_ = openLockFile(path);
    if (descriptor_ >= 0 && !lockWithin(descriptor_, lockPatience)) {
        Logger::Warning("Could not lock '{}.lock'; changing '{}' without locking out other processes.", path, path);
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!threads_.try_lock()) {
        const GroupLocksGivenUp givenUp;
        threads_.lock();
    }
}

FileUpdateLock::~FileUpdateLock()
{
    release();
}

void FileUpdateLock::release()
{
    if (descriptor_ < 0) return;
    // Unlocked explicitly: a child forked meanwhile may still hold a copy of the descriptor.
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
}

ReadHold::ReadHold(const std::string& path)
{
    FileDescriptor fd;  // a regular file only, as the quick open hands out
    if (safe_folders::openFileQuickly(path + ".lock", O_RDONLY, fd) != 0 || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        return;
    descriptor_ = fd.release();
}

ReadHold::~ReadHold()
{
    if (!held()) return;
    ::flock(descriptor_, LOCK_UN);  // a child forked meanwhile may hold a copy of the descriptor
    ::close(descriptor_);
}

void shareConfigurationFile(const std::string& path)
{
    if (path != fundamentals::constants::globalConfigurationFilePath) return;
    FileDescriptor fd;
    if (safe_folders::openFile(path, O_RDONLY, fd) != 0) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != everyoneReadWrite)
        ::fchmod(fd.get(), everyoneReadWrite);
}

bool createFileWhole(const std::string& path, const std::string& text)
{
    const bool shared = path == fundamentals::constants::globalConfigurationFilePath;
    return fundamentals::file_replacement::createFile(path, text, shared ? everyoneReadWrite : 0666, shared);
}

} // namespace ulmora::preferences
