// The platform store's values in the shared configuration file, and the file's two writers.

#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/PreferenceImpl.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"
#include "tests/preferences/PreferencesTestSupport.h"
#include "tests/support/OtherUsers.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
namespace test = ulmora::test;

// Values set under this name land in SharedFile(), which the tests read back directly.
const std::string storage = "UserSettings";

// A setting with its cache on top of the platform store. Where UserSettingsHelper::SetValue throws
// on a refused value, a write through this type logs the failure and returns.
template <typename T>
using LegacySetting = Setting<T, AlwaysCachePolicy, legacy_preferences::UserStoragePolicy,
                              PreferenceImpl<T, legacy_preferences::UserStoragePolicy>>;

class PlatformStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Under the umask of 022 set next, a newly created file asked for with 0666 would end up
        // as 0644, so the mode 0666 that tests expect must be set by the store itself.
        StartLog("platform_store");
        ::umask(022);
    }
};

// The numbers sit where a careless conversion would change them: 9007199254740993 is 2^53 + 1,
// which a double cannot hold, and 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit number.
TEST_F(PlatformStoreTest, WritesCompactJsonKeepingEveryOtherMemberExactly)
{
    // "stamp": a time stamp of 2^63 + 4097, stored as the signed number with the same bits.
    Put(SharedFile(), "{\n     \"big\" : 9007199254740993,\n     \"huge\" : 18446744073709551615,\n"
                      "     \"low\" : -9223372036854775803,\n"
                      "     \"nested\" : {\"b\" : [1.5, null], \"a\" : \"\\u00E9\\/\"},\n"
                      "     \"previewBuildsEnabled\" : true,\n     \"stamp\" : -9223372036854771711\n}");
    UserSettingsHelper::SetValue(storage, "username", std::string("J\xC3\xBCrgen"));
    // UINT_MAX is stored as -1, the signed 32-bit number with the same bits.
    UserSettingsHelper::SetValue(storage, "windowWidth", UINT_MAX);
    UserSettingsHelper::SetValue(storage, "launchParams", std::vector<std::string>{"-a", "b c"});
    EXPECT_EQ(test::ReadFile(SharedFile()),
              "{\"big\":9007199254740993,\"huge\":18446744073709551615,\"launchParams\":[\"-a\",\"b c\"],"
              "\"low\":-9223372036854775803,\"nested\":{\"a\":\"\xC3\xA9/\",\"b\":[1.5,null]},"
              "\"previewBuildsEnabled\":true,\"stamp\":-9223372036854771711,"
              "\"username\":\"J\xC3\xBCrgen\",\"windowWidth\":-1}");
    EXPECT_EQ(Mode(SharedFile()), 0666u);

    // Starting from 0 shows that the read filled the value in: the stored -1 comes back as
    // 4294967295.
    unsigned int width = 0;
    ASSERT_TRUE(UserSettingsHelper::GetValue(storage, "windowWidth", width));
    EXPECT_EQ(width, UINT_MAX);
    std::vector<std::string> params;
    ASSERT_TRUE(UserSettingsHelper::GetValue(storage, "launchParams", params));
    EXPECT_EQ(params, (std::vector<std::string>{"-a", "b c"}));
}

