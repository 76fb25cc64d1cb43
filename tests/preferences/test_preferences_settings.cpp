// Every setting of the preferences object: its default, the member its setter stores and what its
// getter then gives; the validated texts, languages, launch parameters, extras path, sound volume,
// window placement and the user's name and id.

#include "error_handling/TracedError.h"
#include "fundamentals/internals/Language.h"
#include "fundamentals/internals/Singleton.h"
#include "platform/macos/Foundation.h"
#include "platform/macos/LoginItems.h"
#include "preferences/internals/Preferences.h"
#include "preferences/internals/SelfUpdatePreferences.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <Poco/Exception.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using ulmora::fundamentals::language::KelvoLanguage;
using ulmora::fundamentals::language::Language;
using ulmora::fundamentals::language::UnknownLanguageError;
using Location = Preferences::NotificationLocation;
using ulmora::error_handling::TracedError;
using testing::ElementsAre;
namespace test = ulmora::test;

// The words match the JSON literals, so one text serves both as a getter's expected result and as
// the compact JSON expected in the file.
std::string Text(bool value) { return value ? "true" : "false"; }

// Adds quotes without escaping. The result equals the stored JSON only for texts free of quotes,
// backslashes and control characters; the launchParams row, whose value contains a quote, spells
// out its JSON by hand instead.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A plain cast with no range check, so a test can also build a language from a number the client
// refuses, such as 0 or 85.
Language LanguageNumber(int value) { return Language(static_cast<KelvoLanguage>(value)); }

struct Placement
{
    int x = 0, y = 0;
    unsigned int width = 0, height = 0;
    bool maximized = false;
};

// One call fetches all five values, so a row that looks at a single value still makes the object
// read the whole placement. Although the object is const, this read can rewrite the user file: the
// window position tests below rely on it to trigger the repair.
Placement PlacementOf(const Preferences& preferences)
{
    Placement placement;
    preferences.windowPlacement(placement.x, placement.y, placement.width, placement.height, placement.maximized);
    return placement;
}

// One setting: what its getter gives with nothing stored, a setter call, the members that call
// leaves in its file (name and compact JSON) and what the getter gives afterwards.
struct Row
{
    // Labels the failure messages. It need not be a member name: the row
    // "clientChannel/clientVersion" covers two members, and the file checks go by the names in
    // stored.
    std::string name;
    std::string defaultValue;
    // Takes a const reference, so it can run on a const object as well as on a temporary
    // Preferences() that has to read from the file.
    std::function<std::string(const Preferences&)> get;
    std::function<void(Preferences&)> set;
    // The one file in which the members of stored are looked up. A setting that is also written to
    // a second file needs a separate check, as the username and userId have at the end of the
    // first test.
    std::string file;
    // The JSON is compared as text, so a string needs its quotes and escapes here, while value
    // holds the plain text the getter gives.
    std::vector<std::pair<std::string, std::string>> stored;
    std::string value;
};

using BoolGetter = bool (Preferences::*)() const;
using BoolSetter = void (Preferences::*)(const bool&);

// Stores the opposite of the default, so a setter that does nothing cannot pass. For
// featureOverlay the default is true, so the setter gets false, the file must hold false and the
// getter must then give "false". The lambdas copy the member pointers, because they run after this
// function has returned.
Row BoolRow(const std::string& key, BoolGetter get, BoolSetter set, bool defaultValue, const std::string& file)
{
    return {key,
            Text(defaultValue),
            [get](const Preferences& p) { return Text((p.*get)()); },
            [set, defaultValue](Preferences& p) { (p.*set)(!defaultValue); },
            file,
            {{key, Text(!defaultValue)}},
            Text(!defaultValue)};
}

using TextGetter = std::string (Preferences::*)() const;
using TextSetter = void (Preferences::*)(const std::string&);

// The value should differ from the default, or the row could not tell a working setter from an
// idle one. It goes through Quoted(), so it must need no JSON escaping.
Row TextRow(const std::string& key, TextGetter get, TextSetter set, const std::string& defaultValue,
            const std::string& value, const std::string& file)
{
    return {key,           defaultValue,
            [get](const Preferences& p) { return (p.*get)(); },
            [set, value](Preferences& p) { (p.*set)(value); },
            file,          {{key, Quoted(value)}},
            value};
}

using FlagGetter = bool (Preferences::*)(Location) const;
using FlagSetter = void (Preferences::*)(Location, bool);

// The getter and setter of each event of NotificationEvents(), in its order.
const std::vector<std::pair<FlagGetter, FlagSetter>> flagOperations = {
    {&Preferences::notifChatMessage, &Preferences::setNotifChatMessage},
    {&Preferences::notifFriendInvite, &Preferences::setNotifFriendInvite},
    {&Preferences::notifGameInvite, &Preferences::setNotifGameInvite},
    {&Preferences::notifFriendOnline, &Preferences::setNotifFriendOnline},
    {&Preferences::notifFriendStartsGame, &Preferences::setNotifFriendStartsGame},
    {&Preferences::notifDownloadStatus, &Preferences::setNotifDownloadStatus},
    {&Preferences::notifDiscounts, &Preferences::setNotifDiscounts},
    {&Preferences::notifForumReply, &Preferences::setNotifForumReply},
    {&Preferences::notifSoundChatMessage, &Preferences::setNotifSoundChatMessage},
    {&Preferences::notifSoundFriendInvite, &Preferences::setNotifSoundFriendInvite},
    {&Preferences::notifSoundGameInvite, &Preferences::setNotifSoundGameInvite},
    {&Preferences::notifSoundFriendOnline, &Preferences::setNotifSoundFriendOnline},
    {&Preferences::notifSoundFriendStartsGame, &Preferences::setNotifSoundFriendStartsGame},
    {&Preferences::notifSoundDownloadStatus, &Preferences::setNotifSoundDownloadStatus},
    {&Preferences::notifSoundDiscounts, &Preferences::setNotifSoundDiscounts},
    {&Preferences::notifSoundForumReply, &Preferences::setNotifSoundForumReply},
};

