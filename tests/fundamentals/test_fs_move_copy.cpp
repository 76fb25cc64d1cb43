/*
 * Checks that moving and copying replace what stands at the destination, create missing parent
 * folders and refuse a request that would destroy the source. The tests build a scratch tree, make
 * the call and read the files back; many also check the log. Before anything at the destination is
 * removed, source and destination must be recognised as the same item or as nested, even when
 * their paths are spelled differently. Tests that change a whole process, by a private mount, a
 * file size limit or a forced case answer, run in a child that reports through its exit code.
 */
#include "tests/fundamentals/test_fs_support.h"

#include <sched.h>
#include <sys/mount.h>

#include <regex>

using namespace ulmora::test;
using namespace ulmora::test::fs;

namespace {

TEST(FsMove, ReplacesWhateverStandsAtTheDestination)
{
    StartLog();
    const std::string dir = ScratchDir("move");
    WriteFile(dir + "/file", "payload");
    ASSERT_EQ(::mkdir((dir + "/target").c_str(), 0755), 0);
    WriteFile(dir + "/target/inner", "x");
    // A rename cannot put a file over a folder, so the folder and its content have to go first.
    file_system::moveFileOrDirectory(dir + "/file", dir + "/target");
    EXPECT_EQ(ReadFile(dir + "/target"), "payload");
    EXPECT_FALSE(Exists(dir + "/file"));
    EXPECT_NE(Logs().find("Moving '" + dir + "/file' to '" + dir + "/target'."), std::string::npos);

    // Folders are moved whole, into folders that do not exist yet.
    ASSERT_EQ(::mkdir((dir + "/tree").c_str(), 0755), 0);
    WriteFile(dir + "/tree/.h", "h");
    // Neither new nor new/place exists, and a rename alone would fail without them.
    file_system::moveFileOrDirectory(dir + "/tree", dir + "/new/place/tree");
    EXPECT_EQ(ReadFile(dir + "/new/place/tree/.h"), "h");
}

TEST(FsMove, OntoItselfDoesNothingAndLogsNothing)
{
    StartLog();
    const std::string path = ScratchDir("self") + "/f";
    WriteFile(path, "x");
    // The whole log is compared with this copy, so even a single new line of whatever kind fails
    // the test.
    const std::string before = Logs();
    file_system::moveFileOrDirectory(path, path);
    EXPECT_EQ(Logs(), before);
    EXPECT_EQ(ReadFile(path), "x");
}

TEST(FsMove, EmptyDestinationIsADirectoryError)
{
    StartLog();
    const std::string path = ScratchDir("empty-dest") + "/f";
    WriteFile(path, "x");
    // The parent folders are prepared before the source is touched, so this failure leaves the
    // file where it was.
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>([&] { file_system::moveFileOrDirectory(path, ""); }),
              "Failed performing an operation upon the directory ''.\nSpecific Reason: Failed to "
              "create the directories.");
    const std::string logs = Logs();
    // The shorter text also begins the longer line. If it occurred only there, both positions
    // would be equal and the check would fail; it must also stand on its own earlier.
    EXPECT_LT(At(logs, "Empty path passed"), At(logs, "Empty path passed to CreateDirectoryForFile function"));
    EXPECT_EQ(ReadFile(path), "x");
}

