// The running application's login item.

#include "preferences/internals/PreferenceImpl.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"
#include "platform/macos/Foundation.h"
#include "platform/macos/LoginItems.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
namespace test = ulmora::test;

using StartupSetting = Setting<RunAtStartup, NeverCachePolicy, StartupStoragePolicy,
                               PreferenceImpl<RunAtStartup, StartupStoragePolicy>>;
const std::string key = "UlmoraClient";

// Builds an entry exactly as the store writes it, with properties before url and no spaces. Tests
// compare the whole file as text, so order and spacing matter. The url is inserted unescaped and
// must already be valid inside a JSON string.
std::string Item(const std::string& url, const std::string& properties = "{}")
{
    return "{\"properties\":" + properties + ",\"url\":\"" + url + "\"}";
}

class LoginItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog("login_item");
        bundle_ = macos::NSBundleMainBundlePath();
        // An entry counts as this application's by its file URL, so the tests build their own
        // entries from the same conversion of the bundle path.
        ownUrl_ = macos::NSURLFileURLWithPath(bundle_);
        // Another application, and a copy of this one elsewhere: neither is this application's entry.
        const std::string copy = test::ScratchDir("Copy/KELVO Ulmora.app");
        copyUrl_ = macos::NSURLFileURLWithPath(copy);
        // The order is fixed, the other application before the copy, and the tests rely on it when
        // they compare the file or the snapshots.
        otherItems_ = Item("file:///Applications/Other.app/", "{\"com.apple.loginitem.HideOnLaunch\":false}") +
                      "," + Item(copyUrl_);
    }
    static std::string List(const std::string& items) { return "{\"items\":[" + items + "]}"; }

    std::string bundle_, ownUrl_, copyUrl_, otherItems_;
};

TEST_F(LoginItemTest, FileUrlsArePercentEncodedAndFoldersEndWithASlash)
{
    EXPECT_EQ(copyUrl_, "file://" + test::ScratchDir("Copy") + "/KELVO%20Ulmora.app/");
    // The two UTF-8 bytes of the u with umlaut become %C3%BC, the space %20 and the hash sign %23.
    // The path does not exist, so it gets no closing slash.
    EXPECT_EQ(macos::NSURLFileURLWithPath("/no/such/f\xC3\xBC r#x"), "file:///no/such/f%C3%BC%20r%23x");
}

TEST_F(LoginItemTest, EnablingTwiceAddsOneHiddenEntryAtTheFrontAndKeepsTheOthers)
{
    Put(macos::LoginItemsFilePath(), List(otherItems_));
    StartupSetting setting;
    EXPECT_FALSE(setting.read(key, {}).enabled) << "a copy at another path is not this application";
    // As the preferences object does: the running bundle's path, which the store ignores.
    setting.write(key, {true, bundle_});
    // The repeated write must find the entry from the first one; otherwise the file would hold two
    // entries for the same URL.
    setting.write(key, {true, bundle_});

    EXPECT_EQ(test::ReadFile(macos::LoginItemsFilePath()),
              List(Item(ownUrl_, "{\"com.apple.loginitem.HideOnLaunch\":true}") + "," + otherItems_));
    const RunAtStartup state = setting.read(key, {});
    EXPECT_TRUE(state.enabled);
    EXPECT_EQ(state.path, bundle_);
    // The first count looks for the exact change and the second for a line about any setting, so
    // together they show that nothing else was logged.
    EXPECT_EQ(Count(Logs(), "Changing value of setting UlmoraClient from 'false' to 'true'"), 1u);
    EXPECT_EQ(Count(Logs(), " of setting "), 1u) << "the second enabling changes and logs nothing";
}

TEST_F(LoginItemTest, DisablingRemovesOnlyThisApplicationsEntry)
{
    StartupSetting setting;
    setting.write(key, {false, bundle_});
    EXPECT_FALSE(Exists(macos::LoginItemsFilePath())) << "disabling without an entry changes nothing";
    EXPECT_EQ(Count(Logs(), " of setting "), 0u);

    // This application's entry has empty properties here: being listed is enough to count as
    // enabled, hidden or not.
    Put(macos::LoginItemsFilePath(), List(Item(ownUrl_) + "," + otherItems_));
    RunAtStartup state;
    ASSERT_TRUE(UserSettingsHelper::GetValue("SystemSettings", key, state));
    EXPECT_TRUE(state.enabled);
    setting.write(key, {false, bundle_});
    EXPECT_EQ(test::ReadFile(macos::LoginItemsFilePath()), List(otherItems_));
    EXPECT_EQ(Count(Logs(), "Changing value of setting UlmoraClient from 'true' to 'false'"), 1u);
    // A list without the entry still counts as a value that was found, with enabled set to false.
    // That differs from a list that cannot be opened, where GetValue returns false.
    ASSERT_TRUE(UserSettingsHelper::GetValue("SystemSettings", key, state));
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.path, bundle_) << "the path is filled without an entry too";
}

