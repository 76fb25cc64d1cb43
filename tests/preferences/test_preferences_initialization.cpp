// Bringing the configuration files into a usable state: initialize() and the resets to defaults,
// with damaged content kept beside the file it was replaced in.

#include "error_handling/TracedError.h"
#include "platform/macos/Foundation.h"
#include "platform/macos/LoginItems.h"
#include "preferences/internals/Preferences.h"
#include "tests/preferences/PreferencesTestSupport.h"
#include "tests/support/OtherUsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using ulmora::error_handling::TracedError;
using testing::ElementsAreArray;
using testing::HasSubstr;
namespace test = ulmora::test;

// Thrown by initialize() after the defaults are in place. The text is the same for one damaged
// file or two; which files were affected is told by the log lines that RestoredLine() builds.
const std::string restoredMessage =
    "There was a problem while reading the configuration stored on disk. The default configuration was restored.";

std::string RestoredLine(const std::string& path)
{
    return "There was a problem while reading from '" + path + "' during initialization, defaults were restored.";
}

// The per-user reset's members and values, in the order it writes them.
std::vector<std::pair<std::string, std::string>> PerUserDefaults()
{
    // The order matters, because the log of a reset is compared line by line with this list.
    // Values are written as the log shows them, so numbers and bools are text here too. HOME has
    // to be set, since a std::string cannot be built from the null pointer that getenv() returns
    // otherwise.
    std::vector<std::pair<std::string, std::string>> defaults = {
        {"startingPage", "store"},
        {"language", "en-US"},
        {"preferredGameLanguageCode", "en-US"},
        {"disallowProblemReports", "false"},
        {"featureAchievements", "true"},
        {"featureAutoUpdateGames", "true"},
        {"featureCloudSaves", "true"},
        {"featureGameTimeTracking", "true"},
        {"featureOverlay", "true"},
        {"keepLoggedIn", "true"},
        {"createShortcutOnDesktop", "false"},
        {"extrasPath", std::string(std::getenv("HOME")) + "/Downloads/"},
        {"limitBandwidth", "false"},
        {"bandwidthLimitValue", "1048576"},
        {"pauseDownloadsWhenPlaying", "true"},
        {"scheduleBandwidthLimit", "false"},
        {"bandwidthLimitScheduleStart", "10:00"},
        {"bandwidthLimitScheduleStop", "19:00"},
        {"desktopNotificationsPosition", "top_right"},
        {"overlayNotificationsPosition", "bottom_right"},
        {"notifSoundVolume", "50"},
    };
    // Adds two members per event, the desktop one first, matching the order of the writes.
    for (const auto& event : NotificationEvents()) {
        defaults.emplace_back(event.key + "_desktop", event.desktop ? "true" : "false");
        defaults.emplace_back(event.key + "_overlay", event.overlay ? "true" : "false");
    }
    return defaults;
}

// The lines of a reset on a missing file: its first lines, then a creation line per value.
std::vector<std::string> ResetLines(std::vector<std::string> lines,
                                    const std::vector<std::pair<std::string, std::string>>& values)
{
    // The pair notifSoundVolume and 50 gives "Setting value of setting notifSoundVolume to '50'".
    // The leading lines are taken by value, so the list can grow without touching the caller's.
    for (const auto& [key, value] : values) lines.push_back("Setting value of setting " + key + " to '" + value + "'");
    return lines;
}

std::vector<std::pair<std::string, std::string>> systemWideDefaults()
{
    // The names are appended directly, so SharedFolder() has to end in a slash. The order is again
    // that of the log lines.
    return {{"storagePath", SharedFolder() + "Storage"},
            {"libraryPath", "/Applications"},
            {"supportPath", SharedFolder() + "Support"},
            {"previewBuildsEnabled", "false"}};
}

