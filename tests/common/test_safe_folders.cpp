// The quick open of a file: the same result as the walk of openFile, whatever stands on the path.
#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ulmora::test;
namespace posix = ulmora::service_library::posix;
namespace safe_folders = ulmora::service_library::safe_folders;
using posix::FileDescriptor;

// Builds a scratch tree of plain files, a folder, links and a pipe, then opens each path with both
// openFile and openFileQuickly in three access modes. No expected error codes are written down:
// the walk's answer is the expected value, so the test holds the two calls to agreement and not to
// a fixed policy. When both succeed, the descriptors are compared as well.
TEST(SafeFolders, TheQuickOpenOfAFileGivesWhatTheWalkGives)
{
    const std::string own = ScratchDir("quick-open");
    const std::string shared = own + "/shared";
    std::filesystem::create_directories(shared);
    // World-writable with the sticky bit, as /tmp is. chmod sets the exact mode, which a creation
    // mode cut down by the umask would not.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    WriteFile(own + "/file", "own");
    WriteFile(shared + "/file", "shared");
    std::filesystem::create_directories(own + "/folder");
    // Nobody holds the other end, so a plain blocking open for reading or for writing alone would
    // hang the test here.
    ASSERT_EQ(::mkfifo((shared + "/pipe").c_str(), 0666), 0);
    ASSERT_EQ(::symlink((own + "/file").c_str(), (own + "/own-link").c_str()), 0);
    ASSERT_EQ(::symlink(own.c_str(), (own + "/own-folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((own + "/none").c_str(), (own + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink((own + "/file").c_str(), (shared + "/planted").c_str()), 0);
    ASSERT_EQ(::symlink(own.c_str(), (shared + "/planted-folder").c_str()), 0);

    // Besides the tree's entries, this covers a trailing slash on a file, a file used as a folder,
    // missing parents, the empty path and a ".." step.
    const std::vector<std::string> paths = {
        own + "/file",           own + "/file/",   own + "/none",          own + "/file/below",
        own + "/none/below",     own + "/folder",  own + "/own-link",      own + "/own-folder-link/file",
        own + "/dangling",       shared + "/file", shared + "/planted",    shared + "/planted-folder/file",
        shared + "/pipe",        "",               own + "/folder/../file",
    };
    for (const auto& path : paths) {
        for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
            FileDescriptor walked, quick;
            const int walkError = safe_folders::openFile(path, flags, walked);
            EXPECT_EQ(safe_folders::openFileQuickly(path, flags, quick), walkError) << path;
            EXPECT_EQ(quick.valid(), walked.valid()) << path;
            // A mismatch is already recorded above; skipping here keeps fstat away from an invalid
            // descriptor.
            if (walkError != 0 || !quick.valid() || !walked.valid()) continue;
            struct stat walkedInfo {}, quickInfo {};
            ASSERT_EQ(::fstat(walked.get(), &walkedInfo), 0);
            ASSERT_EQ(::fstat(quick.get(), &quickInfo), 0);
            EXPECT_EQ(quickInfo.st_ino, walkedInfo.st_ino) << path;
            // F_GETFL shows the access mode and leftovers such as O_NONBLOCK; F_GETFD below shows
            // close-on-exec.
            EXPECT_EQ(::fcntl(quick.get(), F_GETFL), ::fcntl(walked.get(), F_GETFL)) << path;
            EXPECT_EQ(::fcntl(quick.get(), F_GETFD), ::fcntl(walked.get(), F_GETFD)) << path;
        }
    }
}

} // namespace
