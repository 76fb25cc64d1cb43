#include "common/LogFileChannel.h"

#include "common/Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/PatternFormatter.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

namespace ulmora::service_library {

using posix::FileDescriptor;
using safe_folders::throwFileError;

using log_file_detail::Target;

struct log_file_detail::Failure
{
    int error = 0;    // the error number (the system's or the walk's), or 0 for what the channel refuses
    std::string at;   // the entry
    std::string why;  // for what the channel refuses

    std::string text() const { return error != 0 ? safe_folders::describeFailure(error, at) : why; }

    // Throws the POCO file exception of the failure, about path.
    [[noreturn]] void raise(const std::string& path) const
    {
        if (error != 0) throwFileError(error, path, at);
        throw Poco::OpenFileException(path, why);
    }
};

namespace {

using log_file_detail::Failure;

constexpr std::size_t bufferSize = 8192;
// Within this much of the rotation size the lines are written one at a time, each after a look at
// the file's size.
constexpr std::uint64_t lastStretch = 64 * 1024;
constexpr mode_t sharedFileMode = 0666;
constexpr mode_t ownFileMode = 0600;
constexpr mode_t sharedFolderMode = 01777;
constexpr int maxOpenAttempts = 8;
constexpr int maxLinks = 8;
// Tries at the shared file's lock, which another process holds while it writes or rotates the file.
constexpr int lockAttempts = 10;
constexpr auto lockPause = std::chrono::milliseconds(1);

Failure systemFailure(int error, const std::string& at)
{
    return {error, at, {}};
}

Failure unusable(const std::string& at, const std::string& why)
{
    return {0, at, why};
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// A link counts as an entry even if its target is gone. Any failure of the look-up reads as
// "absent".
bool entryExists(int folder, const std::string& name)
{
    struct stat info {};
    return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

enum class Opened { File, Link, Failed };

// Opens the log file for appending without following a link and without blocking: a regular file
// with one name is used, a missing one created with the mode; a link at the name is left to the
// caller, anything else fails.
Opened openLogFile(int folder, const std::string& name, const std::string& at, mode_t mode, FileDescriptor& file,
                   Failure& failure)
{
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < maxOpenAttempts; ++attempt) {
        FileDescriptor opened(openat(folder, name.c_str(), flags));
        if (!opened && errno == ENOENT) {
            opened = FileDescriptor(openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, mode));
            if (!opened && errno == EEXIST) continue;
            if (!opened) break;
            fchmod(opened.get(), mode);  // whatever the umask
            file = std::move(opened);
            return Opened::File;
        }
        if (!opened && errno == ELOOP) return Opened::Link;
        if (!opened && errno == ENXIO) {  // a pipe without a reader, a socket
            failure = systemFailure(safe_folders::notRegularFile, at);
            return Opened::Failed;
        }
        struct stat info {};
        if (!opened || fstat(opened.get(), &info) != 0) break;
        if (!S_ISREG(info.st_mode)) {
            failure = systemFailure(safe_folders::notRegularFile, at);
            return Opened::Failed;
        }
        if (info.st_nlink != 1) {
            failure = unusable(at, "'" + at + "' is a second name of another file");
            return Opened::Failed;
        }
        file = std::move(opened);
        return Opened::File;
    }
    failure = systemFailure(errno, at);
    return Opened::Failed;
}

// Opens the folder of the target, through the links the link rule lets the walk follow, creating
// what is missing when asked.
bool openFolderOf(Target& target, bool create, Failure& failure);

} // namespace

LogFileChannel::LogFileChannel(const std::string& path, const std::string& ownPath)
{
    shared_.path = path;
    splitPath(path, shared_.folderPath, shared_.name);
    shared_.mode = sharedFileMode;
    shared_.walk.folderMode = sharedFolderMode;
    shared_.walk.exactMode = true;
    if (!ownPath.empty() && ownPath != path) {
        own_.path = ownPath;
        splitPath(ownPath, own_.folderPath, own_.name);
        own_.mode = ownFileMode;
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
    Failure failure;
    if (!shared_.folder && !openFolderOf(shared_, true, failure)) failure.raise(failure.at);
}

void LogFileChannel::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    openFile();
}

void LogFileChannel::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto closeFiles = [this] {
        shared_.file.reset();
        own_.file.reset();
        current_ = nullptr;
    };
    try {
        writeOut();
    } catch (...) {
        closeFiles();
        throw;
    }
    closeFiles();
}

void LogFileChannel::log(const Poco::Message& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openFile();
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
    if (current_ != &shared_) return true;
    struct stat info {};
    if (fstat(shared_.file.get(), &info) != 0) return false;
    return (info.st_mode & 07777) == mode || fchmod(shared_.file.get(), mode) == 0;
}