// Reads of each kind: a number is never cut down to another value of 32 bits.
TEST_F(PlatformStoreTest, ReadsFindOnlyValuesOfTheirKind)
{
    struct Case
    {
        const char* content;  // nullptr: no file
        // One of the three readers below; each turns the result and the value left behind into one
        // string to compare.
        std::function<std::string()> read;
        const char* expected;
    };
    // The value starts with a text no case stores, so a failed read that still overwrote it would
    // show.
    const auto text = [] {
        std::string value = "untouched";
        const bool found = UserSettingsHelper::GetValue(storage, "v", value);
        return (found ? "found " : "absent ") + value;
    };
    const auto number = [] {
        unsigned int value = 7;
        const bool found = UserSettingsHelper::GetValue(storage, "v", value);
        return (found ? "found " : "absent ") + std::to_string(value);
    };
    // A missing file leaves the list untouched, but any existing file counts as found: one without
    // the member, with another kind of value or with no JSON gives an empty list. Elements that
    // are not strings are skipped.
    const auto list = [] {
        std::vector<std::string> value{"untouched"};
        const bool found = UserSettingsHelper::GetValue(storage, "v", value);
        // The space appears only before a list with elements, so an empty one reads as just
        // "found".
        return (found ? "found" : "absent") +
               std::string(value.empty() ? "" : " ") + ulmora::fundamentals::string_algorithms::join(value, ",");
    };
    // Numbers from -2^31 to 2^32 - 1 are taken, and negative ones wrap: -2147483648 gives
    // 4294967296 - 2147483648 = 2147483648. Fractions are cut toward zero before the range is
    // checked, so 4294967295.5 is still found while 4294967296.5 is not. 4294967297 must be
    // absent, not 1.
    const std::vector<Case> cases = {
        {nullptr, text, "absent untouched"},
        {"{\"v\":\"ann\"}", text, "found ann"},
        {"{\"v\":12}", text, "absent untouched"},
        {"{\"w\":\"ann\"}", text, "absent untouched"},
        {"{\"v\":\"ann\"", text, "absent untouched"},
        {"[\"v\"]", text, "absent untouched"},
        {nullptr, number, "absent 7"},
        {"{\"v\":-1}", number, "found 4294967295"},
        {"{\"v\":4294967295}", number, "found 4294967295"},
        {"{\"v\":-2147483648}", number, "found 2147483648"},
        {"{\"v\":4294967297}", number, "absent 7"},
        {"{\"v\":-2147483649}", number, "absent 7"},
        {"{\"v\":18446744073709551615}", number, "absent 7"},
        {"{\"v\":true}", number, "found 1"},
        {"{\"v\":false}", number, "found 0"},
        {"{\"v\":1.5}", number, "found 1"},
        {"{\"v\":-1.9}", number, "found 4294967295"},
        {"{\"v\":2.5e3}", number, "found 2500"},
        {"{\"v\":4294967295.5}", number, "found 4294967295"},
        {"{\"v\":4294967296.5}", number, "absent 7"},
        {"{\"v\":-2147483649.5}", number, "absent 7"},
        {"{\"v\":1e300}", number, "absent 7"},
        {"{\"v\":\"12\"}", number, "absent 7"},
        {nullptr, list, "absent untouched"},
        {"{}", list, "found"},
        {"{\"v\":\"a\"}", list, "found"},
        {"{\"v\":[\"a\",1,\"b\",null]}", list, "found a,b"},
        {"not json", list, "found"},
        {"", list, "found"},
    };
    for (const auto& c : cases) {
        // An empty string still writes a file, which is a different case from no file. The result
        // of unlink is not needed, as the file may already be gone.
        if (c.content) {
            Put(SharedFile(), c.content);
        } else {
            ::unlink(SharedFile().c_str());
        }
        EXPECT_EQ(c.read(), c.expected) << (c.content ? c.content : "(no file)");
    }
}

// Replaced content that does not parse is kept beside the file, the newest only and for its owner
// alone; an empty file is no damage.
TEST_F(PlatformStoreTest, ContentThatDoesNotParseIsReplacedAndDeletionRewritesTheFile)
{
    const std::string copy = SharedFile() + ".damaged";
    // The whole log line, built once because the test counts it after each kind of damage.
    const std::string kept = "Kept the damaged content of '" + SharedFile() + "' in '" + copy + "'.";
    Put(SharedFile(), "{\"userId\" : ");
    UserSettingsHelper::SetValue(storage, "userId", std::string("42"));
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"userId\":\"42\"}");
    EXPECT_EQ(test::ReadFile(copy), "{\"userId\" : ");
    EXPECT_EQ(Mode(copy), 0600u);
    // This is valid JSON but no object, so it is treated as damage too: a deletion copies it aside
    // and leaves an empty object.
    Put(SharedFile(), "[1]");
    UserSettingsHelper::DeleteValue(storage, "userId");
    EXPECT_EQ(test::ReadFile(SharedFile()), "{}");
    EXPECT_EQ(test::ReadFile(copy), "[1]");
    // One byte that is no UTF-8 makes the whole file unreadable to the platform's parser.
    const std::string stray = "{\"libraryPath\":\"/a\xFF\",\"userId\":\"42\"}";
    // The members before and after the stray byte are lost from the rewritten file; only the copy
    // still has them.
    Put(SharedFile(), stray);
    LegacySetting<std::string>().write("username", "bob");
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"username\":\"bob\"}");
    EXPECT_EQ(test::ReadFile(copy), stray);
    // Three replacements have logged one line each, all naming the same copy, which holds just the
    // last content.
    EXPECT_EQ(Count(Logs(), kept), 3u);
    // An empty file has nothing to keep, so the earlier copy and the count of three must stay as
    // they are.
    Put(SharedFile(), "");
    UserSettingsHelper::SetValue(storage, "userId", std::string("42"));
    EXPECT_EQ(test::ReadFile(copy), stray);
    EXPECT_EQ(Count(Logs(), kept), 3u);

    Put(SharedFile(), "{\n     \"a\" : 1,\n     \"b\" : [\n          \"x\"\n     ]\n}");
    ASSERT_EQ(::chmod(SharedFile().c_str(), 0777), 0);
    // Deleting a name that is not there still rewrites the file: the layout becomes compact and
    // the mode goes from 0777 to 0666.
    UserSettingsHelper::DeleteValue(storage, "absent");
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"a\":1,\"b\":[\"x\"]}");
    EXPECT_EQ(Mode(SharedFile()), 0666u);
    UserSettingsHelper::DeleteValue(storage, "a");
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"b\":[\"x\"]}");
}

