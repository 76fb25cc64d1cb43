/*
 * Copies the user's preferences into a JSON object that the caller supplies. Single values are
 * written one by one under keys from settings_data_keys; the notifications follow in one loop over
 * a table that pairs each key with a getter. Nothing is cached: the object holds only a reference
 * to the preferences and reads them again on each call.
 */
#include "frontend_communication/SettingsData.h"

#include "preferences/internals/SettingsDataKeys.h"

namespace ulmora::frontend_communication {

namespace {

using preferences::Preferences;
using Location = Preferences::NotificationLocation;
namespace keys = preferences::settings_data_keys;

// The notification events, in the order they are read.
struct NotificationEvent
{
    // Only the address is kept, so the key's text is first read when fillJson runs, not when the
    // table is filled.
    const std::string* name;
    // The getter takes the location as its argument, so one row serves both the desktop and the
    // overlay flag.
    bool (Preferences::*flag)(Location) const;
};

// Eight events, then their sound variants in the same order: row 0 is the chat message, row 8 its
// sound. A new event needs only a row here.
const NotificationEvent notificationEvents[] = {
    {&keys::notifChatMessageKey, &Preferences::notifChatMessage},
    {&keys::notifFriendInviteKey, &Preferences::notifFriendInvite},
    {&keys::notifGameInviteKey, &Preferences::notifGameInvite},
    {&keys::notifFriendOnlineKey, &Preferences::notifFriendOnline},
    {&keys::notifFriendStartsGameKey, &Preferences::notifFriendStartsGame},
    {&keys::notifDownloadStatusKey, &Preferences::notifDownloadStatus},
    {&keys::notifDiscountsKey, &Preferences::notifDiscounts},
    {&keys::notifForumReplyKey, &Preferences::notifForumReply},
    {&keys::notifSoundChatMessageKey, &Preferences::notifSoundChatMessage},
    {&keys::notifSoundFriendInviteKey, &Preferences::notifSoundFriendInvite},
    {&keys::notifSoundGameInviteKey, &Preferences::notifSoundGameInvite},
    {&keys::notifSoundFriendOnlineKey, &Preferences::notifSoundFriendOnline},
    {&keys::notifSoundFriendStartsGameKey, &Preferences::notifSoundFriendStartsGame},
    {&keys::notifSoundDownloadStatusKey, &Preferences::notifSoundDownloadStatus},
    {&keys::notifSoundDiscountsKey, &Preferences::notifSoundDiscounts},
    {&keys::notifSoundForumReplyKey, &Preferences::notifSoundForumReply},
};

} // namespace

// Stores a reference, so the preferences must outlive this object.
SettingsData::SettingsData(const Preferences& preferences) : preferences_(preferences) {}

void SettingsData::fillJson(web::JsonMessageBuilder::JsonObject& target) const
{
    const Preferences& p = preferences_;
    target.addStringProperty(keys::languageCodeKey, p.language().code());
    // Inverted: the preference records a refusal, the page gets consent. Disallowed = true is sent
    // as false.
    target.addBoolProperty(keys::sendBugReportsKey, !p.problemReportsDisallowed());
    target.addBoolProperty(keys::publicBetaEnabledKey, p.publicBetasEnabled());
    target.addStringProperty(keys::preferredGameLanguageCodeKey, p.preferredGameLanguage().code());
    target.addStringProperty(keys::defaultInstallPathKey, p.libraryPath());
    target.addBoolProperty(keys::keepLoggedInKey, p.keepLoggedIn());
    target.addStringProperty(keys::startingPageKey, p.startingPage());
    target.addBoolProperty(keys::featureAutoUpdateGamesKey, p.featureAutoUpdateGames());
    target.addBoolProperty(keys::featureCloudSavesKey, p.featureCloudSaves());
    target.addBoolProperty(keys::featureAchievementsKey, p.featureAchievements());
    target.addBoolProperty(keys::featureGameTimeTrackingKey, p.featureGameTimeTracking());
    target.addBoolProperty(keys::featureOverlayKey, p.featureOverlay());
    target.addBoolProperty(keys::createShortcutOnDesktopKey, p.createShortcutOnDesktop());
    target.addBoolProperty(keys::limitBandwidthKey, p.limitBandwidth());
    // Sent even when limitBandwidth is false, so the number alone does not mean that a limit
    // applies.
    target.addNumericUnsignedProperty(keys::bandwidthLimitValueKey, p.bandwidthLimitValue());
    target.addStringProperty(keys::bandwidthLimitScheduleStopKey, p.bandwidthLimitScheduleStop());
    target.addStringProperty(keys::bandwidthLimitScheduleStartKey, p.bandwidthLimitScheduleStart());
    target.addBoolProperty(keys::pauseDownloadsWhenPlayingKey, p.pauseDownloadsWhenPlaying());
    target.addBoolProperty(keys::scheduleBandwidthLimitKey, p.scheduleBandwidthLimit());
    target.addNumericUnsignedProperty(keys::notifSoundVolumeKey, p.notifSoundVolume());
    target.addStringProperty(keys::desktopNotificationsPositionKey, p.desktopNotificationsPosition());
    target.addStringProperty(keys::overlayNotificationsPositionKey, p.overlayNotificationsPosition());
    // The one value written with the nullable call, so readers must be ready for null here.
    target.addNullableStringProperty(keys::extrasDirectoryPathKey, p.extrasDirectoryPath());
    target.addBoolProperty(keys::runAtStartupKey, p.runAtStartup());
    for (const auto& event : notificationEvents) {
        // Must stay a reference: the two flags have to land in the object inside the target, not
        // in a copy.
        auto& flags = target.addObject(*event.name);
        // The parentheses are needed because a call binds tighter than .*; for row 0 this is
        // p.notifChatMessage(Location::Desktop).
        flags.addBoolProperty(keys::desktopKey, (p.*event.flag)(Location::Desktop));
        flags.addBoolProperty(keys::overlayKey, (p.*event.flag)(Location::Overlay));
    }
}

} // namespace ulmora::frontend_communication
