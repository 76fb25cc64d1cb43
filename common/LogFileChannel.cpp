#include "common/LogFileChannel.h"

#include <Poco/Exception.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace ulmora::service_library {

using posix::FileDescriptor;
using safe_folders::throwFileError;

namespace {

constexpr std::size_t bufferSize = 8192;
// After a refused rotation the file may grow this much before the next attempt.
constexpr std::uint64_t rotationRetryStep = 64 * 1024;
constexpr mode_t fileMode = 0666;
constexpr mode_t folderMode = 01777;
constexpr int maxOpenAttempts = 8;

bool entryExists(int folder, const std::string& name)
{
    struct stat info {};
    return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the log file for appending without following a link. A regular file with one name is
// used as it is; what else stands at the name is removed and the file created anew.
FileDescriptor openLogFile(int folder, const std::string& name, const std::string& path)
{
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < maxOpenAttempts; ++attempt) {
        const char* planted = nullptr;
        FileDescriptor file(openat(folder, name.c_str(), flags));
        if (file) {
            struct stat info {};
            if (fstat(file.get(), &info) != 0) throwFileError(errno, path);
            if (S_ISREG(info.st_mode) && info.st_nlink == 1) return file;
            planted = S_ISREG(info.st_mode) ? "a second name of another file" : "a special file";
        } else if (errno == ENOENT) {
            FileDescriptor created(openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, fileMode));
            if (created) {
                fchmod(created.get(), fileMode);
                return created;
            }
            if (errno != EEXIST) throwFileError(errno, path);
            continue;
        } else if (errno == ELOOP) {
            planted = "a symbolic link";
        } else if (errno == ENXIO) {
            planted = "a special file";  // a pipe or socket without a reader
        } else {
            throwFileError(errno, path);
        }
        if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
            throw Poco::OpenFileException(path, std::string(planted) + " stands in place of the log file");
        std::cerr << "Removed " << planted << " that stood in place of the log file " << path << "\n";
    }
    throw Poco::OpenFileException(path, "the log file keeps being replaced");
}

} // namespace

LogFileChannel::LogFileChannel(const std::string& path) : path_(path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folderPath_ = ".";
        name_ = path;
    } else {
        folderPath_ = slash == 0 ? "/" : path.substr(0, slash);
        name_ = path.substr(slash + 1);
    }
}

LogFileChannel::~LogFileChannel()
{
    try {
        writeOut();
    } catch (...) {
        // Nothing left to report the failure to.
    }
}

void LogFileChannel::createFolder()
{
    std::lock_guard<std::mutex> lock(mutex_);
    safe_folders::Walk walk;
    walk.createFolders = true;
    walk.folderMode = folderMode;
    walk.exactMode = true;
    safe_folders::OpenedFolder opened = safe_folders::openFolder(folderPath_, walk, true);
    if (!opened.folder) throwFileError(opened.error, opened.failedAt);
    folder_ = std::move(opened.folder);
}

void LogFileChannel::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    openFile();
}

void LogFileChannel::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        writeOut();
    } catch (...) {
        file_.reset();
        throw;
    }
    file_.reset();
}

void LogFileChannel::log(const Poco::Message& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openFile();
    const std::uint64_t size = size_ + held_.size();
    if (size >= rotationSize && size >= nextRotation_) rotate();
    held_ += message.getText();
    held_ += '\n';
    if (writeThrough_ || held_.size() >= bufferSize) writeOut();
}

void LogFileChannel::flush()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeOut();
}

void LogFileChannel::writeThrough()
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeThrough_ = true;
    writeOut();
}

bool LogFileChannel::setMode(mode_t mode) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        openFile();
    } catch (...) {
        return false;
    }
    struct stat info {};
    if (fstat(file_.get(), &info) != 0) return false;
    return (info.st_mode & 07777) == mode || fchmod(file_.get(), mode) == 0;
}

void LogFileChannel::openFile()
{
    if (file_) return;
    if (!folder_) {
        safe_folders::OpenedFolder opened = safe_folders::openFolder(folderPath_);
        if (!opened.folder) throwFileError(opened.error, path_);
        folder_ = std::move(opened.folder);
    }
    if (name_.empty()) throwFileError(EISDIR, path_);
    FileDescriptor file = openLogFile(folder_.get(), name_, path_);
    struct stat info {};
    size_ = fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    nextRotation_ = 0;
    file_ = std::move(file);
}

void LogFileChannel::writeOut()
{
    if (held_.empty() || !file_) return;
    if (const int error = posix::writeAll(file_.get(), held_.data(), held_.size())) {
        held_.clear();
        throw Poco::WriteFileException(path_, error);
    }
    size_ += held_.size();
    held_.clear();
    // Other processes append to the same file.
    struct stat info {};
    if (fstat(file_.get(), &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
}

void LogFileChannel::rotate()
{
    writeOut();
    if (size_ < rotationSize) return;
    // One process rotates at a time; the others see the new file when they get the lock.
    if (flock(file_.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (!isCurrentFile()) {
        file_.reset();
        openFile();
        return;
    }
    if (!archive()) {
        flock(file_.get(), LOCK_UN);
        nextRotation_ = size_ + rotationRetryStep;
        return;
    }
    file_.reset();
    openFile();
    purge();
}

bool LogFileChannel::isCurrentFile() const
{
    struct stat named {};
    struct stat opened {};
    return fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(file_.get(), &opened) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Numbered archives: the first free number is found, every archive below it moves up one and the
// file becomes number 0. Compressed archives (".gz") keep their ending.
bool LogFileChannel::archive()
{
    const int folder = folder_.get();
    const auto numbered = [this](int n) { return name_ + "." + std::to_string(n); };
    int free = 0;
    while (entryExists(folder, numbered(free)) || entryExists(folder, numbered(free) + ".gz")) ++free;
    for (int n = free; n >= 0; --n) {
        std::string from = n == 0 ? name_ : numbered(n - 1);
        std::string to = numbered(n);
        if (n > 0 && !entryExists(folder, from) && entryExists(folder, from + ".gz")) {
            from += ".gz";
            to += ".gz";
        }
        if (renameat(folder, from.c_str(), folder, to.c_str()) != 0) return false;
    }
    return true;
}

// Keeps the newest archives: of the entries named "<file>." followed by anything, the oldest are
// removed; between archives of the same time the higher number is the older.
void LogFileChannel::purge()
{
    struct Archive {
        std::string name;
        struct timespec modified;
        long number;
    };
    std::vector<Archive> archives;
    const std::string prefix = name_ + ".";
    FileDescriptor listing(openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = listing ? fdopendir(listing.get()) : nullptr;
    if (!folder) return;
    listing.release();
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
            continue;
        const char* digits = name.c_str() + prefix.size();
        char* end = nullptr;
        const long number = std::strtol(digits, &end, 10);
        archives.push_back({name, info.st_mtim, end != digits && *end == '\0' ? number : -1});
    }
    closedir(folder);
    const auto older = [](const Archive& a, const Archive& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.number > b.number;
    };
    std::sort(archives.begin(), archives.end(), older);
    // Another user's archive in a sticky folder cannot be removed; the next oldest goes instead.
    std::size_t left = archives.size();
    for (const auto& archive : archives) {
        if (left <= archivesKept) break;
        if (unlinkat(folder_.get(), archive.name.c_str(), 0) == 0 || errno == ENOENT) --left;
    }
}

} // namespace ulmora::service_library
