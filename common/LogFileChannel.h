#pragma once

#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace ulmora::service_library {

// Appends formatted lines to a log file that every user's processes share. Lines are held in
// memory until a buffer's worth has gathered or flush() is called, and are written whole.
//
// Rotation by size: before a line is written to a file of 5 MiB or more, the archives "<file>.0",
// "<file>.1", ... move up one number, the file becomes "<file>.0", a new file is begun and only
// the ten newest archives are kept. Processes sharing the file rotate it once between them; a
// process that may not rename the file (another user's, in a sticky folder) goes on appending.
//
// The file is opened once without following links and only that descriptor is written; what a
// neighbour plants at its name (a link, a second name of another file, a pipe) is removed and a
// new file created. Files are created 0666 and missing folders 01777, whatever the umask.
class LogFileChannel : public Poco::Channel
{
public:
    static constexpr std::uint64_t rotationSize = 5u * 1024 * 1024;
    static constexpr std::size_t archivesKept = 10;

    explicit LogFileChannel(const std::string& path);

    // Opens the folder of the file, creating what is missing; what stands in place of the folder
    // itself and is no folder is removed first. Throws the POCO file exception of the failure.
    void createFolder();

    // Opens the file if it is not open; throws the POCO file exception of the failure.
    void open() override;
    // Writes out what is held and closes the file; the next line opens it again.
    void close() override;
    void log(const Poco::Message& message) override;

    // Writes out what is held; throws the POCO file exception of a failed write.
    void flush();
    // From now on every line is written at once.
    void writeThrough();
    // Gives the file the mode unless it has it; false when that fails or the file cannot be opened.
    bool setMode(mode_t mode) noexcept;

protected:
    ~LogFileChannel() override;

private:
    void openFile();
    void writeOut();
    void rotate();
    bool isCurrentFile() const;
    bool archive();
    void purge();

    std::mutex mutex_;
    const std::string path_;
    std::string folderPath_;
    std::string name_;
    posix::FileDescriptor folder_;
    posix::FileDescriptor file_;
    std::string held_;
    std::uint64_t size_ = 0;         // of the file when last looked at, and what was written since
    std::uint64_t nextRotation_ = 0; // after a refused rotation: the size at which to try again
    bool writeThrough_ = false;
};

} // namespace ulmora::service_library
