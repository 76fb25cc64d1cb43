#pragma once
// An owner of one open file descriptor and the loops that read and write through one, retrying the
// calls that a signal interrupts.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace ulmora::service_library::posix {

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
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing.
    int release();
    void reset(int fd = -1);
    // Closes now: 0, or the errno value of a failed close (a deferred write error shows up here).
    int close();

private:
    int fd_ = -1;
};

// Makes the system call again for as long as it fails with EINTR: the result of the last one.
template <typename Call>
auto retryInterrupted(Call&& call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// Writes all the bytes, at the offset or where the descriptor stands, as many calls as it takes:
// 0, or the error number (ENOSPC where a write takes no byte).
int writeAll(int fd, const char* data, std::size_t size);
int writeAllAt(int fd, const char* data, std::size_t size, off_t offset);

// Reads from where the descriptor stands to its end, appending to text, as many calls as it takes:
// 0, the error number, or EFBIG once the text would hold more than limit bytes. reportedSize: the
// size fstat gave a file read from its start (0 for none): a read that brings the bytes read to
// exactly that size, though asked for more, ends the file without a further read.
int readAll(int fd, std::string& text, std::size_t limit, std::size_t reportedSize = 0);

} // namespace ulmora::service_library::posix
