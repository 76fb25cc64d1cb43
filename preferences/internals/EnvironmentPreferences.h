#pragma once

#include "fundamentals/internals/UlmoraClientLogger.h"

namespace ulmora::preferences::environment_preferences {

// The logging channels and level named by "environment.json"; no channels and level 6 when the
// file, or a member, is missing or cannot be read. Reads the file on every call.
fundamentals::LoggerConfig GetLoggerConfig();

// Deletes "environment.json"; a missing file counts as deleted.
void DeleteEnvironmentJson();

} // namespace ulmora::preferences::environment_preferences
