// The settings object for pages: its 40 members with their JSON types and values, for the defaults
// and for stored settings, filled twice, and a stored language that no table row knows; the text
// written directly from the values is the builder's in every case.

#include "frontend_communication/SettingsData.h"
#include "fundamentals/internals/Language.h"
#include "platform/macos/Foundation.h"
#include "preferences/internals/Preferences.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ulmora::frontend_communication::SettingsData;
using ulmora::fundamentals::language::KelvoLanguage;
using ulmora::fundamentals::language::Language;
using ulmora::fundamentals::language::UnknownLanguageError;
using ulmora::preferences::Preferences;
using ulmora::web::JsonMessageBuilder;
using Location = Preferences::NotificationLocation;
using Members = std::map<std::string, std::string>;
namespace prefs = ulmora::test::prefs;
namespace test = ulmora::test;

// Every member of the object's text, as compact JSON.
Members MembersOf(const JsonMessageBuilder::JsonObject& object)
{
    // Goes through the text, so the members are judged as a reader of the JSON would see them. The
    // default parser keeps no insertion order, so nested objects come out with sorted names.
    const auto parsed = Poco::JSON::Parser().parse(object.toString()).extract<Poco::JSON::Object::Ptr>();
    Members members;
    for (const auto& name : parsed->getNames()) {
        std::ostringstream text;
        // Indent 0 with step -1 writes no line breaks or padding. Strings keep their quotes, so
        // the number 50 gives 50 and the string gives "50": a wrong JSON type fails the comparison
        // as a wrong value does.
        Poco::JSON::Stringifier::stringify(parsed->get(name), text, 0, -1);
        members[name] = text.str();
    }
    return members;
}

// Fills a fresh object and returns its members for the caller to compare. A difference between the
// two texts is recorded as a failure, but the test goes on to the member comparison.
Members Filled(const Preferences& preferences)
{
    JsonMessageBuilder::JsonObject object;
    SettingsData(preferences).fillJson(object);
    // The text written straight from the values is the builder's, byte for byte.
    EXPECT_EQ(SettingsData(preferences).toJson(), object.toString());
    return MembersOf(object);
}

// The value expected for a notification member. The names stand in sorted order to match what
// MembersOf produces: Flags(true, false) is {"desktop":true,"overlay":false}.
std::string Flags(bool desktop, bool overlay)
{
    return std::string("{\"desktop\":") + (desktop ? "true" : "false") + ",\"overlay\":" + (overlay ? "true" : "false") +
           "}";
}

class SettingsDataTest : public ::testing::Test
{
protected:
    void SetUp() override { prefs::StartLog("settings_data"); }
};

TEST_F(SettingsDataTest, WithNothingStoredEveryMemberHasItsDefault)
{
    // The 24 members that are not notification events; the loop below adds the events. HOME must
    // be set, as the expected extras path is built from it.
    Members expected = {
        {"languageCode", "\"en-US\""},
        {"sendBugReports", "true"},
        {"publicBetaEnabled", "false"},
        {"preferredGameLanguageCode", "\"en-US\""},
        {"defaultInstallPath", "\"/Applications\""},
        {"keepLoggedIn", "true"},
        {"startingPage", "\"store\""},
        {"featureAutoUpdateGames", "true"},
        {"featureCloudSaves", "true"},
        {"featureAchievements", "true"},
        {"featureGameTimeTracking", "true"},
        {"featureOverlay", "true"},
        {"createShortcutOnDesktop", "false"},
        {"limitBandwidth", "false"},
        {"bandwidthLimitValue", "1048576"},
        {"bandwidthLimitScheduleStop", "\"19:00\""},
        {"bandwidthLimitScheduleStart", "\"10:00\""},
        {"pauseDownloadsWhenPlaying", "true"},
        {"scheduleBandwidthLimit", "false"},
        {"notifSoundVolume", "50"},
        {"desktopNotificationsPosition", "\"top_right\""},
        {"overlayNotificationsPosition", "\"bottom_right\""},
        {"extrasPath", "\"" + std::string(std::getenv("HOME")) + "/Downloads/\""},
        {"launchOnStartup", "false"},
    };
    for (const auto& event : prefs::NotificationEvents()) expected[event.key] = Flags(event.desktop, event.overlay);
    // 24 members here plus 16 events make 40. An event key that repeats, or that equals one of the
    // names above, would leave the map smaller and stop the test.
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(Filled(Preferences()), expected);
}

