/*
 * Checks creating, deleting and recognising symbolic links. Results are read back from the link
 * itself with readlink, so a target such as "some/target" need not exist. Creating throws on
 * failure, while deleting logs and returns false. The failing creation runs in a child process
 * without root's rights, because root may write into a folder whatever its mode.
 */
#include "tests/fundamentals/test_fs_support.h"

using namespace ulmora::test;
using namespace ulmora::test::fs;

namespace {

// readlink adds no terminating null, so the string is built from the returned length. A failure
// gives a text that equals none of the targets expected here.
std::string linkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string("<no link>") : std::string(buffer, static_cast<size_t>(n));
}

TEST(FsLinks, CreateReplacesWhatStandsThereAndCreatesOpenFolders)
{
    StartLog();
    const std::string dir = ScratchDir("links");
    ASSERT_EQ(::mkdir((dir + "/occupied").c_str(), 0755), 0);
    WriteFile(dir + "/occupied/inner", "x");
    // The system call for a link fails if the name is taken, so the folder and its content must be
    // removed first.
    file_system::createSymlink(dir + "/occupied", "some/target");
    EXPECT_EQ(linkTarget(dir + "/occupied"), "some/target");
    EXPECT_NE(Logs().find("Creating Symbolic Link: " + dir + "/occupied -> some/target."), std::string::npos);

    ::umask(022);
    // Under this mask a plain mkdir with 0777 would give 0755. Seeing 0777 on both new folders
    // shows that the mode is set regardless of the mask.
    file_system::createSymlink(dir + "/new/folders/link", "../x");
    EXPECT_EQ(linkTarget(dir + "/new/folders/link"), "../x");
    EXPECT_EQ(Mode(dir + "/new"), 0777u);
    EXPECT_EQ(Mode(dir + "/new/folders"), 0777u);
}

TEST(FsLinks, CreateFailureIsASymbolicLinkError)
{
    REQUIRE_ROOT();
    const std::string dir = ScratchDir("links-fail");
    Chmod(dir, 0755);  // not writable for the child
    const auto child = RunInChild(
        [&] {
            const std::string prefix =
                "Failed performing an operation upon the symbolic link '" + dir + "/l'->'t'.\nSpecific Reason: ";
            const std::string text =
                ThrownMessage<file_system::SymbolicLinkError>([&] { file_system::createSymlink(dir + "/l", "t"); });
            // The reason comes from the system, so it need only be present: the text must start
            // with the prefix and go on after it.
            return text.rfind(prefix, 0) == 0 && text.size() > prefix.size() ? 0 : 11;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsLinks, DeleteRemovesTheLinkAndReportsMissingOnes)
{
    StartLog();
    const std::string dir = ScratchDir("links-del");
    ASSERT_EQ(::mkdir((dir + "/target").c_str(), 0755), 0);
    WriteFile(dir + "/target/f", "keep");
    // A relative target counts from the folder of the link. Deleting must remove just the link and
    // leave the folder behind it and its file alone.
    ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);
    EXPECT_TRUE(file_system::deleteSymlink(dir + "/link"));
    EXPECT_FALSE(Exists(dir + "/link"));
    EXPECT_EQ(ReadFile(dir + "/target/f"), "keep");
    EXPECT_FALSE(file_system::deleteSymlink(dir + "/missing"));
    EXPECT_NE(Logs().find("Failed deleting symbolic Link at " + dir + "/missing with error "), std::string::npos);
}

TEST(FsLinks, IsSymlinkLooksAtTheItemItself)
{
    const std::string dir = ScratchDir("links-is");
    WriteFile(dir + "/file", "x");
    // Looking through the link would find nothing here, so a true answer proves that the link
    // itself was examined.
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
    EXPECT_TRUE(file_system::isSymlink(dir + "/dangling"));
    EXPECT_TRUE(file_system::isSymlink(dir + "/link"));
    EXPECT_FALSE(file_system::isSymlink(dir + "/file"));
    EXPECT_FALSE(file_system::isSymlink(dir + "/missing"));
    EXPECT_FALSE(file_system::isSymlink(""));
}

} // namespace