// The event is an index into both NotificationEvents() and flagOperations, so the two lists must
// keep the same order and a new event needs an entry at the same place in each. A mismatch would
// pair one event's key and defaults with another event's methods.
Row FlagRow(size_t event, Location location)
{
    const NotificationEvent& about = NotificationEvents()[event];
    const auto [get, set] = flagOperations[event];
    const bool desktop = location == Location::Desktop;
    // Each location has a member of its own: the event key notifDiscounts gives
    // notifDiscounts_desktop and notifDiscounts_overlay.
    const std::string key = about.key + (desktop ? "_desktop" : "_overlay");
    const bool defaultValue = desktop ? about.desktop : about.overlay;
    // The captures are written get = get and set = set because the two names are structured
    // bindings, which a lambda cannot capture by plain name before C++20.
    return {key,
            Text(defaultValue),
            [get = get, location](const Preferences& p) { return Text((p.*get)(location)); },
            [set = set, location, defaultValue](Preferences& p) { (p.*set)(location, !defaultValue); },
            UserFile(),
            {{key, Text(!defaultValue)}},
            Text(!defaultValue)};
}

// Flattens a list into one text so that list settings fit the text fields of Row: {"a", "b"} gives
// "a|b" and an empty list gives "". The separator depends on what is joined so far, so an empty
// first text leaves no trace: {"", "a"} gives "a".
std::string Join(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : "|") + text;
    return joined;
}

