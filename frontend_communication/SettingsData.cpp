#include "frontend_communication/SettingsData.h"

#include "preferences/internals/SettingsDataKeys.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

// Reads the values in a fixed order and hands each to the sink by its member name.
template <typename Sink>
void readSettings(const Preferences& p, Sink& sink)
{
    sink.text(keys::languageCodeKey, p.language().code());
    sink.flag(keys::sendBugReportsKey, !p.problemReportsDisallowed());
    sink.flag(keys::publicBetaEnabledKey, p.publicBetasEnabled());
    sink.text(keys::preferredGameLanguageCodeKey, p.preferredGameLanguage().code());
    sink.text(keys::defaultInstallPathKey, p.libraryPath());
    sink.flag(keys::keepLoggedInKey, p.keepLoggedIn());
    sink.text(keys::startingPageKey, p.startingPage());
    sink.flag(keys::featureAutoUpdateGamesKey, p.featureAutoUpdateGames());
    sink.flag(keys::featureCloudSavesKey, p.featureCloudSaves());
    sink.flag(keys::featureAchievementsKey, p.featureAchievements());
    sink.flag(keys::featureGameTimeTrackingKey, p.featureGameTimeTracking());
    sink.flag(keys::featureOverlayKey, p.featureOverlay());
    sink.flag(keys::createShortcutOnDesktopKey, p.createShortcutOnDesktop());
    sink.flag(keys::limitBandwidthKey, p.limitBandwidth());
    sink.number(keys::bandwidthLimitValueKey, p.bandwidthLimitValue());
    sink.text(keys::bandwidthLimitScheduleStopKey, p.bandwidthLimitScheduleStop());
    sink.text(keys::bandwidthLimitScheduleStartKey, p.bandwidthLimitScheduleStart());
    sink.flag(keys::pauseDownloadsWhenPlayingKey, p.pauseDownloadsWhenPlaying());
    sink.flag(keys::scheduleBandwidthLimitKey, p.scheduleBandwidthLimit());
    sink.number(keys::notifSoundVolumeKey, p.notifSoundVolume());
    sink.text(keys::desktopNotificationsPositionKey, p.desktopNotificationsPosition());
    sink.text(keys::overlayNotificationsPositionKey, p.overlayNotificationsPosition());
    sink.optionalText(keys::extrasDirectoryPathKey, p.extrasDirectoryPath());
    sink.flag(keys::runAtStartupKey, p.runAtStartup());
    for (const auto& event : notificationEvents)
        sink.flags(*event.name, (p.*event.flag)(Location::Desktop), (p.*event.flag)(Location::Overlay));
}

// Adds each value to an object of the builder.
struct ObjectSink
{
    web::JsonMessageBuilder::JsonObject& target;
    void text(const std::string& name, const std::string& value) { target.addStringProperty(name, value); }
    void optionalText(const std::string& name, const Poco::Optional<std::string>& value)
    {
        target.addNullableStringProperty(name, value);
    }
    void flag(const std::string& name, bool value) { target.addBoolProperty(name, value); }
    void number(const std::string& name, unsigned long long value) { target.addNumericUnsignedProperty(name, value); }
    void flags(const std::string& name, bool desktop, bool overlay)
    {
        auto& object = target.addObject(name);
        object.addBoolProperty(keys::desktopKey, desktop);
        object.addBoolProperty(keys::overlayKey, overlay);
    }
};

// Keeps each value's JSON text by its name, to be written in the builder's order of names.
class TextSink
{
public:
    // Room for the object's 40 members.
    TextSink() { members_.reserve(40); }

    void text(const std::string& name, const std::string& value)
    {
        web::JsonMessageBuilder::appendString(add(name), value);
    }
    void optionalText(const std::string& name, const Poco::Optional<std::string>& value)
    {
        if (value.isSpecified()) {
            text(name, value.value());
        } else {
            add(name) = "null";
        }
    }
    void flag(const std::string& name, bool value) { add(name) = value ? "true" : "false"; }
    void number(const std::string& name, unsigned long long value) { add(name) = std::to_string(value); }
    void flags(const std::string& name, bool desktop, bool overlay)
    {
        std::string& out = add(name);
        const auto member = [&out](const std::string& key, bool value) {
            web::JsonMessageBuilder::appendString(out, key);
            out += value ? ":true" : ":false";
        };
        out += '{';
        if (keys::overlayKey < keys::desktopKey) {
            member(keys::overlayKey, overlay);
            out += ',';
            member(keys::desktopKey, desktop);
        } else {
            member(keys::desktopKey, desktop);
            out += ',';
            member(keys::overlayKey, overlay);
        }
        out += '}';
    }

    std::string json()
    {
        const Layout& layout = layoutOf(members_);
        std::size_t size = 2;
        for (const auto& [index, key] : layout.written) size += key.size() + members_[index].value.size() + 1;
        std::string out;
        out.reserve(size);
        out += '{';
        for (const auto& [index, key] : layout.written) {
            if (out.size() > 1) out += ',';
            out += key;
            out += members_[index].value;
        }
        out += '}';
        return out;
    }

private:
    struct Member
    {
        const std::string* name;
        std::string value;
    };

    std::string& add(const std::string& name)
    {
        members_.push_back(Member{&name, std::string()});
        return members_.back().value;
    }

    // Where the members go in the text: the builder's order of names, of a name given twice the
    // later value (as in the builder's object); each with its name written as JSON and a colon.
    struct Layout
    {
        std::vector<const std::string*> names;                    // in the order they were given
        std::vector<std::pair<std::size_t, std::string>> written;  // index of the member, its name's text
    };

    // The names come in the same order on every call: the layout is made once per thread and made
    // again only when they differ.
    static const Layout& layoutOf(const std::vector<Member>& members)
    {
        thread_local Layout layout;
        const bool same = std::equal(layout.names.begin(), layout.names.end(), members.begin(), members.end(),
                                     [](const std::string* name, const Member& member) { return name == member.name; });
        if (same) return layout;
        std::vector<std::size_t> order(members.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&members](std::size_t a, std::size_t b) { return *members[a].name < *members[b].name; });
        layout.names.clear();
        layout.written.clear();
        for (const Member& member : members) layout.names.push_back(member.name);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && *members[order[i + 1]].name == *members[order[i]].name) continue;
            std::string key;
            web::JsonMessageBuilder::appendString(key, *members[order[i]].name);
            key += ':';
            layout.written.emplace_back(order[i], std::move(key));
        }
        return layout;
    }

    std::vector<Member> members_;
};

} // namespace

// Stores a reference, so the preferences must outlive this object.
SettingsData::SettingsData(const Preferences& preferences) : preferences_(preferences) {}

void SettingsData::fillJson(web::JsonMessageBuilder::JsonObject& target) const
{
    ObjectSink sink{target};
    readSettings(preferences_, sink);
}

std::string SettingsData::toJson() const
{
    TextSink sink;
    readSettings(preferences_, sink);
    return sink.json();
}

} // namespace ulmora::frontend_communication
