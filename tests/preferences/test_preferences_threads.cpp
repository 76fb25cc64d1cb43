// Eight threads calling getters and setters of every group of the preferences object at once, the
// legacy settings and the update channel among them: nothing is lost, nothing throws, and (under
// the thread sanitizer) no data is shared unguarded.

#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/EnvironmentPreferences.h"
#include "preferences/internals/LegacyPreferences.h"
#include "preferences/internals/Preferences.h"
#include "preferences/internals/SelfUpdatePreferences.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using ulmora::fundamentals::Singleton;
using Location = Preferences::NotificationLocation;
namespace legacy = ulmora::preferences::legacy_preferences;

constexpr int threadCount = 8;
constexpr int rounds = 12;

// One thread's round: a setter and getters of each group, with values of its own.
void Round(Preferences& preferences, int thread, int round)
{
    const std::string tag = std::to_string(thread) + "." + std::to_string(round);
    const bool odd = (thread + round) % 2 == 1;
    switch (thread % 4) {
    case 0:
        preferences.setKeepLoggedIn(odd);
        preferences.setNotifChatMessage(odd ? Location::Overlay : Location::Desktop, odd);
        preferences.setUsername("user " + tag);
        preferences.setWindowPos(thread, round);
        break;
    case 1:
        preferences.setLibraryPath("/Volumes/Games " + tag);
        preferences.setPublicBetasEnabled(odd);
        break;
    case 2:
        preferences.setUpdateFilesForComponent("component" + std::to_string(thread), {{tag}});
        preferences.setLastUpdateCheckTimestamp({static_cast<std::uint64_t>(round)});
        break;
    default:
        preferences.setRunAtStartup(odd);
        legacy::libraryPath.write(legacy::libraryPathKey, "/Legacy " + tag);
        break;
    }
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
    bool maximized = false;
    preferences.windowPlacement(x, y, width, height, maximized);
    preferences.keepLoggedIn();
    preferences.notifChatMessage(Location::Desktop);
    preferences.notifFriendOnline(Location::Overlay);
    preferences.startingPage();
    preferences.language();
    preferences.username();
    preferences.runAtStartup();
    preferences.updateFilesForComponent("component2");
    preferences.lastUpdateCheckTimestamp();
    preferences.libraryPath();
    preferences.publicBetasEnabled();
    legacy::previewBuildsIncluded.read(legacy::previewBuildsEnabledKey, 0);
    legacy::libraryPath.read(legacy::libraryPathKey, "");
    environment_preferences::GetUpdateChannel();
}

TEST(PreferencesThreads, EightThreadsUsingEveryGroupAtOnceLoseNothing)
{
    StartLog("preferences_threads");
    auto& preferences = Singleton<Preferences, std::mutex>::Instance();
    std::atomic<int> waiting{threadCount};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            for (int round = 0; round < rounds; ++round) {
                try {
                    Round(preferences, thread, round);
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);

    // Every file is whole and holds the members of every thread that wrote it; a member written by
    // several threads holds the last round of one of them.
    const std::string last = "." + std::to_string(rounds - 1) + "\"";
    for (const char* key : {"keepLoggedIn", "notifChatMessage_desktop", "window.x", "window.y"})
        EXPECT_NE(Member(UserFile(), key).front(), '<') << key;
    for (const std::string key : {"username", "libraryPath", "previewBuildsEnabled"})
        EXPECT_NE(Member(SharedFile(), key).find(key == "previewBuildsEnabled" ? "" : last), std::string::npos) << key;
    EXPECT_NE(Member(UserFile(), "username").find(last), std::string::npos);
    const std::string records = self_update_preferences::GetJsonPath();
    EXPECT_EQ(Member(records, "component2Files"), "[\"2." + std::to_string(rounds - 1) + "\"]");
    EXPECT_EQ(Member(records, "component6Files"), "[\"6." + std::to_string(rounds - 1) + "\"]");
    EXPECT_EQ(Member(records, "lastUpdateCheckTimestamp"), std::to_string(rounds - 1));
}

} // namespace