std::vector<Row> AllSettings()
{
    const std::string user = UserFile();
    const std::string shared = SharedFile();
    const std::string selfUpdate = self_update_preferences::GetJsonPath();
    const std::string home = std::getenv("HOME");
    // What x and y give while no position is stored, -2147483648 for a 32-bit int. The smallest
    // int stands for "not set", since 0 and negative numbers are ordinary coordinates.
    const std::string minimum = std::to_string(std::numeric_limits<int>::min());
    // The first ten rows, all kept in the user file. The extras path is written out by hand
    // because its getter gives an optional value and its setter takes one, which does not fit
    // TextRow.
    std::vector<Row> rows = {
        BoolRow("disallowProblemReports", &Preferences::problemReportsDisallowed,
                &Preferences::setProblemReportsDisallowed, false, user),
        BoolRow("createShortcutOnDesktop", &Preferences::createShortcutOnDesktop,
                &Preferences::setCreateShortcutOnDesktop, false, user),
        {"extrasPath", home + "/Downloads/", [](const Preferences& p) { return p.extrasDirectoryPath().value(); },
         [](Preferences& p) { p.setExtrasDirectoryPath(std::string("/Volumes/Extras")); }, user,
         {{"extrasPath", "\"/Volumes/Extras\""}}, "/Volumes/Extras"},
        BoolRow("featureAchievements", &Preferences::featureAchievements, &Preferences::setFeatureAchievements, true,
                user),
        BoolRow("featureAutoUpdateGames", &Preferences::featureAutoUpdateGames,
                &Preferences::setFeatureAutoUpdateGames, true, user),
        BoolRow("featureCloudSaves", &Preferences::featureCloudSaves, &Preferences::setFeatureCloudSaves, true, user),
        BoolRow("featureGameTimeTracking", &Preferences::featureGameTimeTracking,
                &Preferences::setFeatureGameTimeTracking, true, user),
        BoolRow("featureOverlay", &Preferences::featureOverlay, &Preferences::setFeatureOverlay, true, user),
        BoolRow("keepLoggedIn", &Preferences::keepLoggedIn, &Preferences::setKeepLoggedIn, true, user),
        BoolRow("limitBandwidth", &Preferences::limitBandwidth, &Preferences::setLimitBandwidth, false, user),
    };
    // Two rows for each event, one per location, so the 16 pairs of flagOperations give 32 rows.
    for (size_t event = 0; event < flagOperations.size(); ++event) {
        rows.push_back(FlagRow(event, Location::Desktop));
        rows.push_back(FlagRow(event, Location::Overlay));
    }
    // Some values here test limits. The launch parameters are a JSON array stored inside a JSON
    // string, so the quote in x"y is escaped twice. The bandwidth limit 4294967295 is the largest
    // 32-bit unsigned number. The update timestamp 9223372036854779904 is 2^63 + 4096 and is
    // stored as the signed number with the same bits, -2^63 + 4096 = -9223372036854771712; the
    // getter must turn it back into the unsigned one.
    const std::vector<Row> more = {
        BoolRow("pauseDownloadsWhenPlaying", &Preferences::pauseDownloadsWhenPlaying,
                &Preferences::setPauseDownloadsWhenPlaying, true, user),
        BoolRow("scheduleBandwidthLimit", &Preferences::scheduleBandwidthLimit,
                &Preferences::setScheduleBandwidthLimit, false, user),
        BoolRow("showedTrayBubble", &Preferences::showedTrayBubble, &Preferences::setShowedTrayBubble, false, user),
        {"window.maximized", "false", [](const Preferences& p) { return Text(PlacementOf(p).maximized); },
         [](Preferences& p) { p.setWindowMaximized(true); }, user, {{"window.maximized", "true"}}, "true"},
        TextRow("bandwidthLimitScheduleStart", &Preferences::bandwidthLimitScheduleStart,
                &Preferences::setBandwidthLimitScheduleStart, "10:00", "06:30", user),
        TextRow("bandwidthLimitScheduleStop", &Preferences::bandwidthLimitScheduleStop,
                &Preferences::setBandwidthLimitScheduleStop, "19:00", "23:45", user),
        TextRow("desktopNotificationsPosition", &Preferences::desktopNotificationsPosition,
                &Preferences::setDesktopNotificationsPosition, "top_right", "bottom_left", user),
        {"launchParams", "", [](const Preferences& p) { return Join(p.launchParams()); },
         [](Preferences& p) { p.setLaunchParams({"--a b", "x\"y"}); }, user,
         {{"launchParams", R"("[\"--a b\",\"x\\\"y\"]")"}}, "--a b|x\"y"},
        TextRow("overlayNotificationsPosition", &Preferences::overlayNotificationsPosition,
                &Preferences::setOverlayNotificationsPosition, "bottom_right", "top_left", user),
        {"preferredGameLanguageCode", "en-US", [](const Preferences& p) { return p.preferredGameLanguage().code(); },
         [](Preferences& p) { p.setPreferredGameLanguage(LanguageNumber(56)); }, user,
         {{"preferredGameLanguageCode", "\"pl-PL\""}}, "pl-PL"},
        TextRow("startingPage", &Preferences::startingPage, &Preferences::setStartingPage, "store", "previous_session",
                user),
        {"language", "en-US", [](const Preferences& p) { return p.language().code(); },
         [](Preferences& p) { p.setLanguage(LanguageNumber(23)); }, user, {{"language", "\"fr-FR\""}}, "fr-FR"},
        {"userId", "", [](const Preferences& p) { return p.userId(); },
         [](Preferences& p) { p.setUserId("48213907713260001"); }, user, {{"userId", "\"48213907713260001\""}},
         "48213907713260001"},
        {"username", "", [](const Preferences& p) { return p.username(); },
         [](Preferences& p) { p.setUsername("Zo\xC3\xAB"); }, user, {{"username", "\"Zo\xC3\xAB\""}}, "Zo\xC3\xAB"},
        {"bandwidthLimitValue", "1048576", [](const Preferences& p) { return std::to_string(p.bandwidthLimitValue()); },
         [](Preferences& p) { p.setBandwidthLimitValue(4294967295u); }, user, {{"bandwidthLimitValue", "4294967295"}},
         "4294967295"},
        {"notifSoundVolume", "50", [](const Preferences& p) { return std::to_string(p.notifSoundVolume()); },
         [](Preferences& p) { p.setNotifSoundVolume(75); }, user, {{"notifSoundVolume", "75"}}, "75"},
        {"window.height", "800", [](const Preferences& p) { return std::to_string(PlacementOf(p).height); },
         [](Preferences& p) { p.setWindowSize(1600, 1000); }, user, {{"window.height", "1000"}}, "1000"},
        {"window.width", "1440", [](const Preferences& p) { return std::to_string(PlacementOf(p).width); },
         [](Preferences& p) { p.setWindowSize(1600, 900); }, user, {{"window.width", "1600"}}, "1600"},
        {"window.x", minimum, [](const Preferences& p) { return std::to_string(PlacementOf(p).x); },
         [](Preferences& p) { p.setWindowPos(-10, 20); }, user, {{"window.x", "-10"}}, "-10"},
        {"window.y", minimum, [](const Preferences& p) { return std::to_string(PlacementOf(p).y); },
         [](Preferences& p) { p.setWindowPos(-10, -30); }, user, {{"window.y", "-30"}}, "-30"},
        // Start at login: the running bundle among the login items.
        {"UlmoraClient", "false", [](const Preferences& p) { return Text(p.runAtStartup()); },
         [](Preferences& p) { p.setRunAtStartup(true); }, macos::LoginItemsFilePath(),
         {{"items", R"([{"properties":{"com.apple.loginitem.HideOnLaunch":true},"url":")" +
                        macos::NSURLFileURLWithPath(macos::NSBundleMainBundlePath()) + "\"}]"}},
         "true"},
        // Self-update records of the component "client".
        {"clientChannel/clientVersion", "/",
         [](const Preferences& p) {
             // Channel and version come from one call and are joined by a slash, so the default of
             // two empty texts shows as "/".
             const auto mountpoint = p.updateMountpointForComponent("client");
             return mountpoint.channel + "/" + mountpoint.version;
         },
         [](Preferences& p) { p.setUpdateMountpointForComponent("client", {"master", "1.0"}); }, selfUpdate,
         {{"clientChannel", "\"master\""}, {"clientVersion", "\"1.0\""}}, "master/1.0"},
        {"lastUpdateCheckTimestamp", "0",
         [](const Preferences& p) { return std::to_string(p.lastUpdateCheckTimestamp().timestamp); },
         [](Preferences& p) { p.setLastUpdateCheckTimestamp({9223372036854779904ULL}); }, selfUpdate,
         {{"lastUpdateCheckTimestamp", "-9223372036854771712"}}, "9223372036854779904"},
        {"clientFiles", "", [](const Preferences& p) { return Join(p.updateFilesForComponent("client").files); },
         [](Preferences& p) { p.setUpdateFilesForComponent("client", {{"b.dylib", "a.dylib", "c"}}); }, selfUpdate,
         {{"clientFiles", R"(["b.dylib","a.dylib","c"])"}}, "b.dylib|a.dylib|c"},
        {"clientSymlinks", "",
         [](const Preferences& p) {
             // The links are listed in the order the container gives them, which makes that order
             // part of the expected text.
             std::vector<std::string> links;
             for (const auto& [name, target] : p.updateSymlinksForComponent("client").symlinks)
                 links.push_back(name + ">" + target);
             return Join(links);
         },
         [](Preferences& p) {
             UpdateSymlinks links;
             // Given with z first, while the expected JSON and the expected text both have Current
             // first, so the row also fixes that the links come back ordered by name.
             links.symlinks = {{"z", "Versions/A/z"}, {"Current", "A"}};
             p.setUpdateSymlinksForComponent("client", links);
         },
         selfUpdate, {{"clientSymlinks", R"({"Current":"A","z":"Versions/A/z"})"}}, "Current>A|z>Versions/A/z"},
        // System-wide settings.
        BoolRow("previewBuildsEnabled", &Preferences::publicBetasEnabled, &Preferences::setPublicBetasEnabled, false,
                shared),
        TextRow("libraryPath", &Preferences::libraryPath, &Preferences::setLibraryPath, "/Applications",
                "/Volumes/Games", shared),
        TextRow("storagePath", &Preferences::storagePath, &Preferences::setStoragePath, SharedFolder() + "Storage",
                "/Volumes/Storage", shared),
        TextRow("supportPath", &Preferences::supportPath, &Preferences::setSupportPath, SharedFolder() + "Support",
                "/Volumes/Support", shared),
    };
    // The appended rows come last, so the login item, self-update and shared-file rows run after
    // the flags. The first test applies the rows in this order to the same files.
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

class PreferencesSettings : public ::testing::Test
{
protected:
    // Runs before each test body, since most tests here look up log lines with Messages(). The
    // tests also count on starting with no preference files: several of them read defaults or
    // check that a file does not exist.
    void SetUp() override { StartLog("preferences_settings"); }
};

// Works in three steps whose order matters: defaults are read while nothing is stored, then the
// files must still be absent, and after that the setters start to write.
TEST_F(PreferencesSettings, EverySettingHasItsDefaultStoresItsMemberAndReadsItBack)
{
    const auto rows = AllSettings();
    // 10 rows, 32 notification rows and 29 more make 71. Adding a setting to the table means
    // raising this number; a row lost by accident stops the test here instead of going unnoticed.
    ASSERT_EQ(rows.size(), 71u);
    {
        // One object answers every getter, so this also shows that reading one default does not
        // disturb another.
        const Preferences fresh;
        for (const auto& row : rows) EXPECT_EQ(row.get(fresh), row.defaultValue) << row.name << " with nothing stored";
    }
    // Must stay ahead of the setter loop, which creates these files.
    for (const std::string& file : {UserFile(), SharedFile(), self_update_preferences::GetJsonPath()})
        EXPECT_FALSE(Exists(file)) << "a getter created " << file;

    for (const auto& row : rows) {
        // A new object for each row holds no value kept from an earlier row. The files do carry
        // over, so each setter works on a file that already contains the members of the rows
        // before it.
        Preferences preferences;
        row.set(preferences);
        // Checks the file before any getter runs, so the members found there come from the setter
        // itself.
        for (const auto& [member, json] : row.stored) EXPECT_EQ(Member(row.file, member), json) << row.name;
        EXPECT_EQ(row.get(preferences), row.value) << row.name << " after its setter";
        // The temporary object has seen no setter call, so its answer has to come from the file.
        // The check above uses the object that made the call and may be answered from its kept
        // value.
        EXPECT_EQ(row.get(Preferences()), row.value) << row.name << " read back from its file";
    }
    // The legacy copies of the user's name and id, in the shared file.
    EXPECT_EQ(Member(SharedFile(), "username"), "\"Zo\xC3\xAB\"");
    // Relies on the userId and username rows having run in the loop above. Row names a single
    // file, so these second copies are checked here.
    EXPECT_EQ(Member(SharedFile(), "userId"), "\"48213907713260001\"");
}

// A text that is not valid UTF-8 becomes one valid text at the setter, with U+FFFD for each
// ill-formed sequence: the kept value, both files, the change lines and other processes agree.
TEST_F(PreferencesSettings, TextsThatAreNoUtf8AreMadeValidOnceAtTheSetter)
{
    // EF BF BD is U+FFFD in UTF-8. The literal is split before the b because b is a hex digit and
    // would otherwise be read as part of the escape \xBD.
    const std::string valid = "a\xEF\xBF\xBD" "b";
    Preferences preferences;
    // The byte FF occurs nowhere in UTF-8, so it alone is replaced and the letters on both sides
    // stay.
    preferences.setUsername("a\xFF" "b");
    // C3 opens a two-byte sequence that never gets its second byte, so the whole text becomes a
    // single U+FFFD.
    preferences.setUserId("\xC3");
    EXPECT_EQ(preferences.username(), valid);
    EXPECT_EQ(preferences.userId(), "\xEF\xBF\xBD");
    EXPECT_EQ(Member(UserFile(), "username"), "\"" + valid + "\"");
    // Compares the whole file: these two members and nothing else, in compact form, with userId
    // first although the username was set first.
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"userId\":\"\xEF\xBF\xBD\",\"username\":\"" + valid + "\"}");
    EXPECT_EQ(Preferences().username(), valid) << "another process";
    preferences.setUsername("a\xFF" "b");
    // The line above repeats the text on an object that already knows the value; this one uses a
    // new object, which has to compare with the file. Both must compare the repaired text: the raw
    // one would differ from what is stored and count as a change.
    Preferences().setUsername("a\xFF" "b");
    // The two equal lines both come from the first setUsername call, one for the user file and one
    // for the shared file. The filter would also catch a "Changing value of setting username"
    // line, so a repeated write could not slip through.
    EXPECT_THAT(Messages("of setting username"), ElementsAre("Setting value of setting username to '" + valid + "'",
                                                             "Setting value of setting username to '" + valid + "'"))
        << "setting the same text again changes nothing";

    // E2 82 is the start of a three-byte sequence. The two bytes together form one ill-formed
    // sequence and give one U+FFFD, not two. The setter stores the result although it is no known
    // starting page; the words are checked in the getter.
    preferences.setStartingPage("\xE2\x82");
    EXPECT_EQ(Member(UserFile(), "startingPage"), "\"\xEF\xBF\xBD\"");
    // Each parameter is made valid on its own, before the list is turned into JSON, so the valid
    // "ok" passes through unchanged.
    preferences.setLaunchParams({"-x\xFF", "ok"});
    EXPECT_THAT(Preferences().launchParams(), ElementsAre("-x\xEF\xBF\xBD", "ok"));
}

TEST_F(PreferencesSettings, TheObjectIsOneForTheProcessAndReadsNothingUntilAsked)
{
    using Instance = ulmora::fundamentals::Singleton<Preferences, std::mutex>;
    // This instance lives as long as the process and keeps what it has read, so the other tests
    // here build their own Preferences instead of sharing it.
    auto& first = Instance::Instance();
    EXPECT_EQ(&first, &Instance::Instance());
    // Written after the instance exists. The default of keepLoggedIn is true, so getting false
    // below means the file was read at the first call and not when the object was built.
    Put(UserFile(), R"({"keepLoggedIn" : false})");
    EXPECT_FALSE(first.keepLoggedIn());
    Put(UserFile(), R"({"keepLoggedIn" : true})");
    EXPECT_FALSE(first.keepLoggedIn()) << "a value once read is kept";
}

TEST_F(PreferencesSettings, ValidatedTextsOutsideTheirWordsGiveTheDefaultWithAWarningEachTime)
{
    struct Case
    {
        std::string key;
        std::string stored;
        TextGetter get;
        std::string expected;
        // Empty when the stored word is accepted and no warning may appear.
        std::string warning;
    };
    // "Store" and "TOP_LEFT" differ from accepted words in case alone, so they fix that the
    // comparison is case-sensitive. Each refused word falls back to the default of its own
    // setting: middle gives top_right on the desktop but bottom_right in the overlay.
    const std::vector<Case> cases = {
        {"startingPage", "Store", &Preferences::startingPage, "store",
         "Preference starting page, Store, is not known. Using default value."},
        {"startingPage", "library", &Preferences::startingPage, "library", ""},
        {"desktopNotificationsPosition", "middle", &Preferences::desktopNotificationsPosition, "top_right",
         "Preference desktop notification position, middle, is not known. Using default value."},
        {"desktopNotificationsPosition", "bottom_left", &Preferences::desktopNotificationsPosition, "bottom_left", ""},
        {"overlayNotificationsPosition", "middle", &Preferences::overlayNotificationsPosition, "bottom_right",
         "Preference overlay notification position, middle, is not known. Using default value."},
        {"overlayNotificationsPosition", "TOP_LEFT", &Preferences::overlayNotificationsPosition, "bottom_right",
         "Preference overlay notification position, TOP_LEFT, is not known. Using default value."},
    };
    for (const auto& c : cases) {
        Put(UserFile(), "{\"" + c.key + "\" : \"" + c.stored + "\"}");
        // The log grows across the cases, so the lines already there are counted first and only
        // those after them are compared.
        const size_t before = Messages("is not known").size();
        const Preferences preferences;
        EXPECT_EQ((preferences.*c.get)(), c.expected) << c.stored;
        // The second call on the same object shows that the warning is repeated and that the
        // fallback is not silently kept as a valid value.
        EXPECT_EQ((preferences.*c.get)(), c.expected) << c.stored;
        const auto warnings = Messages("is not known");
        const std::vector<std::string> added(warnings.begin() + static_cast<long>(before), warnings.end());
        if (c.warning.empty()) {
            EXPECT_TRUE(added.empty()) << c.stored;
        } else {
            // Two copies of the warning, one for each getter call above.
            EXPECT_EQ(added, std::vector<std::string>(2, c.warning)) << c.stored;
        }
        // The getter leaves the unknown word in the file; the default it gives is not written
        // back.
        EXPECT_EQ(Member(UserFile(), c.key), Quoted(c.stored)) << "nothing is written";
    }
}

TEST_F(PreferencesSettings, LanguagesAreStoredByCodeAndRefusedWhenNotOffered)
{
    Preferences preferences;
    // language() would give en-US here, so this is how a caller tells the default from a language
    // that was really chosen.
    EXPECT_FALSE(preferences.isLanguageSet());
    preferences.setLanguage(Language::NeutralLanguage);
    preferences.setLanguage(LanguageNumber(0));  // a known language, but not one of the client's
    // Refused as a language that is not known at all, and with a message of its own that gives no
    // name or code.
    preferences.setPreferredGameLanguage(LanguageNumber(85));
    EXPECT_THAT(Messages("Cannot set"),
                ElementsAre("Cannot set Ulmora language to 'Neutral' (en-ZZ).",
                            "Cannot set Ulmora language to '" + LanguageNumber(0).englishName() + "' (" +
                                LanguageNumber(0).code() + ").",
                            "Cannot set preferred game language because it's unknown."));
    // Must stay before the next setter call, which does create the file. It shows that a refused
    // language leaves no trace beyond its log line.
    EXPECT_FALSE(Exists(UserFile()));
    EXPECT_FALSE(preferences.isLanguageSet());

    // The neutral language is refused as the client's language above but accepted as the preferred
    // game language.
    preferences.setPreferredGameLanguage(Language::NeutralLanguage);
    EXPECT_EQ(Member(UserFile(), "preferredGameLanguageCode"), "\"en-ZZ\"");

    // Stored codes: standard and legacy codes ignoring case; an unknown one throws, on every call.
    Put(UserFile(), R"({"language" : "en", "preferredGameLanguageCode" : "FR-fr"})");
    const Preferences stored;
    EXPECT_TRUE(stored.isLanguageSet());
    // The short code "en" resolves to en-US, and the getter gives the full code and not the text
    // found in the file.
    EXPECT_EQ(stored.language().code(), "en-US");
    EXPECT_EQ(stored.preferredGameLanguage().code(), "fr-FR");
    Put(UserFile(), R"({"language" : "xx-YY", "preferredGameLanguageCode" : "klingon"})");
    // Needs a new object, because stored has already read its two languages and may answer from
    // what it kept.
    const Preferences unknown;
    // The second round shows that a failed read leaves nothing behind that would let a later call
    // succeed.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(test::ThrownMessage<UnknownLanguageError>([&] { unknown.language(); }),
                  "The language code 'xx-YY' is not known.");
        EXPECT_EQ(test::ThrownMessage<UnknownLanguageError>([&] { unknown.preferredGameLanguage(); }),
                  "The language code 'klingon' is not known.");
    }
}

