#pragma once

#include "fundamentals/internals/UlmoraClientLogger.h"

#include <string>

namespace ulmora::preferences::environment_preferences {

// The logging channels and level named by "environment.json"; no channels and level 6 when the
// file, or a member, is missing or cannot be read. Reads the file on every call.
fundamentals::LoggerConfig GetLoggerConfig();

// The update channel: the string "updateChannel" of "environment.json" when it holds one, else
// "preview" when preview builds are enabled (the shared setting, else its legacy copy) and "master"
// otherwise. Reads the file on every call; the preview settings keep what they read.
std::string GetUpdateChannel();

// Deletes "environment.json"; a missing file counts as deleted.
void DeleteEnvironmentJson();

} // namespace ulmora::preferences::environment_preferences
