/*
 * Checks how mode bits, the immutable flag and the hidden attribute are read and changed. A file
 * counts as writable for its user only if the write bit is set and the immutable flag is not.
 * Since the system refuses changes to an immutable file, the code lifts the flag, makes the change
 * and puts the flag back through a restore action that runs at the end. Results are read back with
 * Mode and RawImmutable instead of the functions under test. The flag needs privilege, so those
 * tests are guarded by a macro, and the behaviour without privilege is checked in a child process.
 */
#include "tests/fundamentals/test_fs_support.h"

#include <iostream>

using namespace ulmora::test;
using namespace ulmora::test::fs;
using file_system::FileClass;
using file_system::Permissions;

namespace {

// The mode is set after writing for two reasons: the file-creation mask would cut a mode given at
// creation, and a mode such as 0444 would keep an ordinary user from writing the content.
std::string fileWithMode(const std::string& folder, const std::string& name, mode_t mode)
{
    const std::string path = folder + "/" + name;
    WriteFile(path, "content");
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(FsPermissions, CheckPermissionReadsTheModeBitsOfEachClass)
{
    const std::string dir = ScratchDir("check");
    struct Case
    {
        mode_t mode;
        FileClass classes;
        Permissions permissions;
        bool expected;
    };
    // Each class asked about must have each permission asked for. With 0600 the user can read, but
    // group and other cannot, so reading for all classes is false. A request without classes or
    // permissions has nothing to fail on and is true even for mode 0000.
    const Case cases[] = {
        {0600, file_system::User, static_cast<Permissions>(file_system::Read | file_system::Write), true},
        {0600, allClasses, file_system::Read, false},
        {0666, allClasses, file_system::Write, true},
        {0640, file_system::Group, file_system::Read, true},
        {0640, file_system::Group, file_system::Write, false},
        {0604, file_system::Other, file_system::Read, true},
        {0751, file_system::Other, file_system::Execute, true},
        {0750, file_system::Other, file_system::Execute, false},
        {0000, static_cast<FileClass>(0), file_system::Write, true},  // nothing asked
        {0000, allClasses, static_cast<Permissions>(0), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each row a file of its own, so no mode is carried over from the row
        // before.
        const std::string path = fileWithMode(dir, "f" + std::to_string(n++), c.mode);
        EXPECT_EQ(file_system::checkPermission(path, c.classes, c.permissions), c.expected)
            << std::oct << c.mode << " classes " << c.classes << " permissions " << c.permissions;
    }
    // A missing item or an empty path grants nothing; the short forms ask for one permission.
    EXPECT_FALSE(file_system::checkPermission(dir + "/missing", file_system::User, file_system::Read));
    EXPECT_FALSE(file_system::checkPermission("", file_system::User, file_system::Read));
    const std::string exe = fileWithMode(dir, "exe", 0755);
    EXPECT_TRUE(file_system::canRead(exe, allClasses));
    // Mode 0755 lets everyone read and execute, but only the owner write, so the question for all
    // classes is answered with no.
    EXPECT_FALSE(file_system::canWrite(exe, allClasses));
    EXPECT_TRUE(file_system::canExecute(exe, allClasses));
}

TEST(FsPermissions, ImmutableFlagTakesWriteFromTheUserClass)
{
    REQUIRE_IMMUTABLE_FLAG();
    const std::string path = fileWithMode(ScratchDir("immutable"), "f", 0666);
    // An immutable file cannot be deleted, not even by root. The guard is created before the flag
    // is set, so the flag is cleared even if an ASSERT leaves the test early.
    ClearImmutableAtEnd clear({path});
    ASSERT_TRUE(RawSetImmutable(path, true));
    EXPECT_TRUE(file_system::isReadOnly(path));
    EXPECT_FALSE(file_system::checkPermission(path, allClasses, file_system::Write));
    // The flag counts against the user class only. For the group the answer still comes from the
    // mode bits, although the system would refuse the write.
    EXPECT_TRUE(file_system::checkPermission(path, file_system::Group, file_system::Write));
    ASSERT_TRUE(RawSetImmutable(path, false));
    EXPECT_FALSE(file_system::isReadOnly(path));
    EXPECT_TRUE(file_system::checkPermission(path, allClasses, file_system::Write));
}

TEST(FsPermissions, AddAndRemoveChangeOnlyTheRequestedBits)
{
    StartLog();
    const std::string dir = ScratchDir("add");
    const std::string path = fileWithMode(dir, "f", 0444);
    // Write for all three classes adds 0222, which turns 0444 into 0666. The log shows the
    // permission itself, 0x2, not the bits shifted for each class.
    file_system::addFilePermissions(path, file_system::Write, allClasses);
    EXPECT_EQ(Mode(path), 0666u);
    EXPECT_NE(Logs().find("Added permissions '0x2' on file '" + path + "'."), std::string::npos) << Logs();
    // A request that changes nothing leaves the mode alone and logs a different line.
    file_system::addFilePermissions(path, file_system::Write, allClasses);
    EXPECT_EQ(Mode(path), 0666u);
    EXPECT_NE(Logs().find("File '" + path + "' already has the requested permissions (0x2) set."), std::string::npos);

    file_system::removeFilePermissions(path, file_system::Execute, allClasses);
    EXPECT_EQ(Mode(path), 0666u);
    EXPECT_NE(Logs().find("File '" + path + "' already has the requested permissions (0x4) removed."),
              std::string::npos);
    // Joining two flags with | gives an integer, which does not turn back into the enum by itself.
    // Taking 0022 from 0666 leaves 0644.
    file_system::removeFilePermissions(path, file_system::Write, static_cast<FileClass>(file_system::Group | file_system::Other));
    EXPECT_EQ(Mode(path), 0644u);
    EXPECT_NE(Logs().find("Removed permissions '0x2' on file '" + path + "'."), std::string::npos);

    // What the running user may do is no mode bit: as root (who may read and write anything) the owner
    // bits must stay as they were.
    const std::string bare = fileWithMode(dir, "bare", 0044);
    // Group execute adds 0010, so 0044 becomes 0054; removing read from other then takes 0004 and
    // gives 0050. Asking the system what root may do would have reported read and write for the
    // owner, and writing that back would have changed the first digit.
    file_system::addFilePermissions(bare, file_system::Execute, file_system::Group);
    EXPECT_EQ(Mode(bare), 0054u);
    file_system::removeFilePermissions(bare, file_system::Read, file_system::Other);
    EXPECT_EQ(Mode(bare), 0050u);
}

// Set-user-id, set-group-id and sticky bits are no part of a request and stay as they were.
TEST(FsPermissions, SpecialModeBitsSurviveAPermissionChange)
{
    const std::string dir = ScratchDir("special");
    const std::string tool = fileWithMode(dir, "tool", 04755);
    // Group write adds 0020 to 04755, giving 04775. Building the new mode from the nine permission
    // bits alone would drop the leading 4.
    file_system::addFilePermissions(tool, file_system::Write, file_system::Group);
    EXPECT_EQ(Mode(tool), 04775u);
    const std::string shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // mkdir is subject to the file-creation mask and does not set all special bits, so the mode is
    // set in a second step.
    Chmod(shared, 03777);
    file_system::removeFilePermissions(shared, file_system::Write, file_system::Other);
    EXPECT_EQ(Mode(shared), 03775u);
}

TEST(FsPermissions, ChangingPermissionsOfAnImmutableFileRestoresTheFlag)
{
    REQUIRE_IMMUTABLE_FLAG();
    StartLog();
    const std::string path = fileWithMode(ScratchDir("restore"), "f", 0444);
    ClearImmutableAtEnd clear({path});
    ASSERT_TRUE(RawSetImmutable(path, true));
    // The mode of an immutable file cannot be changed even by root, so the flag has to be off
    // while the bits are written.
    file_system::addFilePermissions(path, file_system::Write, allClasses);
    EXPECT_EQ(Mode(path), 0666u);
    EXPECT_TRUE(RawImmutable(path));
    const std::string logs = Logs();
    const size_t unset = At(logs, "The file '" + path + "' read-only flag was unset.");
    const size_t added = At(logs, "Added permissions '0x2' on file '" + path + "'.");
    const size_t executing = At(logs, "Executing 'Restore Read Only Attribute'.");
    const size_t set = At(logs, "The file '" + path + "' read-only flag was set.");
    // A text that is not found has the largest possible position, which would satisfy the last
    // comparison below. With this one known to be found, the chain of comparisons shows that the
    // other three were found too.
    ASSERT_NE(set, std::string::npos) << logs;
    EXPECT_LT(unset, added);
    EXPECT_LT(added, executing);
    EXPECT_LT(executing, set);
}

TEST(FsPermissions, SetWritableTogglesBitsAndImmutableFlag)
{
    REQUIRE_IMMUTABLE_FLAG();
    StartLog();
    const std::string path = fileWithMode(ScratchDir("writable"), "f", 0664);
    ClearImmutableAtEnd clear({path});
    // Both protections are applied: 0664 loses its write bits and becomes 0444, and the flag is
    // set. The bits must go first, as the flag would block their change.
    file_system::setWritable(path, false);
    EXPECT_EQ(Mode(path), 0444u);
    EXPECT_TRUE(RawImmutable(path));
    EXPECT_NE(Logs().find("The file '" + path + "' is now not writable by user, group, and other."), std::string::npos);
    file_system::setWritable(path, true);
    // The result is 0666 and not the 0664 of the start: the earlier mode is not remembered, and
    // write is given to all classes.
    EXPECT_EQ(Mode(path), 0666u);
    EXPECT_FALSE(RawImmutable(path));
    EXPECT_NE(Logs().find("The file '" + path + "' is now writable by user, group, and other."), std::string::npos);
}

TEST(FsPermissions, SetExecutableAddsAllExecuteBitsOrReportsTheError)
{
    StartLog();
    const std::string dir = ScratchDir("exec");
    const std::string path = fileWithMode(dir, "f", 0640);
    EXPECT_TRUE(file_system::setExecutable(path));
    // The three execute bits are 0111, and 0640 with them is 0751. Read and write stay as they
    // were, so other can execute without being able to read.
    EXPECT_EQ(Mode(path), 0751u);
    EXPECT_FALSE(file_system::setExecutable(dir + "/missing"));
    EXPECT_NE(Logs().find("Failed setting executable flag for file " + dir + "/missing with error code 2"),
              std::string::npos)
        << Logs();
}

TEST(FsPermissions, SetReadOnlyFailsWithAttributeErrorOnMissingItem)
{
    const std::string missing = ScratchDir("ro") + "/missing";
    // Only the start is compared, because the text after it comes from the system.
    EXPECT_THAT(ThrownMessage<file_system::AttributeError>([&] { file_system::setReadOnly(missing, true); }),
                ::testing::StartsWith("Failed setting flag on file '" + missing +
                                      "'.\nSpecific Reason: Could not set read-only attribute. "));
    // The query never throws; it logs and answers false.
    StartLog();
    EXPECT_FALSE(file_system::isReadOnly(missing));
    // The log line contains the whole text of the AttributeError, so the query catches the same
    // kind of error that the setter lets through.
    EXPECT_NE(Logs().find("Failed to determine read-only attribute, defaulting to false. Error Message: Failed "
                          "setting flag on file '" + missing + "'.\nSpecific Reason: Could not get the current attributes."),
              std::string::npos)
        << Logs();
}

TEST(FsHidden, DotNamesAndTheFlagAreHidden)
{
    // The hidden flag is kept in an extended attribute of the user namespace, which not every file
    // system supports.
    if (!CanUseUserXattrs()) GTEST_SKIP() << "the scratch file system has no user attributes";
    StartLog();
    const std::string dir = ScratchDir("hidden");
    const std::string plain = fileWithMode(dir, "plain", 0644);
    const std::string dotted = fileWithMode(dir, ".dotted", 0644);
    EXPECT_FALSE(file_system::isHidden(plain));
    EXPECT_TRUE(file_system::isHidden(dotted));
    EXPECT_FALSE(file_system::isHidden(""));
    // The dot here belongs to the folder part; only a dot that begins the last name hides a file.
    EXPECT_FALSE(file_system::isHidden("./" + std::string("plain")));  // a leading "./" hides nothing
    file_system::setHidden(plain, true);
    EXPECT_TRUE(file_system::isHidden(plain));
    file_system::setHidden(plain, false);
    EXPECT_FALSE(file_system::isHidden(plain));
    // As with the read-only flag, a missing item makes the query log and answer false, while the
    // setter throws.
    EXPECT_FALSE(file_system::isHidden(dir + "/missing"));
    EXPECT_NE(Logs().find("Failed to get hidden attribute for path '" + dir + "/missing', error "), std::string::npos);
    EXPECT_THROW(file_system::setHidden(dir + "/missing", true), file_system::AttributeError);
}

TEST(FsHidden, HidingANonWritableFileLeavesItNonWritable)
{
    REQUIRE_IMMUTABLE_FLAG();
    if (!CanUseUserXattrs()) GTEST_SKIP() << "the scratch file system has no user attributes";
    StartLog();
    const std::string path = fileWithMode(ScratchDir("hide-ro"), "f", 0444);
    ClearImmutableAtEnd clear({path});
    // Writing the attribute needs a writable file, so the file is made writable for a moment and
    // then non-writable again.
    file_system::setHidden(path, true);
    EXPECT_TRUE(file_system::isHidden(path));
    EXPECT_EQ(Mode(path), 0444u);
    // The flag was not set at the start. Restoring goes back to the full non-writable state, which
    // is cleared write bits together with the flag, as in the setWritable test.
    EXPECT_TRUE(RawImmutable(path));
    EXPECT_NE(Logs().find("Executing 'Restore Non-Writable'."), std::string::npos);
}

// Root may write attributes of any file; an unprivileged owner needs the write bit, which setHidden
// must lift first. Setting the immutable flag again needs a privilege the child lacks: the failure is
// logged by the restore action, not thrown.
TEST(FsHidden, UnprivilegedOwnerHidesAReadOnlyFile)
{
    REQUIRE_ROOT();
    if (!CanUseUserXattrs()) GTEST_SKIP() << "the scratch file system has no user attributes";
    const std::string dir = SharedScratch("hide-nobody");
    const auto child = RunInChild(
        [&] {
            // The child has lost root's rights, so it keeps its log in the shared folder, where it
            // can write.
            StartLog(dir + "/logs");
            const std::string path = dir + "/f";
            WriteFile(path, "x");
            ::chmod(path.c_str(), 0444);
            // Shows first that a direct write of an attribute is refused. If it worked, the call
            // below would succeed without lifting anything and prove nothing.
            if (::setxattr(path.c_str(), "user.check", "1", 1, 0) == 0) return 10;  // the fault would hide
            file_system::setHidden(path, true);
            if (!file_system::isHidden(path)) return 11;
            // The bits are back although the flag could not be set, so the mode is restored before
            // the flag is tried.
            if (Mode(path) != 0444) return 12;
            if (Logs().find("Error while destroying 'Restore Non-Writable': ") == std::string::npos) return 13;
            return 0;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsPermissions, UnprivilegedProcessCannotChangeAnotherUsersFile)
{
    REQUIRE_ROOT();
    const std::string dir = SharedScratch("foreign");
    const std::string path = fileWithMode(dir, "rootfile", 0644);
    const auto child = RunInChild(
        [&] {
            // Only the owner or a privileged process may change a mode. The file belongs to root
            // and the child is neither, so the change must fail with the system's message and its
            // code.
            const std::string text = ThrownMessage<file_system::AttributeError>(
                [&] { file_system::addFilePermissions(path, file_system::Write, allClasses); });
            if (text.find("Could not add permissions '0x2': ") == std::string::npos) return 11;
            if (text.find("(code: ") == std::string::npos) return 12;
            if (file_system::checkPermission(path, file_system::Other, file_system::Write)) return 13;
            // setExecutable reports the same refusal by returning false, whereas the calls before
            // and after it throw.
            if (file_system::setExecutable(path)) return 14;
            try {
                file_system::setReadOnly(path, true);
                return 15;
            } catch (const file_system::AttributeError&) {
            }
            return 0;
        },
        true);
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Checked by the parent after the child has ended: none of the refused calls changed a bit.
    EXPECT_EQ(Mode(path), 0644u);
}

} // namespace