// The file store and the platform store each read what the other wrote, and keep it.
TEST_F(PlatformStoreTest, BothWritersOfTheSharedFileReadEachOther)
{
    PreferenceFile<std::string, SystemStoragePolicy> fileStore;
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // the "c" of "cial" is one.
    fileStore.write("libraryPath", "/Volumes/Sp\xC3\xA9" "cial/Games");
    std::string text;
    ASSERT_TRUE(UserSettingsHelper::GetValue(storage, "libraryPath", text));
    EXPECT_EQ(text, "/Volumes/Sp\xC3\xA9" "cial/Games");

    UserSettingsHelper::SetValue(storage, "username", std::string("\xE2\x82\xAC"));
    // The same store object reads a value written by the other store after its own first write, so
    // it must not answer from what it saw earlier.
    ASSERT_TRUE(fileStore.read("username", text));
    EXPECT_EQ(text, "\xE2\x82\xAC");
    PreferenceFile<bool, SystemStoragePolicy>().write("previewBuildsEnabled", true);
    // The last writer decides the form of the whole file. The file store indents by five spaces
    // and escapes slashes and characters beyond ASCII, even in the username that the platform
    // store wrote plainly.
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\n     \"libraryPath\" : \"\\/Volumes\\/Sp\\u00E9cial\\/Games\",\n"
                                            "     \"previewBuildsEnabled\" : true,\n"
                                            "     \"username\" : \"\\u20AC\"\n}");
    // The platform store reads a boolean as a number, so true arrives as 1.
    unsigned int legacy = 0;
    ASSERT_TRUE(UserSettingsHelper::GetValue(storage, "previewBuildsEnabled", legacy));
    EXPECT_EQ(legacy, 1u);
}

// Text that is not valid UTF-8 never makes a file the other writer cannot read: a setting makes it
// valid, the platform store refuses what still is not (a key), the file store escapes each stray byte.
TEST_F(PlatformStoreTest, InvalidUtf8IsRefusedByThePlatformStoreAndEscapedByTheFileStore)
{
    Put(SharedFile(), "{\"userId\":\"42\"}");
    LegacySetting<std::string> setting;
    // The setting replaces the stray byte with U+FFFD, the bytes EF BF BD, before it stores the
    // text.
    setting.write("username", "a\xFF" "b");
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"userId\":\"42\",\"username\":\"a\xEF\xBF\xBD" "b\"}");
    // The setting hands out the repaired text, the same as the file holds, and not the bytes it
    // was given.
    EXPECT_EQ(setting.read("username", "none"), "a\xEF\xBF\xBD" "b");
    Put(SharedFile(), "{\"userId\":\"42\"}");
    LegacySetting<std::string> stray;
    // 0xC3 starts a two-byte character that never ends. Keys are not repaired as values are, so
    // the store refuses the write and the file stays as it was.
    stray.write("a\xC3", "x");
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"userId\":\"42\"}");
    EXPECT_EQ(Count(Logs(), "Could not write preference for key= a\xC3, exception= "), 1u);
    EXPECT_EQ(Count(Logs(), "of setting a\xC3"), 0u) << "a refused value is not logged as written";
    // The default comes back, which shows that the refused value did not stay in the setting's
    // cache.
    EXPECT_EQ(stray.read("a\xC3", "none"), "none") << "nor kept";
    // Without a setting in front nothing repairs the text, and the refusal reaches the caller as
    // an exception.
    EXPECT_THROW(UserSettingsHelper::SetValue(storage, "username", std::string("a\xFF")), Poco::Exception);

    PreferenceFile<std::string, SystemStoragePolicy>().write("libraryPath", "/a\xFF");
    EXPECT_NE(test::ReadFile(SharedFile()).find("\"libraryPath\" : \"\\/a\\u00FF\""), std::string::npos);
    std::string text;
    ASSERT_TRUE(UserSettingsHelper::GetValue(storage, "libraryPath", text));
    EXPECT_EQ(text, "/a\xC3\xBF");
    UserSettingsHelper::SetValue(storage, "username", std::string("ann"));
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"libraryPath\":\"/a\xC3\xBF\",\"userId\":\"42\",\"username\":\"ann\"}");
}

