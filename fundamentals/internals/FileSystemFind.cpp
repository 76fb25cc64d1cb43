/*
 * Searches folders for files whose names match wildcard filters. The findFiles and findFile
 * overloads lead to one findFiles, which lets walkFolder do the listing. For BreadthFirst it adds
 * a queue of folders, so that matches nearer the start come first and the search goes no deeper
 * below a folder that has matches.
 */
#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "fundamentals/internals/FileSystemInternals.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <deque>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;
using namespace detail;

namespace {

// Lists matching files, hidden ones included. The limit is tested after an entry is added, so a
// maximum of 1 stops at the first match and 0 runs to the end.
std::vector<std::string> walkFolder(const QString& folder, const QStringList& filters, bool recursive,
                                    std::size_t maximum)
{
    std::vector<std::string> found;
    QDirIterator walk(folder, filters, QDir::Files | QDir::Hidden,
                      recursive ? (QDirIterator::Subdirectories | QDirIterator::FollowSymlinks)
                                : QDirIterator::NoIteratorFlags);
    while (walk.hasNext()) {
        found.push_back(walk.next().toStdString());
        if (maximum > 0 && found.size() >= maximum) break;
    }
    return found;
}

} // namespace

std::vector<std::string> findFiles(const std::string& folder, const std::vector<std::string>& filters,
                                   FindFilesPolicy policy, unsigned short maximum)
{
    QStringList nameFilters;
    for (const auto& filter : filters) nameFilters << qt(filter);
    // For BreadthFirst this lists just the start folder; a match there ends the search at once.
    std::vector<std::string> result =
        walkFolder(qt(folder), nameFilters, policy == FindFilesPolicy::Recursive, maximum);
    if (policy != FindFilesPolicy::BreadthFirst || !result.empty()) return result;

    std::deque<QString> queue{qt(folder)};
    QSet<QString> visited;
    while (!queue.empty()) {
        // The test must come before missing is computed: with 5 of 5 found, missing would be 0,
        // which walkFolder takes as no limit.
        if (maximum > 0 && result.size() >= maximum) break;
        const QString current = queue.front();
        queue.pop_front();
        // With a maximum of 5 and 3 files found so far, the next folder may add 2.
        const std::size_t missing = maximum > 0 ? maximum - result.size() : 0;
        const std::vector<std::string> found = walkFolder(current, nameFilters, false, missing);
        if (!found.empty()) {
            result.insert(result.end(), found.begin(), found.end());
            continue;
        }
        QDirIterator subfolders(current, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        while (subfolders.hasNext()) {
            const QString subfolder = subfolders.next();
            const QFileInfo info = subfolders.fileInfo();
            const QString canonical = info.canonicalFilePath();
            // Following such a link would spread the search over the whole disk.
            if (canonical == QLatin1String("/") && info.isSymLink()) {
                Logger::Warning("Choosing not follow a symlink because it pointed to root.");
                continue;
            }
            // Canonical paths show that two links lead to the same folder, so it is queued once
            // and links that form a loop do not keep the search going.
            if (visited.contains(canonical)) continue;
            visited.insert(canonical);
            queue.push_back(subfolder);
        }
    }
    return result;
}

std::vector<std::string> findFiles(const std::string& folder, const std::string& filter, FindFilesPolicy policy,
                                   unsigned short maximum)
{
    return findFiles(folder, std::vector<std::string>{filter}, policy, maximum);
}

// Stops at the first match and returns an empty string when there is none.
std::string findFile(const std::string& folder, const std::vector<std::string>& filters, bool recursive)
{
    const auto found =
        findFiles(folder, filters, recursive ? FindFilesPolicy::Recursive : FindFilesPolicy::NonRecursive, 1);
    return found.empty() ? std::string() : found.front();
}

std::string findFile(const std::string& folder, const std::string& filter, bool recursive)
{
    return findFile(folder, std::vector<std::string>{filter}, recursive);
}
} // namespace ulmora::fundamentals::file_system
