/*
 * Defines the shared constants, which come into being in two ways. The Objective-C strings and the
 * channel names are plain constant data, with pointers to them handed out. The std::string objects
 * and the epoch time carry ULMORA_CONSTANT and are built at start-up from top to bottom, and
 * several paths are joined from constants defined further up. The order of those definitions is
 * therefore part of the code: a constant may only use ones that stand above it.
 */
#include "fundamentals/internals/Constants.h"

#include "common/ApplicationEnvironment.h"
#include "fundamentals/Deployment.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/StaticInitialisation.h"

#include <Poco/Path.h>

#include <fmt/format.h>

// Every text object below is built in the order of its definition, before any static object of
// the system without an explicit priority.
#define ULMORA_CONSTANT ULMORA_INIT_PRIORITY(ULMORA_INIT_CONSTANTS)

namespace ulmora::fundamentals::constants {

namespace {
// These objects are private to this file; other code reaches them through the pointers below.
// Being constexpr, they need no construction at start-up.
constexpr macos::NSString clientIdentifierText("com.kelvo.ulmora");
constexpr macos::NSString protocolHelperNameText("KELVO Ulmora Protocol Helper.app");
constexpr macos::NSString updaterIdentifierText("com.kelvo.ulmora.updater");
constexpr macos::NSString commServiceIdentifierText("com.kelvo.ulmora.commservice");
constexpr macos::NSString clientServiceIdentifierText("com.kelvo.ulmora.ClientService");
} // namespace

// Fixed data.
const macos::NSString* const clientIdentifier = &clientIdentifierText;
const macos::NSString* const protocolHelperName = &protocolHelperNameText;
const macos::NSString* const updaterIdentifier = &updaterIdentifierText;
const macos::NSString* const commServiceIdentifier = &commServiceIdentifierText;
const macos::NSString* const clientServiceIdentifier = &clientServiceIdentifierText;

namespace log_channels {
// Pointers to literals, so unlike the std::string constants they can be used at any point of
// start-up.
const char* const fileSystemChannel = "FileSystem";
const char* const timerChannel = "Timer";
const char* const cloudSyncChannel = "CloudSync";
const char* const configurationFileChannel = "ConfigurationFile";
const char* const productFilesDownloaderChannel = "ProductFilesDownloader";
const char* const filteredFilesChannel = "FilteredFiles";
const char* const productLockerChannel = "ProductLocker";
} // namespace log_channels

// Built before main, in this order.
namespace environment {
// Copied at start-up, so the deployment values must be ready before this priority is reached.
const std::string selfUpdateEndpoint ULMORA_CONSTANT = deployment::selfUpdateEndpoint;
const std::string clientId ULMORA_CONSTANT = deployment::clientId;
const std::string clientSecret ULMORA_CONSTANT = deployment::clientSecret;
} // namespace environment

namespace renderer {
const std::string registerCallbackWithNative ULMORA_CONSTANT = "registerCallbackWithNative";
const std::string sendToClient ULMORA_CONSTANT = "sendToClient";
// The text is all lower case, unlike the constant's name; onDomReady differs too, as its text
// starts with a capital.
const std::string ulmoraLog ULMORA_CONSTANT = "ulmoralog";
const std::string onDomReady ULMORA_CONSTANT = "OnDomReady";
} // namespace renderer

namespace self_update {
const std::string selfUpdateGenerationName ULMORA_CONSTANT = "5";
} // namespace self_update

namespace log_file_names {
const std::string clientInitializationName ULMORA_CONSTANT = "UlmoraInitialization";
const std::string updaterForegroundName ULMORA_CONSTANT = "UlmoraUpdater";
const std::string updaterBackgroundName ULMORA_CONSTANT = "UlmoraUpdaterBackground";
const std::string vs2015RedistName ULMORA_CONSTANT = "vs2015-redist-x64";
} // namespace log_file_names

// The only wide text here; convert it before joining it with the others.
const std::wstring applicationName ULMORA_CONSTANT = L"KELVO Ulmora";
// Contains a folder as well as the file name.
const std::string apiStatusFilename ULMORA_CONSTANT = "desktop-ulmora-client/config.json";
const std::string problemReporterEndpoint ULMORA_CONSTANT =
    std::string("https://") + deployment::problemReporterHost + "/problem.php";
const std::string downloadingFileSuffix ULMORA_CONSTANT = ".download";
const std::string redistDownloadDirectory ULMORA_CONSTANT = "__redist";
const std::string supportDownloadDirectory ULMORA_CONSTANT = "__support";
const std::string updaterExecutable ULMORA_CONSTANT = "UlmoraUpdater.app";
const std::string clientServiceExecutable ULMORA_CONSTANT = "com.kelvo.ulmora.ClientService";
const std::string clientExecutable ULMORA_CONSTANT = "KELVO Ulmora";
const std::string clientBundleName ULMORA_CONSTANT = "KELVO Ulmora.app";
const std::string operatingSystemString ULMORA_CONSTANT = "osx";
// The same text stands in clientServiceExecutable and clientServiceIdentifierText, so a rename has
// to cover all three.
const std::string clientServiceName ULMORA_CONSTANT = "com.kelvo.ulmora.ClientService";

namespace default_preferences {
const std::string defaultStartingPage ULMORA_CONSTANT = "store";
} // namespace default_preferences

const std::string updaterStrategyNormal ULMORA_CONSTANT = "Normal";
const std::string updaterStrategyPrefetch ULMORA_CONSTANT = "Prefetch";
const std::string updaterStrategyBackgroundPrefetch ULMORA_CONSTANT = "BackgroundPrefetch";
const std::string updaterStrategyBackgroundNormal ULMORA_CONSTANT = "BackgroundNormal";
// Differs from the V2 pattern only by the leading dot: ".kelvogame-1.info" fits this one,
// "kelvogame-1.info" the next.
const std::string minimanifestV1FilenamePattern ULMORA_CONSTANT = ".kelvogame-*.info";
const std::string minimanifestV2FilenamePattern ULMORA_CONSTANT = "kelvogame-*.info";
const std::string configurationFileName ULMORA_CONSTANT = "config.json";
const std::string commServiceConfigFileName ULMORA_CONSTANT = "communication_config.json";
// Must stay above the paths that are joined from it, which would otherwise read a string not yet
// built. The call runs before main, where an exception cannot be caught and ends the program.
const std::string rootPath ULMORA_CONSTANT = ApplicationEnvironment::GetApplicationSupportRootPath();
const std::string userRootPath ULMORA_CONSTANT = ApplicationEnvironment::GetApplicationSupportUserRootPath();
const std::string defaultScreenshotsPath ULMORA_CONSTANT =
    path_algorithms::appendPath(ApplicationEnvironment::GetUserDataRootPath(), "Screenshots");
const std::string globalConfigurationFilePath ULMORA_CONSTANT = path_algorithms::appendPath(rootPath, configurationFileName);
// Shares its file name with the global configuration, but lies under the user's root and one
// folder deeper, in "Configuration".
const std::string userConfigurationFilePath ULMORA_CONSTANT =
    path_algorithms::appendPath(userRootPath, "Configuration", configurationFileName);
const std::string changelogDirectoryName ULMORA_CONSTANT = "changelogs";
const std::string clientUpdaterSingleInstanceMutexName ULMORA_CONSTANT = "/tmp/ULMR_UPDTR";
const std::string clientServiceSingleInstanceMutexName ULMORA_CONSTANT = "/tmp/ULMR_CLNTS";
const std::string defaultSupportPath ULMORA_CONSTANT = path_algorithms::appendPath(rootPath, "Support");
const std::string defaultLibraryPath ULMORA_CONSTANT = "/Applications";
const std::string defaultStoragePath ULMORA_CONSTANT = path_algorithms::appendPath(rootPath, "Storage");
// The tilde becomes the home folder of the user running the process, settled once at start-up.
const std::string defaultUlmoraDownloadsPath ULMORA_CONSTANT = Poco::Path::expand("~/Downloads");
// Needs changelogDirectoryName from above; the result is "changelogs" under the application
// support root.
const std::string ulmoraChangelogBasePath ULMORA_CONSTANT =
    path_algorithms::appendPath(ApplicationEnvironment::GetApplicationSupportRootPath(), changelogDirectoryName);
const std::string scriptInterpreterName ULMORA_CONSTANT = "RUX";
const std::string clientETagsDbFilenameSuffix ULMORA_CONSTANT = "";
const std::string updaterETagsDbFilenameSuffix ULMORA_CONSTANT = "updater";
const std::string defaultUpdateChannel ULMORA_CONSTANT = "master";
const std::string previewUpdateChannel ULMORA_CONSTANT = "preview";
// The Unix epoch, so a time taken from a correctly set clock compares as later.
const std::chrono::system_clock::time_point defaultLastErrorAt ULMORA_CONSTANT = std::chrono::system_clock::from_time_t(0);

namespace default_preferences {
// The namespace is opened a second time, and position in the file decides the order: this text is
// built after the paths, defaultStartingPage before them.
const std::string defaultDesktopNotificationsPosition ULMORA_CONSTANT = "top_right";
} // namespace default_preferences

namespace self_update {
// The last two arguments change places in the result: ("a", "b", "c") gives
// "a/c/b/files-osx.json".
std::string componentFilesFilename(const std::string& first, const std::string& second, const std::string& third)
{
    // The placeholders are filled from left to right, so the swap lies in the argument order here.
    // An empty argument leaves an empty segment: ("a", "", "c") gives "a/c//files-osx.json".
    return fmt::format("{}/{}/{}/files-osx.json", first, third, second);
}
} // namespace self_update

} // namespace ulmora::fundamentals::constants
