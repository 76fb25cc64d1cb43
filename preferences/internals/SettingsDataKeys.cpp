/*
 * Defines the names under which settings travel to pages and, for most of them, lie in the
 * per-user file. The include is needed for linking: a const object at namespace scope is private
 * to its source file unless an extern declaration, here the header's, comes first. Changing a text
 * that serves as a storage key makes values already stored under the old one unreachable.
 */
#include "preferences/internals/SettingsDataKeys.h"

namespace ulmora::preferences::settings_data_keys {

const std::string languageCodeKey = "languageCode";
const std::string sendBugReportsKey = "sendBugReports";
const std::string publicBetaEnabledKey = "publicBetaEnabled";
// The text differs from the constant's name, so a search for one does not find the other.
const std::string runAtStartupKey = "launchOnStartup";
const std::string keepLoggedInKey = "keepLoggedIn";
const std::string startingPageKey = "startingPage";
const std::string featureAutoUpdateGamesKey = "featureAutoUpdateGames";
const std::string featureCloudSavesKey = "featureCloudSaves";
const std::string featureAchievementsKey = "featureAchievements";
const std::string featureGameTimeTrackingKey = "featureGameTimeTracking";
const std::string featureOverlayKey = "featureOverlay";
const std::string preferredGameLanguageCodeKey = "preferredGameLanguageCode";
const std::string defaultInstallPathKey = "defaultInstallPath";
const std::string createShortcutOnDesktopKey = "createShortcutOnDesktop";
const std::string limitBandwidthKey = "limitBandwidth";
const std::string bandwidthLimitValueKey = "bandwidthLimitValue";
const std::string bandwidthLimitScheduleStopKey = "bandwidthLimitScheduleStop";
const std::string bandwidthLimitScheduleStartKey = "bandwidthLimitScheduleStart";
const std::string pauseDownloadsWhenPlayingKey = "pauseDownloadsWhenPlaying";
const std::string scheduleBandwidthLimitKey = "scheduleBandwidthLimit";
// From here to notifSoundForumReplyKey come sixteen events, eight plain and eight with sound, the
// same number as Preferences::notificationEventCount.
const std::string notifChatMessageKey = "notifChatMessage";
const std::string notifFriendInviteKey = "notifFriendInvite";
const std::string notifGameInviteKey = "notifGameInvite";
const std::string notifFriendOnlineKey = "notifFriendOnline";
const std::string notifFriendStartsGameKey = "notifFriendStartsGame";
const std::string notifDownloadStatusKey = "notifDownloadStatus";
const std::string notifDiscountsKey = "notifDiscounts";
const std::string notifForumReplyKey = "notifForumReply";
const std::string notifSoundChatMessageKey = "notifSoundChatMessage";
const std::string notifSoundFriendInviteKey = "notifSoundFriendInvite";
const std::string notifSoundGameInviteKey = "notifSoundGameInvite";
const std::string notifSoundFriendOnlineKey = "notifSoundFriendOnline";
const std::string notifSoundFriendStartsGameKey = "notifSoundFriendStartsGame";
const std::string notifSoundDownloadStatusKey = "notifSoundDownloadStatus";
const std::string notifSoundDiscountsKey = "notifSoundDiscounts";
const std::string notifSoundForumReplyKey = "notifSoundForumReply";
// Not an event despite the prefix: it names a single number without a location.
const std::string notifSoundVolumeKey = "notifSoundVolume";
const std::string desktopNotificationsPositionKey = "desktopNotificationsPosition";
const std::string overlayNotificationsPositionKey = "overlayNotificationsPosition";
// These two match the values of Preferences::NotificationLocation.
const std::string desktopKey = "desktop";
const std::string overlayKey = "overlay";
// The stored text is the shorter "extrasPath".
const std::string extrasDirectoryPathKey = "extrasPath";

} // namespace ulmora::preferences::settings_data_keys
