/*
 * Connects the client's logging settings to the shared Logger. Both entry points place the named
 * file in the application's log folder and pass on the version, build stamp, channels and level.
 * Starting also logs the operating system and its bitness, which a change of file does not repeat.
 */
#include "fundamentals/internals/UlmoraClientLogger.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "fundamentals/ClientVersion.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Platform.h"

namespace ulmora::fundamentals {

namespace {

using service_library::Logger;

std::string logFilePath(const std::string& fileName)
{
    return path_algorithms::appendPath(ApplicationEnvironment::GetLogsPath(), fileName);
}

} // namespace

void StartUlmoraClientLogger(const std::string& loggerName, const std::string& fileName, const LoggerConfig& config)
{
    // The logger has to be started before the Info call, so that the platform line is written with
    // the settings given here.
    Logger::Start(loggerName, logFilePath(fileName), client_version::versionText, client_version::buildStamp,
                  config.channels, config.level);
    Logger::Info("Platform identification: {} {}bit", platform::toString(platform::operatingSystem()),
                 platform::toString(platform::osBitness()));
}

void ChangeUlmoraClientLogger(const std::string& loggerName, const std::string& fileName, const LoggerConfig& config)
{
    Logger::ChangeLogFile(loggerName, logFilePath(fileName), client_version::versionText, client_version::buildStamp,
                          config.channels, config.level);
}

} // namespace ulmora::fundamentals
