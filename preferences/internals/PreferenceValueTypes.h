#pragma once

#include "fundamentals/internals/StringAlgorithms.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ulmora::preferences {

// Whether the running application bundle starts at login; path names the bundle.
struct RunAtStartup
{
    bool enabled = false;
    std::string path;
    bool operator==(const RunAtStartup& other) const;
};

// The update channel and version a component was installed from.
struct SelfUpdateMountpointSetting
{
    std::string channel;
    std::string version;
    bool operator==(const SelfUpdateMountpointSetting& other) const;
};

struct SelfUpdateTimestamp
{
    std::uint64_t timestamp = 0;
    bool operator==(const SelfUpdateTimestamp& other) const;
};

// The names of the files an update placed, in order.
struct UpdateFiles
{
    std::vector<std::string> files;
    bool operator==(const UpdateFiles& other) const;
};

// The symbolic links an update created: link name to target.
struct UpdateSymlinks
{
    std::map<std::string, std::string> symlinks;
    bool operator==(const UpdateSymlinks& other) const;
};

// The text of a setting's value in log lines and messages: booleans as "true" or "false", numbers
// in decimal, texts unchanged; the start-at-login flag without its path, a mount point as
// channel/version, a time stamp as its number, file and link lists as their number of entries.
std::string valueText(const bool& value);
std::string valueText(const std::string& value);
std::string valueText(const unsigned int& value);
std::string valueText(const int& value);
std::string valueText(const long& value);
std::string valueText(const std::vector<std::string>& value);
std::string valueText(const RunAtStartup& value);
std::string valueText(const SelfUpdateMountpointSetting& value);
std::string valueText(const SelfUpdateTimestamp& value);
std::string valueText(const UpdateFiles& value);
std::string valueText(const UpdateSymlinks& value);

} // namespace ulmora::preferences

namespace ulmora::fundamentals::string_algorithms {

// The channel, "/" and the version.
template <>
std::string toString<preferences::SelfUpdateMountpointSetting>(const preferences::SelfUpdateMountpointSetting& value);

} // namespace ulmora::fundamentals::string_algorithms
