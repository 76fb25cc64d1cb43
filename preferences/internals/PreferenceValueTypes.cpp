/*
 * Gives preference values their equality and a short text form. PreferenceFile::write makes the
 * text on every write, and writeMember puts it into the message of a failed one; the value to
 * store is passed separately, so the stored member does not come from this text.
 */
#include "preferences/internals/PreferenceValueTypes.h"

namespace ulmora::preferences {

bool RunAtStartup::operator==(const RunAtStartup& other) const
{
    return enabled == other.enabled && path == other.path;
}

bool SelfUpdateMountpointSetting::operator==(const SelfUpdateMountpointSetting& other) const
{
    return channel == other.channel && version == other.version;
}

bool SelfUpdateTimestamp::operator==(const SelfUpdateTimestamp& other) const
{
    return timestamp == other.timestamp;
}

bool UpdateFiles::operator==(const UpdateFiles& other) const
{
    return files == other.files;
}

bool UpdateSymlinks::operator==(const UpdateSymlinks& other) const
{
    return symlinks == other.symlinks;
}

std::string valueText(const bool& value)
{
    return fundamentals::string_algorithms::toString(value);
}

std::string valueText(const std::string& value)
{
    return value;
}

std::string valueText(const unsigned int& value)
{
    return std::to_string(value);
}

std::string valueText(const int& value)
{
    return std::to_string(value);
}

std::string valueText(const long& value)
{
    return std::to_string(value);
}

std::string valueText(const std::vector<std::string>& value)
{
    return fundamentals::string_algorithms::toString(value);
}

// The path is left out, so two values that differ only in it give the same text though they
// compare unequal.
std::string valueText(const RunAtStartup& value)
{
    return valueText(value.enabled);
}

std::string valueText(const SelfUpdateMountpointSetting& value)
{
    return fundamentals::string_algorithms::toString(value);
}

std::string valueText(const SelfUpdateTimestamp& value)
{
    return std::to_string(value.timestamp);
}

// The count stands for the names: three files give "3", which keeps the text short however many
// there are.
std::string valueText(const UpdateFiles& value)
{
    return std::to_string(value.files.size());
}

std::string valueText(const UpdateSymlinks& value)
{
    return std::to_string(value.symlinks.size());
}

} // namespace ulmora::preferences

namespace ulmora::fundamentals::string_algorithms {

// The call in valueText above needs this specialization declared before it, as the language
// requires. Channel "beta" with version "2.1" gives "beta/2.1".
template <>
std::string toString<preferences::SelfUpdateMountpointSetting>(const preferences::SelfUpdateMountpointSetting& value)
{
    return value.channel + "/" + value.version;
}

} // namespace ulmora::fundamentals::string_algorithms
