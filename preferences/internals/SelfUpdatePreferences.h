#pragma once

#include "preferences/internals/PreferenceValueTypes.h"

#include <string>

// What the client's self-update knows about the components it installed, kept in "selfupdate.json"
// in the shared application-support folder: per component its channel and version
// (component + "Channel", component + "Version"), the files it placed (component + "Files") and the
// links it created (component + "Symlinks"), and the time stamp of the last update check. The first
// argument of every function names the storage and is not used; the second is the component, or the
// time stamp's key.
namespace ulmora::preferences::self_update_preferences {

// True when both members were found. A member that is not a string throws POCO's conversion error.
bool GetSelfUpdateMountpointSetting(const std::string& storage, const std::string& component,
                                    SelfUpdateMountpointSetting& value);
// False when the member is missing or cannot be read (logged); value is then untouched.
bool GetUpdateFiles(const std::string& storage, const std::string& component, UpdateFiles& value);
bool GetUpdateSymlinks(const std::string& storage, const std::string& component, UpdateSymlinks& value);
// Sets the time stamp to 0 first; true whenever the file exists. A member that does not convert to
// a signed 64-bit number throws POCO's conversion error.
bool GetSelfUpdateTimestamp(const std::string& storage, const std::string& key, SelfUpdateTimestamp& value);

// The setters rewrite the whole file from what they read, creating its folders when missing, under
// the file's update lock. Content that does not parse is replaced by the members of the call; a file
// that cannot be read is left alone. Failures are logged; the result tells whether the file was
// written.
bool SetSelfUpdateMountpointSetting(const std::string& storage, const std::string& component,
                                    const SelfUpdateMountpointSetting& value);
bool SetUpdateFiles(const std::string& storage, const std::string& component, const UpdateFiles& value);
bool SetUpdateSymlinks(const std::string& storage, const std::string& component, const UpdateSymlinks& value);
bool SetSelfUpdateTimestamp(const std::string& storage, const std::string& key, const SelfUpdateTimestamp& value);

std::string GetJsonPath();

} // namespace ulmora::preferences::self_update_preferences
