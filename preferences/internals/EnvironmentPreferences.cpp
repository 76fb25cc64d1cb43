/*
 * Reads the logging settings and the update channel from one JSON file under the application
 * support root, and can delete that file. Each lookup parses the file afresh and keeps nothing, so
 * an edit counts from the next call on. A missing file or member falls back to the default, while
 * a member of the wrong type raises a Poco exception that is caught, logged as a warning and not
 * passed on to the caller. The fallback for the update channel depends on the preview settings,
 * which are consulted before the file.
 */
#include "preferences/internals/EnvironmentPreferences.h"

#include "common/ApplicationEnvironment.h"
#include "common/EnvironmentSettings.h"
#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Serializer.h"
#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/LegacyPreferences.h"
#include "preferences/internals/Preferences.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

namespace ulmora::preferences::environment_preferences {

namespace {

using service_library::Logger;

const char* const environmentFileName = "environment.json";
const char* const loggingChannelsKey = "loggingChannels";
const char* const loggingLevelKey = "loggingLevel";
const char* const updateChannelKey = "updateChannel";
constexpr int defaultLoggingLevel = 6;

std::string environmentFilePath()
{
    return fundamentals::path_algorithms::appendPath(ApplicationEnvironment::GetApplicationSupportRootPath(),
                                                     environmentFileName);
}

// The parsed file, or null when it is missing or does not parse (the serializer logs why).
Poco::SharedPtr<Poco::JSON::Object> readEnvironmentFile(const std::string& path)
{
    // A missing file is an ordinary case: it gives null before the serializer is called at all.
    if (!fundamentals::file_system::fileExists(path)) return nullptr;
    Poco::SharedPtr<Poco::JSON::Object> object(new Poco::JSON::Object(true));
    if (!fundamentals::Serializer::Deserialize(object, path, service_library::EnvironmentSettings::maximumFileSize))
        return nullptr;
    return object;
}

void readChannels(const std::string& path, std::vector<std::string>& channels)
{
    try {
        auto object = readEnvironmentFile(path);
        if (!object || !object->has(loggingChannelsKey)) return;
        Poco::JSON::Array::Ptr array = object->getArray(loggingChannelsKey);
        // getArray gives null for a member that is present but no array. Throwing here sends that
        // case to the same warning as a bad element.
        if (!array) throw Poco::BadCastException("\"loggingChannels\" is not an array");
        for (const Poco::Dynamic::Var& element : *array) {
            if (!element.isString()) throw Poco::BadCastException("a logging channel is not a string");
            channels.push_back(element.extract<std::string>());
        }
    } catch (const Poco::Exception& exception) {
        Logger::ExceptionWarning(exception, "Could not read logging channel information from '{}'.", path);
    }
}

int readLevel(const std::string& path)
{
    try {
        auto object = readEnvironmentFile(path);
        if (!object || !object->has(loggingLevelKey)) return defaultLoggingLevel;
        // convert, unlike extract, also takes other types that can be read as an int, so both 4
        // and "4" give level 4. A text such as "high" or a null throws and ends at the default.
        return object->get(loggingLevelKey).convert<int>();
    } catch (const Poco::Exception& exception) {
        Logger::ExceptionWarning(exception, "Could not read logging level information from '{}'.", path);
    }
    return defaultLoggingLevel;
}

} // namespace

fundamentals::LoggerConfig GetLoggerConfig()
{
    const std::string path = environmentFilePath();
    fundamentals::LoggerConfig config;
    // Channels and level each open and parse the file on their own, so a fault in one member
    // leaves the other readable.
    readChannels(path, config.channels);
    config.level = readLevel(path);
    return config;
}

std::string GetUpdateChannel()
{
    namespace constants = fundamentals::constants;
    // This stands outside the try block, so an exception from either setting reaches the caller.
    // The legacy setting is read only when the shared one is off, and its fallback 0 counts as not
    // enabled.
    const bool preview =
        fundamentals::Singleton<Preferences, std::mutex>::Instance().publicBetasEnabled() ||
        legacy_preferences::previewBuildsIncluded.read(legacy_preferences::previewBuildsEnabledKey, 0) != 0;
    const std::string& defaultChannel = preview ? constants::previewUpdateChannel : constants::defaultUpdateChannel;
    const std::string path = environmentFilePath();
    try {
        const auto object = readEnvironmentFile(path);
        if (!object || !object->has(updateChannelKey)) return defaultChannel;
        const Poco::Dynamic::Var channel = object->get(updateChannelKey);
        if (!channel.isString()) throw Poco::BadCastException("\"updateChannel\" is not a string");
        // The string is returned unchecked: an empty or unknown channel name also wins over the
        // default.
        return channel.extract<std::string>();
    } catch (const Poco::Exception& exception) {
        // Poco::Exception derives from std::exception, so this handler has to come first to be
        // reached.
        Logger::ExceptionWarning(exception, "Could not read update channel information from '{}'.", path);
    } catch (const std::exception& exception) {
        Logger::Warning("Failed getting update channel from '{}'. {}", path, exception.what());
    }
    return defaultChannel;
}

void DeleteEnvironmentJson()
{
    fundamentals::file_system::deleteFile(environmentFilePath());
}

} // namespace ulmora::preferences::environment_preferences
