#pragma once

#include "preferences/internals/PreferenceValueTypes.h"

#include <string>
#include <vector>

namespace ulmora::preferences {

// The platform store. Texts, unsigned numbers and lists of texts are members of the shared
// configuration file, named by the key, whatever the storage name (the first argument, never
// used); the start-at-login flag is the running bundle's login item; the self-update values are the
// records of self_update_preferences.
//
// The shared file is rewritten as compact JSON, with read and write permission for every user,
// as a whole and under its update lock, keeping every member it does not change. An unsigned number
// is stored as the signed 32-bit number of the same bits (the largest as -1). A change that cannot
// be made throws a POCO exception and leaves the file as it was: a file that exists but cannot be
// read, a key or text that is not valid UTF-8, a failed write, login items that cannot be opened or
// changed, a self-update record that was not written.
class UserSettingsHelper
{
public:
    // False when the file cannot be read, does not parse, or lacks a member of the kind asked for.
    // A number reads only where it fits the unsigned 32-bit value (from the smallest signed 32-bit
    // number up), a fraction as its integer part; true and false read as 1 and 0.
    static bool GetValue(const std::string& storage, const std::string& key, std::string& value);
    static bool GetValue(const std::string& storage, const std::string& key, unsigned int& value);
    // False only when the file cannot be read; otherwise the member's strings in order (none when the
    // member is missing or no array, or the content does not parse).
    static bool GetValue(const std::string& storage, const std::string& key, std::vector<std::string>& value);
    static void SetValue(const std::string& storage, const std::string& key, const std::string& value);
    static void SetValue(const std::string& storage, const std::string& key, const unsigned int& value);
    static void SetValue(const std::string& storage, const std::string& key, const std::vector<std::string>& value);
    // Removes the member (if present) and rewrites the file.
    static void DeleteValue(const std::string& storage, const std::string& key);

    // Whether the running bundle is a login item, found by its URL alone; the path is set to the
    // bundle's path. False only when the login items cannot be opened.
    static bool GetValue(const std::string& storage, const std::string& key, RunAtStartup& value);
    // Adds the running bundle at the front of the login items, hidden at launch, or removes it.
    static void SetValue(const std::string& storage, const std::string& key, const RunAtStartup& value);

    static bool GetValue(const std::string& storage, const std::string& key, SelfUpdateMountpointSetting& value);
    static void SetValue(const std::string& storage, const std::string& key, const SelfUpdateMountpointSetting& value);
    static bool GetValue(const std::string& storage, const std::string& key, UpdateFiles& value);
    static void SetValue(const std::string& storage, const std::string& key, const UpdateFiles& value);
    static bool GetValue(const std::string& storage, const std::string& key, UpdateSymlinks& value);
    static void SetValue(const std::string& storage, const std::string& key, const UpdateSymlinks& value);
    static bool GetValue(const std::string& storage, const std::string& key, SelfUpdateTimestamp& value);
    static void SetValue(const std::string& storage, const std::string& key, const SelfUpdateTimestamp& value);
};

} // namespace ulmora::preferences
