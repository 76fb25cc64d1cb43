#pragma once

#include <string>

// Names of the members of the settings object that pages receive; most of them are also the keys
// of per-user settings in the per-user configuration file. Built before main, in this order.
namespace ulmora::preferences::settings_data_keys {

// Page member only: the language is stored under "language".
extern const std::string languageCodeKey;
// Page member only: stored negated under "disallowProblemReports".
extern const std::string sendBugReportsKey;
// Page member only: stored under "previewBuildsEnabled" in the shared file.
extern const std::string publicBetaEnabledKey;
// Page member only: stored as the login item.
extern const std::string runAtStartupKey;
extern const std::string keepLoggedInKey;
extern const std::string startingPageKey;
extern const std::string featureAutoUpdateGamesKey;
extern const std::string featureCloudSavesKey;
extern const std::string featureAchievementsKey;
extern const std::string featureGameTimeTrackingKey;
extern const std::string featureOverlayKey;
extern const std::string preferredGameLanguageCodeKey;
// Page member only: carries the shared "libraryPath".
extern const std::string defaultInstallPathKey;
extern const std::string createShortcutOnDesktopKey;
extern const std::string limitBandwidthKey;
extern const std::string bandwidthLimitValueKey;
extern const std::string bandwidthLimitScheduleStopKey;
extern const std::string bandwidthLimitScheduleStartKey;
extern const std::string pauseDownloadsWhenPlayingKey;
extern const std::string scheduleBandwidthLimitKey;
// Notification events; their flags are stored under the event joined with a location.
extern const std::string notifChatMessageKey;
extern const std::string notifFriendInviteKey;
extern const std::string notifGameInviteKey;
extern const std::string notifFriendOnlineKey;
extern const std::string notifFriendStartsGameKey;
extern const std::string notifDownloadStatusKey;
extern const std::string notifDiscountsKey;
extern const std::string notifForumReplyKey;
extern const std::string notifSoundChatMessageKey;
extern const std::string notifSoundFriendInviteKey;
extern const std::string notifSoundGameInviteKey;
extern const std::string notifSoundFriendOnlineKey;
extern const std::string notifSoundFriendStartsGameKey;
extern const std::string notifSoundDownloadStatusKey;
extern const std::string notifSoundDiscountsKey;
extern const std::string notifSoundForumReplyKey;
extern const std::string notifSoundVolumeKey;
extern const std::string desktopNotificationsPositionKey;
extern const std::string overlayNotificationsPositionKey;
// Locations of the notification flags.
extern const std::string desktopKey;
extern const std::string overlayKey;
extern const std::string extrasDirectoryPathKey;

} // namespace ulmora::preferences::settings_data_keys
