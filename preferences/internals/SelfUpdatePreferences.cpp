#include "preferences/internals/SelfUpdatePreferences.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Serializer.h"
#include "preferences/internals/FileUpdateLock.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/SettledRead.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <functional>

namespace ulmora::preferences::self_update_preferences {

namespace {

using fundamentals::JsonSerializer;
using fundamentals::Serializer;
using service_library::Logger;
using Poco::JSON::Array;
using Poco::JSON::Object;
namespace file_system = fundamentals::file_system;

// Joined to the component name without a separator: a component "client" has "clientChannel",
// "clientVersion", "clientFiles" and "clientSymlinks". Getters and setters share these texts, so
// after a change to one, records already on disk are no longer found.
const char* const channelSuffix = "Channel";
const char* const versionSuffix = "Version";
const char* const filesSuffix = "Files";
const char* const symlinksSuffix = "Symlinks";

// The most the records may hold to be read: every component's files and links, some thousands of
// names.
constexpr std::size_t maximumFileSize = fundamentals::JsonSerializer::maximumFileSize;

// The file's object, read whole (settled_read::readObject, confirmed unless other processes are
// locked out); false when the file cannot be read or its content stays unparseable (the serializer
// logs why).
bool readObject(const std::string& path, bool confirm, Object::Ptr& object)
{
    object = new Object(false);
    return settled_read::readObject(path, confirm, maximumFileSize, object,
                                    [&] { return Serializer::Deserialize(object, path, maximumFileSize); });
}

// The file's object; null when the file is missing or does not parse.
Object::Ptr readRecords(const std::string& path)
{
    if (!file_system::fileExists(path)) return nullptr;
    Object::Ptr object;
    if (!readObject(path, true, object)) return nullptr;
    return object;
}

// Rewrites the file with the members set by fill, keeping every other member of a file that parses;
// content that does not parse is kept aside first, and a missing file is created whole. False when
// the file could not be written (reported by the serializer); throws POCO's exception for a file
// that cannot be read and for a lock that cannot be had.
bool updateRecords(const std::string& path, const std::function<void(Object&)>& fill)
{
    file_system::createDirectoryForFile(path);
    const FileUpdateLock lock(path);
    Object::Ptr object = new Object(false);
    if (!file_system::fileExists(path)) {
        fill(*object);
        std::string text;
        if (!JsonSerializer::writeToBuffer(object, text)) return false;
        if (createFileWhole(path, text)) return true;
        object = new Object(false);  // another process created it meanwhile: changed as it is
    }
    std::string damaged;
    if (file_system::fileExists(path)) {
        Object::Ptr read;
        if (readObject(path, !lock.exclusive(), read)) {
            object = read;
        } else if (!file_system::getFileContents(path, damaged, maximumFileSize)) {
            // A file that cannot be read is not damaged: it is never rewritten from nothing.
            throw Poco::ReadFileException(path, "the file cannot be read");
        }
    }
    fill(*object);
    if (!damaged.empty()) preference_file::keepDamagedContent(path, damaged);
    return JsonSerializer::writeToFile(object, path);
}

// Reads the member named name through read; false when the file or the member is missing. A POCO
// failure (content of another kind) is logged and reads as not found.
bool readRecord(const std::string& path, const std::string& name,
                const std::function<void(const Poco::Dynamic::Var&)>& read)
{
    // The callback runs inside the try as well, so a failed extract or convert in it ends in the
    // same warning and false. Exceptions that are not POCO's pass through.
    try {
        const Object::Ptr object = readRecords(path);
        if (!object || !object->has(name)) return false;
        read(object->get(name));
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Could not read update information from: '{}'.", path);
        return false;
    }
}

// Runs updateRecords and logs its outcome: written after a write, failed for a POCO failure.
bool saveRecords(const std::string& path, const std::function<void(Object&)>& fill,
                 const std::function<void()>& written, const std::function<void(const Poco::Exception&)>& failed)
{
    try {
        // Neither callback runs on this path, since the serializer has already reported the failed
        // write.
        if (!updateRecords(path, fill)) return false;
        written();
        return true;
    } catch (const Poco::Exception& error) {
        failed(error);
        return false;
    }
}

} // namespace

std::string GetJsonPath()
{
    return fundamentals::path_algorithms::appendPath(ApplicationEnvironment::GetApplicationSupportRootPath(),
                                                     "selfupdate.json");
}

bool GetSelfUpdateMountpointSetting(const std::string&, const std::string& component,
                                    SelfUpdateMountpointSetting& value)
{
    // Calls readRecords directly instead of readRecord, so a conversion error reaches the caller.
    const Object::Ptr object = readRecords(GetJsonPath());
    const std::string channelName = component + channelSuffix;
    const std::string versionName = component + versionSuffix;
    // Half a pair counts as nothing: with "clientChannel" present and "clientVersion" missing, the
    // result is false and value stays as it was.
    if (!object || !object->has(channelName) || !object->has(versionName)) return false;
    // Both texts are extracted before either is assigned, so a throw on the version cannot leave a
    // new channel beside an old version.
    const std::string channel = object->get(channelName).extract<std::string>();
    const std::string version = object->get(versionName).extract<std::string>();
    value.channel = channel;
    value.version = version;
    return true;
}

bool GetUpdateFiles(const std::string&, const std::string& component, UpdateFiles& value)
{
    return readRecord(GetJsonPath(), component + filesSuffix, [&](const Poco::Dynamic::Var& member) {
        // Filled apart and moved over at the end, so an element that fails to convert leaves the
        // caller's list whole.
        std::vector<std::string> files;
        // convert accepts more than extract would: a number 7 in the array becomes the text "7". A
        // member that is no array throws at the extract.
        for (const auto& element : *member.extract<Array::Ptr>()) files.push_back(element.convert<std::string>());
        value.files = std::move(files);
    });
}

bool GetUpdateSymlinks(const std::string&, const std::string& component, UpdateSymlinks& value)
{
    return readRecord(GetJsonPath(), component + symlinksSuffix, [&](const Poco::Dynamic::Var& member) {
        std::map<std::string, std::string> symlinks;
        for (const auto& [link, target] : *member.extract<Object::Ptr>()) {
            // extract wants a real string, so one target of another type rejects the whole record,
            // even where the link name is empty.
            const std::string text = target.extract<std::string>();
            // Entries with an empty side are skipped: {"a": "b", "c": ""} yields only a to b.
            if (!link.empty() && !text.empty()) symlinks.emplace(link, text);
        }
        value.symlinks = std::move(symlinks);
    });
}

bool GetSelfUpdateTimestamp(const std::string&, const std::string& key, SelfUpdateTimestamp& value)
{
    value.timestamp = 0;
    const std::string path = GetJsonPath();
    // Checked here because a null from readRecords would not tell a missing file from one that
    // does not parse. The first gives false, the second true with a time stamp of 0.
    if (!file_system::fileExists(path)) return false;
    const Object::Ptr object = readRecords(path);
    if (object && object->has(key))
        value.timestamp = static_cast<Poco::UInt64>(object->get(key).convert<Poco::Int64>());
    return true;
}

bool SetSelfUpdateMountpointSetting(const std::string&, const std::string& component,
                                    const SelfUpdateMountpointSetting& value)
{
    const std::string path = GetJsonPath();
    // The callbacks capture locals by reference, which holds because saveRecords runs them before
    // it returns.
    return saveRecords(
        path,
        [&](Object& object) {
            // Both members are set in one fill and so reach the file in the same write, as the
            // getter needs the pair.
            object.set(component + channelSuffix, value.channel);
            object.set(component + versionSuffix, value.version);
        },
        [&] {
            Logger::Info("Wrote self-update mountpoint setting '{} / {}' for component {} into {}", value.channel,
                         value.version, component, path);
        },
        [&](const Poco::Exception& error) {
            Logger::ExceptionWarning(error, "Could not save update information to: '{}'", path);
        });
}

bool SetUpdateFiles(const std::string&, const std::string& component, const UpdateFiles& value)
{
    const std::string path = GetJsonPath();
    return saveRecords(
        path,
        [&](Object& object) {
            // The new array replaces the stored list and is not merged with it. An empty list is
            // written as an empty array, which the getter reports as found.
            Array::Ptr files = new Array;
            for (const auto& file : value.files) files->add(file);
            object.set(component + filesSuffix, files);
        },
        [&] { Logger::Info("Wrote self-update files for component {} into {}", component, path); },
        [&](const Poco::Exception& error) {
            Logger::ExceptionWarning(error, "Could not save update information to: '{}'", path);
        });
}

bool SetUpdateSymlinks(const std::string&, const std::string& component, const UpdateSymlinks& value)
{
    const std::string path = GetJsonPath();
    return saveRecords(
        path,
        [&](Object& object) {
            // Built afresh, so links absent from value disappear from the component's record.
            Object::Ptr links = new Object(false);
            for (const auto& [link, target] : value.symlinks) links->set(link, target);
            object.set(component + symlinksSuffix, links);
        },
        [&] { Logger::Info("Wrote self-update symbolic links for component {} into {}", component, path); },
        [&](const Poco::Exception& error) {
            Logger::ExceptionWarning(error, "Could not save update information to: '{}'.", path);
        });
}

// The key is the whole member name, with no suffix, in the same object as the component records.
// It must differ from every component name plus suffix: a key "clientFiles" would overwrite that
// component's file list.
bool SetSelfUpdateTimestamp(const std::string&, const std::string& key, const SelfUpdateTimestamp& value)
{
    const std::string path = GetJsonPath();
    return saveRecords(
        path, [&](Object& object) { object.set(key, static_cast<Poco::Int64>(value.timestamp)); },
        [&] { Logger::Info("Wrote self-update timestamp {} into {}", value.timestamp, path); },
        [&](const Poco::Exception& error) {
            Logger::ExceptionWarning(error, "Could not save timestamp information to: '{}'.", path);
        });
}

} // namespace ulmora::preferences::self_update_preferences
