#pragma once

#include "fundamentals/internals/Language.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/PreferenceImpl.h"
#include "preferences/internals/PreferenceValueTypes.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"

#include <Poco/Optional.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ulmora::preferences {

// The kinds of setting the preferences object holds.
template <typename T>
using PerUserSetting = Setting<T, AlwaysCachePolicy, LocalStoragePolicy, PreferenceFile<T, LocalStoragePolicy>>;
template <typename T>
using SystemWideSetting = Setting<T, AlwaysCachePolicy, SystemStoragePolicy, PreferenceFile<T, SystemStoragePolicy>>;
using StartupSetting =
    Setting<RunAtStartup, NeverCachePolicy, StartupStoragePolicy, PreferenceImpl<RunAtStartup, StartupStoragePolicy>>;
template <typename T>
using SelfUpdateSetting =
    Setting<T, NeverCachePolicy, SelfUpdateStoragePolicy, PreferenceImpl<T, SelfUpdateStoragePolicy>>;

// The client's settings, in four groups, each behind a mutex of its own: the per-user settings (the
// per-user configuration file), start at login (the user's login items), the self-update records
// ("selfupdate.json") and the system-wide settings (the shared configuration file). Getters give
// the setting's default when nothing is stored, and throw when a stored value cannot be read as the
// setting's type or names no known language; once read or written, a value is kept for the life
// of the object. Reached through fundamentals::Singleton<Preferences, std::mutex>::Instance().
class Preferences
{
public:
    enum class NotificationLocation : int
    {
        Desktop = 0,
        Overlay = 1,
    };

    Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // Restores the defaults of a missing configuration file, and of one whose content is no JSON
    // object (the damaged content is kept beside it as "<file>.damaged"); in the second case throws
    // error_handling::TracedError once both files have been dealt with. A file that cannot be read
    // is not replaced: the reset's first write throws.
    void initialize();
    // Writes every per-user default; with addLoginItem, first turns start at login on.
    void setupDefaultPerUserValues(bool addLoginItem);
    void setupDefaultSystemWideValues();
    void setupDefaultValues();

    // Per-user settings.
    bool problemReportsDisallowed() const;
    void setProblemReportsDisallowed(const bool& disallowed);
    bool createShortcutOnDesktop() const;
    void setCreateShortcutOnDesktop(const bool& create);
    // Always set: the stored path, else the user's "Downloads" folder.
    Poco::Optional<std::string> extrasDirectoryPath() const;
    // An unset or empty path removes the stored one.
    void setExtrasDirectoryPath(const Poco::Optional<std::string>& path);
    bool featureAchievements() const;
    void setFeatureAchievements(const bool& enabled);
    bool featureAutoUpdateGames() const;
    void setFeatureAutoUpdateGames(const bool& enabled);
    bool featureCloudSaves() const;
    void setFeatureCloudSaves(const bool& enabled);
    bool featureGameTimeTracking() const;
    void setFeatureGameTimeTracking(const bool& enabled);
    bool featureOverlay() const;
    void setFeatureOverlay(const bool& enabled);
    bool keepLoggedIn() const;
    void setKeepLoggedIn(const bool& keep);
    bool limitBandwidth() const;
    void setLimitBandwidth(const bool& limit);
    bool pauseDownloadsWhenPlaying() const;
    void setPauseDownloadsWhenPlaying(const bool& pause);
    bool scheduleBandwidthLimit() const;
    void setScheduleBandwidthLimit(const bool& schedule);
    bool showedTrayBubble() const;
    void setShowedTrayBubble(const bool& showed);
    std::string bandwidthLimitScheduleStart() const;
    void setBandwidthLimitScheduleStart(const std::string& start);
    std::string bandwidthLimitScheduleStop() const;
    void setBandwidthLimitScheduleStop(const std::string& stop);
    unsigned int bandwidthLimitValue() const;
    void setBandwidthLimitValue(const unsigned int& value);

    // The validated texts: a stored text that is not one of the allowed words gives the default,
    // with a warning on every call. The setters store what they are given.
    std::string startingPage() const;
    void setStartingPage(const std::string& page);
    std::string desktopNotificationsPosition() const;
    void setDesktopNotificationsPosition(const std::string& position);
    std::string overlayNotificationsPosition() const;
    void setOverlayNotificationsPosition(const std::string& position);

