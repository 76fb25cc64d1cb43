// The self-update records in "selfupdate.json".

#include "common/ApplicationEnvironment.h"
#include "preferences/internals/PreferenceImpl.h"
#include "preferences/internals/SelfUpdatePreferences.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::preferences::self_update_preferences;
using namespace ulmora::test::prefs;
namespace test = ulmora::test;

// Passed as the first argument to each free getter and setter; none of the texts expected below
// contain it.
const std::string storage = "SelfUpdateSettings";
const std::string timestampKey = "lastUpdateCheckTimestamp";

std::string RecordsFile()
{
    // The path is spelled out here instead of taken from GetJsonPath, so the first test can
    // compare the two.
    return ApplicationEnvironment::GetApplicationSupportRootPath() + "/selfupdate.json";
}

// With the never-cache policy a read goes to the store each time, so what a test reads back is
// what the file holds.
template <typename T>
using SelfUpdateSetting = Setting<T, NeverCachePolicy, SelfUpdateStoragePolicy, PreferenceImpl<T, SelfUpdateStoragePolicy>>;

// The tests count log lines exactly, so those counts hold only while the log has no matching lines
// from another test.
class SelfUpdateRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLog("self_update"); }
};

TEST_F(SelfUpdateRecordsTest, TheFirstRecordCreatesTheFileAndItsFolders)
{
    // Needs a support folder that does not exist yet; if something made it earlier, the test stops
    // here, because the write below would no longer prove that the folders are created.
    ASSERT_FALSE(Exists(ApplicationEnvironment::GetApplicationSupportRootPath()));
    EXPECT_EQ(GetJsonPath(), RecordsFile());
    ASSERT_TRUE(SetSelfUpdateMountpointSetting(storage, "client", {"master", "1.0"}));
    // One record becomes two members, named by the component plus "Channel" and "Version". The
    // comparison is exact: five spaces of indent, a space on both sides of the colon and no line
    // break at the end.
    EXPECT_EQ(test::ReadFile(RecordsFile()),
              "{\n     \"clientChannel\" : \"master\",\n     \"clientVersion\" : \"1.0\"\n}");
    EXPECT_EQ(Count(Logs(), "Wrote self-update mountpoint setting 'master / 1.0' for component client into " +
                                RecordsFile()),
              1u);
    SelfUpdateMountpointSetting read;
    ASSERT_TRUE(GetSelfUpdateMountpointSetting(storage, "client", read));
    EXPECT_EQ(read, (SelfUpdateMountpointSetting{"master", "1.0"}));
}

TEST_F(SelfUpdateRecordsTest, EveryRecordKeepsTheOthersInTheFileLayout)
{
    // Starts with a member that no setter knows and a time stamp, so the four writes below must
    // merge into the file rather than replace it.
    Put(RecordsFile(), "{\"unknown\" : [true], \"" + timestampKey + "\" : 7}");
    UpdateSymlinks links;
    // The names differ in case and hold slashes: in the file "Lib" comes before "lib/b.dylib",
    // since capitals sort first, and each slash is written as "\/".
    links.symlinks = {{"lib/b.dylib", "b.1.dylib"}, {"Lib", "Versions/Current"}};
    // Deliberately not in alphabetical order: members are sorted in the file, but the elements of
    // a list must keep the order given.
    ASSERT_TRUE(SetUpdateFiles(storage, "helper", {{"z.bin", "a.bin"}}));
    ASSERT_TRUE(SetUpdateSymlinks(storage, "helper", links));
    ASSERT_TRUE(SetSelfUpdateMountpointSetting(storage, "client", {"beta", "2"}));
    // An empty list is stored as a member of its own, not left out, and shows in the file as an
    // empty line between the brackets.
    ASSERT_TRUE(SetUpdateFiles(storage, "client", {}));
    EXPECT_EQ(test::ReadFile(RecordsFile()), "{\n"
                                             "     \"clientChannel\" : \"beta\",\n"
                                             "     \"clientFiles\" : [\n"
                                             "\n"
                                             "     ],\n"
                                             "     \"clientVersion\" : \"2\",\n"
                                             "     \"helperFiles\" : [\n"
                                             "          \"z.bin\",\n"
                                             "          \"a.bin\"\n"
                                             "     ],\n"
                                             "     \"helperSymlinks\" : {\n"
                                             "          \"Lib\" : \"Versions\\/Current\",\n"
                                             "          \"lib\\/b.dylib\" : \"b.1.dylib\"\n"
                                             "     },\n"
                                             "     \"lastUpdateCheckTimestamp\" : 7,\n"
                                             "     \"unknown\" : [\n"
                                             "          true\n"
                                             "     ]\n"
                                             "}");
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "Wrote self-update files for component helper into " + RecordsFile()), 1u);
    EXPECT_EQ(Count(logs, "Wrote self-update symbolic links for component helper into " + RecordsFile()), 1u);

    // Filled beforehand to show that a stored empty list counts as found and clears the output,
    // while a missing one returns false and leaves it alone.
    UpdateFiles files{{"kept"}};
    ASSERT_TRUE(GetUpdateFiles(storage, "client", files));
    EXPECT_TRUE(files.files.empty());
    ASSERT_TRUE(GetUpdateFiles(storage, "helper", files));
    EXPECT_EQ(files.files, (std::vector<std::string>{"z.bin", "a.bin"}));
    UpdateSymlinks readLinks;
    ASSERT_TRUE(GetUpdateSymlinks(storage, "helper", readLinks));
    EXPECT_EQ(readLinks, links);
}

