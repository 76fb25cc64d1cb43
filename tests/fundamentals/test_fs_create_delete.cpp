/*
 * Runs the file_system calls that create, write and delete against real scratch folders, then
 * compares the disk, the thrown messages and the log with what is expected. Tests that read Logs()
 * call StartLog first, so that the lines of the calls under test are there to be found. Checks
 * that need a process without root's rights, or with a limit of its own, run in a child through
 * RunInChild. Such a child returns 0 on success and a different number for each failed check, so
 * the exit code tells which one it was. Links, modes and immutable flags are planted before the
 * call, since most cases turn on what already stands in the way.
 */
#include "tests/support/OtherUsers.h"
#include "tests/fundamentals/test_fs_support.h"

using namespace ulmora::test;
using namespace ulmora::test::fs;

namespace {

// The size alone decides whether an existing file is kept: equal size leaves its bytes untouched,
// any other size replaces it.
TEST(FsCreate, NewFileHasTheSizeInZeroBytesAndIsRecreatedOnlyForAnotherSize)
{
    StartLog();
    const std::string path = ScratchDir("create") + "/a/b/new.bin";
    file_system::createNewFile(path, 5);
    EXPECT_EQ(ReadFile(path), std::string(5, '\0'));
    EXPECT_NE(Logs().find("Created new file '" + path + "' with size 5 bytes."), std::string::npos) << Logs();

    // The five letters match the requested size of 5, so a file wrongly recreated would show up as
    // five zero bytes.
    WriteFile(path, "hello");  // same size: left alone
    file_system::createNewFile(path, 5);
    EXPECT_EQ(ReadFile(path), "hello");
    EXPECT_NE(Logs().find("Attempting to create file " + path + " which already exists with proper size; skipping"),
              std::string::npos);

    // Going from 5 bytes to 0 is a change of size, so the text must go; zero is a valid size and
    // not a request to do nothing.
    file_system::createNewFile(path, 0);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_NE(Logs().find("Attempting to create file '" + path + "' which already existed with wrong size."),
              std::string::npos);
    // The first creation logged size 5, so this line can only come from the second one.
    EXPECT_NE(Logs().find("Created new file '" + path + "' with size 0 bytes."), std::string::npos);
}

// The two refusals differ in type: a name without a folder part fails while its folder is
// prepared, as a DirectoryError, and a folder at the file's own place is a FileError.
TEST(FsCreate, NewFileRefusesBareNamesAndFoldersInTheWay)
{
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>([] { file_system::createNewFile("bare.txt", 1); }),
              "Failed performing an operation upon the directory 'bare.txt'.\nSpecific Reason: Failed to create "
              "directory for the file.");
    // An empty folder standing where the file should go is kept, not removed.
    const std::string folder = ScratchDir("in-the-way") + "/folder";
    // The folder is empty on purpose: a plain remove would succeed on it, so only a deliberate
    // check keeps it in place.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_THROW(file_system::createNewFile(folder, 3), file_system::FileError);
    EXPECT_TRUE(file_system::directoryExists(folder));
}

TEST(FsCreate, DirectoryForFileReplacesAFileInTheWay)
{
    StartLog();
    const std::string dir = ScratchDir("for-file");
    WriteFile(dir + "/sub", "a file where the folder should be");
    // The file "sub" has to be removed before a folder of that name can be made. The log line
    // quotes the whole path that was passed in, not the part of it that is a file.
    EXPECT_TRUE(file_system::createDirectoryForFile(dir + "/sub/f.txt"));
    EXPECT_TRUE(file_system::directoryExists(dir + "/sub"));
    EXPECT_NE(Logs().find("Supplied directory path, " + dir + "/sub/f.txt, is in fact a file."), std::string::npos);

    // Only the folders above the last name are made: x and x/y, with z.txt taken as the file's
    // name.
    EXPECT_TRUE(file_system::createDirectoryForFile(dir + "/x/y/z.txt"));
    EXPECT_TRUE(file_system::directoryExists(dir + "/x/y"));
    // This call reports failure by its return value and a log line, where createNewFile and
    // createDirectory throw.
    EXPECT_FALSE(file_system::createDirectoryForFile(""));
    EXPECT_FALSE(file_system::createDirectoryForFile("bare"));
    EXPECT_NE(Logs().find("Empty path passed to CreateDirectoryForFile function"), std::string::npos);
    EXPECT_NE(Logs().find("Could not create directory for file bare: Error creating directory"), std::string::npos);
}

