/*
 * Joins, compares, splits and cleans up paths given as strings or Poco::Path. normalizePath turns
 * backslashes into the platform separator and underlies both the comparison operators and
 * splitFilePathName. The functions work on copies and leave their arguments unchanged.
 */
#include "fundamentals/internals/PathAlgorithm.h"

#include "error_handling/TracedError.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/StringAlgorithms.h"

#include <Poco/File.h>

#include <QDir>
#include <QString>

#include <regex>

namespace ulmora::fundamentals::path_algorithms {

namespace {

// Absolute, lower case, platform separators, without a trailing "/" (as Poco::File keeps it).
std::string comparableForm(const Poco::Path& path)
{
    // The copy is needed because makeAbsolute changes its object. A relative path is resolved
    // against the current folder, so the result depends on it.
    const std::string text = normalizePath(string_algorithms::toLower(Poco::Path(path).makeAbsolute().toString()));
    return Poco::File(text).path();
}

} // namespace

Poco::Path operator+(const Poco::Path& base, const std::string& part)
{
    Poco::Path result(base);
    result.append(Poco::Path(part));
    return result;
}

Poco::Path relativePath(const std::string& baseFolder, const std::string& path)
{
    Poco::Path base;
    // Every part of baseFolder counts as a folder, even without a trailing separator. Shared
    // leading folders are then dropped: from /a/x, the path /a/b/c.txt gives b/c.txt, with no ..
    // added.
    base.parseDirectory(baseFolder);
    Poco::Path remaining(path);

    while (base.depth() > 0) {
        const bool pathHasFolders = remaining.depth() > 0;
        // Without a trailing separator the last part of a path is its file name, so for /a/b
        // against the base /a/b the b is matched as a file name.
        const std::string& first = pathHasFolders ? remaining.directory(0) : remaining.getFileName();
        if (base.directory(0) != first) break;
        base.popFrontDirectory();
        if (pathHasFolders) {
            remaining.popFrontDirectory();
        } else {
            // The path names the base folder itself: nothing of it is left.
            remaining.setFileName("");
        }
    }

    // Built as a new relative path, so the root of the input is not carried over.
    Poco::Path result(false);
    for (int i = 0; i < remaining.depth(); ++i) result.pushDirectory(remaining.directory(i));
    result.setFileName(remaining.getFileName());
    return result;
}

std::string toUnixSeperator(const std::string& path)
{
    std::string result = path;
    string_algorithms::replaceAll(result, "\\", "/");
    return result;
}

std::string normalizePath(const std::string& path)
{
    const QByteArray separator = QString(QDir::separator()).toUtf8();
    std::string result = path;
    string_algorithms::replaceAll(result, "\\", std::string(separator.constData(), static_cast<std::size_t>(separator.size())));
    return result;
}

std::string normalizeCase(const std::string& path)
{
    if (file_system::isCaseSensitive()) return path;
    return string_algorithms::toLower(path);
}

bool operator==(const Poco::Path& left, const Poco::Path& right)
{
    return comparableForm(left) == comparableForm(right);
}

bool operator!=(const Poco::Path& left, const Poco::Path& right)
{
    return !(left == right);
}

std::string replaceIllegalFilenameCharacters(const std::string& name, const std::string& replacement)
{
    // Each character is replaced on its own: a:/b with _ gives a__b. The sequence $& in
    // replacement would insert the matched character.
    static const std::regex illegal(R"([<>|?\\*/:"])", std::regex::ECMAScript);
    return std::regex_replace(name, illegal, replacement);
}

std::pair<std::string, std::string> splitFilePathName(const std::string& path)
{
    // The text is split at its last separator, which goes into neither half; a path ending in one
    // gives an empty name.
    const std::string normalized = normalizePath(path);
    const QByteArray separator = QString(QDir::separator()).toUtf8();
    const std::size_t position = normalized.rfind(separator.constData());
    if (position == std::string::npos) {
        throw error_handling::TracedError("Cannot strip file-name path, " + path + ", without directory separators.");
    }
    return {normalized.substr(0, position), normalized.substr(position + static_cast<std::size_t>(separator.size()))};
}

} // namespace ulmora::fundamentals::path_algorithms
