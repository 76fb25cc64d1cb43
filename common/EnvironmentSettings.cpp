#include "common/EnvironmentSettings.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "posix/JsonReader.h"

#include <Poco/JSON/Object.h>
#include <Poco/Path.h>


#include <cerrno>

namespace ulmora::service_library {

// Constant-initialised, so they hold their defaults before any dynamic initialiser runs.
EnvironmentSettings::EnvironmentType EnvironmentSettings::environment = EnvironmentType::Production;
bool EnvironmentSettings::selfUpdateEnabled = true;
std::once_flag EnvironmentSettings::onceFlag;

void EnvironmentSettings::EnsureInitialized()
{
    // An exception that escapes Initialize() leaves the flag unset and the next getter runs it
    // again; a Poco exception is caught inside, so that load counts as done.
    std::call_once(onceFlag, &EnvironmentSettings::Initialize);
}

EnvironmentSettings::EnvironmentType EnvironmentSettings::GetEnvironment()
{
    EnsureInitialized();
    return environment;
}

bool EnvironmentSettings::IsProduction()
{
    EnsureInitialized();
    return environment == EnvironmentType::Production;
}

bool EnvironmentSettings::IsSelfUpdateEnabled()
{
    EnsureInitialized();
    return selfUpdateEnabled;
}

std::string EnvironmentSettings::GetEnvironmentName()
{
    EnsureInitialized();
    switch (environment) {
    case EnvironmentType::Test: return "test";
    case EnvironmentType::Development: return "dev";
    case EnvironmentType::Preproduction: return "preprod";
    case EnvironmentType::Production: return "prod";
    }
    // Reached only when the field holds a number outside the enum.
    Logger::Error("Unknown environment type '{}'", static_cast<int32_t>(environment));
    return "unknown";
}

void EnvironmentSettings::Initialize()
{
    try {
        Poco::Path path(ApplicationEnvironment::GetApplicationSupportRootPath());
        path.append("environment.json");
        const std::string file = path.toString();
        // Read as every reader of the file reads it: through the links the rule permits, a regular
        // file only, within the size limit.
        std::string text, at;
        if (const int error = safe_folders::readFile(file, maximumFileSize, text, &at)) {
            if (error == ENOENT || error == ENOTDIR) return;  // no file: the defaults
            Logger::Error("Could not open storage file {} for parsing.", file);
            Logger::Warning("Reading '{}': {}.", file,
                            error == EFBIG ? "larger than the allowed limit of " + std::to_string(maximumFileSize) +
                                                 " bytes"
                                           : safe_folders::describeFailure(error, at));
            return;
        }
        const auto object = json_reader::parse(text).extract<Poco::JSON::Object::Ptr>();
        if (!object) throw Poco::NullPointerException("environment.json holds no object");

        if (object->has("environmentType")) {
            const std::string type = object->get("environmentType").convert<std::string>();
            if (type.empty() || type == "production") environment = EnvironmentType::Production;
            else if (type == "preproduction") environment = EnvironmentType::Preproduction;
            else if (type == "development") environment = EnvironmentType::Development;
            else if (type == "test") environment = EnvironmentType::Test;
            else
                Logger::Warning("Unknown environment type: {}. Using default instead (code: {}).", type,
                                static_cast<int32_t>(environment));
        }
        if (object->has("updatesEnabled")) selfUpdateEnabled = object->get("updatesEnabled").convert<bool>();
    } catch (const Poco::Exception& e) {
        Logger::ExceptionError(e, "Failed to initialise environment settings");
    }
}

} // namespace ulmora::service_library