// Each plain setting gets a value other than its default, so a member that ignores the stored
// setting cannot pass by luck.
TEST_F(SettingsDataTest, StoredSettingsReachTheirMembers)
{
    Preferences preferences;
    // Number 23 has to come out as "fr-FR", and 56 for the game language as "pl-PL".
    preferences.setLanguage(Language(KelvoLanguage{23}));
    // The setter has the opposite sense to the member: disallowed true is expected as
    // sendBugReports false.
    preferences.setProblemReportsDisallowed(true);
    preferences.setPublicBetasEnabled(true);
    preferences.setPreferredGameLanguage(Language(KelvoLanguage{56}));
    // Mixes a two-byte UTF-8 letter, quotes, a backslash and a closing tag. MembersOf parses and
    // writes the text again, so the expected map checks the decoded value; the exact escaping is
    // compared between the two writers in Filled.
    preferences.setLibraryPath("/Volumes/Caf\xC3\xA9 \"Games\"\\</script>");
    preferences.setKeepLoggedIn(false);
    preferences.setStartingPage("previous_session");
    preferences.setFeatureAutoUpdateGames(false);
    preferences.setFeatureCloudSaves(false);
    preferences.setFeatureAchievements(false);
    preferences.setFeatureGameTimeTracking(false);
    preferences.setFeatureOverlay(false);
    preferences.setCreateShortcutOnDesktop(true);
    preferences.setLimitBandwidth(true);
    // The largest 32-bit unsigned value. Passing through a signed 32-bit integer would turn it
    // into -1.
    preferences.setBandwidthLimitValue(4294967295u);
    preferences.setBandwidthLimitScheduleStop("06:00");
    preferences.setBandwidthLimitScheduleStart("22:30");
    preferences.setPauseDownloadsWhenPlaying(false);
    preferences.setScheduleBandwidthLimit(true);
    preferences.setNotifSoundVolume(100);
    preferences.setDesktopNotificationsPosition("bottom_left");
    preferences.setOverlayNotificationsPosition("top_left");
    preferences.setExtrasDirectoryPath(std::string("/Volumes/Extras"));
    preferences.setRunAtStartup(true);
    // Each event's flags differ from each other and from their defaults, so a swapped location or
    // event shows.
    const auto& events = prefs::NotificationEvents();
    for (size_t i = 0; i < events.size(); ++i) {
        // Even events are on for the desktop only, odd ones for the overlay only: event 0 gives
        // true and false, event 1 gives false and true.
        const bool desktop = i % 2 == 0;
        using Setter = void (Preferences::*)(Location, bool);
        // Entry i must set the event that NotificationEvents() lists at i, because the expected
        // key is taken from that same index. A new event needs its setter here at the same place,
        // as the index is not checked against the table's size.
        static const Setter setters[] = {
            &Preferences::setNotifChatMessage,        &Preferences::setNotifFriendInvite,
            &Preferences::setNotifGameInvite,         &Preferences::setNotifFriendOnline,
            &Preferences::setNotifFriendStartsGame,   &Preferences::setNotifDownloadStatus,
            &Preferences::setNotifDiscounts,          &Preferences::setNotifForumReply,
            &Preferences::setNotifSoundChatMessage,   &Preferences::setNotifSoundFriendInvite,
            &Preferences::setNotifSoundGameInvite,    &Preferences::setNotifSoundFriendOnline,
            &Preferences::setNotifSoundFriendStartsGame, &Preferences::setNotifSoundDownloadStatus,
            &Preferences::setNotifSoundDiscounts,     &Preferences::setNotifSoundForumReply,
        };
        (preferences.*setters[i])(Location::Desktop, desktop);
        (preferences.*setters[i])(Location::Overlay, !desktop);
    }

    Members expected = {
        {"languageCode", "\"fr-FR\""},
        {"sendBugReports", "false"},
        {"publicBetaEnabled", "true"},
        {"preferredGameLanguageCode", "\"pl-PL\""},
        {"defaultInstallPath", "\"/Volumes/Caf\xC3\xA9 \\\"Games\\\"\\\\</script>\""},
        {"keepLoggedIn", "false"},
        {"startingPage", "\"previous_session\""},
        {"featureAutoUpdateGames", "false"},
        {"featureCloudSaves", "false"},
        {"featureAchievements", "false"},
        {"featureGameTimeTracking", "false"},
        {"featureOverlay", "false"},
        {"createShortcutOnDesktop", "true"},
        {"limitBandwidth", "true"},
        {"bandwidthLimitValue", "4294967295"},
        {"bandwidthLimitScheduleStop", "\"06:00\""},
        {"bandwidthLimitScheduleStart", "\"22:30\""},
        {"pauseDownloadsWhenPlaying", "false"},
        {"scheduleBandwidthLimit", "true"},
        {"notifSoundVolume", "100"},
        {"desktopNotificationsPosition", "\"bottom_left\""},
        {"overlayNotificationsPosition", "\"top_left\""},
        {"extrasPath", "\"/Volumes/Extras\""},
        {"launchOnStartup", "true"},
    };
    // Uses the same even and odd rule as the setter loop; the two must change together.
    for (size_t i = 0; i < events.size(); ++i) expected[events[i].key] = Flags(i % 2 == 0, i % 2 != 0);
    // Kept by this object, and read back from the files by a new one.
    EXPECT_EQ(Filled(preferences), expected);
    // The first object is still alive here, so its settings must be in the files already and
    // cannot wait for its destructor.
    EXPECT_EQ(Filled(Preferences()), expected);
}