// Texts of the records that are not valid UTF-8 are made valid once, as every setting's texts are.
TEST_F(SelfUpdateRecordsTest, TextsThatAreNoUtf8AreStoredValid)
{
    const std::string replacement = "\xEF\xBF\xBD";
    SelfUpdateSetting<SelfUpdateMountpointSetting>().write("client", {"be\xFFta", "2\xC3"});
    SelfUpdateSetting<UpdateFiles>().write("client", {{"a\x80.bin"}});
    UpdateSymlinks links;
    links.symlinks = {{"l\xFE", "t\xED\xA0\x80"}};
    SelfUpdateSetting<UpdateSymlinks>().write("client", links);

    SelfUpdateMountpointSetting mountpoint;
    ASSERT_TRUE(GetSelfUpdateMountpointSetting(storage, "client", mountpoint));
    EXPECT_EQ(mountpoint.channel, "be" + replacement + "ta");
    EXPECT_EQ(mountpoint.version, "2" + replacement);
    UpdateFiles files;
    ASSERT_TRUE(GetUpdateFiles(storage, "client", files));
    EXPECT_EQ(files.files, std::vector<std::string>{"a" + replacement + ".bin"});
    UpdateSymlinks readLinks;
    ASSERT_TRUE(GetUpdateSymlinks(storage, "client", readLinks));
    EXPECT_EQ(readLinks.symlinks, (std::map<std::string, std::string>{{"l" + replacement, "t" + replacement +
                                                                                            replacement + replacement}}));
    EXPECT_EQ(Count(Logs(), "Setting value of setting client to 'be" + replacement + "ta/2" + replacement + "'"), 1u);
}

TEST_F(SelfUpdateRecordsTest, MissingAndIncompleteRecordsReadAsNotFound)
{
    // The outputs start with values that no file holds, so the checks can tell "left alone" from
    // "reset".
    SelfUpdateMountpointSetting mountpoint{"kept", "kept"};
    UpdateFiles files{{"kept"}};
    UpdateSymlinks links;
    SelfUpdateTimestamp timestamp{9};
    EXPECT_FALSE(GetSelfUpdateMountpointSetting(storage, "client", mountpoint));
    EXPECT_FALSE(GetUpdateFiles(storage, "client", files));
    EXPECT_FALSE(GetUpdateSymlinks(storage, "client", links));
    EXPECT_FALSE(GetSelfUpdateTimestamp(storage, timestampKey, timestamp));
    // Unlike the other getters, this one resets its output when nothing is found: 9 becomes 0.
    EXPECT_EQ(timestamp.timestamp, 0u);

    // Half a record: the channel is there but the version is not. The getter must report not found
    // and must not copy the channel alone into the output.
    Put(RecordsFile(), "{\"clientChannel\" : \"master\"}");
    EXPECT_FALSE(GetSelfUpdateMountpointSetting(storage, "client", mountpoint));
    timestamp.timestamp = 9;
    // With a file present, a missing time stamp member gives true and 0; without a file the same
    // call gave false. A caller therefore can't take true to mean that a time stamp was stored.
    EXPECT_TRUE(GetSelfUpdateTimestamp(storage, timestampKey, timestamp)) << "the file exists";
    EXPECT_EQ(timestamp.timestamp, 0u);
    EXPECT_EQ(mountpoint, (SelfUpdateMountpointSetting{"kept", "kept"}));
    EXPECT_EQ(files.files, std::vector<std::string>{"kept"});
}

