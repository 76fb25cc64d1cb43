#pragma once

#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

namespace ulmora::service_library {

namespace log_file_detail {

// A log file and the folder it is reached in (the target of a followed link).
struct Target
{
    std::string path;         // as given
    std::string folderPath;   // of the folder reached, as walked
    std::string name;
    mode_t mode = 0;          // of a new file
    safe_folders::Walk walk;  // to the folder, and how missing folders are created
    bool lockBusy = false;    // another process held the file's lock through every try
    posix::FileDescriptor folder;
    posix::FileDescriptor file;
};

// Why a log file or its folder cannot be used.
struct Failure;

} // namespace log_file_detail

// POCO's pattern formatter with its "times" property "local": the message's time is shifted by the
// local zone's offset at that time (daylight saving time included) and written as POCO writes a
// time. POCO itself asks the C library to look at the zone again for every line, which on a system
// without TZ means a look at the zone file each time; here it is asked at most once a second.
// Lines of LogFileChannel::linePattern are written here as POCO writes them, from the local time
// the C library gives, without a copy of the message.
class LocalTimeFormatter : public Poco::PatternFormatter
{
public:
    explicit LocalTimeFormatter(const std::string& pattern);
    void format(const Poco::Message& message, std::string& text) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

private:
    bool localTimes_ = false;
    bool linePattern_ = false;  // the pattern is the line pattern, with POCO's priority names
    std::atomic<long long> zoneLookedAt_{std::numeric_limits<long long>::min()};  // seconds since the epoch
};

// The formatter of every log output: the line pattern, in local times.
Poco::AutoPtr<LocalTimeFormatter> lineFormatter();

// Appends formatted lines to a log file that every user's processes share. Lines are held in
// memory until a buffer's worth has gathered or flush() is called, and are written whole.
//
// Rotation by size: before a line is written to a file of 5 MiB or more, the archives "<file>.0",
// "<file>.1", ... move up one number, the file becomes "<file>.0", a new file is begun and only
// the ten newest archives are kept. Processes sharing the file rotate it once between them. A
// write-out looks at the file's size and writes under the file's lock, so writers see each other's
// lines and no rotation comes between; near that size, or without the lock (another user's
// process may keep it), lines go one at a time, each after a look at the size, so a file grows
// past it by no more than one line of each process writing to it.
//
// The file is opened once, without blocking, and only that descriptor is written. A link at the
// file or its folder is followed only where the link rule of the shared folders lets it (this
// user's or the folder owner's link). When the file or its folder is what this user cannot use (a
// refused link, a pipe, socket or device, a file with a second name, a file this user may not
// append to) or the file is full and this user may not rotate it, the lines go to this user's own
// log file instead (created 0600), rotated the same way, where a warning line says why; nothing
// that stands in the way is removed or followed. While the own file is in use, the entry at the
// shared name is looked at again before each write-out, and the shared file is taken up again once
// it changed.
// Shared files are created 0666 and missing shared folders 01777, whatever the umask.
class LogFileChannel : public Poco::Channel
{
public:
    static constexpr std::uint64_t rotationSize = 5u * 1024 * 1024;
    static constexpr std::size_t archivesKept = 10;
    // The line format of every log output (POCO's pattern formatter, local times; see
    // LocalTimeFormatter).
    static constexpr const char* linePattern = "%Y-%m-%d %H:%M:%S.%i [%p][%T (%I)] %t";

    // ownPath: this user's own log file, for when path cannot be used; empty for none.
    explicit LogFileChannel(const std::string& path, const std::string& ownPath = "");

    // Opens the folder of the file, creating what is missing; what stands in place of the folder
    // itself and is no folder is removed first when it is this user's own. Throws the POCO file
    // exception of the failure.
    void createFolder();

    // Opens the file if it is not open, or this user's own file when it cannot be used; throws the
    // POCO file exception of the failure when neither can be.
    void open() override;
    // Writes out what is held and closes the file; the next line opens it again.
    void close() override;
    void log(const Poco::Message& message) override;

    // Writes out what is held; throws the POCO file exception of a failed write.
    void flush();
    // From now on every line is written at once.
    void writeThrough();
    // Gives the shared file the mode unless it has it; false when that fails or no file can be
    // opened. This user's own file keeps its mode.
    bool setMode(mode_t mode) noexcept;

protected:
    ~LogFileChannel() override;

private:
    using Target = log_file_detail::Target;

    void openFile();
    void useOwnFile(const log_file_detail::Failure& failure);
    void retrySharedFile();
    void reopen();
    bool lockForWriting();
    void writeOut();
    void rotate(bool locked);
    bool isCurrentFile() const;
    bool archive();
    void purge();

    std::mutex mutex_;
    Target shared_;
    Target own_;
    Target* current_ = nullptr;  // the target open for writing
    struct stat refused_ {};     // the entry at the shared name when the own file was taken up
    bool watchShared_ = false;   // whether to look at that entry again
    std::string noticed_;        // the reason last written to the own file
    std::string held_;
    bool writeThrough_ = false;
};

} // namespace ulmora::service_library
