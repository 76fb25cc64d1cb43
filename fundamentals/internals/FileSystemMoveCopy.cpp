#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "fundamentals/internals/FileSystemInternals.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/StringAlgorithms.h"
#include "platform/macos/FileManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;
using namespace detail;

namespace {

// realpath allocates its result with malloc, hence free as the deleter. An empty string means the
// path could not be resolved.
std::string realPath(const std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The real location of the directory entry a path names: every folder on the way resolved, the
// last component itself not followed (so a link stays a link). Components that do not exist yet are
// appended as written.
std::string entryLocation(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        absolute = std::string(cwd) + "/" + absolute;
    }
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= absolute.size()) {
        const size_t end = absolute.find('/', start);
        const std::string component =
            absolute.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!component.empty() && component != ".") components.push_back(component);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A trailing "." or ".." names the folder it resolves to.
    const std::string trimmed = withoutTrailingSlashes(path);
    const bool followLast = lastComponent(trimmed) == "." || lastComponent(trimmed) == "..";
    std::string resolved = "/";
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& component = components[i];
        if (component == "..") {
            const auto slash = resolved.rfind('/');
            resolved = slash == 0 ? "/" : resolved.substr(0, slash);
            continue;
        }
        const std::string candidate = resolved == "/" ? "/" + component : resolved + "/" + component;
        const bool last = i + 1 == components.size();
        if (last && !followLast) {
            resolved = candidate;
            break;
        }
        const std::string real = lstatExists(candidate) ? realPath(candidate) : std::string();
        resolved = real.empty() ? candidate : real;
    }
    return resolved;
}

// The character after the prefix must be a slash: "/a/b" is inside "/a", but "/ab" is not. A path
// is not inside itself. The root needs its own case because its slash is already part of the
// prefix.
bool isInside(const std::string& inner, const std::string& outer)
{
    if (outer == "/") return inner != "/";
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Whether the destination entry (a link there is replaced, not followed) is the object the source
// names, itself or through a link: another spelling the path checks cannot see (a bind mount, a
// folder that ignores letter case). Further names of a file with several hard links are entries of
// their own.
bool sameObject(const std::string& from, const std::string& to)
{
    struct stat destination {};
    if (::lstat(to.c_str(), &destination) != 0) return false;
    struct stat source {};
    // The lambda reads both structs by reference, so it can be called again at the end, after stat
    // has replaced the data of a source link with that of its target.
    const auto same = [&] { return source.st_dev == destination.st_dev && source.st_ino == destination.st_ino; };
    if (::lstat(from.c_str(), &source) != 0) return false;
    if (same()) return S_ISDIR(source.st_mode) || source.st_nlink == 1;
    return S_ISLNK(source.st_mode) && ::stat(from.c_str(), &source) == 0 && same();
}

// Refuses a move or copy that would remove or overwrite its own source before anything is touched.
void guardTransfer(const std::string& from, const std::string& to, bool followSource)
{
    if (!lstatExists(from)) throw FileError(from, "The source does not exist.");
    if (to.empty()) return;
    // followSource adds the folder behind a source link, for copies that read through it. A source
    // inside the destination is refused as well: moving /data/a to /data would first delete /data,
    // and a with it.
    std::vector<std::string> sources{entryLocation(from)};
    if (followSource) {
        const std::string real = realPath(from);
        if (!real.empty() && real != sources.front()) sources.push_back(real);
    }
    const std::string target = entryLocation(to);
    for (const auto& source : sources) {
        if (source == target)
            throw FileError(from, "The source and the destination '" + to + "' are the same item.");
        if (isInside(target, source))
            throw DirectoryError(to, "The destination lies inside the source '" + from + "'.");
        if (isInside(source, target))
            throw DirectoryError(to, "The source '" + from + "' lies inside the destination.");
    }
    if (sameObject(from, to))
        throw FileError(from, "The source and the destination '" + to + "' are the same item.");
}

// Clears the way for a single transfer: refuses what would lose the source, removes what stands
// at the destination and creates its folder.
void prepareTransferDestination(const std::string& from, const std::string& to, const char* removeFailure,
                                const char* folderFailure)
{
    // The source link is not followed here, since the link itself is what gets moved or copied. An
    // empty destination passes the guard, logs a warning and ends in the DirectoryError below,
    // because createDirectoryForFile returns false for it.
    guardTransfer(from, to, false);
    if (to.empty()) {
        Logger::Warning("Empty path passed");
    } else if (lstatExists(to) && !deleteFileOrDirectory(to, true)) {
        throw FileError(to, removeFailure);
    }
    if (!createDirectoryForFile(to)) throw DirectoryError(to, folderFailure);
}

void copyFile(const std::string& from, const std::string& to)
{
    if (from == to) return;
    prepareTransferDestination(from, to, "Failed to remove the file before copying.",
                               "Failed to create the directories for the new file.");
    Logger::Info("Copying file '{}' to '{}'.", from, to);
    macos::NSError error;
    if (!macos::NSFileManagerCopyItem(from, to, error))
        throw FileError(from, "Could not copy to " + to + "; because of error " + error.localizedDescription +
                                  " and reason " + error.localizedFailureReason);
}

} // namespace

