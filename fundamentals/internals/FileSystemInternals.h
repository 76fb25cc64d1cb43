/*
 * Small inline helpers that convert paths for Qt, test for an entry without following a link, and
 * trim or split off the end of a path.
 */
#pragma once
// Helpers shared by the sources of the file-system layer; not part of its interface.

#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/FileSystem.h"

#include <QString>

#include <sys/stat.h>

#include <string>

namespace ulmora::fundamentals::file_system::detail {

inline const char* channel() { return constants::log_channels::fileSystemChannel; }

inline QString qt(const std::string& path) { return QString::fromUtf8(path.data(), static_cast<int>(path.size())); }

// A link with a missing target exists here; a failed lstat, such as one denied by permissions,
// counts as absent.
inline bool lstatExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// "/data//" becomes "/data", while "/" keeps its one slash.
inline std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/data/logs/" gives "logs"; "/" gives an empty string.
inline std::string lastComponent(const std::string& path)
{
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace ulmora::fundamentals::file_system::detail