TEST_F(SettingsDataTest, TheExtrasPathIsAlwaysAText)
{
    Preferences preferences;
    // A path is set first, so that the empty optional has something to clear.
    preferences.setExtrasDirectoryPath(std::string("/Volumes/Extras"));
    preferences.setExtrasDirectoryPath(Poco::Optional<std::string>());
    // Indexing the returned map gives an empty string if the member is missing, which also fails
    // the comparison.
    EXPECT_EQ(Filled(preferences)["extrasPath"], "\"" + std::string(std::getenv("HOME")) + "/Downloads/\"")
        << "a cleared path is the default, never null";
}

TEST_F(SettingsDataTest, FillingTwiceReplacesTheMembers)
{
    const Preferences preferences;
    JsonMessageBuilder::JsonObject once;
    SettingsData(preferences).fillJson(once);
    JsonMessageBuilder::JsonObject twice;
    // Leftovers of two kinds: a plain value under a name that gets filled, and a nested object
    // with a member that filling never writes. If filling merged into the existing nested object,
    // "stale" would survive.
    twice.addStringProperty("languageCode", "stale");
    twice.addObject("notifChatMessage").addBoolProperty("stale", true);
    SettingsData data(preferences);
    data.fillJson(twice);
    // The second fill starts from an object that is already complete, and uses the same
    // SettingsData, so neither may carry anything over.
    data.fillJson(twice);
    EXPECT_EQ(twice.toString(), once.toString());
}

TEST_F(SettingsDataTest, AStoredUnknownLanguageThrowsBeforeItsMemberIsAdded)
{
    // Written straight to the file, because the setter takes a Language and not a raw code.
    prefs::Put(prefs::UserFile(), R"({"language" : "xx-YY"})");
    JsonMessageBuilder::JsonObject object;
    // Preferences is built inside the call, so each check reads the file as it stands at that
    // moment.
    EXPECT_EQ(test::ThrownMessage<UnknownLanguageError>([&] { SettingsData(Preferences()).fillJson(object); }),
              "The language code 'xx-YY' is not known.");
    // Still empty, so nothing was added ahead of the language. The same object is used again below
    // and relies on this.
    EXPECT_EQ(object.toString(), "{}");
    // Writing the text directly must fail with the same error and not return a partial text.
    EXPECT_EQ(test::ThrownMessage<UnknownLanguageError>([&] { SettingsData(Preferences()).toJson(); }),
              "The language code 'xx-YY' is not known.");

    // The game language is read fourth: the three members before it stay.
    prefs::Put(prefs::UserFile(), R"({"preferredGameLanguageCode" : "xx-YY"})");
    EXPECT_EQ(test::ThrownMessage<UnknownLanguageError>([&] { SettingsData(Preferences()).fillJson(object); }),
              "The language code 'xx-YY' is not known.");
    // The language is back to its default, since the new file content has no "language" entry.
    // Names appear sorted in the text, so their order here is not the order of filling.
    EXPECT_EQ(object.toString(), R"({"languageCode":"en-US","publicBetaEnabled":false,"sendBugReports":true})");
}

} // namespace
