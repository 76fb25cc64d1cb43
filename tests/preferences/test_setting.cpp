// Typed settings: defaults, the cache and the log of created and changed values.

#include "preferences/internals/IPreference.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
namespace test = ulmora::test;

// A caching setting over a JSON file; the tests plant and inspect its content through UserFile().
template <typename T>
using UserSetting = Setting<T, AlwaysCachePolicy, LocalStoragePolicy, PreferenceFile<T, LocalStoragePolicy>>;

// A store in memory that counts its reads and may refuse to store.
template <typename T>
class MemoryStore : public IPreference<T>
{
public:
    // A refused write returns false and leaves the map as it was, which lets a test see how
    // Setting treats a failed store.
    bool write(const std::string& key, const T& value) override
    {
        if (refuseWrites) return false;
        values[key] = value;
        return true;
    }
    void remove(const std::string& key) override { values.erase(key); }
    // A miss counts as a read too and leaves value untouched.
    bool read(const std::string& key, T& value) const override
    {
        ++reads;
        const auto found = values.find(key);
        if (found == values.end()) return false;
        value = found->second;
        return true;
    }

    // Public so that a test can plant or drop values without a write, and so without a log line.
    std::map<std::string, T> values;
    bool refuseWrites = false;
    // Mutable because read() is const but still has to count.
    mutable int reads = 0;
};

// Not cached unless a test asks for it, so values planted straight in the store are seen by the
// next call.
template <typename T, typename Cache = NeverCachePolicy>
using MemorySetting = Setting<T, Cache, SelfUpdateStoragePolicy, MemoryStore<T>>;

std::vector<std::string> SettingLines()
{
    std::vector<std::string> lines;
    // Keeps the lines about created and changed values and cuts off everything up to and including
    // "]: ", so that only the message is compared. The result covers the whole log so far.
    for (const auto& line : test::SplitLines(Logs()))
        if (line.find(" of setting ") != std::string::npos) lines.push_back(line.substr(line.find("]: ") + 3));
    return lines;
}

class SettingTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLog("setting"); }
};

TEST_F(SettingTest, AWriteLogsTheCreationOrTheChangeOfAStoredValue)
{
    // The file's content before the write, the write itself, and the log lines it must add.
    struct Case
    {
        std::string stored;
        std::function<void()> write;
        std::vector<std::string> lines;
    };
    // A key not in the file logs "Setting", a different stored value logs "Changing" with both
    // values, and an equal one logs nothing. In the first case the file holds only another key, so
    // keepLoggedIn counts as new even though it is written as false.
    const std::vector<Case> cases = {
        {"{\"limitBandwidth\" : false}", [] { UserSetting<bool>().write("keepLoggedIn", false); },
         {"Setting value of setting keepLoggedIn to 'false'"}},
        {"{\"limitBandwidth\" : false}", [] { UserSetting<bool>().write("limitBandwidth", true); },
         {"Changing value of setting limitBandwidth from 'false' to 'true'"}},
        {"{\"window.width\" : 1280}", [] { UserSetting<unsigned int>().write("window.width", 1440u); },
         {"Changing value of setting window.width from '1280' to '1440'"}},
        {"{\"window.x\" : 3}", [] { UserSetting<int>().write("window.x", -5); },
         {"Changing value of setting window.x from '3' to '-5'"}},
        {"{\"window.y\" : 3}", [] { Setting<long, AlwaysCachePolicy, LocalStoragePolicy,
                                             PreferenceFile<long, LocalStoragePolicy>>().write("window.y", -2147483648L); },
         {"Changing value of setting window.y from '3' to '-2147483648'"}},
        {"{\"username\":\"ann\"}", [] { UserSetting<std::string>().write("username", "ann"); }, {}},
    };
    for (const auto& c : cases) {
        Put(UserFile(), c.stored);
        // The log grows from case to case, so only the lines after this count belong to the
        // current write.
        const size_t before = SettingLines().size();
        c.write();
        const auto lines = SettingLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.lines)
            << c.stored;
    }
    // The last case planted compact JSON; the indented layout shows that the file was written
    // again.
    EXPECT_EQ(test::ReadFile(UserFile()), "{\n     \"username\" : \"ann\"\n}") << "an unchanged value is written all the same";
}