TEST(FsCreate, CreateDirectoryMakesTheWholePathOrExplains)
{
    StartLog();
    const std::string dir = ScratchDir("mkdir");
    file_system::createDirectory(dir + "/p/q/r");
    EXPECT_TRUE(file_system::directoryExists(dir + "/p/q/r"));
    EXPECT_NE(Logs().find("Creating directory paths: '" + dir + "/p/q/r'."), std::string::npos);
    // The trailing slash is dropped before the path is judged and logged, so both spellings name
    // the same folder. A folder that already exists is no error.
    file_system::createDirectory(dir + "/p/q/r/");
    EXPECT_NE(Logs().find("Directory paths: '" + dir + "/p/q/r' already exists."), std::string::npos) << Logs();

    WriteFile(dir + "/file", "x");
    // A plain file at the last name is an error here, whereas createDirectoryForFile removes a
    // file that stands where a parent folder belongs.
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>([&] { file_system::createDirectory(dir + "/file"); }),
              "Failed performing an operation upon the directory '" + dir +
                  "/file'.\nSpecific Reason: The 'directory' already exists as a file.");
    // A dangling link in the way leaves no folder behind, so the call fails.
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    EXPECT_NE(ThrownMessage<file_system::DirectoryError>([&] { file_system::createDirectory(dir + "/dangling"); })
                  .find("Specific Reason: Could not create directory."),
              std::string::npos);
    std::string what;
    // The second argument receives the longer text, which carries the underlying cause after "Root
    // Exception: ".
    ThrownMessage<file_system::DirectoryError>([] { file_system::createDirectory(""); }, &what);
    EXPECT_THAT(what, ::testing::HasSubstr("Specific Reason: Could not create directory.\nRoot Exception: "));
}

