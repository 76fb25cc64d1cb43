#include "posix/FileDescriptor.h"

#include <unistd.h>

#include <utility>

namespace ulmora::service_library::posix {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    reset();
}

int FileDescriptor::release()
{
    return std::exchange(fd_, -1);
}

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close()
{
    const int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = retryInterrupted([&] { return ::write(fd, data, size); });
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int writeAllAt(int fd, const char* data, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = retryInterrupted(
            [&] { return ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done)); });
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

namespace {

// readAll's reads through a buffer, `read` bytes of the file already read; apart, so that a read
// straight into the text never reserves the buffer on the stack.
int readThroughBuffer(int fd, std::string& text, std::size_t limit, std::size_t reportedSize, std::size_t read)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (text.size() + static_cast<std::size_t>(got) > limit) return EFBIG;
        text.append(buffer, static_cast<std::size_t>(got));
        read += static_cast<std::size_t>(got);
        if (reportedSize != 0 && read == reportedSize && static_cast<std::size_t>(got) < sizeof buffer) return 0;
    }
}

} // namespace

int readAll(int fd, std::string& text, std::size_t limit, std::size_t reportedSize)
{
    if (reportedSize == 0 || text.size() > limit || reportedSize > limit - text.size())
        return readThroughBuffer(fd, text, limit, reportedSize, 0);
    // A file of the size it reported is read straight into the text, asking for one byte more.
    const std::size_t start = text.size();
    text.resize(start + reportedSize + 1);
    const ssize_t got = retryInterrupted([&] { return ::read(fd, &text[start], reportedSize + 1); });
    const int error = errno;
    text.resize(start + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) return error;
    if (text.size() > limit) return EFBIG;
    if (got == 0 || static_cast<std::size_t>(got) == reportedSize) return 0;
    return readThroughBuffer(fd, text, limit, reportedSize, static_cast<std::size_t>(got));
}

} // namespace ulmora::service_library::posix