void moveFileOrDirectory(const std::string& from, const std::string& to)
{
    if (from == to) return;
    // When /data/Report is renamed to /data/report, both names reach the same item, and the guard
    // would refuse the move. The temporary name has a suffix and so matches neither, which lets
    // the two nested calls take the ordinary route.
    if (!isCaseSensitive() && string_algorithms::matchCaseInsensitive(from, to)) {
        const std::string temporary = from + "-" + string_algorithms::randomCharacters(8);
        Logger::Info("Detected file/directory move on case insensitive platform with the same name. Will first "
                     "rename the old path to '{}', before renaming to the new path.",
                     temporary);
        moveFileOrDirectory(from, temporary);
        moveFileOrDirectory(temporary, to);
        return;
    }
    prepareTransferDestination(from, to, "Failed to remove the file or directory.", "Failed to create the directories.");
    Logger::Info("Moving '{}' to '{}'.", from, to);
    macos::NSError error;
    if (!macos::NSFileManagerMoveItem(from, to, error))
        throw FileError(from, "Could not move to " + to + "; because of error " + error.localizedDescription +
                                  " and reason " + error.localizedFailureReason);
}

void copyFileOrDirectory(const std::string& from, const std::string& to)
{
    // Two names that differ in case alone cannot stand side by side here, so the copy becomes a
    // rename. Identical names also come this way, and the move returns without doing anything.
    if (!isCaseSensitive() && string_algorithms::matchCaseInsensitive(from, to)) {
        Logger::Info("Detected file/directory copy on case insensitive platform with the same name.");
        moveFileOrDirectory(from, to);
        return;
    }
    // isDir() looks through links, so a link to a folder is copied as a folder, with the contents
    // of its target.
    if (!QFileInfo(qt(from)).isDir()) {
        copyFile(from, to);
        return;
    }
    if (from == to) return;
    // The walk reads through a link at from, so the real folder is checked too. If /l links to
    // /data, a copy from /l to /data/x is refused, as it would write into the tree being read.
    guardTransfer(from, to, true);
    if (to.empty()) {
        Logger::Warning("Empty path passed");
    } else if (lstatExists(to) && !deleteFileOrDirectory(to, true)) {
        throw DirectoryError(to, "Failed to remove the directory before copying.");
    }
    Logger::Info("Copying directory '{}' to '{}'.", from, to);
    const std::string root = path_algorithms::normalizePath(to);
    createDirectory(root);
    QDirIterator walk(qt(from), QDir::Filters(0x6303), QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const std::string entry = walk.next().toStdString();
        // The path below from is kept: copying /a to /b puts /a/x/y.txt at /b/x/y.txt.
        const std::string destination = root + "/" + path_algorithms::relativePath(from, entry).toString();
        if (walk.fileInfo().isDir())
            createDirectory(destination);
        else
            copyFile(entry, destination);
    }
}
} // namespace ulmora::fundamentals::file_system