TEST_F(SettingTest, StructuredValuesAreLoggedByTheirTexts)
{
    MemorySetting<RunAtStartup> login;
    // Only the path differs between the stored and the written value. That is a change, but the
    // log text is the flag alone, hence "from 'true' to 'true'". The second, identical write adds
    // no line.
    login.store().values["UlmoraClient"] = {true, "/Applications/A.app"};
    login.write("UlmoraClient", {true, "/Applications/B.app"});
    login.write("UlmoraClient", {true, "/Applications/B.app"});

    MemorySetting<UpdateFiles> files;
    // Lists are logged by their length: two other names give "from '2' to '2'", and three names
    // before two give "from '3' to '2'".
    files.store().values["client"] = {{"a", "b"}};
    files.write("client", {{"c", "d"}});
    files.store().values["client"] = {{"a", "b", "c"}};
    files.write("client", {{"c", "d"}});

    MemorySetting<SelfUpdateMountpointSetting> mountpoint;
    mountpoint.write("client", {"master", "1.0"});

    MemorySetting<SelfUpdateTimestamp> timestamp;
    timestamp.store().values["lastUpdateCheckTimestamp"] = {5};
    timestamp.write("lastUpdateCheckTimestamp", {9223372036854775808ULL});

    MemorySetting<UpdateSymlinks> links;
    // Filled in the other order than the value written below. The map sorts its keys, so both are
    // equal and nothing is logged.
    links.store().values["client"].symlinks = {{"b", "2"}, {"a", "1"}};
    UpdateSymlinks same;
    same.symlinks.emplace("a", "1");
    same.symlinks.emplace("b", "2");
    links.write("client", same);

    // Seven writes, five lines: the repeated login value and the equal links are silent.
    EXPECT_EQ(SettingLines(), (std::vector<std::string>{
                                  "Changing value of setting UlmoraClient from 'true' to 'true'",
                                  "Changing value of setting client from '2' to '2'",
                                  "Changing value of setting client from '3' to '2'",
                                  "Setting value of setting client to 'master/1.0'",
                                  "Changing value of setting lastUpdateCheckTimestamp from '5' to '9223372036854775808'",
                              }));
}

TEST_F(SettingTest, AWrittenValueIsReturnedWithoutAskingTheFileAgain)
{
    UserSetting<bool> setting;
    setting.write("keepLoggedIn", true);
    // Changes the file without the setting knowing, so a true below can only come from the cache.
    Put(UserFile(), "{\"keepLoggedIn\" : false}");
    EXPECT_TRUE(setting.read("keepLoggedIn", false));
    setting.clearCache();
    // The default is true, so false proves that the file was read again once the cache was
    // cleared.
    EXPECT_FALSE(setting.read("keepLoggedIn", true));
}

TEST_F(SettingTest, AMissIsAskedAgainAndTheFirstValueFoundIsKept)
{
    UserSetting<std::string> setting;
    // The default handed out on a miss must not enter the cache, or the value put into the file
    // next would never be found.
    EXPECT_EQ(setting.read("startingPage", "store"), "store");
    Put(UserFile(), "{\"startingPage\" : \"library\"}");
    EXPECT_EQ(setting.read("startingPage", "store"), "library");
    Put(UserFile(), "{\"startingPage\" : \"previous_session\"}");
    // The first value found was cached, so this later change to the file goes unseen.
    EXPECT_EQ(setting.read("startingPage", "store"), "library");
}

// A member the setting's type cannot hold blocks its reads and writes; it is never cut down.
TEST_F(SettingTest, AStoredValueOutsideTheTypeThrowsOnReadAndWrite)
{
    // 2147483648 is 2^31, one more than a 32-bit int can hold.
    const std::string content = "{\"window.x\" : 2147483648}";
    Put(UserFile(), content);
    UserSetting<int> setting;
    EXPECT_THROW(setting.read("window.x", 0), Poco::RangeException);
    // A write first reads the old value to compare and log it. That read throws here, so nothing
    // is stored and the file keeps its content.
    EXPECT_THROW(setting.write("window.x", 5), Poco::RangeException);
    EXPECT_EQ(test::ReadFile(UserFile()), content);
    EXPECT_TRUE(SettingLines().empty());
    EXPECT_THROW(setting.read("window.x", 0), Poco::RangeException) << "the failed write filled no cache";
}

TEST_F(SettingTest, AValueTheStoreDidNotStoreIsNeitherLoggedNorKept)
{
    // Cached on purpose: if the refused value had entered the cache, the read below would return
    // "ann" instead of the default.
    MemorySetting<std::string, AlwaysCachePolicy> setting;
    setting.store().refuseWrites = true;
    setting.write("username", "ann");
    EXPECT_TRUE(SettingLines().empty());
    EXPECT_EQ(setting.read("username", "nobody"), "nobody");
}

TEST_F(SettingTest, ANeverCachedSettingAsksTheStoreEveryTime)
{
    MemorySetting<UpdateFiles> setting;
    const UpdateFiles fallback{{"default"}};
    EXPECT_EQ(setting.read("client", fallback), fallback);
    setting.write("client", {{"a"}});
    EXPECT_EQ(setting.read("client", fallback).files, std::vector<std::string>{"a"});
    // Empties the store behind the setting; a cached "a" would still come back from the next read.
    setting.store().values.clear();
    EXPECT_EQ(setting.read("client", fallback), fallback);
    // The count goes: the first miss, the write's look at the old value, the read of "a", and the
    // miss after clearing.
    EXPECT_EQ(setting.store().reads, 4) << "one read for the write's old value, one per read";
}

} // namespace