    // Stored as one compact JSON array of texts. The getter throws Poco::NullPointerException when
    // the stored text is no JSON array.
    std::vector<std::string> launchParams() const;
    void setLaunchParams(const std::vector<std::string>& params);

    // English when nothing is stored; fundamentals::language::UnknownLanguageError for a stored code
    // that no language has. Setting a language the client does not offer (or an unknown game
    // language) is refused with a warning.
    fundamentals::language::Language language() const;
    bool isLanguageSet() const;
    void setLanguage(fundamentals::language::Language language);
    fundamentals::language::Language preferredGameLanguage() const;
    void setPreferredGameLanguage(fundamentals::language::Language language);

    // Also written, as legacy copies, into the shared configuration file.
    std::string userId() const;
    void setUserId(std::string id);
    std::string username() const;
    void setUsername(const std::string& name);

    // The stored number, as it is; the setter clamps to 0..100.
    unsigned int notifSoundVolume() const;
    void setNotifSoundVolume(long long volume);

    // The main window. A position that is not stored is the smallest int; a stored one that cannot
    // be read as an int is rewritten as not stored (logged) and read as such.
    void windowPlacement(int& x, int& y, unsigned int& width, unsigned int& height, bool& maximized) const;
    bool isWindowPositionSet() const;
    void setWindowPos(const int& x, const int& y);
    void setWindowSize(const unsigned int& width, const unsigned int& height);
    void setWindowMaximized(bool maximized);

    // The notification flags of each event, per location; another location than Desktop and Overlay
    // throws error_handling::TracedError.
    bool notifChatMessage(NotificationLocation location) const;
    void setNotifChatMessage(NotificationLocation location, bool enabled);
    bool notifFriendInvite(NotificationLocation location) const;
    void setNotifFriendInvite(NotificationLocation location, bool enabled);
    bool notifGameInvite(NotificationLocation location) const;
    void setNotifGameInvite(NotificationLocation location, bool enabled);
    bool notifFriendOnline(NotificationLocation location) const;
    void setNotifFriendOnline(NotificationLocation location, bool enabled);
    bool notifFriendStartsGame(NotificationLocation location) const;
    void setNotifFriendStartsGame(NotificationLocation location, bool enabled);
    bool notifDownloadStatus(NotificationLocation location) const;
    void setNotifDownloadStatus(NotificationLocation location, bool enabled);
    bool notifDiscounts(NotificationLocation location) const;
    void setNotifDiscounts(NotificationLocation location, bool enabled);
    bool notifForumReply(NotificationLocation location) const;
    void setNotifForumReply(NotificationLocation location, bool enabled);
    bool notifSoundChatMessage(NotificationLocation location) const;
    void setNotifSoundChatMessage(NotificationLocation location, bool enabled);
    bool notifSoundFriendInvite(NotificationLocation location) const;
    void setNotifSoundFriendInvite(NotificationLocation location, bool enabled);
    bool notifSoundGameInvite(NotificationLocation location) const;
    void setNotifSoundGameInvite(NotificationLocation location, bool enabled);
    bool notifSoundFriendOnline(NotificationLocation location) const;
    void setNotifSoundFriendOnline(NotificationLocation location, bool enabled);
    bool notifSoundFriendStartsGame(NotificationLocation location) const;
    void setNotifSoundFriendStartsGame(NotificationLocation location, bool enabled);
    bool notifSoundDownloadStatus(NotificationLocation location) const;
    void setNotifSoundDownloadStatus(NotificationLocation location, bool enabled);
    bool notifSoundDiscounts(NotificationLocation location) const;
    void setNotifSoundDiscounts(NotificationLocation location, bool enabled);
    bool notifSoundForumReply(NotificationLocation location) const;
    void setNotifSoundForumReply(NotificationLocation location, bool enabled);

    // Start at login: whether the running application is a login item.
    bool runAtStartup() const;
    void setRunAtStartup(bool enabled);