// A shared file that exists but cannot be read is never rewritten from an empty object.
TEST_F(PlatformStoreTest, AFileThatCannotBeReadIsLeftAloneAndTheFailureReported)
{
    const std::string content = "{\"libraryPath\":\"/Games\",\"userId\":\"42\"}";
    Put(SharedFile(), content);
    // Mode 0600 shuts out everyone but the owner, which is why the write below runs in a child
    // under another user.
    ASSERT_EQ(::chmod(SharedFile().c_str(), 0600), 0);
    // The open folder lets that user create and replace files, so the permissions of the folder
    // alone would not stop a rewrite.
    ASSERT_EQ(::chmod(SharedFolder().c_str(), 0777), 0);
    const auto result = test::RunInChild(
        [] {
            StartLog("platform_unreadable");
            // The child collects its failures here and returns them as its exit code and output,
            // which the parent checks after it ends.
            ChildChecks checks;
            LegacySetting<std::string> setting;
            setting.write("username", "ann");
            checks.check(Count(Logs(), "Could not write preference for key= username, exception= ") == 1,
                         "the failed write was not reported");
            checks.check(Count(Logs(), "Setting value of setting username") == 0, "a failed write was logged as done");
            PreferenceImpl<std::string, legacy_preferences::UserStoragePolicy>().remove("userId");
            checks.check(Count(Logs(), "Could not remove preference for key= userId") == 1,
                         "the failed removal was not reported");
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(SharedFile()), content);
    // A write by the store would have set 0666, so the old mode also shows that the file was not
    // replaced.
    EXPECT_EQ(Mode(SharedFile()), 0600u);
}

} // namespace

namespace {

// Through the one rule every reader follows: a stranger's link, a pipe and a file beyond the size
// limit read as not found and refuse changes, each with a line that says why; none is followed,
// waited on, replaced or moved aside.
TEST_F(PlatformStoreTest, WhatTheRulesRefuseReadsAsNotFoundAndIsNeverChanged)
{
    const std::string victim = test::ScratchDir("victim") + "/config.json";
    test::WriteFile(victim, "{\"username\":\"victim\"}");
    // The padding alone is as long as the limit, so the braces and the member push the file over
    // it. The content is still valid JSON, which leaves the size as the only reason to refuse it.
    const std::string oversized = "{\"username\":\"big\"," + std::string(preference_file::maximumFileSize, ' ') + "}";
    struct Case
    {
        const char* what;
        std::function<void()> plant;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"a stranger's link", [&] { ASSERT_TRUE(test::LinkAs(test::strangerUid, victim, SharedFile())); },
         "not following the link '" + SharedFile() + "'"},
        {"a pipe", [] { ASSERT_EQ(::mkfifo(SharedFile().c_str(), 0666), 0); }, "is not a regular file"},
        {"a file beyond the limit", [&] { Put(SharedFile(), oversized); }, "larger than the allowed limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This removes a link itself and not the file it points to, so the victim outlives the
        // first case.
        std::filesystem::remove(SharedFile());
        std::filesystem::create_directories(SharedFolder());
        // Everyone may create entries in the folder, as the stranger's link needs, while the
        // sticky bit keeps users from removing each other's.
        ASSERT_EQ(::chmod(SharedFolder().c_str(), 01777), 0);
        c.plant();
        const std::size_t lines = Count(Logs(), c.logged);
        std::string value = "kept";
        EXPECT_FALSE(UserSettingsHelper::GetValue(storage, "username", value));
        EXPECT_EQ(value, "kept");
        EXPECT_THROW(UserSettingsHelper::SetValue(storage, "username", std::string("ann")), Poco::Exception);
        // One line comes from the read and one from the write.
        EXPECT_EQ(Count(Logs(), c.logged), lines + 2);
        EXPECT_EQ(test::ReadFile(victim), "{\"username\":\"victim\"}");
        EXPECT_FALSE(std::filesystem::exists(SharedFile() + ".damaged"));
    }
    // The last case leaves its file in place, so its content can be compared here; reading the
    // pipe the same way would wait for a writer.
    EXPECT_EQ(test::ReadFile(SharedFile()), oversized);
}

} // namespace