std::vector<std::string> SortedKeys(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::vector<std::string> keys;
    for (const auto& entry : values) keys.push_back(entry.first);
    // The file keeps its members sorted, while the lists above follow the order of writing. Names
    // read from a file are therefore compared with a sorted copy.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The messages logged after the first mark ones that hold part.
std::vector<std::string> Since(size_t mark, const std::string& part = "")
{
    // The mark is the number of messages at an earlier moment, so index mark is the first message
    // after it. An empty part is found in every string and lets all of them through.
    const auto all = Messages();
    std::vector<std::string> since;
    for (size_t i = mark; i < all.size(); ++i)
        if (all[i].find(part) != std::string::npos) since.push_back(all[i]);
    return since;
}

// The same, without the store's line on creating a missing file.
std::vector<std::string> SinceWithoutCreation(size_t mark)
{
    std::vector<std::string> since;
    for (auto& line : Since(mark))
        if (line.find("Creating configuration file") == std::string::npos) since.push_back(std::move(line));
    return since;
}

std::string BundleUrl() { return macos::NSURLFileURLWithPath(macos::NSBundleMainBundlePath()); }

// keepLoggedIn is false, the opposite of its default, and most default members are absent. A reset
// of this file, or a filling up of what it lacks, would show in its content.
const std::string validUser = R"({"keepLoggedIn" : false, "username" : "ann", "window.x" : 5})";
const std::string validShared = R"({"libraryPath" : "/Volumes/Games"})";

class PreferencesInitialization : public ::testing::Test
{
protected:
    void SetUp() override { StartLog("preferences_initialization"); }
};

TEST_F(PreferencesInitialization, ValidFilesAreLeftAsTheyAre)
{
    // The second round uses an empty per-user file, which must be accepted and left empty rather
    // than filled with defaults.
    for (const std::string& user : {validUser, std::string()}) {
        Put(UserFile(), user);
        Put(SharedFile(), validShared);
        const size_t mark = Messages().size();
        Preferences preferences;
        preferences.initialize();
        EXPECT_THAT(Since(mark), ElementsAreArray(std::vector<std::string>{})) << user;
        EXPECT_EQ(test::ReadFile(UserFile()), user);
        EXPECT_EQ(test::ReadFile(SharedFile()), validShared);
        EXPECT_FALSE(Exists(macos::LoginItemsFilePath()));
        // The stored false is returned in the first round, the default true in the second.
        EXPECT_EQ(preferences.keepLoggedIn(), user.empty()) << "an empty file is valid, with every default";
    }
}

TEST_F(PreferencesInitialization, AMissingPerUserFileGetsEveryPerUserDefaultAndStartAtLogin)
{
    // A valid shared file keeps the system-wide reset out of the log, so the list below can be
    // exact.
    Put(SharedFile(), validShared);
    const size_t mark = Messages().size();
    Preferences().initialize();

    // The change of the login item is expected before the first default is written. The line on
    // creating the file is filtered out, as it comes from the store and not from the reset.
    EXPECT_THAT(SinceWithoutCreation(mark),
                ElementsAreArray(ResetLines({"Resetting per-user preferences to default values.",
                                             "Changing value of setting UlmoraClient from 'false' to 'true'"},
                                            PerUserDefaults())));

    const auto defaults = PerUserDefaults();
    // Guards the expected list itself: 21 fixed members plus two for each of 16 notification
    // events make 53. A new default or event has to be counted here.
    ASSERT_EQ(defaults.size(), 53u);
    EXPECT_EQ(MemberNames(UserFile()), SortedKeys(defaults));
    // Member() shows strings with their quotes, as the username check in the last test does, so
    // bare digits prove that a number was stored and not text.
    EXPECT_EQ(Member(UserFile(), "bandwidthLimitValue"), "1048576");
    EXPECT_EQ(Member(UserFile(), "notifSoundVolume"), "50");
    EXPECT_EQ(Member(UserFile(), "featureOverlay"), "true");
    EXPECT_EQ(Member(macos::LoginItemsFilePath(), "items"),
              R"([{"properties":{"com.apple.loginitem.HideOnLaunch":true},"url":")" + BundleUrl() + "\"}]");
    EXPECT_EQ(test::ReadFile(SharedFile()), validShared);
}

TEST_F(PreferencesInitialization, AMissingSharedFileGetsTheSystemWideDefaults)
{
    Put(UserFile(), validUser);
    const size_t mark = Messages().size();
    Preferences().initialize();
    EXPECT_THAT(SinceWithoutCreation(mark),
                ElementsAreArray(ResetLines({"Resetting system-wide preferences to default values."},
                                            systemWideDefaults())));
    EXPECT_EQ(MemberNames(SharedFile()), SortedKeys(systemWideDefaults()));
    EXPECT_EQ(Mode(SharedFile()), 0666u);
    // The per-user file lacks most defaults but is valid, so resetting the shared file must not
    // touch it.
    EXPECT_EQ(test::ReadFile(UserFile()), validUser);
}

