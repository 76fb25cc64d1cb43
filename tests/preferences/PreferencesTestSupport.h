#pragma once
// Helpers shared by the preference store tests.

#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "tests/support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace ulmora::test::prefs {

using service_library::Logger;

inline const std::string& UserFile() { return fundamentals::constants::userConfigurationFilePath; }
inline const std::string& SharedFile() { return fundamentals::constants::globalConfigurationFilePath; }
inline std::string SharedFolder() { return Poco::Path(SharedFile()).parent().toString(); }

// Starts the logger at debug level; its in-memory buffer then holds the newest lines. The log lies
// in the scratch folder, which a child that drops to uid 65534 may write.
inline void StartLog(const std::string& name)
{
    Logger::Start("preferences_test", ScratchDir("logs") + "/" + name + ".log", "1.0.0.0", "test", {}, 7);
}

inline std::string Logs() { return Logger::GetRecentLogs(); }

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Writes the file, creating its folders.
inline void Put(const std::string& path, const std::string& content)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    WriteFile(path, content);
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

inline mode_t Mode(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : static_cast<mode_t>(-1);
}

// Checks made inside a child process, reported through its output and exit code.
struct ChildChecks
{
    std::string failures;
    void check(bool ok, const std::string& what)
    {
        if (!ok) failures += what + "\n";
    }
    int finish() const
    {
        std::fputs(failures.c_str(), stdout);
        std::fflush(stdout);
        return failures.empty() ? 0 : 1;
    }
};

} // namespace ulmora::test::prefs