// A stranger's link in a folder that other users may write may have been planted: folders are not
// created through it. A link in a folder of the user's own is followed.
TEST(FsCreate, FoldersAreNeverCreatedThroughLinksInFoldersOthersMayChange)
{
    StartLog();
    const std::string outside = ScratchDir("outside");
    // The target keeps the same mode in both halves of the test, so what differs is who made the
    // link and who may write the folder that holds it.
    Chmod(outside, 0755);
    const std::string shared = ScratchDir("planted");  // writable by everybody
    ASSERT_TRUE(LinkAs(strangerUid, outside, (shared + "/link")));
    // The link stands in the middle of the path here, so the refusal has to come while the path is
    // walked and before "new" is made.
    EXPECT_FALSE(file_system::createDirectoryForFile(shared + "/link/new/file.json"));
    EXPECT_THROW(file_system::createDirectory(shared + "/link/other"), file_system::DirectoryError);
    // One call returned false and the other threw, but neither may have left anything in the
    // link's target.
    EXPECT_EQ(ListFolder(outside), std::vector<std::string>{});
    EXPECT_NE(Logs().find("Could not create directory for file " + shared +
                          "/link/new/file.json: Error creating directory"),
              std::string::npos);
    // Nor is a stranger's link to what is no folder removed to make room for the folder.
    WriteFile(outside + "/file", "kept");
    // A file in the way would normally be removed to make room, so the stranger's link must be
    // recognised before that step.
    ASSERT_TRUE(LinkAs(strangerUid, outside + "/file", shared + "/file-link"));
    EXPECT_FALSE(file_system::createDirectoryForFile(shared + "/file-link/file.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(shared + "/file-link"));
    EXPECT_EQ(ReadFile(outside + "/file"), "kept");
    // The file has to go because the listing at the end expects nothing but the two new folders.
    std::filesystem::remove(outside + "/file");

    const std::string own = ScratchDir("own");
    Chmod(own, 0755);
    // The user's own link, in a folder that only the user may write, leads to the same target and
    // has to work as a path element.
    ASSERT_EQ(::symlink(outside.c_str(), (own + "/link").c_str()), 0);
    EXPECT_TRUE(file_system::createDirectoryForFile(own + "/link/new/file.json"));
    file_system::createDirectory(own + "/link/other");
    // Both folders turn up in the target, which shows that the link was followed and not replaced
    // by a folder.
    EXPECT_EQ(ListFolder(outside), (std::vector<std::string>{"new", "other"}));
}

// Creating and writing files never goes through a stranger's link in a folder that other users may
// write.
TEST(FsWrite, PlantedLinksAreNeitherWrittenThroughNorCreatedThrough)
{
    StartLog();
    const std::string outside = ScratchDir("victim");
    Chmod(outside, 0700);
    WriteFile(outside + "/file", "victim");
    const std::string shared = ScratchDir("planted-files");  // writable by everybody
    ASSERT_TRUE(LinkAs(strangerUid, (outside + "/file"), (shared + "/file")));
    ASSERT_TRUE(LinkAs(strangerUid, outside, (shared + "/folder")));

    // The link is the last element of this path; in the next two calls it is a folder on the way,
    // which is a separate case for the walk.
    EXPECT_FALSE(file_system::writeToFile(shared + "/file", "xy", 2));
    EXPECT_NE(Logs().find("Could not write to file '" + shared + "/file'"), std::string::npos);
    EXPECT_FALSE(file_system::writeToFile(shared + "/folder/new", "xy", 0));
    // The refusal arises while the parent folder is prepared, hence a DirectoryError although a
    // file was asked for.
    EXPECT_THROW(file_system::createNewFile(shared + "/folder/created", 4), file_system::DirectoryError);
    EXPECT_EQ(ReadFile(outside + "/file"), "victim");
    EXPECT_EQ(ListFolder(outside), std::vector<std::string>{"file"});
}

TEST(FsWrite, WritesAtTheOffsetAndCreatesMissingFiles)
{
    StartLog();
    const std::string dir = ScratchDir("write");
    WriteFile(dir + "/six", "abcdef");
    // Only bytes 3 and 4 change, "abcdef" to "abcxyf": the file is not cut after the written part,
    // so the final f stays.
    EXPECT_TRUE(file_system::writeToFile(dir + "/six", "xy", 3));
    EXPECT_EQ(ReadFile(dir + "/six"), "abcxyf");
    // The file is 6 bytes long and the write starts at 8, so bytes 6 and 7 become zeros and the
    // length is 8 + 3 = 11. The expected string needs its explicit length because it holds zero
    // bytes.
    EXPECT_TRUE(file_system::writeToFile(dir + "/six", "END", 8));
    EXPECT_EQ(ReadFile(dir + "/six"), std::string("abcxyf\0\0END", 11));

    // Both the folder "new" and the file are made. Starting at offset 3 in a new file gives three
    // zeros and then the two letters, 5 bytes in all.
    EXPECT_TRUE(file_system::writeToFile(dir + "/new/file", "xy", 3));
    EXPECT_EQ(ReadFile(dir + "/new/file"), std::string("\0\0\0xy", 5));

    EXPECT_FALSE(file_system::writeToFile("", "xy", 0));
    EXPECT_NE(Logs().find("Empty path passed to WriteToFile function"), std::string::npos);
}

// A write that does not reach the disk is a failure: here the file-size limit of a child stands in
// for a full disk.
TEST(FsWrite, FailedWritesAreReportedNotSwallowed)
{
    const std::string dir = SharedScratch("full");
    WriteFile(dir + "/existing", "");
    const auto child = RunInChild([&] {
        StartLog(dir + "/logs");
        // The limit applies to the whole process, which is why this runs in a child. Writing
        // 100000 bytes against a limit of 4096 cannot complete, however much of it is accepted at
        // first.
        LimitFileSize(4096);
        if (file_system::writeToFile(dir + "/existing", std::string(100000, 'x'), 0)) return 10;
        if (Logs().find("Could not write to file '" + dir + "/existing'") == std::string::npos) return 11;
        // createNewFile brings the file to its size by resizing it, so the same limit shows up as
        // a failed resize and is thrown, not returned.
        if (ThrownMessage<file_system::FileError>([&] { file_system::createNewFile(dir + "/big", 100000); })
                .find("Failed to resize the file. Possibly, out of disk space.") == std::string::npos)
            return 13;
        return 0;
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsDeleteFile, RefusesRelativePathsAndAcceptsMissingOnes)
{
    StartLog();
    // A relative path would name a different file in each working directory, so it is refused
    // before anything is looked up.
    EXPECT_EQ(ThrownMessage<file_system::FileError>([] { file_system::deleteFile("relative/f"); }),
              "Failed performing an operation upon the file 'relative/f'.\nSpecific Reason: Path is not absolute.");
    // An empty path is not absolute either; its own message shows that emptiness is tested first.
    EXPECT_EQ(ThrownMessage<file_system::FileError>([] { file_system::deleteFile(""); }),
              "Failed performing an operation upon the file ''.\nSpecific Reason: Empty path passed.");
    const std::string missing = ScratchDir("del") + "/missing";
    // The absence of the file is the wanted end state, so the call returns normally and only logs
    // it.
    file_system::deleteFile(missing);
    EXPECT_NE(Logs().find("File " + missing + " does not exist. Treat as successful delete."), std::string::npos);
}

TEST(FsDeleteFile, RemovesLinksNotTheirTargets)
{
    const std::string dir = ScratchDir("del-links");
    WriteFile(dir + "/target", "keep");
    ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    file_system::deleteFile(dir + "/link");
    // A lookup that followed links would take this one for a missing file, report success and
    // leave the link behind.
    file_system::deleteFile(dir + "/dangling");
    EXPECT_FALSE(Exists(dir + "/link"));
    EXPECT_FALSE(Exists(dir + "/dangling"));
    EXPECT_EQ(ReadFile(dir + "/target"), "keep");
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    // deleteFile refuses a folder even when it is empty; folders go through deleteDirectory or
    // deleteFileOrDirectory.
    EXPECT_THROW(file_system::deleteFile(dir + "/folder"), file_system::FileError);
}

// Root may unlink anywhere; an unprivileged owner needs the folder made writable first.
TEST(FsDeleteFile, UnprivilegedDeletionLiftsTheFolderProtection)
{
    // Only root can start the child as another user, which the last argument of RunInChild asks
    // for.
    REQUIRE_ROOT();
    const std::string dir = SharedScratch("del-nobody");
    const auto child = RunInChild(
        [&] {
            // The child makes the folder itself and so owns it; without ownership it could not
            // change the mode back.
            const std::string folder = dir + "/locked";
            ::mkdir(folder.c_str(), 0755);
            WriteFile(folder + "/f", "x");
            ::chmod((folder + "/f").c_str(), 0444);
            ::chmod(folder.c_str(), 0555);
            // Unlinking depends on the mode of the folder, not of the file, so 0555 on the folder
            // is what must stop this call.
            if (::unlink((folder + "/f").c_str()) == 0) return 10;  // the protection would not show
            file_system::deleteFile(folder + "/f");
            if (Exists(folder + "/f")) return 11;
            if (Mode(folder) != 0777) return 12;  // the lifted protection stays lifted
            return 0;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsDeleteFile, ImmutableFileAndFolderAreDeleted)
{
    REQUIRE_IMMUTABLE_FLAG();
    const std::string dir = ScratchDir("del-immutable");
    const std::string folder = dir + "/frozen";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteFile(folder + "/f", "x");
    // Declared before the flags are set, so that an assertion which leaves the test early still
    // has them cleared; a flagged entry could not be removed afterwards.
    ClearImmutableAtEnd clear({folder + "/f", folder});
    ASSERT_TRUE(RawSetImmutable(folder + "/f", true));
    // Each flag blocks the deletion by itself: an immutable file cannot be unlinked, nor can any
    // entry of an immutable folder. The call has to lift both.
    ASSERT_TRUE(RawSetImmutable(folder, true));
    file_system::deleteFile(folder + "/f");
    EXPECT_FALSE(Exists(folder + "/f"));
    // The folder's flag stays lifted once the file is gone, as a lifted folder mode does.
    EXPECT_FALSE(RawImmutable(folder));
}

// Without the privilege to lift the flag the deletion fails, and says so.
TEST(FsDeleteFile, ImmutableFileOfAnUnprivilegedProcessIsAReportedFailure)
{
    REQUIRE_ROOT();
    REQUIRE_IMMUTABLE_FLAG();
    const std::string dir = SharedScratch("del-immutable-nobody");
    const std::string path = dir + "/frozen";
    WriteFile(path, "x");
    // With mode 0666 the file's permissions do not hinder the child, which leaves the flag as the
    // obstacle under test.
    Chmod(path, 0666);
    ClearImmutableAtEnd clear({path});
    ASSERT_TRUE(RawSetImmutable(path, true));
    const auto child = RunInChild(
        [&] {
            StartLog(dir + "/logs");
            // The same obstacle is reported in two ways: deleteFileOrDirectory returns false and
            // logs, while deleteFile throws an AttributeError.
            if (file_system::deleteFileOrDirectory(path, true)) return 10;
            if (Logs().find("Could not remove '" + path + "'. Error: ") == std::string::npos) return 11;
            if (ThrownMessage<file_system::AttributeError>([&] { file_system::deleteFile(path); })
                    .find("Could not set read-only attribute. ") == std::string::npos)
                return 13;
            return 0;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_TRUE(Exists(path));
}

TEST(FsDeleteDirectory, OnlyIfEmptyCountsHiddenEntries)
{
    StartLog();
    const std::string dir = ScratchDir("del-dir") + "/tree";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/.hidden", "x");
    EXPECT_FALSE(file_system::isDirectoryEmpty(dir));
    // The second argument asks for deletion only if the folder is empty. A single hidden file is
    // enough to refuse, and the tree stays whole for the next call.
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>([&] { file_system::deleteDirectory(dir, true); }),
              "Failed performing an operation upon the directory '" + dir + "'.\nSpecific Reason: Directory is not empty.");
    file_system::deleteDirectory(dir, false);
    EXPECT_FALSE(Exists(dir));
    const std::string logs = Logs();
    EXPECT_NE(logs.find("The directory '" + dir + "' was deleted recursively."), std::string::npos) << logs;
    // A recursive deletion also logs how long it took, in a line that names the folder.
    EXPECT_NE(logs.find("deleteDirectory (" + dir + ") timer"), std::string::npos) << logs;
    EXPECT_TRUE(file_system::isDirectoryEmpty(dir));  // missing counts as empty

    // A missing folder counts as deleted, yet a relative path throws: the form of the path is
    // judged before existence.
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>([] { file_system::deleteDirectory("rel", false); }),
              "Failed performing an operation upon the directory 'rel'.\nSpecific Reason: Path is not absolute.");
}

TEST(FsDeleteDirectory, AFileAtThePathIsLeftAlone)
{
    StartLog();
    const std::string path = ScratchDir("del-notdir") + "/file";
    WriteFile(path, "x");
    // The path is no folder, so it is treated like a missing one: success with a log line, and the
    // file is not touched.
    file_system::deleteDirectory(path, false);
    EXPECT_EQ(ReadFile(path), "x");
    EXPECT_NE(Logs().find("Directory '" + path + "' does not exist. Treating as successful delete."), std::string::npos);
}

// Links inside the tree go by themselves; a link given as the tree goes by itself as well.
TEST(FsDeleteDirectory, NeverFollowsLinksOutOfTheTree)
{
    const std::string dir = ScratchDir("del-escape");
    const std::string outside = dir + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/precious", "keep");
    const std::string tree = dir + "/tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    WriteFile(tree + "/sub/f", "x");
    // The link lies one level down, so a recursion that entered link targets would reach
    // "precious" and delete it.
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink("../missing", (tree + "/dangling").c_str()), 0);

    file_system::deleteDirectory(tree, false);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadFile(outside + "/precious"), "keep");

    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link-to-outside").c_str()), 0);
    // A trailing slash makes the system resolve a link to its target, so both spellings are tried.
    // Each pass ends by making the link anew, which also leaves one for the loop below.
    for (const std::string& path : {dir + "/link-to-outside", dir + "/link-to-outside/"}) {
        file_system::deleteDirectory(path, false);
        EXPECT_FALSE(Exists(dir + "/link-to-outside")) << path;
        EXPECT_EQ(ReadFile(outside + "/precious"), "keep") << path;
        ::symlink(outside.c_str(), (dir + "/link-to-outside").c_str());
    }
    // deleteFileOrDirectory has to choose between file and folder first, and must take the link
    // itself even with the recursive flag set.
    for (const std::string& path : {dir + "/link-to-outside", dir + "/link-to-outside/"}) {
        EXPECT_TRUE(file_system::deleteFileOrDirectory(path, true)) << path;
        EXPECT_FALSE(Exists(dir + "/link-to-outside")) << path;
        EXPECT_EQ(ReadFile(outside + "/precious"), "keep") << path;
        ::symlink(outside.c_str(), (dir + "/link-to-outside").c_str());
    }
}

TEST(FsDeleteDirectory, TreeWithProtectedEntriesIsDeletedByAnUnprivilegedOwner)
{
    REQUIRE_ROOT();
    const std::string dir = SharedScratch("del-tree-nobody");
    const auto child = RunInChild(
        [&] {
            // The child builds the tree so that it owns every entry and may change the modes. Both
            // folders end up as 0555, so each level has to be made writable before its entries can
            // go.
            const std::string tree = dir + "/tree";
            ::mkdir(tree.c_str(), 0755);
            ::mkdir((tree + "/ro").c_str(), 0755);
            WriteFile(tree + "/ro/f", "x");
            WriteFile(tree + "/.hidden", "x");
            ::chmod((tree + "/ro/f").c_str(), 0444);
            ::chmod((tree + "/ro").c_str(), 0555);
            ::chmod(tree.c_str(), 0555);
            // If this succeeds the modes do not bind the process, and the deletion below would
            // prove nothing.
            if (::unlink((tree + "/ro/f").c_str()) == 0) return 10;
            if (!file_system::deleteFileOrDirectory(tree, true)) return 11;
            return Exists(tree) ? 12 : 0;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsDeleteDirectory, ImmutableEntriesAreDeleted)
{
    REQUIRE_IMMUTABLE_FLAG();
    const std::string tree = ScratchDir("del-tree-immutable") + "/tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    WriteFile(tree + "/sub/f", "x");
    // All three entries are listed, because a deletion that stops halfway could leave a flag on
    // any of them.
    ClearImmutableAtEnd clear({tree + "/sub/f", tree + "/sub", tree});
    ASSERT_TRUE(RawSetImmutable(tree + "/sub/f", true));
    ASSERT_TRUE(RawSetImmutable(tree + "/sub", true));
    ASSERT_TRUE(RawSetImmutable(tree, true));
    // The flag has to be lifted on the way down as well as on the files: a frozen folder lets none
    // of its entries go.
    file_system::deleteDirectory(tree, false);
    EXPECT_FALSE(Exists(tree));
}

// A failure deep in the tree arrives as one error per level, each carrying the inner one. The
// innermost folder belongs to root, so an unprivileged child cannot make it writable.
TEST(FsDeleteDirectory, FailureDeepInTheTreeNamesEachLevel)
{
    REQUIRE_ROOT();
    const std::string top = SharedScratch("del-chain") + "/top";
    const std::string mid = top + "/mid";
    for (const std::string& folder : {top, mid}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        // The process mask cuts the mode given to mkdir, so 0777 is set once more; the child must
        // be able to change top and mid.
        Chmod(folder, 0777);
    }
    // Mode 0755 lets the child list and enter this folder, so the walk gets as far as "f" and
    // fails only at removing it.
    ASSERT_EQ(::mkdir((mid + "/inner").c_str(), 0755), 0);
    WriteFile(mid + "/inner/f", "x");
    const auto child = RunInChild(
        [&] {
            std::string text;
            // The returned message names the outermost folder; "text" receives the whole chain, in
            // which the level below is looked for.
            if (ThrownMessage<file_system::DirectoryError>([&] { file_system::deleteDirectory(top, false); }, &text)
                    .find("Could not remove directory '" + top + "'.") == std::string::npos)
                return 11;
            if (text.find("Root Exception: ") == std::string::npos) return 12;
            if (text.find("Could not remove directory '" + mid + "'.") == std::string::npos) return 13;
            return 0;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Checked by the parent, which as root can look past the modes: the file that could not be
    // removed is still there.
    EXPECT_TRUE(Exists(mid + "/inner/f"));
}

TEST(FsDeleteFileOrDirectory, RecursiveFlagDecidesForNonEmptyFolders)
{
    StartLog();
    const std::string dir = ScratchDir("dfod");
    ASSERT_EQ(::mkdir((dir + "/full").c_str(), 0755), 0);
    WriteFile(dir + "/full/f", "x");
    ASSERT_EQ(::mkdir((dir + "/empty").c_str(), 0755), 0);
    // A full folder without the flag gives false and a log line and no exception, and its contents
    // stay.
    EXPECT_FALSE(file_system::deleteFileOrDirectory(dir + "/full", false));
    EXPECT_NE(Logs().find("Could not remove '" + dir + "/full'. Error: "), std::string::npos);
    EXPECT_TRUE(Exists(dir + "/full/f"));
    // An empty folder needs no recursive flag.
    EXPECT_TRUE(file_system::deleteFileOrDirectory(dir + "/empty", false));
    EXPECT_NE(Logs().find("The directory '" + dir + "/empty' was deleted (it was empty)."), std::string::npos);
    EXPECT_TRUE(file_system::deleteFileOrDirectory(dir + "/full", true));
    EXPECT_FALSE(Exists(dir + "/full"));
    // As with deleteFile, a missing entry counts as deleted, whatever the flag says.
    EXPECT_TRUE(file_system::deleteFileOrDirectory(dir + "/missing", false));
    EXPECT_NE(Logs().find("Attempted to delete a non-existent file or directory. Acting as if delete was successful: " +
                          dir + "/missing"),
              std::string::npos);
}

TEST(FsPathExists, LinksCountAsThemselves)
{
    const std::string dir = ScratchDir("exists");
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    // The link itself is an entry, so the answer is true although its target is missing;
    // fileExists answers false for such a link.
    EXPECT_TRUE(file_system::pathExists(dir + "/dangling"));
    EXPECT_FALSE(file_system::pathExists(dir + "/missing"));
    EXPECT_FALSE(file_system::pathExists(""));
}

} // namespace