TEST_F(PreferencesInitialization, ADamagedFileIsKeptBesideItsDefaultsAndReported)
{
    // The text breaks off after the last colon. The username before it is still legible, but
    // nothing is salvaged: the restored file holds the defaults alone, and username() is empty.
    const std::string brokenUser = R"({"username" : "ann", "userId" : "48213907713260001", "window.x" : )";
    Put(UserFile(), brokenUser);
    Put(SharedFile(), validShared);
    const size_t mark = Messages().size();
    // The object outlives the exception, so the test can go on to show that it works with the
    // restored defaults.
    Preferences preferences;
    EXPECT_EQ(test::ThrownMessage<TracedError>([&] { preferences.initialize(); }), restoredMessage);

    EXPECT_EQ(test::ReadFile(UserFile() + ".damaged"), brokenUser);
    EXPECT_EQ(Mode(UserFile() + ".damaged"), 0600u);
    EXPECT_EQ(MemberNames(UserFile()), SortedKeys(PerUserDefaults())) << "only the reset's members are left";
    EXPECT_EQ(test::ReadFile(SharedFile()), validShared);
    EXPECT_EQ(preferences.username(), "");

    const auto lines = Since(mark);
    // Index of the first line that contains the part, or -1 if there is none.
    const auto at = [&lines](const std::string& part) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
        return -1L;
    };
    // The reader's error, the reset (start at login first), the damaged content kept, the Error line last.
    EXPECT_GE(at("Failed to parse following JSON from file '" + UserFile()), 0);
    // The parse error was shown to be at 0 or later, so each comparison in this chain also proves
    // that its right-hand line exists: a missing one gives -1 and fails. The damaged content is
    // set aside after the login item changes but before the first default, startingPage, is
    // stored.
    EXPECT_LT(at("Failed to parse following JSON"), at("Resetting per-user preferences"));
    EXPECT_LT(at("Resetting per-user preferences"), at("UlmoraClient"));
    const std::string kept = "Kept the damaged content of '" + UserFile() + "' in '" + UserFile() + ".damaged'.";
    EXPECT_LT(at("UlmoraClient"), at(kept));
    EXPECT_LT(at("Kept the damaged content"), at("startingPage"));
    EXPECT_EQ(lines.back(), RestoredLine(UserFile()));
    EXPECT_EQ(Count(Logs(), RestoredLine(SharedFile())), 0u);
}

TEST_F(PreferencesInitialization, BothFilesDamagedAreBothRestoredBeforeOneError)
{
    Put(UserFile(), "[1, 2]");
    Put(SharedFile(), "{\"libraryPath\" : ");
    const size_t mark = Messages().size();
    // The error has to wait until both files are done. Thrown right after the first, it would
    // leave the shared file damaged.
    EXPECT_EQ(test::ThrownMessage<TracedError>([] { Preferences().initialize(); }), restoredMessage);
    EXPECT_THAT(Since(mark, "during initialization"),
                ElementsAreArray({RestoredLine(UserFile()), RestoredLine(SharedFile())}));
    EXPECT_EQ(test::ReadFile(UserFile() + ".damaged"), "[1, 2]");
    EXPECT_EQ(test::ReadFile(SharedFile() + ".damaged"), "{\"libraryPath\" : ");
    EXPECT_EQ(MemberNames(SharedFile()), SortedKeys(systemWideDefaults()));
    EXPECT_EQ(MemberNames(UserFile()), SortedKeys(PerUserDefaults()));

    // A later damage replaces the kept copy: one copy, the newest, readable by its owner alone.
    ASSERT_EQ(::chmod((SharedFile() + ".damaged").c_str(), 0666), 0);
    // The per-user file is valid by now, so this second error comes from the shared file alone.
    // The copy was opened to 0666 just before, and the 0600 checked below shows that the old
    // copy's mode is not carried over.
    Put(SharedFile(), "newer damage");
    EXPECT_EQ(test::ThrownMessage<TracedError>([] { Preferences().initialize(); }), restoredMessage);
    EXPECT_EQ(test::ReadFile(SharedFile() + ".damaged"), "newer damage");
    EXPECT_EQ(Mode(SharedFile() + ".damaged"), 0600u);
    // Gathers names that contain "damaged", which would also reveal a numbered second copy such as
    // the one the next test expects.
    std::vector<std::string> copies;
    for (const auto& name : test::ListFolder(SharedFolder()))
        if (name.find("damaged") != std::string::npos) copies.push_back(name);
    EXPECT_EQ(copies, std::vector<std::string>{"config.json.damaged"});
}

