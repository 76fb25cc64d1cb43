#pragma once

#include "platform/macos/NSString.h"

#include <chrono>
#include <string>

// The named constants the client's libraries share. Text objects are built before main, before
// the operating-system names and after the neutral-language constants; nothing changes them later.
namespace ulmora::fundamentals::constants {

// Deployment configuration, supplied by the build.
namespace environment {
extern const std::string selfUpdateEndpoint; // bare host name of the self-update configuration service
extern const std::string clientId;           // OAuth client identifier: 17 decimal digits
extern const std::string clientSecret;       // OAuth client secret: 64 lower-case hexadecimal digits; never log it
} // namespace environment

// Names of the native functions bound onto a page's window.
namespace renderer {
extern const std::string registerCallbackWithNative;
extern const std::string sendToClient;
extern const std::string ulmoraLog;
extern const std::string onDomReady;
} // namespace renderer

namespace self_update {
extern const std::string selfUpdateGenerationName;
// "<first>/<third>/<second>/files-osx.json"
std::string componentFilesFilename(const std::string& first, const std::string& second, const std::string& third);
} // namespace self_update

// Base names of the log files of the client's other programs.
namespace log_file_names {
extern const std::string clientInitializationName;
extern const std::string updaterForegroundName;
extern const std::string updaterBackgroundName;
extern const std::string vs2015RedistName;
} // namespace log_file_names

// The logger's optional channels.
namespace log_channels {
extern const char* const fileSystemChannel;
extern const char* const timerChannel;
extern const char* const cloudSyncChannel;
extern const char* const configurationFileChannel;
extern const char* const productFilesDownloaderChannel;
extern const char* const filteredFilesChannel;
extern const char* const productLockerChannel;
} // namespace log_channels

// Programs, bundles and services of the client.
extern const std::wstring applicationName;
extern const std::string clientExecutable;
extern const std::string clientBundleName;
extern const macos::NSString* const clientIdentifier;
extern const macos::NSString* const protocolHelperName;
extern const std::string updaterExecutable;
extern const macos::NSString* const updaterIdentifier;
extern const macos::NSString* const commServiceIdentifier;
extern const std::string clientServiceExecutable;
extern const std::string clientServiceName;
extern const macos::NSString* const clientServiceIdentifier;
extern const std::string clientUpdaterSingleInstanceMutexName;
extern const std::string clientServiceSingleInstanceMutexName;
extern const std::string scriptInterpreterName;
extern const std::string operatingSystemString;
extern const std::string problemReporterEndpoint;

// File and folder names.
extern const std::string configurationFileName;
extern const std::string commServiceConfigFileName;
extern const std::string apiStatusFilename;
extern const std::string minimanifestV1FilenamePattern;
extern const std::string minimanifestV2FilenamePattern;
extern const std::string downloadingFileSuffix;
extern const std::string redistDownloadDirectory;
extern const std::string supportDownloadDirectory;
extern const std::string changelogDirectoryName;
extern const std::string clientETagsDbFilenameSuffix;
extern const std::string updaterETagsDbFilenameSuffix;

// Folders and paths composed once per process from the application folders.
extern const std::string rootPath;
extern const std::string userRootPath;
extern const std::string globalConfigurationFilePath;
extern const std::string userConfigurationFilePath;
extern const std::string defaultSupportPath;
extern const std::string defaultStoragePath;
extern const std::string defaultLibraryPath;
extern const std::string defaultScreenshotsPath;
extern const std::string defaultUlmoraDownloadsPath;
extern const std::string ulmoraChangelogBasePath;

// Updates.
extern const std::string defaultUpdateChannel;
extern const std::string previewUpdateChannel;
extern const std::string updaterStrategyNormal;
extern const std::string updaterStrategyPrefetch;
extern const std::string updaterStrategyBackgroundPrefetch;
extern const std::string updaterStrategyBackgroundNormal;
extern const std::chrono::system_clock::time_point defaultLastErrorAt;

namespace default_preferences {
extern const std::string defaultStartingPage;
extern const std::string defaultDesktopNotificationsPosition;
} // namespace default_preferences

} // namespace ulmora::fundamentals::constants
