// The descriptor owner and the loops through it: whole reads within a limit, whole writes, and the
// retry of interrupted calls.
#include "posix/FileDescriptor.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

namespace posix = ulmora::service_library::posix;
using posix::FileDescriptor;

TEST(FileDescriptor, ClosesOnceAndHandsOverOwnership)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptor read(fds[0]);
    FileDescriptor write(fds[1]);
    FileDescriptor moved(std::move(write));
    EXPECT_FALSE(write.valid());
    EXPECT_EQ(moved.get(), fds[1]);
    EXPECT_EQ(moved.close(), 0);
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.close(), 0);  // nothing left to close
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);

    const int kept = read.release();
    EXPECT_FALSE(read);
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // released, not closed
    read.reset(kept);
    read.reset();
    EXPECT_EQ(::fcntl(kept, F_GETFD), -1);
}

TEST(FileDescriptor, RetriesOnlyInterruptedCalls)
{
    int calls = 0;
    EXPECT_EQ(posix::retryInterrupted([&] {
                  if (++calls < 3) {
                      errno = EINTR;
                      return -1;
                  }
                  return 7;
              }),
              7);
    EXPECT_EQ(calls, 3);

    calls = 0;
    EXPECT_EQ(posix::retryInterrupted([&] {
                  ++calls;
                  errno = EBADF;
                  return -1;
              }),
              -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errno, EBADF);
}

TEST(FileDescriptor, ReadsToTheEndWithinTheLimitAndWritesAllAtAnOffset)
{
    const std::string path = ulmora::test::ScratchDir("file-descriptor") + "/file";
    const std::string text(200000, 'x');  // more than one read or write
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(posix::writeAll(fd.get(), text.data(), text.size()), 0);
    ASSERT_EQ(posix::writeAllAt(fd.get(), "abc", 3, 10), 0);

    std::string read = "kept:";
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(posix::readAll(fd.get(), read, 5 + text.size()), 0);
    std::string expected = "kept:" + text;
    expected.replace(5 + 10, 3, "abc");
    EXPECT_EQ(read, expected);

    std::string cut;
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(posix::readAll(fd.get(), cut, text.size() - 1), EFBIG);
    EXPECT_LE(cut.size(), text.size() - 1);
    EXPECT_EQ(fd.close(), 0);
}

// The size fstat reported only saves the last read: a file that grew or shrank since, or a size
// that no read ends at, still reads to its end, and the limit holds whatever the size said.
TEST(FileDescriptor, AReportedSizeNeverCutsTheRead)
{
    const std::string path = ulmora::test::ScratchDir("file-descriptor") + "/sized";
    for (const std::size_t size : {std::size_t{727}, std::size_t{65536}, std::size_t{200000}}) {
        const std::string text(size, 'y');
        FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(posix::writeAll(fd.get(), text.data(), text.size()), 0);
        for (const std::size_t reported : {std::size_t{0}, size / 2, size, size + 1, size * 2}) {
            std::string read;
            ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
            ASSERT_EQ(posix::readAll(fd.get(), read, size * 4, reported), 0) << size << " " << reported;
            EXPECT_EQ(read, text) << size << " " << reported;
            std::string cut;
            ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
            EXPECT_EQ(posix::readAll(fd.get(), cut, size - 1, reported), EFBIG) << size << " " << reported;
        }
    }
}

TEST(FileDescriptor, WriteAndReadFailuresGiveTheirErrorNumber)
{
    const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    EXPECT_EQ(posix::writeAll(full.get(), "x", 1), ENOSPC);
    std::string text;
    EXPECT_EQ(posix::readAll(full.get(), text, 10), EBADF);
    EXPECT_EQ(posix::writeAllAt(-1, "x", 1, 0), EBADF);
    EXPECT_EQ(posix::writeAll(-1, "", 0), 0);  // nothing to write is no call
}

} // namespace