TEST_F(SelfUpdateRecordsTest, MembersOfTheWrongKindAreReported)
{
    // For the files, "a" is an object instead of a list, "b" has a null element, and "c" mixes a
    // text, a number and a boolean.
    Put(RecordsFile(), "{\"aFiles\" : {\"x\" : 1}, \"bFiles\" : [\"x\", null], \"cFiles\" : [\"x\", 2, true],"
                       " \"aSymlinks\" : {\"l\" : 3}, \"bSymlinks\" : {\"l\" : \"\", \"m\" : \"t\"},"
                       " \"aChannel\" : 1, \"aVersion\" : \"1\"}");
    UpdateFiles files{{"kept"}};
    EXPECT_FALSE(GetUpdateFiles(storage, "a", files));
    EXPECT_FALSE(GetUpdateFiles(storage, "b", files));
    // One null element rejects the whole list of "b": its valid "x" is not handed over either.
    EXPECT_EQ(files.files, std::vector<std::string>{"kept"});
    ASSERT_TRUE(GetUpdateFiles(storage, "c", files));
    // Numbers and booleans are accepted and turned into their texts, so 2 becomes "2" and true
    // becomes "true".
    EXPECT_EQ(files.files, (std::vector<std::string>{"x", "2", "true"}));

    UpdateSymlinks links;
    links.symlinks = {{"kept", "kept"}};
    // The target 3 is not a text, so the call fails and the old entry stays. The next call
    // succeeds and replaces that entry instead of adding to it.
    EXPECT_FALSE(GetUpdateSymlinks(storage, "a", links));
    EXPECT_EQ(links.symlinks.size(), 1u);
    ASSERT_TRUE(GetUpdateSymlinks(storage, "b", links));
    EXPECT_EQ(links.symlinks, (std::map<std::string, std::string>{{"m", "t"}})) << "an empty target is skipped";
    // One warning for each failed call so far: the files of "a" and "b" and the links of "a".
    EXPECT_EQ(Count(Logs(), "Could not read update information from: '" + RecordsFile() + "'."), 3u);

    SelfUpdateMountpointSetting mountpoint;
    // A channel of the wrong kind leaves the free function as an exception, but reading through
    // the setting gives the default and logs one line.
    EXPECT_THROW(GetSelfUpdateMountpointSetting(storage, "a", mountpoint), Poco::BadCastException);
    SelfUpdateSetting<SelfUpdateMountpointSetting> setting;
    EXPECT_EQ(setting.read("a", {"none", "none"}), (SelfUpdateMountpointSetting{"none", "none"}));
    EXPECT_EQ(Count(Logs(), "Could not read preference for key: a, exception= "), 1u);
}

// The time stamp is kept as the signed 64-bit number of the same bits; a member that is not such a
// number reads as not found with the time stamp 0.
TEST_F(SelfUpdateRecordsTest, TimeStampsKeepAllSixtyFourBits)
{
    SelfUpdateSetting<SelfUpdateTimestamp> setting;
    // This is 2^63, one more than the largest signed 64-bit number. The same bits read as signed
    // are -2^63, which is what the file holds, while the log shows the unsigned value.
    setting.write(timestampKey, {9223372036854775808ULL});
    EXPECT_NE(test::ReadFile(RecordsFile()).find("\"lastUpdateCheckTimestamp\" : -9223372036854775808"),
              std::string::npos);
    EXPECT_EQ(Count(Logs(), "Wrote self-update timestamp 9223372036854775808 into " + RecordsFile()), 1u);
    EXPECT_EQ(setting.read(timestampKey, {}).timestamp, 9223372036854775808ULL);

    struct Case
    {
        // Raw JSON pasted into the file, so the escaped quotes make a JSON string.
        const char* stored;
        std::uint64_t expected;
        bool found;
    };
    // -1 has all 64 bits set and reads as 2^64 - 1. Writing that number out unsigned does not
    // work, as it is too large for a signed member. The text "12" is converted, "abc" is not.
    for (const auto& c : std::vector<Case>{{"-1", 18446744073709551615ULL, true},
                                           {"\"12\"", 12, true},
                                           {"18446744073709551615", 0, false},
                                           {"\"abc\"", 0, false},
                                           {"null", 0, false}}) {
        Put(RecordsFile(), std::string("{\"lastUpdateCheckTimestamp\" : ") + c.stored + "}");
        // Starts at 5, so the expected 0 proves that a failed read resets the value.
        SelfUpdateTimestamp value{5};
        const bool found = PreferenceImpl<SelfUpdateTimestamp, SelfUpdateStoragePolicy>().read(timestampKey, value);
        EXPECT_EQ(found, c.found) << c.stored;
        EXPECT_EQ(value.timestamp, c.expected) << c.stored;
    }
}

