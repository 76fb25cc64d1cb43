/*
 * Each call returns a fresh string, so a caller can keep or alter it without touching the constant
 * that the two path policies read; the other four policies build theirs from a fixed literal.
 */
#include "preferences/internals/StoragePolicy.h"

#include "fundamentals/internals/Constants.h"

namespace ulmora::preferences {

std::string LocalStoragePolicy::storage() const
{
    return fundamentals::constants::userConfigurationFilePath;
}

std::string SystemStoragePolicy::storage() const
{
    return fundamentals::constants::globalConfigurationFilePath;
}

std::string StartupStoragePolicy::storage() const
{
    return "SystemSettings";
}

std::string SelfUpdateStoragePolicy::storage() const
{
    return "SelfUpdateSettings";
}

std::string legacy_preferences::UserStoragePolicy::storage() const
{
    return "UserSettings";
}

std::string legacy_preferences::AppStoragePolicy::storage() const
{
    return "AppSettings";
}

} // namespace ulmora::preferences