TEST_F(PreferencesInitialization, TheDamagedCopyIsNeverWrittenThroughAPlantedLink)
{
    const std::string victim = test::ScratchDir("victim") + "/file";
    test::WriteFile(victim, "precious");
    Put(SharedFile(), "not json");
    ASSERT_TRUE(test::LinkAs(test::strangerUid, victim, SharedFile() + ".damaged"));
    Put(UserFile(), validUser);
    EXPECT_EQ(test::ThrownMessage<TracedError>([] { Preferences().initialize(); }), restoredMessage);
    EXPECT_EQ(test::ReadFile(victim), "precious");
    struct stat info {};
    ASSERT_EQ(::lstat((SharedFile() + ".damaged").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the planted link stays as it is";
    // The usual name is taken by a stranger's link, so the copy moves on to the suffix "-1". A
    // regular earlier copy is replaced under its own name instead, as the test above shows.
    EXPECT_EQ(test::ReadFile(SharedFile() + ".damaged-1"), "not json") << "the content is kept beside it";
}

TEST_F(PreferencesInitialization, AFileThatCannotBeReadIsNotReset)
{
    Put(UserFile(), validUser);
    Put(SharedFile(), validShared);
    // Takes read access away from the child, which runs without the rights of this process.
    ASSERT_EQ(::chmod(UserFile().c_str(), 0600), 0);
    const auto result = test::RunInChild(
        [] {
            StartLog("unreadable");
            ChildChecks checks;
            // The unreadable file does lead to an attempt at the defaults, which stops at the
            // first one, startingPage. The caller gets that write's own error and not the message
            // that defaults were restored, because none were.
            const std::string thrown = test::ThrownMessage<TracedError>([] { Preferences().initialize(); });
            checks.check(thrown == "Failed to write preference 'startingPage' with value 'store'.",
                         "initialize() did not report the refused write: " + thrown);
            checks.check(Count(Logs(), "Falling back to default content") == 0, "taken for a damaged file");
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(UserFile()), validUser);
    // Nothing was judged damaged, so no copy may be set aside either.
    EXPECT_FALSE(Exists(UserFile() + ".damaged"));
}

TEST_F(PreferencesInitialization, ResetsWriteOnlyWhatIsNotStoredYet)
{
    Preferences preferences;
    // The argument decides whether the reset also turns on start at login. With false the login
    // items file is not even created; setupDefaultValues() below does turn it on.
    preferences.setupDefaultPerUserValues(false);
    EXPECT_FALSE(Exists(macos::LoginItemsFilePath())) << "the login item is left alone";
    preferences.setupDefaultValues();
    EXPECT_TRUE(preferences.runAtStartup());

    // Once stored, a second reset only logs that it runs, also in a new process's object.
    const size_t mark = Messages().size();
    // New objects are used so that the values already stored must be found on disk and not
    // remembered by an object. Passing true logs no change of the login item, because it is
    // already on.
    Preferences().setupDefaultPerUserValues(true);
    Preferences().setupDefaultSystemWideValues();
    EXPECT_THAT(Since(mark), ElementsAreArray({"Resetting per-user preferences to default values.",
                                               "Resetting system-wide preferences to default values."}));

    // Members the reset does not write survive it.
    preferences.setUsername("ann");
    // The x position is stored under the flat key "window.x", which is not among the defaults,
    // like username. Both must still be there after another reset.
    preferences.setWindowPos(3, 4);
    Preferences().setupDefaultPerUserValues(false);
    EXPECT_EQ(Member(UserFile(), "username"), "\"ann\"");
    EXPECT_EQ(Member(UserFile(), "window.x"), "3");
}

} // namespace
