#pragma once
// Helpers shared by the preference store tests.

#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "tests/support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace ulmora::test::prefs {

using service_library::Logger;
using test::ChildChecks;
using test::Count;

inline const std::string& UserFile() { return fundamentals::constants::userConfigurationFilePath; }
inline const std::string& SharedFile() { return fundamentals::constants::globalConfigurationFilePath; }
inline std::string SharedFolder() { return Poco::Path(SharedFile()).parent().toString(); }

// Starts the logger at debug level; its in-memory buffer then holds the newest lines. The log lies
// in the scratch folder, which a child that drops to uid 65534 may write.
inline std::string& LogFile()
{
    static std::string path;
    return path;
}

inline void StartLog(const std::string& name)
{
    LogFile() = ScratchDir("logs") + "/" + name + ".log";
    Logger::Start("preferences_test", LogFile(), "1.0.0.0", "test", {}, 7);
}

inline std::string Logs() { return Logger::GetRecentLogs(); }

// The messages of every line logged since StartLog that holds part, without time, level and thread.
inline std::vector<std::string> Messages(const std::string& part = "")
{
    Logger::Flush();
    std::vector<std::string> messages;
    for (const auto& line : SplitLines(ReadFile(LogFile()))) {
        const auto start = line.find("]: ");
        if (start != std::string::npos && line.find(part) != std::string::npos) messages.push_back(line.substr(start + 3));
    }
    return messages;
}

// The file's top-level object; null when it is missing, does not parse or holds no object. An
// empty file is an empty object.
inline Poco::JSON::Object::Ptr ParseFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    const std::string text = ReadFile(path);
    if (text.empty()) return new Poco::JSON::Object;
    try {
        const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text);
        return parsed.type() == typeid(Poco::JSON::Object::Ptr) ? parsed.extract<Poco::JSON::Object::Ptr>() : nullptr;
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

// A file's member as compact JSON: "<absent>" when the file lacks it, "<no object>" when the file
// is missing or holds no JSON object.
inline std::string Member(const std::string& path, const std::string& key)
{
    const auto object = ParseFile(path);
    if (!object) return "<no object>";
    if (!object->has(key)) return "<absent>";
    std::ostringstream text;
    Poco::JSON::Stringifier::stringify(object->get(key), text, 0, -1);
    return text.str();
}

// The names of the file's members, in byte order.
inline std::vector<std::string> MemberNames(const std::string& path)
{
    std::vector<std::string> names;
    if (const auto object = ParseFile(path)) object->getNames(names);
    return names;
}

// Writes the file, creating its folders.
inline void Put(const std::string& path, const std::string& content)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    WriteFile(path, content);
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline mode_t Mode(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : static_cast<mode_t>(-1);
}

// The notification events, in the order of the page settings data and of the per-user reset, with
// the defaults of their flags at the desktop and in the overlay.
struct NotificationEvent
{
    std::string key;
    bool desktop;
    bool overlay;
};

inline const std::vector<NotificationEvent>& NotificationEvents()
{
    static const std::vector<NotificationEvent> events = {
        {"notifChatMessage", true, true},           {"notifFriendInvite", true, true},
        {"notifGameInvite", true, true},            {"notifFriendOnline", true, false},
        {"notifFriendStartsGame", true, false},     {"notifDownloadStatus", true, true},
        {"notifDiscounts", true, false},            {"notifForumReply", true, false},
        {"notifSoundChatMessage", true, true},      {"notifSoundFriendInvite", true, true},
        {"notifSoundGameInvite", true, true},       {"notifSoundFriendOnline", false, false},
        {"notifSoundFriendStartsGame", false, false}, {"notifSoundDownloadStatus", false, false},
        {"notifSoundDiscounts", false, false},      {"notifSoundForumReply", false, false},
    };
    return events;
}

} // namespace ulmora::test::prefs