// The replaced content is kept beside the file, the newest only and for its owner alone.
TEST_F(SelfUpdateRecordsTest, ABrokenFileIsReplacedByTheMembersOfTheCall)
{
    const std::string kept = "Kept the damaged content of '" + RecordsFile() + "' in '" + RecordsFile() + ".damaged'.";
    Put(RecordsFile(), "{\"clientChannel\" : ");
    ASSERT_TRUE(SetSelfUpdateTimestamp(storage, timestampKey, {42}));
    EXPECT_EQ(test::ReadFile(RecordsFile()), "{\n     \"lastUpdateCheckTimestamp\" : 42\n}");
    EXPECT_EQ(test::ReadFile(RecordsFile() + ".damaged"), "{\"clientChannel\" : ");
    EXPECT_EQ(Mode(RecordsFile() + ".damaged"), 0600u);
    EXPECT_EQ(Count(Logs(), kept), 1u);

    ASSERT_TRUE(SetUpdateFiles(storage, "client", {{"a"}}));
    EXPECT_EQ(Count(Logs(), kept), 1u) << "a file that parses is not kept";
    Put(RecordsFile(), "[\"newer\"]");
    ASSERT_TRUE(SetUpdateFiles(storage, "client", {{"a"}}));
    EXPECT_EQ(test::ReadFile(RecordsFile() + ".damaged"), "[\"newer\"]");
    EXPECT_EQ(Count(Logs(), kept), 2u);
}

TEST_F(SelfUpdateRecordsTest, AFileThatCannotBeReadIsLeftAloneAndTheFailureReported)
{
    const std::string content = "{\"clientChannel\" : \"master\", \"clientVersion\" : \"1\"}";
    Put(RecordsFile(), content);
    // Mode 0600 shuts out everyone but the owner, while 0777 lets anyone create or replace files
    // in the folder. The folder's mode would thus not stop a rewrite; the setters have to give up
    // by themselves.
    ASSERT_EQ(::chmod(RecordsFile().c_str(), 0600), 0);
    ASSERT_EQ(::chmod(ApplicationEnvironment::GetApplicationSupportRootPath().c_str(), 0777), 0);
    const auto result = test::RunInChild(
        [] {
            StartLog("records_unreadable");
            ChildChecks checks;
            UpdateSymlinks links;
            links.symlinks = {{"a", "b"}};
            // The chain stops at the first setter that returns true; the later ones would then not
            // run and the warning counts below would be short as well.
            checks.check(!SetSelfUpdateMountpointSetting(storage, "client", {"beta", "2"}) &&
                             !SetUpdateFiles(storage, "client", {{"a"}}) &&
                             !SetUpdateSymlinks(storage, "client", links) &&
                             !SetSelfUpdateTimestamp(storage, timestampKey, {1}),
                         "an unreadable file was rewritten");
            const std::string logs = Logs();
            // Two plus one plus one makes one warning for each of the four setters. The texts
            // differ in the full stop before "Exception", so no line is counted twice.
            checks.check(Count(logs, "Could not save update information to: '" + RecordsFile() + "' Exception") == 2 &&
                             Count(logs, "Could not save update information to: '" + RecordsFile() + "'. Exception") == 1 &&
                             Count(logs, "Could not save timestamp information to: '" + RecordsFile() + "'. Exception") == 1,
                         "not one warning per setter");
            SelfUpdateSetting<UpdateFiles> setting;
            // A failed write through the setting does not throw; it shows only in the log, and no
            // line may claim that the value was set.
            setting.write("client", {{"a"}});
            checks.check(Count(Logs(), "Could not write preference for key= client, exception= ") == 1,
                         "the setting's write was not reported as failed");
            checks.check(Count(Logs(), "Setting value of setting client") == 0, "a failed write was logged as done");
            return checks.finish();
        },
        true);
    // The child's checks reach this process only through its exit code and output.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(RecordsFile()), content);
}

} // namespace
