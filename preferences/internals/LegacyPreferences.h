#pragma once

#include "fundamentals/internals/ProductId.h"
#include "preferences/internals/FileUpdateLock.h"
#include "preferences/internals/PreferenceImpl.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"

#include <mutex>
#include <string>
#include <vector>

// The settings of the client's earlier settings layout, kept by the platform store (members of the
// shared configuration file), and the per-product automatic-update choices of
// "ProductsSettings.json".
namespace ulmora::preferences::legacy_preferences {

extern const std::string allowLimitedLanguagesKey;
extern const std::string disallowProblemReportsKey;
extern const std::string downloadsPathKey;
extern const std::string downloadSpeedLimitKey;
extern const std::string downloadThreadsCountKey;
extern const std::string extrasLibraryPathKey;
extern const std::string inGameOverlayEnabledKey;
extern const std::string languageKey;
extern const std::string launchParamsKey;
extern const std::string libraryPathKey;
extern const std::string manuallyManagedDownloadFoldersKey;
extern const std::string previewBuildsEnabledKey;
extern const std::string showedTrayBubbleKey;
extern const std::string startingPageKey;
extern const std::string storagePathKey;
extern const std::string supportPathKey;
extern const std::string terminateOnCloseKey;
extern const std::string userIdKey;
extern const std::string usernameKey;
extern const std::string windowHeightKey;
extern const std::string windowMaximizedKey;
extern const std::string windowWidthKey;
extern const std::string windowXKey;
extern const std::string windowYKey;

// A typed setting of the legacy layout, on its own: the legacy copies of the user's name and id.
using UserText =
    Setting<std::string, AlwaysCachePolicy, UserStoragePolicy, PreferenceImpl<std::string, UserStoragePolicy>>;

// The lock of the process-wide legacy settings below.
extern std::mutex legacySettingsMutex;

// A process-wide legacy setting: a cached typed setting whose every call holds the legacy lock, so
// threads never share its kept value unguarded.
template <typename T, typename Policy>
class LegacySetting
{
public:
    T read(const std::string& key, const T& defaultValue) const
    {
        const GroupLock lock(legacySettingsMutex);
        return setting_.read(key, defaultValue);
    }

    void write(const std::string& key, const T& value)
    {
        const GroupLock lock(legacySettingsMutex);
        setting_.write(key, value);
    }

private:
    Setting<T, AlwaysCachePolicy, Policy, PreferenceImpl<T, Policy>> setting_;
};

extern LegacySetting<std::string, UserStoragePolicy> username;
extern LegacySetting<std::string, UserStoragePolicy> userId;
extern LegacySetting<std::string, UserStoragePolicy> uiLanguage;
extern LegacySetting<std::string, UserStoragePolicy> manuallyManageDownloadFolders;
extern LegacySetting<std::string, AppStoragePolicy> extrasPath;
extern LegacySetting<std::string, AppStoragePolicy> downloadsPath;
extern LegacySetting<std::string, AppStoragePolicy> libraryPath;
extern LegacySetting<std::string, AppStoragePolicy> supportPath;
extern LegacySetting<std::string, AppStoragePolicy> storagePath;
extern LegacySetting<std::string, AppStoragePolicy> startingPage;
extern LegacySetting<std::vector<std::string>, UserStoragePolicy> launchParams;
extern LegacySetting<unsigned int, UserStoragePolicy> disallowProblemReports;
extern LegacySetting<unsigned int, UserStoragePolicy> allowLimitedLanguages;
extern LegacySetting<unsigned int, UserStoragePolicy> inGameOverlayEnabled;
extern LegacySetting<unsigned int, UserStoragePolicy> previewBuildsIncluded;
extern LegacySetting<unsigned int, UserStoragePolicy> showedTrayBubble;
extern LegacySetting<unsigned int, UserStoragePolicy> windowWidth;
extern LegacySetting<unsigned int, UserStoragePolicy> windowHeight;
extern LegacySetting<unsigned int, UserStoragePolicy> windowX;
extern LegacySetting<unsigned int, UserStoragePolicy> windowY;
extern LegacySetting<unsigned int, UserStoragePolicy> windowMaximized;
extern LegacySetting<unsigned int, UserStoragePolicy> terminateOnClose;
extern LegacySetting<unsigned int, UserStoragePolicy> downloadThreadsCount;
extern LegacySetting<unsigned int, UserStoragePolicy> downloadSpeedLimit;

// Whether automatic updates are on for the product: its object's "autoUpdate" in
// "ProductsSettings.json" reads as the number 1. On whenever the file, the product or the member is
// missing or cannot be read.
bool autoUpdateEnabledForProduct(const fundamentals::ProductId& productId);

} // namespace ulmora::preferences::legacy_preferences
