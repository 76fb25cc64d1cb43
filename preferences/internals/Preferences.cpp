/*
 * Serves the client's settings, each made of a stored value, a key and a default that stands in
 * when nothing is stored. A getter usually passes these to lockedRead and a setter to lockedWrite,
 * which hold the mutex of the setting's group (per-user, start at login, self-update or
 * system-wide) around a single access. These mutexes are not recursive, so a method that needs
 * several values at once locks for itself and then uses the setting objects directly. Some values
 * are checked when written (languages, sound volume), others when read (starting page,
 * notification positions). At start, initialize() creates missing configuration files with the
 * defaults and restores those that do not parse.
 */
#include "preferences/internals/Preferences.h"

#include "common/Logger.h"
#include "error_handling/TracedError.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "platform/macos/Foundation.h"
#include "preferences/internals/FileUpdateLock.h"
#include "preferences/internals/LegacyPreferences.h"
#include "preferences/internals/SettingsDataKeys.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <sstream>
#include <tuple>

namespace ulmora::preferences {

namespace {

using fundamentals::language::KelvoLanguage;
using fundamentals::language::Language;
using service_library::Logger;
namespace constants = fundamentals::constants;
namespace keys = settings_data_keys;

// The keys these settings share with the legacy layout.
using legacy_preferences::disallowProblemReportsKey;
using legacy_preferences::languageKey;
using legacy_preferences::launchParamsKey;
using legacy_preferences::libraryPathKey;
using legacy_preferences::previewBuildsEnabledKey;
using legacy_preferences::showedTrayBubbleKey;
using legacy_preferences::storagePathKey;
using legacy_preferences::supportPathKey;
using legacy_preferences::userIdKey;
using legacy_preferences::usernameKey;
using legacy_preferences::windowHeightKey;
using legacy_preferences::windowMaximizedKey;
using legacy_preferences::windowWidthKey;
using legacy_preferences::windowXKey;
using legacy_preferences::windowYKey;

const std::string defaultBandwidthLimitScheduleStart = "10:00";
const std::string defaultBandwidthLimitScheduleStop = "19:00";
constexpr unsigned int defaultWindowWidth = 1440;
constexpr unsigned int defaultWindowHeight = 800;
// Has to be one of notificationPositions: validatedText hands the default back without checking
// it.
const std::string defaultOverlayNotificationPosition = "bottom_right";
// "$HOME/Downloads/" expanded. A home of ASCII text is joined directly, as the expansion would give
// it, which spares every process the pattern engine's start-up at load time; any other home (or
// none) takes the expansion, its warning included.
std::string downloadsFolder()
{
    const char* home = std::getenv("HOME");
    // The null test comes before the empty test, and both before the scan, so an unset or empty
    // HOME goes to the expansion. The cast matters where char is signed: a byte such as 0xC3 would
    // otherwise compare as a negative number and pass as ASCII.
    const bool ascii = home && *home && std::all_of(home, home + std::strlen(home), [](char c) {
                           return static_cast<unsigned char>(c) < 0x80;
                       });
    // With HOME set to "/Users/me" this gives "/Users/me/Downloads/".
    return ascii ? std::string(home) + "/Downloads/" : fundamentals::file_system::expandPath("$HOME/Downloads/");
}

// Computed once while the program loads; a later change of HOME in the process does not reach this
// default.
const std::string defaultExtrasPathMacOS = downloadsFolder();
constexpr bool defaultProblemReportsDisallowed = false;
constexpr bool defaultFeatureAchievements = true;
constexpr bool defaultFeatureAutoUpdateGames = true;
constexpr bool defaultFeatureCloudSaves = true;
constexpr bool defaultFeatureGameTimeTracking = true;
constexpr bool defaultFeatureOverlay = true;
constexpr bool defaultKeepLoggedIn = true;
constexpr bool defaultCreateShortcutOnDesktop = false;
constexpr bool defaultLimitBandwidth = false;
constexpr unsigned int defaultBandwidthLimitValue = 1048576;
constexpr bool defaultPauseDownloadsWhenPlaying = true;
constexpr bool defaultScheduleBandwidthLimit = false;
constexpr bool defaultShowedTrayBubble = false;
constexpr bool defaultWindowMaximized = false;
constexpr unsigned int defaultNotifSoundVolume = 50;
constexpr unsigned int maximumNotifSoundVolume = 100;
// Stands for "no position stored". Zero and negative numbers cannot serve for this, because a
// window on a display left of or above the main one has negative coordinates.
constexpr int noWindowPosition = std::numeric_limits<int>::min();

const std::string autoStartKey = "UlmoraClient";
const std::string lastUpdateCheckTimestampKey = "lastUpdateCheckTimestamp";
constexpr bool defaultPublicBetasEnabled = false;

constexpr Language english{KelvoLanguage{15}};

// The words a read accepts for the starting page, compared exactly, case included. The setters of
// this setting and of the two notification positions store whatever they get, so a new word has to
// be added here or in notificationPositions before a read returns it.
const std::vector<std::string> startingPages = {"store", "library", "previous_session"};
const std::vector<std::string> notificationPositions = {"top_right", "top_left", "bottom_right", "bottom_left"};

// The notification events in the order of their settings (the index of each in the object's array):
// the key prefix and the defaults at the desktop and in the overlay.
struct NotificationEvent
{
    // The address of the key, not a copy, so that filling the table at load time does not read a
    // string that another translation unit may not have constructed yet. It is dereferenced in
    // flagKeys().
    const std::string* key;
    bool desktopDefault;
    bool overlayDefault;
};
// Each value is the row of notificationEvents, and the index into flagKeys() and
// notificationFlags_, for its event: FriendOnline is 3, and row 3 holds notifFriendOnlineKey with
// true for the desktop and false for the overlay. Nothing checks the match, so inserting or moving
// an event here needs the same change in the table. The enumeration is unscoped so that its values
// work as plain indexes.
enum EventIndex : std::size_t
{
    ChatMessage,
    DownloadStatus,
    FriendInvite,
    FriendOnline,
    FriendStartsGame,
    GameInvite,
    Discounts,
    ForumReply,
    SoundChatMessage,
    SoundDownloadStatus,
    SoundFriendInvite,
    SoundFriendOnline,
    SoundFriendStartsGame,
    SoundGameInvite,
    SoundDiscounts,
    SoundForumReply,
};
// One row per EventIndex value, in the same order. The row count also sets the size of the array
// of flag keys.
const NotificationEvent notificationEvents[] = {
    {&keys::notifChatMessageKey, true, true},
    {&keys::notifDownloadStatusKey, true, true},
    {&keys::notifFriendInviteKey, true, true},
    {&keys::notifFriendOnlineKey, true, false},
    {&keys::notifFriendStartsGameKey, true, false},
    {&keys::notifGameInviteKey, true, true},
    {&keys::notifDiscountsKey, true, false},
    {&keys::notifForumReplyKey, true, false},
    {&keys::notifSoundChatMessageKey, true, true},
    {&keys::notifSoundDownloadStatusKey, false, false},
    {&keys::notifSoundFriendInviteKey, true, true},
    {&keys::notifSoundFriendOnlineKey, false, false},
    {&keys::notifSoundFriendStartsGameKey, false, false},
    {&keys::notifSoundGameInviteKey, true, true},
    {&keys::notifSoundDiscountsKey, false, false},
    {&keys::notifSoundForumReplyKey, false, false},
};
// The order in which the reset writes them.
constexpr EventIndex resetOrder[] = {
    ChatMessage,      FriendInvite,      GameInvite,      FriendOnline,          FriendStartsGame,
    DownloadStatus,   Discounts,         ForumReply,      SoundChatMessage,      SoundFriendInvite,
    SoundGameInvite,  SoundFriendOnline, SoundFriendStartsGame, SoundDownloadStatus, SoundDiscounts,
    SoundForumReply,
};

// The keys of each event's flags, "<event key>_desktop" and "<event key>_overlay", built once.
struct FlagKeys
{
    std::string desktop;
    std::string overlay;
};

// Builds the table on the first call rather than at load time, when the key strings behind the
// pointers might not exist yet. The initialization of a local static is thread-safe, so
// notifications read from several threads at once still build it a single time, and later calls
// return the same object.
const std::array<FlagKeys, std::size(notificationEvents)>& flagKeys()
{
    static const auto built = [] {
        std::array<FlagKeys, std::size(notificationEvents)> all;
        for (std::size_t event = 0; event < all.size(); ++event) {
            const std::string& key = *notificationEvents[event].key;
            all[event] = {key + "_" + keys::desktopKey, key + "_" + keys::overlayKey};
        }
        return all;
    }();
    return built;
}

// A read takes no update lock, so it holds the group's mutex plainly: it never waits for a writer's
// file while it holds it.
template <typename S, typename T>
T lockedRead(std::mutex& mutex, const S& setting, const std::string& key, const T& defaultValue)
{
    // T comes from the default alone and is also the return type, so callers pass std::string() or
    // RunAtStartup() rather than a literal, and the type of a default constant decides what its
    // getter reads. The result is a copy made before the lock is released, so the caller can use
    // it without the mutex.
    const std::lock_guard<std::mutex> lock(mutex);
    return setting.read(key, defaultValue);
}

// Writes one setting under its group's mutex. It takes GroupLock where lockedRead takes a plain
// lock, because a write can go on to wait for the update lock of the file while the mutex is held.
// A caller that already holds the same mutex must call the setting's own write instead, since a
// second lock would deadlock.
template <typename S, typename T>
void lockedWrite(std::mutex& mutex, S& setting, const std::string& key, const T& value)
{
    const GroupLock lock(mutex);
    setting.write(key, value);
}

// The stored text when it is one of the allowed words, else the default with the warning.
template <std::size_t N>
std::string validatedText(const std::string& stored, const std::vector<std::string>& allowed,
                          const std::string& defaultValue, const char (&warning)[N])
{
    // Only the returned value is corrected; the stored text stays, so the warning comes again with
    // the next read. A stored overlay position "center", for example, is logged and read as
    // "bottom_right".
    if (std::find(allowed.begin(), allowed.end(), stored) != allowed.end()) return stored;
    Logger::Warning(warning, stored);
    return defaultValue;
}

// An empty stored code is English.
Language languageOf(const std::string& code)
{
    return code.empty() ? english : Language(code);
}

} // namespace

Preferences::Preferences() = default;

// Per-user settings.

bool Preferences::problemReportsDisallowed() const
{
    return lockedRead(perUserMutex_, problemReportsDisallowed_, disallowProblemReportsKey,
                      defaultProblemReportsDisallowed);
}

void Preferences::setProblemReportsDisallowed(const bool& disallowed)
{
    lockedWrite(perUserMutex_, problemReportsDisallowed_, disallowProblemReportsKey, disallowed);
}

bool Preferences::createShortcutOnDesktop() const
{
    return lockedRead(perUserMutex_, createShortcutOnDesktop_, keys::createShortcutOnDesktopKey,
                      defaultCreateShortcutOnDesktop);
}

void Preferences::setCreateShortcutOnDesktop(const bool& create)
{
    lockedWrite(perUserMutex_, createShortcutOnDesktop_, keys::createShortcutOnDesktopKey, create);
}

Poco::Optional<std::string> Preferences::extrasDirectoryPath() const
{
    // The result is always specified, since a missing setting yields the downloads folder; callers
    // never see an empty Optional from here.
    return lockedRead(perUserMutex_, extrasPath_, keys::extrasDirectoryPathKey, defaultExtrasPathMacOS);
}

void Preferences::setExtrasDirectoryPath(const Poco::Optional<std::string>& path)
{
    // The result is not used. The call has to stay ahead of the lock below, because it locks
    // perUserMutex_ itself and would deadlock after it.
    extrasDirectoryPath();
    const GroupLock lock(perUserMutex_);
    // An unspecified path and an empty one mean the same: drop the stored choice and go back to
    // the default folder.
    if (path.isSpecified() && !path.value().empty()) {
        extrasPath_.write(keys::extrasDirectoryPathKey, path.value());
        return;
    }
    // Removing a member that the file lacks throws, so the file is asked first; clearing a choice
    // that was never stored is then no error.
    Poco::Dynamic::Var stored;
    if (preference_file::readMember(extrasPath_.store().storage(), keys::extrasDirectoryPathKey, stored))
        extrasPath_.store().remove(keys::extrasDirectoryPathKey);
    // Without this the setting could go on answering with the path just erased. It comes after the
    // removal, so the next read goes to the store and finds nothing there but the default.
    extrasPath_.clearCache();
}

bool Preferences::featureAchievements() const
{
    return lockedRead(perUserMutex_, featureAchievements_, keys::featureAchievementsKey, defaultFeatureAchievements);
}

void Preferences::setFeatureAchievements(const bool& enabled)
{
    lockedWrite(perUserMutex_, featureAchievements_, keys::featureAchievementsKey, enabled);
}

bool Preferences::featureAutoUpdateGames() const
{
    return lockedRead(perUserMutex_, featureAutoUpdateGames_, keys::featureAutoUpdateGamesKey,
                      defaultFeatureAutoUpdateGames);
}

void Preferences::setFeatureAutoUpdateGames(const bool& enabled)
{
    lockedWrite(perUserMutex_, featureAutoUpdateGames_, keys::featureAutoUpdateGamesKey, enabled);
}

bool Preferences::featureCloudSaves() const
{
    return lockedRead(perUserMutex_, featureCloudSaves_, keys::featureCloudSavesKey, defaultFeatureCloudSaves);
}

void Preferences::setFeatureCloudSaves(const bool& enabled)
{
    lockedWrite(perUserMutex_, featureCloudSaves_, keys::featureCloudSavesKey, enabled);
}

bool Preferences::featureGameTimeTracking() const
{
    return lockedRead(perUserMutex_, featureGameTimeTracking_, keys::featureGameTimeTrackingKey,
                      defaultFeatureGameTimeTracking);
}

void Preferences::setFeatureGameTimeTracking(const bool& enabled)
{
    lockedWrite(perUserMutex_, featureGameTimeTracking_, keys::featureGameTimeTrackingKey, enabled);
}

bool Preferences::featureOverlay() const
{
    return lockedRead(perUserMutex_, featureOverlay_, keys::featureOverlayKey, defaultFeatureOverlay);
}

void Preferences::setFeatureOverlay(const bool& enabled)
{
    lockedWrite(perUserMutex_, featureOverlay_, keys::featureOverlayKey, enabled);
}

bool Preferences::keepLoggedIn() const
{
    return lockedRead(perUserMutex_, keepLoggedIn_, keys::keepLoggedInKey, defaultKeepLoggedIn);
}

void Preferences::setKeepLoggedIn(const bool& keep)
{
    lockedWrite(perUserMutex_, keepLoggedIn_, keys::keepLoggedInKey, keep);
}

bool Preferences::limitBandwidth() const
{
    return lockedRead(perUserMutex_, limitBandwidth_, keys::limitBandwidthKey, defaultLimitBandwidth);
}

void Preferences::setLimitBandwidth(const bool& limit)
{
    lockedWrite(perUserMutex_, limitBandwidth_, keys::limitBandwidthKey, limit);
}

bool Preferences::pauseDownloadsWhenPlaying() const
{
    return lockedRead(perUserMutex_, pauseDownloadsWhenPlaying_, keys::pauseDownloadsWhenPlayingKey,
                      defaultPauseDownloadsWhenPlaying);
}

void Preferences::setPauseDownloadsWhenPlaying(const bool& pause)
{
    lockedWrite(perUserMutex_, pauseDownloadsWhenPlaying_, keys::pauseDownloadsWhenPlayingKey, pause);
}

bool Preferences::scheduleBandwidthLimit() const
{
    return lockedRead(perUserMutex_, scheduleBandwidthLimit_, keys::scheduleBandwidthLimitKey,
                      defaultScheduleBandwidthLimit);
}

void Preferences::setScheduleBandwidthLimit(const bool& schedule)
{
    lockedWrite(perUserMutex_, scheduleBandwidthLimit_, keys::scheduleBandwidthLimitKey, schedule);
}

bool Preferences::showedTrayBubble() const
{
    return lockedRead(perUserMutex_, showedTrayBubble_, showedTrayBubbleKey, defaultShowedTrayBubble);
}

void Preferences::setShowedTrayBubble(const bool& showed)
{
    lockedWrite(perUserMutex_, showedTrayBubble_, showedTrayBubbleKey, showed);
}

std::string Preferences::bandwidthLimitScheduleStart() const
{
    return lockedRead(perUserMutex_, bandwidthLimitScheduleStart_, keys::bandwidthLimitScheduleStartKey,
                      defaultBandwidthLimitScheduleStart);
}

void Preferences::setBandwidthLimitScheduleStart(const std::string& start)
{
    lockedWrite(perUserMutex_, bandwidthLimitScheduleStart_, keys::bandwidthLimitScheduleStartKey, start);
}

std::string Preferences::bandwidthLimitScheduleStop() const
{
    return lockedRead(perUserMutex_, bandwidthLimitScheduleStop_, keys::bandwidthLimitScheduleStopKey,
                      defaultBandwidthLimitScheduleStop);
}

void Preferences::setBandwidthLimitScheduleStop(const std::string& stop)
{
    lockedWrite(perUserMutex_, bandwidthLimitScheduleStop_, keys::bandwidthLimitScheduleStopKey, stop);
}

unsigned int Preferences::bandwidthLimitValue() const
{
    return lockedRead(perUserMutex_, bandwidthLimitValue_, keys::bandwidthLimitValueKey, defaultBandwidthLimitValue);
}

void Preferences::setBandwidthLimitValue(const unsigned int& value)
{
    lockedWrite(perUserMutex_, bandwidthLimitValue_, keys::bandwidthLimitValueKey, value);
}

std::string Preferences::startingPage() const
{
    // The same word serves twice: as the value when nothing is stored, and as the replacement when
    // the stored word is not in startingPages.
    const std::string& fallback = constants::default_preferences::defaultStartingPage;
    return validatedText(lockedRead(perUserMutex_, startingPage_, keys::startingPageKey, fallback), startingPages,
                         fallback, "Preference starting page, {}, is not known. Using default value.");
}

void Preferences::setStartingPage(const std::string& page)
{
    lockedWrite(perUserMutex_, startingPage_, keys::startingPageKey, page);
}

std::string Preferences::desktopNotificationsPosition() const
{
    const std::string& fallback = constants::default_preferences::defaultDesktopNotificationsPosition;
    return validatedText(
        lockedRead(perUserMutex_, desktopNotificationsPosition_, keys::desktopNotificationsPositionKey, fallback),
        notificationPositions, fallback,
        "Preference desktop notification position, {}, is not known. Using default value.");
}

void Preferences::setDesktopNotificationsPosition(const std::string& position)
{
    lockedWrite(perUserMutex_, desktopNotificationsPosition_, keys::desktopNotificationsPositionKey, position);
}

std::string Preferences::overlayNotificationsPosition() const
{
    return validatedText(lockedRead(perUserMutex_, overlayNotificationsPosition_,
                                    keys::overlayNotificationsPositionKey, defaultOverlayNotificationPosition),
                         notificationPositions, defaultOverlayNotificationPosition,
                         "Preference overlay notification position, {}, is not known. Using default value.");
}

void Preferences::setOverlayNotificationsPosition(const std::string& position)
{
    lockedWrite(perUserMutex_, overlayNotificationsPosition_, keys::overlayNotificationsPositionKey, position);
}

std::vector<std::string> Preferences::launchParams() const
{
    // The parameters are stored as one text that itself holds a JSON array. Only this fetch
    // happens under the lock; the parsing below works on the copy.
    const std::string text = lockedRead(perUserMutex_, launchParams_, launchParamsKey, std::string());
    std::vector<std::string> params;
    // Nothing stored means no parameters. This has to be told apart here, since an empty text is
    // not valid JSON and would end in the exception below.
    if (text.empty()) return params;
    Poco::JSON::Array::Ptr array;
    // Text that does not parse as an array is reported to the caller as an exception and not read
    // as an empty list, so callers must be ready for a POCO exception.
    if (!fundamentals::JsonSerializer::readFromBuffer(array, text) || !array)
        throw Poco::NullPointerException("the stored launch parameters are no JSON array");
    // Elements are converted rather than required to be texts, so a stored [1,"a"] reads as "1"
    // and "a".
    for (const auto& element : *array) params.push_back(element.convert<std::string>());
    return params;
}

void Preferences::setLaunchParams(const std::vector<std::string>& params)
{
    Poco::JSON::Array array;
    // JSON text is Unicode, so each parameter is made valid UTF-8 before it is added. A parameter
    // holding other bytes may therefore not read back byte for byte.
    for (const auto& param : params) array.add(fundamentals::string_algorithms::toValidUtf8(param));
    std::ostringstream text;
    // Indent 0 writes the array on one line: the parameters "-a" and "b" become ["-a","b"]. An
    // empty list is stored as [], which launchParams() parses back to an empty list.
    array.stringify(text, 0, -1);
    lockedWrite(perUserMutex_, launchParams_, launchParamsKey, text.str());
}

Language Preferences::language() const
{
    return languageOf(lockedRead(perUserMutex_, language_, languageKey, std::string()));
}

bool Preferences::isLanguageSet() const
{
    // Looks at the stored code itself, because language() answers English both for a stored
    // English and for no choice at all. An empty stored code counts as not set.
    return !lockedRead(perUserMutex_, language_, languageKey, std::string()).empty();
}

void Preferences::setLanguage(Language language)
{
    // A refused language leaves the stored one as it was, and the caller learns of it only through
    // the log. setPreferredGameLanguage() works the same way but asks a different question,
    // whether the language is known at all, so a language may be accepted there and refused here.
    if (!fundamentals::language::isSupportedClientLanguage(language)) {
        Logger::Warning("Cannot set Ulmora language to '{}' ({}).", language.englishName(), language.code());
        return;
    }
    lockedWrite(perUserMutex_, language_, languageKey, language.code());
}

Language Preferences::preferredGameLanguage() const
{
    return languageOf(
        lockedRead(perUserMutex_, preferredGameLanguageCode_, keys::preferredGameLanguageCodeKey, std::string()));
}

void Preferences::setPreferredGameLanguage(Language language)
{
    if (!fundamentals::language::isKnownKelvoLanguage(language)) {
        Logger::Warning("Cannot set preferred game language because it's unknown.");
        return;
    }
    lockedWrite(perUserMutex_, preferredGameLanguageCode_, keys::preferredGameLanguageCodeKey, language.code());
}

std::string Preferences::userId() const
{
    return lockedRead(perUserMutex_, userId_, userIdKey, std::string());
}

void Preferences::setUserId(std::string id)
{
    // Both mutexes stay held across the two writes, so two threads setting the id cannot leave the
    // setting and its legacy copy with different values. setUsername() takes them in the same
    // order, per-user first; any new code that needs both must do so too, or two threads could
    // wait for each other.
    const GroupLock perUser(perUserMutex_);
    const GroupLock startup(startupMutex_);
    userId_.write(userIdKey, id);
    // The legacy copy comes second, so it is not touched when the write above throws. The object
    // is a temporary, so no kept value outlives this line and the lock of the process-wide legacy
    // settings is not needed for it.
    legacy_preferences::UserText().write(userIdKey, id);
}

std::string Preferences::username() const
{
    return lockedRead(perUserMutex_, username_, usernameKey, std::string());
}

void Preferences::setUsername(const std::string& name)
{
    const GroupLock perUser(perUserMutex_);
    const GroupLock startup(startupMutex_);
    username_.write(usernameKey, name);
    legacy_preferences::UserText().write(usernameKey, name);
}

unsigned int Preferences::notifSoundVolume() const
{
    return lockedRead(perUserMutex_, notifSoundVolume_, keys::notifSoundVolumeKey, defaultNotifSoundVolume);
}

void Preferences::setNotifSoundVolume(long long volume)
{
    // The clamp comes before the narrowing: -5 becomes 0 and 250 becomes 100, whereas casting -5
    // first would give 4294967291 and then the maximum. The type is spelled out because the
    // arguments are of three different types, from which std::clamp could not deduce one.
    const auto clamped = static_cast<unsigned int>(std::clamp<long long>(volume, 0, maximumNotifSoundVolume));
    lockedWrite(perUserMutex_, notifSoundVolume_, keys::notifSoundVolumeKey, clamped);
}

// Window placement.

std::pair<int, int> Preferences::windowPosition() const
{
    // A stored number that does not fit an int makes the read throw. The value -10 once written as
    // an unsigned 32-bit number is stored as 4294967286, for instance, and ends in the handler.
    try {
        const int x = windowX_.read(windowXKey, noWindowPosition);
        const int y = windowY_.read(windowYKey, noWindowPosition);
        return {x, y};
    } catch (const Poco::Exception&) {
        Logger::Info("There was a problem while reading position of window from user config that wasn't fixed by "
                     "migration procedure. It was restored to signed integer value.");
    }
    // Overwrites both coordinates even if only one was unreadable, as half a position is of no
    // use, and then reads again. The second read is outside the try block, so a failure that the
    // rewrite did not cure reaches the caller.
    makeMainWindowPositionSignedInt();
    return {windowX_.read(windowXKey, noWindowPosition), windowY_.read(windowYKey, noWindowPosition)};
}

void Preferences::windowPlacement(int& x, int& y, unsigned int& width, unsigned int& height, bool& maximized) const
{
    // One lock covers all five values, so a concurrent setWindowPos() or setWindowSize() cannot
    // mix an old width with a new height. The settings are read directly, since lockedRead would
    // lock the same mutex again.
    const GroupLock lock(perUserMutex_);
    // Without a stored position x and y receive noWindowPosition, so a caller has to test for it,
    // or ask isWindowPositionSet(), before placing a window.
    std::tie(x, y) = windowPosition();
    width = windowWidth_.read(windowWidthKey, defaultWindowWidth);
    height = windowHeight_.read(windowHeightKey, defaultWindowHeight);
    maximized = windowMaximized_.read(windowMaximizedKey, defaultWindowMaximized);
}

bool Preferences::isWindowPositionSet() const
{
    const GroupLock lock(perUserMutex_);
    const auto [x, y] = windowPosition();
    // Both coordinates must be there; a position with only one of them counts as not set. An x of
    // -1200 is a real position and passes.
    return x != noWindowPosition && y != noWindowPosition;
}

void Preferences::setWindowPos(const int& x, const int& y)
{
    // Held over both writes so that no reader in this process pairs the new x with the old y. They
    // are still two separate changes for the store, and another process may look between them.
    const GroupLock lock(perUserMutex_);
    windowX_.write(windowXKey, x);
    windowY_.write(windowYKey, y);
}

void Preferences::setWindowSize(const unsigned int& width, const unsigned int& height)
{
    const GroupLock lock(perUserMutex_);
    windowWidth_.write(windowWidthKey, width);
    windowHeight_.write(windowHeightKey, height);
}

void Preferences::setWindowMaximized(bool maximized)
{
    lockedWrite(perUserMutex_, windowMaximized_, windowMaximizedKey, maximized);
}

namespace {

// A stored member as a change line shows it: a text as it is, other values as compact JSON.
std::string storedText(const Poco::Dynamic::Var& member)
{
    // Texts are taken out before the JSON step, which would put them in quotes.
    if (member.isString()) return member.extract<std::string>();
    try {
        std::ostringstream out;
        Poco::JSON::Stringifier::condense(member, out);
        return out.str();
    } catch (const Poco::Exception&) {
        // This text is only for the log, so a value that cannot be shown becomes an empty text and
        // does not turn into a failure of the repair.
        return "";
    }
}

// Writes the smallest int under the key through a setting of long. A stored member that no long
// holds (a text, a null, a number beyond 64 bits, an object) is replaced all the same, and its
// change line shows the member as stored.
void writeNoWindowPosition(const std::string& key)
{
    constexpr long position = noWindowPosition;
    // A setting of its own, of type long, so that a number too large for the int settings can
    // still be read as the old value. 4294967286 fits a 64-bit long and takes the ordinary write
    // at the end, while a stored object does not convert and takes the path in the handler.
    PerUserSetting<long> setting;
    Poco::Dynamic::Var member;
    if (preference_file::readMember(setting.store().storage(), key, member)) {
        try {
            static_cast<void>(member.convert<long>());
        } catch (const Poco::Exception&) {
            // Goes straight to the store, past the setting whose type cannot represent the old
            // member. The change line is then written by hand from the raw member read above.
            setting.store().write(key, position);
            setting_detail::logChange(key, storedText(member), valueText(position));
            return;
        }
    }
    setting.write(key, position);
}

} // namespace

// Marks both coordinates as not set. It takes none of the mutexes of Preferences, and must not,
// because windowPosition() calls it while perUserMutex_ is held.
void makeMainWindowPositionSignedInt()
{
    writeNoWindowPosition(windowXKey);
    writeNoWindowPosition(windowYKey);
}

// Notification flags.

bool Preferences::notificationFlag(std::size_t event, NotificationLocation location) const
{
    // The index is not range-checked: it must be an EventIndex value, which is what the generated
    // methods below pass.
    const NotificationEvent& about = notificationEvents[event];
    const NotificationFlags& flags = notificationFlags_[event];
    const std::lock_guard<std::mutex> lock(perUserMutex_);
    switch (location) {
    case NotificationLocation::Overlay:
        return flags.overlay.read(flagKeys()[event].overlay, about.overlayDefault);
    case NotificationLocation::Desktop:
        return flags.desktop.read(flagKeys()[event].desktop, about.desktopDefault);
    }
    // Reached only with a number cast to the enumeration that is neither location. The switch has
    // no default case, so a compiler can warn when a new location is added but not handled.
    throw error_handling::TracedError("Unknown notification location " + std::to_string(static_cast<int>(location)));
}

void Preferences::setNotificationFlag(std::size_t event, NotificationLocation location, bool enabled)
{
    NotificationFlags& flags = notificationFlags_[event];
    // One flag is written per lock, so the desktop and overlay flags of an event change
    // independently, and another thread may see one changed before the other.
    const GroupLock lock(perUserMutex_);
    switch (location) {
    case NotificationLocation::Overlay:
        flags.overlay.write(flagKeys()[event].overlay, enabled);
        return;
    case NotificationLocation::Desktop:
        flags.desktop.write(flagKeys()[event].desktop, enabled);
        return;
    }
    throw error_handling::TracedError("Unknown notification location " + std::to_string(static_cast<int>(location)));
}

// Defines the getter and the setter of one event. The argument is used both as part of the method
// names and as the EventIndex value: ChatMessage gives notifChatMessage() and
// setNotifChatMessage(), which work on row 0 of the table.
#define ULMORA_NOTIFICATION_EVENT(Event)                                                                   \
    bool Preferences::notif##Event(NotificationLocation location) const                                    \
    {                                                                                                      \
        return notificationFlag(Event, location);                                                          \
    }                                                                                                      \
    void Preferences::setNotif##Event(NotificationLocation location, bool enabled)                         \
    {                                                                                                      \
        setNotificationFlag(Event, location, enabled);                                                     \
    }

// The order of these lines does not matter, since each event is found by its EventIndex value. A
// new event needs a line here as well as its enumerator, its table row and its place in
// resetOrder.
ULMORA_NOTIFICATION_EVENT(ChatMessage)
ULMORA_NOTIFICATION_EVENT(FriendInvite)
ULMORA_NOTIFICATION_EVENT(GameInvite)
ULMORA_NOTIFICATION_EVENT(FriendOnline)
ULMORA_NOTIFICATION_EVENT(FriendStartsGame)
ULMORA_NOTIFICATION_EVENT(DownloadStatus)
ULMORA_NOTIFICATION_EVENT(Discounts)
ULMORA_NOTIFICATION_EVENT(ForumReply)
ULMORA_NOTIFICATION_EVENT(SoundChatMessage)
ULMORA_NOTIFICATION_EVENT(SoundFriendInvite)
ULMORA_NOTIFICATION_EVENT(SoundGameInvite)
ULMORA_NOTIFICATION_EVENT(SoundFriendOnline)
ULMORA_NOTIFICATION_EVENT(SoundFriendStartsGame)
ULMORA_NOTIFICATION_EVENT(SoundDownloadStatus)
ULMORA_NOTIFICATION_EVENT(SoundDiscounts)
ULMORA_NOTIFICATION_EVENT(SoundForumReply)

#undef ULMORA_NOTIFICATION_EVENT

// Start at login.

bool Preferences::runAtStartup() const
{
    // The default record has enabled set to false, so with nothing stored the answer is no. The
    // stored path is not compared with the running bundle.
    return lockedRead(startupMutex_, runAtStartup_, autoStartKey, RunAtStartup()).enabled;
}

void Preferences::setRunAtStartup(bool enabled)
{
    RunAtStartup value;
    value.enabled = enabled;
    // The bundle path is filled in for switching off as well as on, since it names the application
    // that the entry belongs to.
    value.path = macos::NSBundleMainBundlePath();
    lockedWrite(startupMutex_, runAtStartup_, autoStartKey, value);
}

// Self-update records.

SelfUpdateMountpointSetting Preferences::updateMountpointForComponent(const std::string& component) const
{
    // The component's name is itself the key, here and for its files and links, so these records
    // are told apart by their setting objects and not by key. A component without a record yields
    // an empty channel and version.
    return lockedRead(selfUpdateMutex_, updateMountpoint_, component, SelfUpdateMountpointSetting());
}

void Preferences::setUpdateMountpointForComponent(const std::string& component,
                                                  const SelfUpdateMountpointSetting& mountpoint)
{
    lockedWrite(selfUpdateMutex_, updateMountpoint_, component, mountpoint);
}

UpdateFiles Preferences::updateFilesForComponent(const std::string& component) const
{
    return lockedRead(selfUpdateMutex_, updateFiles_, component, UpdateFiles());
}

void Preferences::setUpdateFilesForComponent(const std::string& component, const UpdateFiles& files)
{
    lockedWrite(selfUpdateMutex_, updateFiles_, component, files);
}

UpdateSymlinks Preferences::updateSymlinksForComponent(const std::string& component) const
{
    return lockedRead(selfUpdateMutex_, updateSymlinks_, component, UpdateSymlinks());
}

void Preferences::setUpdateSymlinksForComponent(const std::string& component, const UpdateSymlinks& symlinks)
{
    lockedWrite(selfUpdateMutex_, updateSymlinks_, component, symlinks);
}

SelfUpdateTimestamp Preferences::lastUpdateCheckTimestamp() const
{
    // Shares the self-update mutex but has a fixed key, as there is one time for the whole client.
    // It reads as 0 until a check has been recorded.
    return lockedRead(selfUpdateMutex_, lastUpdateCheckTimestamp_, lastUpdateCheckTimestampKey, SelfUpdateTimestamp());
}

void Preferences::setLastUpdateCheckTimestamp(SelfUpdateTimestamp timestamp)
{
    lockedWrite(selfUpdateMutex_, lastUpdateCheckTimestamp_, lastUpdateCheckTimestampKey, timestamp);
}

// System-wide settings.

bool Preferences::publicBetasEnabled() const
{
    // Stored under the preview builds key that the legacy layout uses too, so renaming the key
    // would lose the stored choice.
    return lockedRead(systemWideMutex_, publicBetasEnabled_, previewBuildsEnabledKey, defaultPublicBetasEnabled);
}

void Preferences::setPublicBetasEnabled(const bool& enabled)
{
    lockedWrite(systemWideMutex_, publicBetasEnabled_, previewBuildsEnabledKey, enabled);
}

std::string Preferences::libraryPath() const
{
    return lockedRead(systemWideMutex_, libraryPath_, libraryPathKey, constants::defaultLibraryPath);
}

void Preferences::setLibraryPath(const std::string& path)
{
    lockedWrite(systemWideMutex_, libraryPath_, libraryPathKey, path);
}

std::string Preferences::storagePath() const
{
    return lockedRead(systemWideMutex_, storagePath_, storagePathKey, constants::defaultStoragePath);
}

void Preferences::setStoragePath(const std::string& path)
{
    lockedWrite(systemWideMutex_, storagePath_, storagePathKey, path);
}

std::string Preferences::supportPath() const
{
    return lockedRead(systemWideMutex_, supportPath_, supportPathKey, constants::defaultSupportPath);
}

void Preferences::setSupportPath(const std::string& path)
{
    lockedWrite(systemWideMutex_, supportPath_, supportPathKey, path);
}

// Initialization and defaults.

void Preferences::initialize()
{
    const std::string& userFile = constants::userConfigurationFilePath;
    const std::string& sharedFile = constants::globalConfigurationFilePath;
    // Missing files are created before the parse checks, so that a first start counts as normal
    // and does not end in the exception at the bottom.
    if (!fundamentals::file_system::fileExists(userFile)) setupDefaultPerUserValues(true);
    if (!fundamentals::file_system::fileExists(sharedFile)) setupDefaultSystemWideValues();
    bool restored = false;
    // Also checks a file created just above. When the content is damaged, the first default
    // written to the file keeps the old content aside and starts a new object, and the writes
    // after it fill that object up.
    if (!preference_file::parses(userFile)) {
        setupDefaultPerUserValues(true);
        Logger::Error("There was a problem while reading from '{}' during initialization, defaults were restored.",
                      userFile);
        restored = true;
    }
    if (!preference_file::parses(sharedFile)) {
        setupDefaultSystemWideValues();
        Logger::Error("There was a problem while reading from '{}' during initialization, defaults were restored.",
                      sharedFile);
        restored = true;
    }
    // Thrown only after both files have been dealt with, so damage in the per-user file does not
    // keep the shared one from being restored. For the caller it means that defaults are now in
    // place, not that the settings are unusable; creating missing files does not raise it.
    if (restored)
        throw error_handling::TracedError(
            "There was a problem while reading the configuration stored on disk. The default configuration was "
            "restored.");
}

void Preferences::setupDefaultPerUserValues(bool addLoginItem)
{
    // Each write holds the per-user mutex for itself alone.
    const auto reset = [this](auto& setting, const std::string& key, const auto& value) {
        // The lock must not span the whole reset: setLanguage(), setExtrasDirectoryPath() and
        // setNotificationFlag() lock the same mutex and would deadlock. Other threads can
        // therefore see a reset that is half done.
        lockedWrite(perUserMutex_, setting, key, value);
    };
    // The user's id and name, the launch parameters, the tray bubble flag and the window placement
    // are not among the values reset below.
    Logger::Info("Resetting per-user preferences to default values.");
    // With false the start-at-login entry is left as it is, neither added nor removed.
    if (addLoginItem) setRunAtStartup(true);
    reset(startingPage_, keys::startingPageKey, constants::default_preferences::defaultStartingPage);
    setLanguage(english);
    setPreferredGameLanguage(english);
    reset(problemReportsDisallowed_, disallowProblemReportsKey, defaultProblemReportsDisallowed);
    reset(featureAchievements_, keys::featureAchievementsKey, defaultFeatureAchievements);
    reset(featureAutoUpdateGames_, keys::featureAutoUpdateGamesKey, defaultFeatureAutoUpdateGames);
    reset(featureCloudSaves_, keys::featureCloudSavesKey, defaultFeatureCloudSaves);
    reset(featureGameTimeTracking_, keys::featureGameTimeTrackingKey, defaultFeatureGameTimeTracking);
    reset(featureOverlay_, keys::featureOverlayKey, defaultFeatureOverlay);
    reset(keepLoggedIn_, keys::keepLoggedInKey, defaultKeepLoggedIn);
    reset(createShortcutOnDesktop_, keys::createShortcutOnDesktopKey, defaultCreateShortcutOnDesktop);
    // Stores the expanded folder as a definite choice. The path is not empty, so the setter writes
    // it and does not take its branch that erases the member.
    setExtrasDirectoryPath(defaultExtrasPathMacOS);
    reset(limitBandwidth_, keys::limitBandwidthKey, defaultLimitBandwidth);
    reset(bandwidthLimitValue_, keys::bandwidthLimitValueKey, defaultBandwidthLimitValue);
    reset(pauseDownloadsWhenPlaying_, keys::pauseDownloadsWhenPlayingKey, defaultPauseDownloadsWhenPlaying);
    reset(scheduleBandwidthLimit_, keys::scheduleBandwidthLimitKey, defaultScheduleBandwidthLimit);
    reset(bandwidthLimitScheduleStart_, keys::bandwidthLimitScheduleStartKey, defaultBandwidthLimitScheduleStart);
    reset(bandwidthLimitScheduleStop_, keys::bandwidthLimitScheduleStopKey, defaultBandwidthLimitScheduleStop);
    reset(desktopNotificationsPosition_, keys::desktopNotificationsPositionKey,
          constants::default_preferences::defaultDesktopNotificationsPosition);
    reset(overlayNotificationsPosition_, keys::overlayNotificationsPositionKey, defaultOverlayNotificationPosition);
    reset(notifSoundVolume_, keys::notifSoundVolumeKey, defaultNotifSoundVolume);
    // Only events listed in resetOrder are reset; one left out would keep its old flags without
    // any notice.
    for (const EventIndex event : resetOrder) {
        setNotificationFlag(event, NotificationLocation::Desktop, notificationEvents[event].desktopDefault);
        setNotificationFlag(event, NotificationLocation::Overlay, notificationEvents[event].overlayDefault);
    }
}

void Preferences::setupDefaultSystemWideValues()
{
    Logger::Info("Resetting system-wide preferences to default values.");
    lockedWrite(systemWideMutex_, storagePath_, storagePathKey, constants::defaultStoragePath);
    lockedWrite(systemWideMutex_, libraryPath_, libraryPathKey, constants::defaultLibraryPath);
    lockedWrite(systemWideMutex_, supportPath_, supportPathKey, constants::defaultSupportPath);
    lockedWrite(systemWideMutex_, publicBetasEnabled_, previewBuildsEnabledKey, defaultPublicBetasEnabled);
}

void Preferences::setupDefaultValues()
{
    // The shared settings go first, so if writing them throws, the per-user settings are still
    // untouched.
    setupDefaultSystemWideValues();
    setupDefaultPerUserValues(true);
}

} // namespace ulmora::preferences
