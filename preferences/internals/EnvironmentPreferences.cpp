#include "preferences/internals/EnvironmentPreferences.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Serializer.h"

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
constexpr int defaultLoggingLevel = 6;

std::string environmentFilePath()
{
    return fundamentals::path_algorithms::appendPath(ApplicationEnvironment::GetApplicationSupportRootPath(),
                                                     environmentFileName);
}

// The parsed file, or null when it is missing or does not parse (the serializer logs why).
Poco::SharedPtr<Poco::JSON::Object> readEnvironmentFile(const std::string& path)
{
    if (!fundamentals::file_system::fileExists(path)) return nullptr;
    Poco::SharedPtr<Poco::JSON::Object> object(new Poco::JSON::Object(true));
    if (!fundamentals::Serializer::Deserialize(object, path)) return nullptr;
    return object;
}

void readChannels(const std::string& path, std::vector<std::string>& channels)
{
    try {
        auto object = readEnvironmentFile(path);
        if (!object || !object->has(loggingChannelsKey)) return;
        Poco::JSON::Array::Ptr array = object->getArray(loggingChannelsKey);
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
    readChannels(path, config.channels);
    config.level = readLevel(path);
    return config;
}

void DeleteEnvironmentJson()
{
    fundamentals::file_system::deleteFile(environmentFilePath());
}

} // namespace ulmora::preferences::environment_preferences
