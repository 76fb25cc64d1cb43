#pragma once
// Helpers shared by the file-system tests.

#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ulmora::test::fs {

namespace file_system = ulmora::fundamentals::file_system;
using service_library::Logger;
using test::Count;

constexpr auto allClasses = static_cast<file_system::FileClass>(7);

// Starts the logger with the "FileSystem" and "Timer" channels at debug level; its in-memory
// buffer then holds every line of the test. A child that drops to uid 65534 needs a log folder it
// may write to.
inline void StartLog(const std::string& folder = LogFolder())
{
    StartTestLogger({"FileSystem", "Timer"}, 7, folder + "/fs.log");
}

inline std::string Logs() { return Logger::GetRecentLogs(); }

// Position of a part in the log, npos when missing; for ordering checks.
inline size_t At(const std::string& text, const std::string& part, size_t from = 0) { return text.find(part, from); }

inline mode_t Mode(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
    return info.st_mode & 07777;
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// The kernel's immutable flag, read and written directly (independent of the code under test).
inline bool RawImmutable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return ok && (flags & FS_IMMUTABLE_FL) != 0;
}

inline bool RawSetImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Clears the immutable flag of the paths at the end of a test, so the scratch folder can be removed.
class ClearImmutableAtEnd
{
public:
    explicit ClearImmutableAtEnd(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    ~ClearImmutableAtEnd()
    {
        for (const auto& path : paths_) RawSetImmutable(path, false);
    }

private:
    std::vector<std::string> paths_;
};

// Whether this process may set the immutable flag on files of the scratch folder.
inline bool CanSetImmutable()
{
    const std::string probe = ScratchDir("immutable-probe") + "/probe";
    WriteFile(probe, "x");
    const bool ok = RawSetImmutable(probe, true) && RawImmutable(probe);
    RawSetImmutable(probe, false);
    ::unlink(probe.c_str());
    return ok;
}

#define REQUIRE_IMMUTABLE_FLAG()                                                                                   \
    do {                                                                                                           \
        if (!::ulmora::test::fs::CanSetImmutable())                                                                \
            GTEST_SKIP() << "setting the immutable flag needs CAP_LINUX_IMMUTABLE and a file system that has it"; \
    } while (0)

#define REQUIRE_ROOT()                                                                                 \
    do {                                                                                               \
        if (!::ulmora::test::IsRoot()) GTEST_SKIP() << "needs root to drop to uid 65534 in a child"; \
    } while (0)

inline bool CanUseUserXattrs()
{
    const std::string probe = ScratchDir("xattr-probe") + "/probe";
    WriteFile(probe, "x");
    const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
}

// In a child: files may grow to at most `bytes`; a larger write fails with EFBIG instead of a signal,
// which is how a full disk looks to the writer.
inline void LimitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A folder of the scratch area that uid 65534 may use.
inline std::string SharedScratch(const std::string& name)
{
    const std::string dir = ScratchDir(name);
    ::chmod(dir.c_str(), 0777);
    return dir;
}

} // namespace ulmora::test::fs
