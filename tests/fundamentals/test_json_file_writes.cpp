// How JSON files are replaced: never half-written, failures reported, mode, owner, attributes and
// access of the old file kept.

#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "tests/support/TestLogger.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestSupport.h"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;
using ulmora::service_library::Logger;
namespace file_system = ulmora::fundamentals::file_system;
namespace test = ulmora::test;

// The tests set up files, links and folder modes in scratch folders, call
// JsonSerializer::writeToFile and then check its result against what is on disk. Cases that need a
// lowered file-size limit or another user run in a child process, because both would otherwise
// stay in force for the tests that follow. The child collects its findings in ChildChecks and
// hands them back as exit code and output. A test that reads log lines has to call StartLog before
// the write, in the same process that writes.
std::vector<std::string> Entries(const std::string& folder)
{
    // Callers compare the result with a whole vector, so the names have to arrive in sorted order
    // and without the dot entries.
    return test::ListFolder(folder);
}

// Follows links, so it gives the mode of the file behind a path. A failed stat returns all bits
// set, which no masked mode can equal, so a missing file fails the comparison.
mode_t Mode(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : static_cast<mode_t>(-1);
}

// Each member takes at least 23 bytes in the written text, so one member gives 27 bytes with the
// braces and line breaks, and 50 members give well over 1150. The size-limit test relies on this.
Object::Ptr Document(int members)
{
    Object::Ptr object = new Object(false);
    for (int i = 0; i < members; ++i) object->set("key" + std::to_string(i), "value " + std::to_string(i));
    return object;
}

using test::ChildChecks;
using test::Count;
using test::LinkAs;
using test::strangerUid;

class JsonFileWriteTest : public ::testing::Test
{
protected:
    void SetUp() override { dir_ = test::ScratchDir("writes"); }
    // The log lives in a scratch folder of its own, so that listings of the folder under test show
    // only what the write left there.
    static void StartLog(const std::string& name)
    {
        test::StartTestLogger({}, 7, test::ScratchDir("logs") + "/" + name);
    }
    std::string dir_;
};

TEST_F(JsonFileWriteTest, ReplacesTheOldFileAsAWholeKeepingItsModeAndAttributes)
{
    StartLog("replace.log");
    const std::string target = dir_ + "/config.json";
    const std::string before = dir_ + "/before.json";
    test::WriteFile(target, "old content");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    file_system::setHidden(target, true);
    // The second hard link holds on to the old inode. Rewriting in place would change the text
    // under both names, while a rename over the target leaves this one with the old text. It has
    // to exist before the write.
    ASSERT_EQ(::link(target.c_str(), before.c_str()), 0);

    ASSERT_TRUE(JsonSerializer::writeToFile(Document(2), target));

    EXPECT_EQ(test::ReadFile(target), "{\n     \"key0\" : \"value 0\",\n     \"key1\" : \"value 1\"\n}");
    EXPECT_EQ(test::ReadFile(before), "old content") << "the old file is replaced, not rewritten in place";
    EXPECT_EQ(Mode(target), 0640u);
    EXPECT_TRUE(file_system::isHidden(target));
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"before.json", "config.json"})) << "no temporary file is left";
}