TEST(FsCopy, DirectoryTreeIsReproducedWithHiddenEntries)
{
    StartLog();
    const std::string dir = ScratchDir("copy");
    const std::string from = dir + "/from";
    ASSERT_EQ(::mkdir(from.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((from + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((from + "/a/.b").c_str(), 0755), 0);
    // A folder without files leaves no trace if only files are copied, so it is checked separately
    // below.
    ASSERT_EQ(::mkdir((from + "/empty").c_str(), 0755), 0);
    WriteFile(from + "/top", "1");
    WriteFile(from + "/.hidden", "2");
    WriteFile(from + "/a/.b/deep", "3");
    // A plain file holds the name that the copied folder needs, and must be removed before the
    // folder can be made.
    WriteFile(dir + "/to", "a file in the way");
    file_system::copyFileOrDirectory(from, dir + "/to");
    EXPECT_EQ(ReadFile(dir + "/to/top"), "1");
    EXPECT_EQ(ReadFile(dir + "/to/.hidden"), "2");
    EXPECT_EQ(ReadFile(dir + "/to/a/.b/deep"), "3");
    EXPECT_TRUE(file_system::directoryExists(dir + "/to/empty"));
    EXPECT_EQ(ReadFile(from + "/a/.b/deep"), "3");
    EXPECT_NE(Logs().find("Copying directory '" + from + "' to '" + dir + "/to'."), std::string::npos);
}

TEST(FsCopy, FileIntoAMissingFolder)
{
    StartLog();
    const std::string dir = ScratchDir("copy-file");
    WriteFile(dir + "/f", "data");
    file_system::copyFileOrDirectory(dir + "/f", dir + "/x/y/g");
    EXPECT_EQ(ReadFile(dir + "/x/y/g"), "data");
    EXPECT_EQ(ReadFile(dir + "/f"), "data");
    EXPECT_NE(Logs().find("Copying file '" + dir + "/f' to '" + dir + "/x/y/g'."), std::string::npos);
    // The copy keeps the mode of the original, whatever the file-creation mask.
    Chmod(dir + "/f", 04766);
    ::umask(077);
    // The destination exists by now and is replaced. With mask 077, a file created with mode 04766
    // would end up as 04700, so the full mode has to be set after creation.
    file_system::copyFileOrDirectory(dir + "/f", dir + "/x/y/g");
    EXPECT_EQ(Mode(dir + "/x/y/g"), 04766u);
    file_system::copyFileOrDirectory(dir + "/f", dir + "/f");  // onto itself: nothing changes
    EXPECT_EQ(ReadFile(dir + "/f"), "data");
}

// Paths that name the source itself, lie inside it or contain it never cost the source; neither
// does a missing source cost the destination.
TEST(FsMoveCopy, SourceIsNeverDeleted)
{
    // One tree serves all rows of the table, so damage done by one call also shows under the
    // labels of the later ones.
    const std::string dir = ScratchDir("guard");
    const std::string folder = dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    WriteFile(folder + "/sub/f", "keep");
    ASSERT_EQ(::symlink(folder.c_str(), (dir + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/sub/f").c_str(), (dir + "/file-link").c_str()), 0);
    WriteFile(dir + "/bystander", "untouched");
    struct Case
    {
        std::string from, to;
    };
    // Comparing the paths as text would miss most of these rows. The code has to look at the items
    // behind the paths, and at the folders above them, before it clears the destination.
    const Case cases[] = {
        {folder, folder + "/."},                    // the same folder
        {folder, dir + "//folder"},                 // another spelling of it
        {folder + "/sub", dir + "/linked/sub"},     // reached through a linked folder
        {folder, folder + "/sub"},                  // destination inside the source
        {folder, folder + "/sub/new"},
        {folder + "/sub/f", folder + "/sub/f/x"},   // a file as the folder of its own destination
        {folder + "/sub", folder},                  // source inside the destination
        {dir + "/linked", folder},                  // a link onto the folder it points to
        {dir + "/file-link", folder + "/sub/f"},    // a link onto the file it points to
        {dir + "/missing", dir + "/bystander"},     // missing source
    };
    for (const auto& c : cases) {
        for (const bool copy : {false, true}) {
            // Whether a call throws does not matter here, only what it leaves behind;
            // RefusalsNameTheReason checks the errors. An exception that is not a TracedError
            // would still fail the test.
            try {
                copy ? file_system::copyFileOrDirectory(c.from, c.to) : file_system::moveFileOrDirectory(c.from, c.to);
            } catch (const ulmora::error_handling::TracedError&) {
            }
            const std::string label = (copy ? "copy " : "move ") + c.from + " -> " + c.to;
            EXPECT_EQ(ReadFile(folder + "/sub/f"), "keep") << label;
            EXPECT_EQ(ReadFile(dir + "/bystander"), "untouched") << label;
        }
    }
}

// A folder mounted a second time elsewhere is the same item under another path.
TEST(FsMoveCopy, BindMountOfTheSourceIsTheSameItem)
{
    // Resolving links does not help here, as a bind mount is no link and both paths are already in
    // their final form. The two share device and inode number, which is how they can be recognised
    // as one.
    const std::string dir = ScratchDir("bind");
    const std::string folder = dir + "/folder", mounted = dir + "/mounted";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    WriteFile(folder + "/f", "keep");
    // Tells the parent that the mount could not be set up, as opposed to a wrong result. It must
    // differ from the other codes the child returns.
    constexpr int noMountNamespace = 77;
    const auto child = RunInChild([&] {
        // The order matters. The child first gets its own mount namespace, then makes the mounts
        // private so that nothing spreads to the outside, and only then mounts the folder. The
        // mount vanishes with the child.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return noMountNamespace;
        for (const bool copy : {false, true}) {
            try {
                copy ? file_system::copyFileOrDirectory(folder, mounted)
                     : file_system::moveFileOrDirectory(folder, mounted);
                // Reached only if the call did not throw. Codes 10 and 11 mean that a copy or a
                // move was accepted, 12 and 13 that it was refused but the source was harmed.
                return copy ? 10 : 11;
            } catch (const file_system::FileError&) {
            }
            if (ReadFile(folder + "/f") != "keep") return copy ? 12 : 13;
        }
        return 0;
    });
    // This has to come before the check for 0, which would turn a lack of privilege into a
    // failure.
    if (child.exitCode == noMountNamespace) GTEST_SKIP() << "needs a private mount namespace for a bind mount";
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsMoveCopy, RefusalsNameTheReason)
{
    const std::string dir = ScratchDir("guard-text");
    ASSERT_EQ(::mkdir((dir + "/a").c_str(), 0755), 0);
    // The error names the source although the destination exists, and the source is checked first,
    // so the destination is left alone.
    EXPECT_EQ(ThrownMessage<file_system::FileError>(
                  [&] { file_system::moveFileOrDirectory(dir + "/missing", dir + "/a"); }),
              "Failed performing an operation upon the file '" + dir +
                  "/missing'.\nSpecific Reason: The source does not exist.");
    // The two refusals have different types: a destination inside the source is a DirectoryError,
    // the same item under another spelling a FileError.
    EXPECT_THROW(file_system::copyFileOrDirectory(dir + "/a", dir + "/a/b"), file_system::DirectoryError);
    EXPECT_THROW(file_system::moveFileOrDirectory(dir + "/a", dir + "/./a"), file_system::FileError);
    EXPECT_TRUE(file_system::directoryExists(dir + "/a"));
    // The refusal comes before the destination folder is made.
    EXPECT_FALSE(Exists(dir + "/a/b"));
}

// A second name of the same file is another directory entry: replacing it leaves the data.
TEST(FsMove, OntoAHardLinkOfItself)
{
    const std::string dir = ScratchDir("hard");
    WriteFile(dir + "/a", "data");
    ASSERT_EQ(::link((dir + "/a").c_str(), (dir + "/b").c_str()), 0);
    // Both names have the same device and inode number, as in the bind mount test, but this move
    // must go through. A bare rename between two hard links of one file reports success and leaves
    // both names, so the old name would still be there.
    file_system::moveFileOrDirectory(dir + "/a", dir + "/b");
    EXPECT_FALSE(Exists(dir + "/a"));
    EXPECT_EQ(ReadFile(dir + "/b"), "data");
}

TEST(FsCopy, FailedWriteIsAFailure)
{
    const std::string dir = SharedScratch("copy-full");
    // The source is written before the limit applies, and with 100000 bytes it is far larger than
    // the 4096 the copy may reach.
    WriteFile(dir + "/big", std::string(100000, 'x'));
    const auto child = RunInChild([&] {
        // The limit would stay in force for the rest of the process, hence the child.
        LimitFileSize(4096);
        // Only the fixed part of the message is compared; the error that follows comes from the
        // system.
        if (ThrownMessage<file_system::FileError>(
                [&] { file_system::copyFileOrDirectory(dir + "/big", dir + "/copy"); })
                .find("Could not copy to " + dir + "/copy; because of error ") == std::string::npos)
            return 11;
        return Exists(dir + "/copy") ? 12 : 0;  // no truncated copy stays behind
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

// Run by CaseOnlyRenameOnInsensitiveRoot, in a process whose root reads as case insensitive.
ULMORA_TEST_CHILD(CaseOnlyRename)
{
    // Only the answer about letter case is forced. The scratch folder still behaves as its real
    // file system does, so Exists can tell Foo from foo.
    StartLog();
    const std::string dir = ScratchDir("case");
    WriteFile(dir + "/Foo", "moved");
    // Where case is ignored, foo already exists as Foo itself, and clearing the destination would
    // delete the source. Going through a third name avoids that.
    file_system::moveFileOrDirectory(dir + "/Foo", dir + "/foo");
    EXPECT_FALSE(Exists(dir + "/Foo"));
    EXPECT_EQ(ReadFile(dir + "/foo"), "moved");
    const std::string logs = Logs();
    // The name in between ends in eight capital letters, and the pattern accepts whichever they
    // are.
    const std::regex line("Detected file/directory move on case insensitive platform with the same name. Will first "
                          "rename the old path to '" + dir + "/Foo-[A-Z]{8}', before renaming to the new path.");
    EXPECT_TRUE(std::regex_search(logs, line)) << logs;

    // A copy onto the same name in other letter case renames instead of copying.
    ASSERT_EQ(::mkdir((dir + "/Tree").c_str(), 0755), 0);
    WriteFile(dir + "/Tree/f", "t");
    // Where case is ignored, both names cannot exist side by side, so this copy takes the old name
    // away.
    file_system::copyFileOrDirectory(dir + "/Tree", dir + "/TREE");
    EXPECT_FALSE(Exists(dir + "/Tree"));
    EXPECT_EQ(ReadFile(dir + "/TREE/f"), "t");

    // A copy onto itself changes nothing, but says why.
    file_system::copyFileOrDirectory(dir + "/foo", dir + "/foo");
    EXPECT_EQ(ReadFile(dir + "/foo"), "moved");
    // One line comes from Tree to TREE and one from foo onto itself. The earlier move logs "move"
    // instead of "copy" and is not counted.
    EXPECT_EQ(Count(Logs(), "Detected file/directory copy on case insensitive platform with the same name."), 2u);
}

TEST(FsMove, CaseOnlyRenameOnInsensitiveRoot)
{
    const auto child = RunTestChild("CaseOnlyRename", {"ULMORA_CASE_SENSITIVE_PROBE=0"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsMove, CaseSensitiveRootMovesDirectly)
{
    StartLog();
    const std::string dir = ScratchDir("case-direct");
    WriteFile(dir + "/Foo", "x");
    // With a case-sensitive root the two names are separate items, so no name in between is needed
    // and its log line must be absent.
    file_system::moveFileOrDirectory(dir + "/Foo", dir + "/foo");
    EXPECT_EQ(ReadFile(dir + "/foo"), "x");
    EXPECT_FALSE(Exists(dir + "/Foo"));
    EXPECT_EQ(Logs().find("case insensitive platform"), std::string::npos);
}

} // namespace