namespace {

bool openTarget(Target& target, bool createFolder, Failure& failure)
{
    if (!target.folder && !openFolderOf(target, createFolder, failure)) return false;
    for (int links = 0; links <= maxLinks; ++links) {
        const std::string at = joined(target.folderPath, target.name);
        if (target.name.empty()) {
            failure = systemFailure(EISDIR, at);
            return false;
        }
        const Opened opened = openLogFile(target.folder.get(), target.name, at, target.mode, target.file, failure);
        target.lockBusy = false;
        if (opened != Opened::Link) return opened == Opened::File;
        // A link at the name: walked through where the link rule lets it be, to the file it names
        // (made there when missing, as after a rotation of the file it leads to).
        safe_folders::Location location;
        if (const int error = safe_folders::locate(at, safe_folders::Walk(), location)) {
            failure = systemFailure(error, location.failedAt());
            return false;
        }
        target.folder = std::move(location.folder);
        target.folderPath = location.walked;
        target.name = location.name;
    }
    failure = systemFailure(ELOOP, joined(target.folderPath, target.name));
    return false;
}

bool openFolderOf(Target& target, bool create, Failure& failure)
{
    safe_folders::Walk walk = target.walk;
    walk.createFolders = create;
    // What stands in place of the folder is replaced only when it is this user's own (or stands
    // where no other user may write) and is the only name of its file.
    safe_folders::Location location;
    if (const int error = safe_folders::locate(target.folderPath, walk, location)) {
        failure = systemFailure(error, location.failedAt());
        return false;
    }
    struct stat entry {};
    const bool exists = fstatat(location.folder.get(), location.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    const bool replace = create && exists && !S_ISDIR(entry.st_mode) && !S_ISLNK(entry.st_mode) &&
                         entry.st_nlink == 1 &&
                         (entry.st_uid == geteuid() || !safe_folders::othersMayChange(location.folderInfo));
    safe_folders::OpenedFolder opened = safe_folders::openFolder(target.folderPath, walk, replace);
    if (!opened.folder) {
        failure = systemFailure(opened.error, opened.failedAt);
        return false;
    }
    target.folder = std::move(opened.folder);
    return true;
}

// A warning line in the logs' own format, for what the channel itself has to say.
std::string noticeLine(const std::string& text)
{
    std::string line;
    lineFormatter()->format(Poco::Message("", logger_detail::threadPrefix() + text, Poco::Message::PRIO_WARNING), line);
    return line + '\n';
}

} // namespace

void LogFileChannel::openFile()
{
    if (current_) return;
    Failure failure;
    if (openTarget(shared_, false, failure)) {
        current_ = &shared_;
        watchShared_ = false;
        return;
    }
    useOwnFile(failure);
}

// Goes on in this user's own file; throws the failure of the shared file when that cannot be.
void LogFileChannel::useOwnFile(const Failure& failure)
{
    shared_.file.reset();
    current_ = nullptr;
    // What stands at the shared name now, to notice when it changes.
    refused_ = {};
    watchShared_ = static_cast<bool>(shared_.folder);
    if (watchShared_) fstatat(shared_.folder.get(), shared_.name.c_str(), &refused_, AT_SYMLINK_NOFOLLOW);
    if (own_.path.empty()) failure.raise(shared_.path);
    Failure ownFailure;
    if (!own_.file && !openTarget(own_, true, ownFailure)) {
        const std::string text = "Cannot log to '" + shared_.path + "' (" + failure.text() +
                                 ") nor to this user's own log file '" + own_.path + "' (" + ownFailure.text() + ").";
        if (text != noticed_) std::cerr << text << "\n";
        noticed_ = text;
        failure.raise(shared_.path);
    }
    current_ = &own_;
    const std::string text =
        "Logging to '" + own_.path + "' instead of '" + shared_.path + "': " + failure.text() + ".";
    if (text == noticed_) return;
    noticed_ = text;
    std::cerr << text << "\n";
    const std::string line = noticeLine(text);
    posix::writeAll(own_.file.get(), line.data(), line.size());
}

// In the own file: takes up the shared file again once what stood at its name has changed.
void LogFileChannel::retrySharedFile()
{
    struct stat now {};
    if (fstatat(shared_.folder.get(), shared_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) now = {};
    if (now.st_dev == refused_.st_dev && now.st_ino == refused_.st_ino) return;
    Failure failure;
    if (!openTarget(shared_, false, failure)) {
        refused_ = now;
        return;
    }
    own_.file.reset();
    current_ = &shared_;
    watchShared_ = false;
}

// Opens the current target again, after it was rotated; the shared one gives way to the own file.
void LogFileChannel::reopen()
{
    current_->file.reset();
    Failure failure;
    if (openTarget(*current_, false, failure)) return;
    if (current_ == &own_) {
        current_ = nullptr;
        failure.raise(own_.path);
    }
    useOwnFile(failure);
}

// Takes the current file's lock for one look at its size and the write after it, so that writers
// see each other's lines and no rotation comes between. Only this user's processes can open the
// own file, and hold its lock for a write: it is waited for. Any user's process can hold the shared
// file's lock: it is tried a few times, then only once a write-out until the file is opened again.
bool LogFileChannel::lockForWriting()
{
    Target& target = *current_;
    const int file = target.file.get();
    if (&target == &own_) return posix::retryInterrupted([file] { return flock(file, LOCK_EX); }) == 0;
    const int attempts = target.lockBusy ? 1 : lockAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(lockPause);
        if (flock(file, LOCK_EX | LOCK_NB) == 0) {
            target.lockBusy = false;
            return true;
        }
    }
    target.lockBusy = true;
    return false;
}

void LogFileChannel::writeOut()
{
    if (held_.empty() || !current_) return;
    // What was not written when a write fails is dropped with the failure.
    struct Drop
    {
        std::string& held;
        ~Drop() { held.clear(); }
    } drop{held_};
    if (current_ == &own_ && watchShared_) retrySharedFile();
    std::size_t done = 0;
    int rotations = 0;
    while (done < held_.size()) {
        const int file = current_->file.get();
        const bool locked = lockForWriting();
        const auto unlock = [&] {
            if (locked) flock(file, LOCK_UN);
        };
        struct stat info {};
        if (fstat(file, &info) != 0) {
            const int error = errno;
            unlock();
            throw Poco::WriteFileException(current_->path, error);
        }
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size >= rotationSize && ++rotations > maxOpenAttempts && current_ == &shared_) {
            // Full files keep taking the place of the one rotated.
            unlock();
            useOwnFile(unusable(shared_.path, "'" + shared_.path + "' keeps being replaced by full files"));
            continue;
        }
        if (size >= rotationSize) {
            rotate(locked);
            continue;
        }
        // Near the rotation size, or without the lock, one line at a time.
        std::size_t length = held_.size() - done;
        if (!locked || size + length + lastStretch > rotationSize) length = held_.find('\n', done) + 1 - done;
        const int error = posix::writeAll(file, held_.data() + done, length);
        unlock();
        if (error != 0) throw Poco::WriteFileException(current_->path, error);
        done += length;
    }
}

