#pragma once

#include <string>
#include <vector>

namespace ulmora::fundamentals {

// Which log channels to enable and at which level (a POCO priority) the process logs.
struct LoggerConfig
{
    std::vector<std::string> channels;
    int level = 6;
};

// Starts the client's logger on the given file in the client's log folder, then logs the platform.
void StartUlmoraClientLogger(const std::string& loggerName, const std::string& fileName, const LoggerConfig& config);
// Moves the client's logger to another file in the client's log folder.
void ChangeUlmoraClientLogger(const std::string& loggerName, const std::string& fileName, const LoggerConfig& config);

} // namespace ulmora::fundamentals
