#pragma once

#include <Poco/Path.h>

#include <string>
#include <utility>

namespace ulmora::fundamentals::path_algorithms {

// The base with the part appended: the base is taken as a folder (its file name becomes its last
// folder), the part's folders follow and the part's file name ends the result. A leading "/" of
// the part does not restart the path.
Poco::Path operator+(const Poco::Path& base, const std::string& part);

template <typename Part>
std::string appendPath(const std::string& base, const Part& part)
{
    return (Poco::Path(base) + std::string(part)).toString();
}

// part1 and part2 are joined first, then appended to the base.
template <typename Part1, typename Part2>
std::string appendPath(const std::string& base, const Part1& part1, const Part2& part2)
{
    return (Poco::Path(base) + appendPath(std::string(part1), part2)).toString();
}

// The path relative to the base folder: leading folders they share (compared exactly) are removed
// from both; unmatched base folders are dropped, no step up to a parent is produced.
Poco::Path relativePath(const std::string& baseFolder, const std::string& path);

// Every "\" replaced by "/".
std::string toUnixSeperator(const std::string& path);
// Every "\" replaced by the platform's folder separator.
std::string normalizePath(const std::string& path);
// The path in lower case on a case-insensitive root file system, else unchanged.
std::string normalizeCase(const std::string& path);

// Equality of the absolute forms (against the current folder), ignoring letter case and one
// trailing "/"; symbolic links are not resolved.
bool operator==(const Poco::Path& left, const Poco::Path& right);
bool operator!=(const Poco::Path& left, const Poco::Path& right);

// Each of < > | ? \ * / : and '"' replaced by the replacement ("$&" in it stands for the character,
// "$$" for a dollar sign); an empty replacement removes them.
std::string replaceIllegalFilenameCharacters(const std::string& name, const std::string& replacement);

// The text before and after the last folder separator; throws TracedError without one.
std::pair<std::string, std::string> splitFilePathName(const std::string& path);

} // namespace ulmora::fundamentals::path_algorithms