    // Self-update records, per component; never cached.
    SelfUpdateMountpointSetting updateMountpointForComponent(const std::string& component) const;
    void setUpdateMountpointForComponent(const std::string& component, const SelfUpdateMountpointSetting& mountpoint);
    UpdateFiles updateFilesForComponent(const std::string& component) const;
    void setUpdateFilesForComponent(const std::string& component, const UpdateFiles& files);
    UpdateSymlinks updateSymlinksForComponent(const std::string& component) const;
    void setUpdateSymlinksForComponent(const std::string& component, const UpdateSymlinks& symlinks);
    SelfUpdateTimestamp lastUpdateCheckTimestamp() const;
    void setLastUpdateCheckTimestamp(SelfUpdateTimestamp timestamp);

    // System-wide settings.
    bool publicBetasEnabled() const;
    void setPublicBetasEnabled(const bool& enabled);
    std::string libraryPath() const;
    void setLibraryPath(const std::string& path);
    std::string storagePath() const;
    void setStoragePath(const std::string& path);
    std::string supportPath() const;
    void setSupportPath(const std::string& path);

private:
    struct NotificationFlags
    {
        PerUserSetting<bool> desktop;
        PerUserSetting<bool> overlay;
    };
    static constexpr std::size_t notificationEventCount = 16;

    bool notificationFlag(std::size_t event, NotificationLocation location) const;
    void setNotificationFlag(std::size_t event, NotificationLocation location, bool enabled);
    // The per-user mutex must be held.
    std::pair<int, int> windowPosition() const;

    mutable std::mutex perUserMutex_;
    PerUserSetting<bool> problemReportsDisallowed_;
    PerUserSetting<bool> createShortcutOnDesktop_;
    PerUserSetting<std::string> extrasPath_;
    PerUserSetting<bool> featureAchievements_;
    PerUserSetting<bool> featureAutoUpdateGames_;
    PerUserSetting<bool> featureCloudSaves_;
    PerUserSetting<bool> featureGameTimeTracking_;
    PerUserSetting<bool> featureOverlay_;
    PerUserSetting<bool> keepLoggedIn_;
    PerUserSetting<bool> limitBandwidth_;
    std::array<NotificationFlags, notificationEventCount> notificationFlags_;
    PerUserSetting<bool> pauseDownloadsWhenPlaying_;
    PerUserSetting<bool> scheduleBandwidthLimit_;
    PerUserSetting<bool> showedTrayBubble_;
    PerUserSetting<bool> windowMaximized_;
    PerUserSetting<std::string> bandwidthLimitScheduleStart_;
    PerUserSetting<std::string> bandwidthLimitScheduleStop_;
    PerUserSetting<std::string> desktopNotificationsPosition_;
    PerUserSetting<std::string> launchParams_;
    PerUserSetting<std::string> overlayNotificationsPosition_;
    PerUserSetting<std::string> preferredGameLanguageCode_;
    PerUserSetting<std::string> startingPage_;
    PerUserSetting<std::string> language_;
    PerUserSetting<std::string> userId_;
    PerUserSetting<std::string> username_;
    PerUserSetting<unsigned int> bandwidthLimitValue_;
    PerUserSetting<unsigned int> notifSoundVolume_;
    PerUserSetting<unsigned int> windowHeight_;
    PerUserSetting<unsigned int> windowWidth_;
    PerUserSetting<int> windowX_;
    PerUserSetting<int> windowY_;

    mutable std::mutex startupMutex_;
    StartupSetting runAtStartup_;

    mutable std::mutex selfUpdateMutex_;
    SelfUpdateSetting<SelfUpdateMountpointSetting> updateMountpoint_;
    SelfUpdateSetting<SelfUpdateTimestamp> lastUpdateCheckTimestamp_;
    SelfUpdateSetting<UpdateFiles> updateFiles_;
    SelfUpdateSetting<UpdateSymlinks> updateSymlinks_;

    mutable std::mutex systemWideMutex_;
    SystemWideSetting<bool> publicBetasEnabled_;
    SystemWideSetting<std::string> libraryPath_;
    SystemWideSetting<std::string> storagePath_;
    SystemWideSetting<std::string> supportPath_;
};

// Writes the smallest int, as a 64-bit number, under "window.x" and "window.y" of the per-user
// file, whatever each held before. Takes no lock and touches no Preferences object.
void makeMainWindowPositionSignedInt();

} // namespace ulmora::preferences