// Links in a folder that no other user may change are the user's own and are followed.
TEST_F(JsonFileWriteTest, NewFilesGetTheDefaultModeAndLinksStay)
{
    StartLog("new.log");
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ::umask(027);
    const std::string fresh = dir_ + "/fresh.json";
    ASSERT_TRUE(JsonSerializer::writeToFile(Document(1), fresh));
    // The umask 027 set above takes the group's write bit and all rights of others from 0666,
    // which leaves 0640.
    EXPECT_EQ(Mode(fresh), 0640u);

    const std::string real = dir_ + "/real.json";
    const std::string link = dir_ + "/link.json";
    test::WriteFile(real, "{}");
    // The link text is relative, so the writer has to resolve it against the link's folder and not
    // the working directory.
    ASSERT_EQ(::symlink("real.json", link.c_str()), 0);
    ASSERT_TRUE(JsonSerializer::writeToFile(Document(1), link));
    struct stat info {};
    // This has to be lstat, since stat would describe the file behind the link and miss that the
    // link itself was replaced.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "writing through a link keeps the link";
    EXPECT_EQ(test::ReadFile(real), test::ReadFile(fresh));

    const std::string dangling = dir_ + "/dangling.json";
    ASSERT_EQ(::symlink("made.json", dangling.c_str()), 0);
    ASSERT_TRUE(JsonSerializer::writeToFile(Document(1), dangling));
    ASSERT_EQ(::lstat(dangling.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "a link that leads to nothing yet creates its file";
    EXPECT_EQ(test::ReadFile(dir_ + "/made.json"), test::ReadFile(fresh));
}

TEST_F(JsonFileWriteTest, AWriteThatRunsOutOfSpaceFailsAndKeepsTheOldFile)
{
    const std::string target = dir_ + "/big.json";
    test::WriteFile(target, "{\"old\" : 1}");
    const auto result = test::RunInChild([&] {
        StartLog("space.log");
        ChildChecks checks;
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, crossing the limit makes the write fail with EFBIG instead of
        // killing the child. The 50-member document cannot fit into 64 bytes.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        checks.check(!JsonSerializer::writeToFile(Document(50), target), "a write beyond the size limit succeeded");
        // The 27 bytes of this document are below the limit, so it is the device that refuses
        // them, with ENOSPC.
        checks.check(!JsonSerializer::writeToFile(Document(1), "/dev/full"), "a write to a full device succeeded");
        return checks.finish();
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The limit holds for every regular file the child writes, its log file included, so the
    // message is looked up in the captured output.
    EXPECT_NE(result.output.find("Failed to write JSON to file '" + target + "'."), std::string::npos);
    EXPECT_EQ(test::ReadFile(target), "{\"old\" : 1}");
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"big.json"});
}

TEST_F(JsonFileWriteTest, AFileThatMayNotBeWrittenStaysAsItWas)
{
    const std::string folder = test::ScratchDir("nobody");
    const auto result = test::RunInChild(
        [&] {
            StartLog("nobody.log");
            ChildChecks checks;
            const std::string plain = folder + "/plain.json";
            const std::string hidden = folder + "/hidden.json";
            // The child makes the files itself and so owns them in a folder it can write. A rename
            // needs rights on the folder only and would succeed despite mode 0444, so the writer
            // has to respect the mode of the file itself.
            for (const auto& path : {plain, hidden}) {
                test::WriteFile(path, "kept");
                ::chmod(path.c_str(), 0444);
            }
            file_system::setHidden(hidden, true);

            checks.check(!JsonSerializer::writeToFile(Document(1), plain), "read-only file was replaced");
            checks.check(test::ReadFile(plain) == "kept", "read-only file changed");
            const std::string logs = Logger::GetRecentLogs();
            checks.check(Count(logs, "Failed to write JSON to file '" + plain + "'.") == 1, "one error line");
            checks.check(logs.find("is hidden") == std::string::npos, "no retry for a file that is not hidden");

            checks.check(!JsonSerializer::writeToFile(Document(1), hidden), "hidden read-only file was replaced");
            checks.check(test::ReadFile(hidden) == "kept", "hidden read-only file changed");
            checks.check(!file_system::isHidden(hidden), "the hidden flag stays set");
            const std::string after = Logger::GetRecentLogs();
            // The first attempt and the retry after unhiding each log the error, hence two lines
            // here and one for the plain file. The flag remains cleared although the retry fails
            // too.
            checks.check(Count(after, "Failed to write JSON to file '" + hidden + "'.") == 2, "two error lines");
            checks.check(Count(after, "The JSON file '" + hidden +
                                          "' is hidden, will attempt to unhide it and retry writing.") == 1,
                         "one retry line");
            checks.check(Entries(folder) == std::vector<std::string>{"hidden.json", "plain.json"},
                         "a temporary file was left");
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A writable file may be written even where its folder refuses a new file beside it or the
// replacement of the file (a sticky folder holding a file of another owner).
TEST_F(JsonFileWriteTest, AWritableFileInAFolderThatRefusesTheReplacementIsWrittenInPlace)
{
    const std::string closed = test::ScratchDir("closed");
    const std::string sticky = test::ScratchDir("sticky");
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    // In the closed folder the other user cannot even create a temporary file. In the sticky one
    // it can, but may not rename over a file when it owns neither that file nor the folder. Mode
    // 0666 leaves writing into the existing file as the only way.
    for (const auto& folder : {closed, sticky}) {
        test::WriteFile(folder + "/config.json", "old");
        ASSERT_EQ(::chmod((folder + "/config.json").c_str(), 0666), 0);
    }
    const auto result = test::RunInChild(
        [&] {
            StartLog("in-place.log");
            ChildChecks checks;
            for (const auto& folder : {closed, sticky}) {
                const std::string target = folder + "/config.json";
                checks.check(JsonSerializer::writeToFile(Document(1), target), "write refused in " + folder);
                checks.check(test::ReadFile(target) == "{\n     \"key0\" : \"value 0\"\n}", "content in " + folder);
                // In the sticky folder a temporary file can be created before the rename is
                // refused, so the fallback has to remove it.
                checks.check(Entries(folder) == std::vector<std::string>{"config.json"}, "stray file in " + folder);
            }
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    struct stat info {};
    ASSERT_EQ(::stat((sticky + "/config.json").c_str(), &info), 0);
    // A rewrite in place keeps the inode and its owner, whereas a file renamed into place would
    // belong to uid 65534.
    EXPECT_EQ(info.st_uid, 0u) << "the file of the other owner is kept, not replaced";
}

// Uses lstat, so a dangling link counts as a link, and a missing path or a regular file does not.
bool IsLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Where other users may write the folder, a link that neither this user nor the folder's owner
// made refuses the write, at the path or on the way, and stays as it is.
TEST_F(JsonFileWriteTest, LinksInFoldersOthersMayChangeAreNeverFollowed)
{
    StartLog("planted.log");
    const std::string own = test::ScratchDir("own");
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    const std::string victim = own + "/victim.json";
    test::WriteFile(victim, "victim");

    // Mode 0775 is in the list because write access for the group alone already makes a folder one
    // that others may change.
    for (const auto& [name, mode] : {std::pair{"world", 0777}, {"sticky", 01777}, {"group", 0775}}) {
        SCOPED_TRACE(name);
        const std::string folder = test::ScratchDir(name);
        const std::string target = folder + "/config.json";
        ASSERT_TRUE(LinkAs(strangerUid, victim, target));
        ASSERT_TRUE(LinkAs(strangerUid, own + "/made.json", folder + "/dangling.json"));
        ASSERT_TRUE(LinkAs(strangerUid, own, folder + "/folder"));
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);

        // The three paths cover a link to an existing file, a link to nothing, and a link standing
        // in for a folder on the way to the file.
        for (const std::string& path : {target, folder + "/dangling.json", folder + "/folder/config.json"}) {
            EXPECT_FALSE(JsonSerializer::writeToFile(Document(1), path)) << path;
            EXPECT_NE(Logger::GetRecentLogs().find("Failed to write JSON to file '" + path + "'."), std::string::npos);
        }
        EXPECT_EQ(test::ReadFile(victim), "victim");
        EXPECT_TRUE(IsLink(target) && IsLink(folder + "/dangling.json") && IsLink(folder + "/folder"));
        // Following the dangling link would have created made.json here, and following the folder
        // link config.json.
        EXPECT_EQ(test::ListFolder(own), std::vector<std::string>{"victim.json"});
        EXPECT_NE(Logger::GetRecentLogs().find("not following the link '" + target + "'"), std::string::npos);
    }
}

// A planted link that the writer may not replace (a sticky folder, a link of another owner) fails
// the write rather than being written through.
TEST_F(JsonFileWriteTest, APlantedLinkThatMayNotBeReplacedFailsTheWrite)
{
    const std::string sticky = test::ScratchDir("sticky-planted");
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string own = test::ScratchDir("nobody-own");
    const std::string victim = own + "/settings.json";
    test::WriteFile(victim, "victim");
    // The folder and the file behind the link go to the uid the child runs as, so that writing
    // through the link would succeed if it were tried. Otherwise missing rights alone would make
    // the write fail and the test would show nothing about links.
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0);
    const std::string target = sticky + "/config.json";
    ASSERT_TRUE(LinkAs(strangerUid, victim, target));

    // The child owns neither the link nor the sticky folder, so it cannot rename over the link.
    // The fallback to writing in place, which is right for a regular file, must not apply here
    // because it would reach the victim.
    const auto result = test::RunInChild(
        [&] {
            ChildChecks checks;
            checks.check(!JsonSerializer::writeToFile(Document(1), target), "the write succeeded");
            checks.check(test::ReadFile(victim) == "victim", "the file behind the link was written");
            checks.check(IsLink(target), "the link was removed");
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
