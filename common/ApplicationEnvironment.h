#pragma once

#include <string>

// The application's well-known folders, as paths without a trailing "/". Stateless; safe to call
// from any thread and during static initialisation.
class ApplicationEnvironment
{
public:
    ApplicationEnvironment() = delete;

    static std::string GetKelvoSupportRootPath();
    static std::string GetApplicationSupportRootPath();
    static std::string GetWebcachePath();
    static std::string GetIconCachePath();
    static std::string GetCrashDumpPath();
    static std::string GetTempPath();
    static std::string GetLogsPath();
    static std::string GetRedistributablePackagePath();
    static std::string GetGlobalSupportPackagePath();
    static std::string GetGlobalRedistributablePackagePath();
    static std::string GetKelvoSupportUserRootPath();
    static std::string GetApplicationSupportUserRootPath();
    static std::string GetUserDataRootPath();
    static std::string appDataLocal();

    static std::string GetExecutableDirectoryPath();
    static std::string GetResourceDirectoryPath();
    static std::string GetExecutablePath();
    static std::string homePath();
    static std::string documentsPath();
    static std::string libraryAppSupportPath();

    // Not available on this platform: each throws std::logic_error.
    static std::string gamesPath();
    static std::string appDataRoaming();
    static std::string appDataLocalLow();
};