// The current file is full. Under its lock it is archived and begun anew, unless another process
// did that first; the shared file that this user may not rotate, or whose lock another process
// keeps, gives way to the own file. The lock is released.
void LogFileChannel::rotate(bool locked)
{
    Target& target = *current_;
    const int file = target.file.get();
    if (!isCurrentFile()) return reopen();
    const auto full = [&](const std::string& why) {
        return unusable(target.path, "'" + target.path + "' has reached its rotation size and " + why);
    };
    if (!locked) {
        if (&target == &own_) throw Poco::WriteFileException(target.path, errno);
        return useOwnFile(full("another process keeps it locked"));
    }
    if (!archive()) {
        const int error = errno;
        flock(file, LOCK_UN);
        if (&target == &own_) throw Poco::WriteFileException(target.path, error);
        return useOwnFile(full(std::string("this user cannot rotate it (") + std::strerror(error) + ")"));
    }
    reopen();
    purge();
}

bool LogFileChannel::isCurrentFile() const
{
    struct stat named {};
    struct stat opened {};
    return fstatat(current_->folder.get(), current_->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(current_->file.get(), &opened) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Numbered archives: the first free number is found, every archive below it moves up one and the
// file becomes number 0. Compressed archives (".gz") keep their ending. Nothing is renamed unless
// the file itself may be (in a sticky folder: this user's, or in this user's folder).
bool LogFileChannel::archive()
{
    const int folder = current_->folder.get();
    const std::string& name = current_->name;
    struct stat folderInfo {};
    struct stat fileInfo {};
    if (fstat(folder, &folderInfo) != 0 || fstat(current_->file.get(), &fileInfo) != 0) return false;
    const uid_t user = geteuid();
    if ((folderInfo.st_mode & S_ISVTX) && user != 0 && fileInfo.st_uid != user && folderInfo.st_uid != user) {
        errno = EPERM;
        return false;
    }
    const auto numbered = [&name](int n) { return name + "." + std::to_string(n); };
    int free = 0;
    while (entryExists(folder, numbered(free)) || entryExists(folder, numbered(free) + ".gz")) ++free;
    for (int n = free; n >= 0; --n) {
        std::string from = n == 0 ? name : numbered(n - 1);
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
    const int folderFd = current_->folder.get();
    const std::string prefix = current_->name + ".";
    FileDescriptor listing(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = listing ? fdopendir(listing.get()) : nullptr;
    if (!folder) return;
    listing.release();
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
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
        if (unlinkat(folderFd, archive.name.c_str(), 0) == 0 || errno == ENOENT) --left;
    }
}

LocalTimeFormatter::LocalTimeFormatter(const std::string& pattern)
    : Poco::PatternFormatter(pattern), linePattern_(pattern == LogFileChannel::linePattern)
{
    Poco::PatternFormatter::setProperty(PROP_TIMES, "UTC");
}

void LocalTimeFormatter::setProperty(const std::string& name, const std::string& value)
{
    if (name == PROP_PATTERN) linePattern_ = value == LogFileChannel::linePattern;
    if (name == PROP_PRIORITY_NAMES) linePattern_ = false;
    if (name != PROP_TIMES) return Poco::PatternFormatter::setProperty(name, value);
    localTimes_ = value == "local";  // as POCO reads the property
}

std::string LocalTimeFormatter::getProperty(const std::string& name) const
{
    if (name != PROP_TIMES) return Poco::PatternFormatter::getProperty(name);
    return localTimes_ ? "local" : "UTC";
}

namespace {

void appendDigits(std::string& text, unsigned value, int width)
{
    char digits[4];
    for (int i = width; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
    text.append(digits, static_cast<std::size_t>(width));
}

// "%Y-%m-%d %H:%M:%S.%i [%p][%T (%I)] %t" as POCO's pattern formatter writes it.
void appendLine(std::string& text, const struct tm& local, unsigned milliseconds, const Poco::Message& message)
{
    static const char* const priorities[] = {"",       "Fatal",       "Critical", "Error", "Warning",
                                             "Notice", "Information", "Debug",    "Trace"};
    const std::string& thread = message.getThread();
    const std::string& line = message.getText();
    text.reserve(text.size() + 48 + thread.size() + line.size());
    appendDigits(text, static_cast<unsigned>(local.tm_year + 1900), 4);
    text += '-';
    appendDigits(text, static_cast<unsigned>(local.tm_mon + 1), 2);
    text += '-';
    appendDigits(text, static_cast<unsigned>(local.tm_mday), 2);
    text += ' ';
    appendDigits(text, static_cast<unsigned>(local.tm_hour), 2);
    text += ':';
    appendDigits(text, static_cast<unsigned>(local.tm_min), 2);
    text += ':';
    appendDigits(text, static_cast<unsigned>(local.tm_sec), 2);
    text += '.';
    appendDigits(text, milliseconds, 3);
    text += " [";
    text += priorities[message.getPriority()];
    text += "][";
    text += thread;
    text += " (";
    text += std::to_string(message.getTid());
    text += ")] ";
    text += line;
}

} // namespace

Poco::AutoPtr<LocalTimeFormatter> lineFormatter()
{
    Poco::AutoPtr<LocalTimeFormatter> formatter(new LocalTimeFormatter(LogFileChannel::linePattern));
    formatter->setProperty("times", "local");
    return formatter;
}

void LocalTimeFormatter::format(const Poco::Message& message, std::string& text)
{
    if (!localTimes_) return Poco::PatternFormatter::format(message, text);
    const Poco::Timestamp time = message.getTime();
    const std::time_t seconds = time.epochTime();
    // localtime_r takes up a changed zone only after tzset.
    const long long second = static_cast<long long>(seconds);
    if (zoneLookedAt_.exchange(second, std::memory_order_relaxed) != second) ::tzset();
    struct tm local {};
    const bool known = ::localtime_r(&seconds, &local) != nullptr;
    const long offset = known ? local.tm_gmtoff : 0;
    // The C library's fields are POCO's where they are the time shifted by the offset (not so in a
    // zone that counts leap seconds).
    const long long shiftedSecond = second + offset;
    const int priority = message.getPriority();
    const long long secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (linePattern_ && known && time.epochMicroseconds() >= 0 && shiftedSecond >= 0 &&
        local.tm_year + 1900 <= 9999 && shiftedSecond % 86400 == secondOfDay &&
        priority >= Poco::Message::PRIO_FATAL && priority <= Poco::Message::PRIO_TRACE) {
        const auto milliseconds = static_cast<unsigned>(time.epochMicroseconds() % 1000000 / 1000);
        return appendLine(text, local, milliseconds, message);
    }
    Poco::Message shifted(message);
    shifted.setTime(time + static_cast<Poco::Timestamp::TimeDiff>(offset) * Poco::Timestamp::resolution());
    Poco::PatternFormatter::format(shifted, text);
}

} // namespace ulmora::service_library