// A list hands out what it read when it was created once; a change made through it is seen by
// its later snapshots.
TEST_F(LoginItemTest, ASnapshotAfterAChangeThroughTheListSeesTheChange)
{
    Put(macos::LoginItemsFilePath(), List(otherItems_));
    // Takes a new snapshot from the same list on each call, so the URLs show the list's state at
    // that moment and in its order.
    const auto urls = [](const macos::LSSharedFileListRef& list) {
        std::vector<std::string> found;
        for (const auto& item : macos::LSSharedFileListCopySnapshot(list)) found.push_back(item.url);
        return found;
    };
    const auto list = macos::LSSharedFileListCreate(macos::kLSSharedFileListSessionLoginItems);
    ASSERT_TRUE(list);
    ASSERT_TRUE(macos::LSSharedFileListInsertItemURL(
        list, macos::LSSharedFileListInsertPosition::kLSSharedFileListItemBeforeFirst, ownUrl_, {}));
    EXPECT_EQ(urls(list), (std::vector<std::string>{ownUrl_, "file:///Applications/Other.app/", copyUrl_}));
    // The item to remove is named by its URL alone; the other entries keep their order.
    ASSERT_TRUE(macos::LSSharedFileListItemRemove(list, {copyUrl_}));
    EXPECT_EQ(urls(list), (std::vector<std::string>{ownUrl_, "file:///Applications/Other.app/"}));
}

// A list whose file has stood unchanged for a while is kept between reads; any later change of the
// file, through the list or by another program rewriting it in place, is seen by the next read.
TEST_F(LoginItemTest, AListKeptBetweenReadsSeesEveryLaterChangeOfItsFile)
{
    const std::string path = macos::LoginItemsFilePath();
    Put(path, List(otherItems_));
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // older than a clock tick's doubt
    StartupSetting setting;
    EXPECT_FALSE(setting.read(key, {}).enabled);
    EXPECT_FALSE(setting.read(key, {}).enabled);
    Put(path, List(Item(ownUrl_) + "," + otherItems_));  // in place, as another program may write it
    EXPECT_TRUE(setting.read(key, {}).enabled);
    setting.write(key, {false, bundle_});
    EXPECT_FALSE(setting.read(key, {}).enabled);
    EXPECT_EQ(test::ReadFile(path), List(otherItems_));
}

// A list that does not parse, one beyond the size its readers take (1 MiB) and a pipe in its place
// (which no read waits on) cannot be opened; nothing changes them.
TEST_F(LoginItemTest, LoginItemsThatCannotBeOpenedReadAsNotFoundAndRefuseChanges)
{
    const std::string path = macos::LoginItemsFilePath();
    const std::string damaged = "{\"items\":[";
    const std::string oversized = List(std::string((1u << 20) + 1, ' '));
    const std::vector<std::function<void()>> plants = {
        [&] { Put(path, damaged); }, [&] { Put(path, oversized); },
        [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }};
    for (std::size_t n = 0; n < plants.size(); ++n) {
        SCOPED_TRACE(n);
        std::filesystem::remove(path);
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        plants[n]();
        RunAtStartup state{true, "kept"};
        EXPECT_FALSE(UserSettingsHelper::GetValue("SystemSettings", key, state));
        EXPECT_EQ(state, (RunAtStartup{true, "kept"}));

        const std::size_t refusals = Count(Logs(), "Could not write preference for key= UlmoraClient, exception= ");
        StartupSetting setting;
        setting.write(key, {true, bundle_});
        EXPECT_EQ(Count(Logs(), "Could not write preference for key= UlmoraClient, exception= "), refusals + 1);
        EXPECT_EQ(Count(Logs(), " of setting "), 0u) << "a refused change is not logged as made";
        if (n < 2) {
            EXPECT_EQ(test::ReadFile(path), n == 0 ? damaged : oversized);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

} // namespace