TEST_F(PreferencesSettings, LaunchParametersAreOneCompactJsonArray)
{
    Preferences preferences;
    // An empty list is still written, as the text "[]"; it does not remove the member.
    preferences.setLaunchParams({});
    EXPECT_EQ(Member(UserFile(), "launchParams"), R"("[]")");
    EXPECT_TRUE(Preferences().launchParams().empty());

    // A text that is no JSON array: the reader's error line, then the null-pointer error.
    for (const std::string stored : {R"("not json")", R"("{\"a\":1}")"}) {
        // The first text cannot be parsed at all, while the second parses but is an object and not
        // an array. Both must end in the same exception with the same message.
        Put(UserFile(), "{\"launchParams\" : " + stored + "}");
        const size_t before = Messages("Reading generic JSON buffer failed").size();
        EXPECT_EQ(test::ThrownMessage<Poco::NullPointerException>([] { Preferences().launchParams(); }),
                  "the stored launch parameters are no JSON array")
            << stored;
        // Exactly one more line for each failed read, counted against the log as it was before the
        // call.
        EXPECT_EQ(Messages("Reading generic JSON buffer failed").size(), before + 1) << stored;
    }
    Put(UserFile(), R"({"launchParams" : "[\"a\",null]"})");
    const auto nullElement = [] { Preferences().launchParams(); };
    // The helper's own markers, such as "<nothing thrown>", begin with "<", so a text without it
    // is the message of a real exception. The extra parentheses keep the comma between the
    // template arguments from splitting the macro's arguments.
    EXPECT_THAT((test::ThrownMessage<Poco::Exception, Poco::NullPointerException>(nullElement)),
                testing::Not(testing::StartsWith("<")));
    // Elements that are numbers or flags are accepted and turned into text, unlike the null
    // element above.
    Put(UserFile(), R"({"launchParams" : "[\"a\",2,true]"})");
    EXPECT_THAT(Preferences().launchParams(), ElementsAre("a", "2", "true"));
}

TEST_F(PreferencesSettings, ClearingTheExtrasPathRemovesItAndForgetsTheKeptValue)
{
    const std::string fallback = std::string(std::getenv("HOME")) + "/Downloads/";
    Preferences preferences;
    preferences.setExtrasDirectoryPath(Poco::Optional<std::string>());
    EXPECT_FALSE(Exists(UserFile())) << "clearing an absent path changes nothing";

    preferences.setExtrasDirectoryPath(std::string("/Volumes/Extras"));
    // A second member in the file, so the check below can show that clearing the path removes that
    // one member and leaves the rest.
    preferences.setKeepLoggedIn(false);
    // An empty text clears the path just as an empty Optional does.
    preferences.setExtrasDirectoryPath(std::string());
    EXPECT_EQ(MemberNames(UserFile()), std::vector<std::string>{"keepLoggedIn"});
    // Asked of the object that set "/Volumes/Extras" before, so a kept value that outlived the
    // clearing would show up here.
    EXPECT_EQ(preferences.extrasDirectoryPath().value(), fallback);

    preferences.setExtrasDirectoryPath(std::string("/Volumes/Extras"));
    // The file now holds another path than the object remembers. Clearing must remove the member
    // whatever its value is. Put() replaces the whole content, so keepLoggedIn is gone as well.
    Put(UserFile(), R"({"extrasPath" : "/Volumes/Other"})");
    preferences.setExtrasDirectoryPath(Poco::Optional<std::string>());
    EXPECT_EQ(MemberNames(UserFile()), std::vector<std::string>{});
    Put(UserFile(), R"({"extrasPath" : "/Volumes/Third"})");
    // Had the object kept the old path, or remembered the default after clearing, it would not
    // notice the new member.
    EXPECT_EQ(preferences.extrasDirectoryPath().value(), "/Volumes/Third") << "the cache was emptied";
}

TEST_F(PreferencesSettings, TheSoundVolumeIsClampedWhenSetAndReadAsStored)
{
    struct Case
    {
        // Wide enough for the case above 32 bits, which has to reach the setter unshortened.
        long long volume;
        std::string stored;
    };
    // Clamping has to happen before any narrowing: 300 cut to 8 bits and 2^32 + 44 cut to 32 bits
    // would both become 44, yet both must store 100. Likewise -5 taken as unsigned would be huge
    // and give 100 instead of 0.
    for (const auto& c : std::vector<Case>{{0, "0"}, {100, "100"}, {255, "100"}, {300, "100"}, {-5, "0"},
                                           {4294967296LL + 44, "100"}}) {
        Preferences preferences;
        preferences.setNotifSoundVolume(c.volume);
        EXPECT_EQ(Member(UserFile(), "notifSoundVolume"), c.stored) << c.volume;
    }
    // The getter does not clamp: a volume of 150 that reached the file some other way comes back
    // as 150.
    Put(UserFile(), R"({"notifSoundVolume" : 150})");
    EXPECT_EQ(Preferences().notifSoundVolume(), 150u);
}

TEST_F(PreferencesSettings, AWindowPositionThatIsNoIntIsRewrittenAsNotSet)
{
    // 4294967295 is 2^32 - 1, above the largest 32-bit int, 2147483647. The y of 100 is valid, the
    // width is stored and the height is missing, so one read shows how a bad x affects each of
    // them.
    Put(UserFile(), R"({"window.x" : 4294967295, "window.y" : 100, "window.width" : 1280})");
    Preferences preferences;
    const Placement placement = PlacementOf(preferences);
    EXPECT_EQ(placement.x, std::numeric_limits<int>::min());
    EXPECT_EQ(placement.y, std::numeric_limits<int>::min()) << "y was not read before x failed";
    // The repair is limited to the position: the stored width survives, and the missing height
    // gets its default of 800.
    EXPECT_EQ(placement.width, 1280u);
    EXPECT_EQ(placement.height, 800u);
    EXPECT_EQ(Member(UserFile(), "window.x"), "-2147483648");
    EXPECT_EQ(Member(UserFile(), "window.y"), "-2147483648");
    // One warning, then a change line for each coordinate. The valid 100 is replaced too, as a
    // position with half its coordinates would be of no use as "set" or "not set".
    EXPECT_THAT(Messages("window"),
                ElementsAre("There was a problem while reading position of window from user config that wasn't "
                            "fixed by migration procedure. It was restored to signed integer value.",
                            "Changing value of setting window.x from '4294967295' to '-2147483648'",
                            "Changing value of setting window.y from '100' to '-2147483648'"));
    EXPECT_FALSE(preferences.isWindowPositionSet());

    // A coordinate read before the failure keeps its value.
    Put(UserFile(), R"({"window.x" : 5, "window.y" : -4294967296})");
    const Placement cached = PlacementOf(Preferences());
    EXPECT_EQ(cached.x, 5);
    EXPECT_EQ(cached.y, std::numeric_limits<int>::min());

    // This object has been through the repair. A real position set afterwards must replace the
    // "not set" marker, both in the object and in the file that the next line reads.
    preferences.setWindowPos(-10, 20);
    EXPECT_TRUE(preferences.isWindowPositionSet());
    EXPECT_TRUE(Preferences().isWindowPositionSet());

}

// Members that no integer of any width holds are repaired as well, once: the next look reads the
// repaired file without an exception and logs nothing.
TEST_F(PreferencesSettings, AWindowPositionThatIsNoNumberIsRewrittenAsNotSet)
{
    struct Case
    {
        // Raw JSON that is pasted into the file as it stands, so a text needs its own quotes here.
        const char* stored;
        const char* shown;  // the old value in the change line
    };
    // 1e30 and 18446744073709551616 are valid JSON numbers too large for 64 bits; the second is
    // 2^64, one above the largest unsigned value. The change line shows it as
    // 1.8446744073709552e+19, in floating-point form.
    const std::vector<Case> cases = {
        {R"("left")", "left"}, {"null", "null"}, {"1e30", "1e+30"}, {"18446744073709551616", "1.8446744073709552e+19"},
        {"[1]", "[1]"}, {R"({"a" : 1})", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Put(UserFile(), std::string(R"({"window.x" : )") + c.stored + R"(, "window.y" : 7})");
        // Brings the lines of earlier cases into the log before they are counted, so they cannot
        // turn up among the lines of this case.
        Logger::Flush();
        const std::size_t before = Messages("window").size();
        Preferences preferences;
        // Turns every outcome, a thrown exception included, into one text that can be compared.
        // C++ leaves open which of the three calls in the sum runs first, so whichever does must
        // carry out the repair and the others must agree with it.
        const auto look = [&] {
            try {
                return std::to_string(PlacementOf(preferences).x) + "," + std::to_string(PlacementOf(preferences).y) +
                       "," + Text(preferences.isWindowPositionSet());
            } catch (const std::exception& error) {
                return std::string("thrown: ") + error.what();
            }
        };
        // This first look is what repairs the file, so it has to come before the checks of the
        // file and the log.
        EXPECT_EQ(look(), "-2147483648,-2147483648,false");
        EXPECT_EQ(Member(UserFile(), "window.x"), "-2147483648");
        EXPECT_EQ(Member(UserFile(), "window.y"), "-2147483648");
        const std::vector<std::string> all = Messages("window");
        // Exactly three lines although look() asks three times: the repair happens once. The 7 in
        // y was valid but is reset along with x.
        EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                    ElementsAre("There was a problem while reading position of window from user config that wasn't "
                                "fixed by migration procedure. It was restored to signed integer value.",
                                std::string("Changing value of setting window.x from '") + c.shown +
                                    "' to '-2147483648'",
                                "Changing value of setting window.y from '7' to '-2147483648'"));
        EXPECT_EQ(look(), "-2147483648,-2147483648,false") << "a later look";
        EXPECT_EQ(Preferences().isWindowPositionSet(), false) << "another process";
        // Covers both looks above, the one through the same object and the one through a new
        // object that reads the repaired file.
        EXPECT_EQ(Messages("window").size(), all.size()) << "the repaired file needs no repair";
    }

    // A coordinate cached before the failure keeps its value; the other is repaired.
    Put(UserFile(), R"({"window.x" : 5, "window.y" : "left"})");
    const Placement cached = PlacementOf(Preferences());
    EXPECT_EQ(cached.x, 5);
    EXPECT_EQ(cached.y, std::numeric_limits<int>::min());
    // The repair reaches the file as well, not just the value handed back.
    EXPECT_EQ(Member(UserFile(), "window.y"), "-2147483648");
}

TEST_F(PreferencesSettings, NotificationFlagsRefuseAnotherLocation)
{
    Put(UserFile(), R"({"notifChatMessage" : false, "notifDiscounts_desktop" : 0})");
    Preferences preferences;
    // Two numbers outside the known locations, one on each side, so the setting's name cannot be
    // completed with a location suffix.
    for (const int location : {2, -1}) {
        const auto where = static_cast<Location>(location);
        const std::string message = "Unknown notification location " + std::to_string(location);
        EXPECT_EQ(test::ThrownMessage<TracedError>([&] { preferences.notifChatMessage(where); }), message);
        EXPECT_EQ(test::ThrownMessage<TracedError>([&] { preferences.setNotifChatMessage(where, true); }), message);
    }
    // The refused setter calls added no member. The extra parentheses keep the comma inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(MemberNames(UserFile()), (std::vector<std::string>{"notifChatMessage", "notifDiscounts_desktop"}));
    EXPECT_TRUE(preferences.notifChatMessage(Location::Desktop)) << "the member without a location is no flag";
    EXPECT_FALSE(preferences.notifDiscounts(Location::Desktop)) << "a number reads as a flag";

    preferences.setNotifDiscounts(Location::Overlay, true);
    // A single line for the whole test so far, so the refused calls logged no change either. It
    // says "Setting" and not "Changing" because the overlay member was absent.
    EXPECT_THAT(Messages("of setting"), ElementsAre("Setting value of setting notifDiscounts_overlay to 'true'"));
    Put(UserFile(), R"({"notifForumReply_desktop" : true, "notifForumReply_overlay" : true})");
    preferences.setNotifForumReply(Location::Desktop, false);
    // Puts the file back to true after the setter wrote false, so the object's kept value and the
    // file now disagree.
    Put(UserFile(), R"({"notifForumReply_desktop" : true, "notifForumReply_overlay" : true})");
    EXPECT_FALSE(preferences.notifForumReply(Location::Desktop)) << "kept from the write";
    // The overlay flag was neither read nor written through this object before, so each location
    // is kept separately.
    EXPECT_TRUE(preferences.notifForumReply(Location::Overlay)) << "read from the file";
}

TEST_F(PreferencesSettings, StoredValuesOfTheWrongTypeMakeTheirGettersThrow)
{
    Put(UserFile(), R"({"keepLoggedIn" : null, "bandwidthLimitValue" : "lots", "username" : null})");
    Put(SharedFile(), R"({"libraryPath" : null})");
    // The same object is used for the failing calls and for the ones after them, which is what
    // makes the last two checks meaningful.
    const Preferences preferences;
    // Fixes that an exception of the Poco family is thrown but not its wording; "<nothing thrown>"
    // is the helper's answer when the call returns normally.
    EXPECT_NE(test::ThrownMessage<Poco::Exception>([&] { preferences.keepLoggedIn(); }), "<nothing thrown>");
    EXPECT_NE(test::ThrownMessage<Poco::Exception>([&] { preferences.bandwidthLimitValue(); }), "<nothing thrown>");
    EXPECT_NE(test::ThrownMessage<Poco::Exception>([&] { preferences.username(); }), "<nothing thrown>");
    EXPECT_NE(test::ThrownMessage<Poco::Exception>([&] { preferences.libraryPath(); }), "<nothing thrown>");
    // The group's lock was released on the way out.
    EXPECT_TRUE(preferences.featureOverlay());
    // storagePath lives in the shared file, like the libraryPath that just threw, while
    // featureOverlay above lives in the user file. One bad member must not keep its neighbours
    // from being read, and a missing one still gives its default.
    EXPECT_EQ(preferences.storagePath(), SharedFolder() + "Storage");
}

} // namespace
