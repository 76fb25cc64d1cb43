#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"
#include "fundamentals/internals/FileSystemInternals.h"
#include "fundamentals/internals/ScopeTimer.h"
#include "platform/macos/FileManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;
using namespace detail;
namespace posix = service_library::posix;
namespace safe_folders = service_library::safe_folders;
using posix::FileDescriptor;

namespace {

void makeWritable(const std::string& path) { setWritable(path, true); }

// The caller must have ruled out a link: QDir::exists looks through it, and removeRecursively
// would then empty the folder it points to. deleteDirectory and deleteDirectoryRecursive make that
// check before control gets here.
void deleteObject(const std::string& path)
{
    Logger::ChannelInfo(channel(), "Attempting to delete object '{}'.", path);
    bool removed = false;
    QDir directory(qt(path));
    if (directory.exists())
        removed = directory.removeRecursively();
    else
        removed = QFile::remove(qt(path));
    if (!removed) throw DirectoryError(path, "Could not remove '" + path + "'.");
}

// Removes the contents depth first, then the folder itself. A subfolder is made writable before
// the recursion enters it, since removing an entry needs write permission on its folder; for the
// top folder deleteDirectory sees to that beforehand.
void deleteDirectoryRecursive(const std::string& directory)
{
    try {
        QDirIterator entries(qt(directory), QDir::Filters(0x6303));
        while (entries.hasNext()) {
            const std::string entry = entries.next().toStdString();
            // Links are handled first because isDir() further down is also true for a link to a
            // folder, and the recursion would then delete files outside the tree.
            if (isSymlink(entry)) {
                if (!deleteSymlink(entry))
                    throw DirectoryError(entry, "Failed to delete symbolic link, '" + entry + "'.");
                continue;
            }
            makeWritable(entry);
            if (entries.fileInfo().isDir())
                deleteDirectoryRecursive(entry);
            else
                deleteObject(entry);
        }
        makeWritable(directory);
        deleteObject(directory);
    } catch (const std::exception& error) {
        // The cause is kept inside a DirectoryError that names the folder of this level of the
        // recursion.
        const std::string kind = QFileInfo(qt(directory)).isDir() ? "directory" : "file";
        throw DirectoryError(directory, "Could not remove " + kind + " '" + directory + "'.", error);
    }
}

} // namespace

void createNewFile(const std::string& path, unsigned long long size)
{
    if (!createDirectoryForFile(path)) throw DirectoryError(path, "Failed to create directory for the file.");
    try {
        // Links are followed as the rule permits: a file a permitted link leads to is recreated in
        // its own place, so the link keeps leading to it; a refused link refuses the creation.
        safe_folders::Location location;
        if (const int error = safe_folders::locate(path, safe_folders::Walk(), location))
            safe_folders::throwFileError(error, path, location.failedAt());
        const int folder = location.folder.get();
        const char* const name = location.name.c_str();
        struct stat existing {};
        if (::fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            // A folder in the way is never removed to make room for a file, nor a pipe or device.
            if (S_ISDIR(existing.st_mode)) throw FileError(path, "A directory exists at the path of the file.");
            if (!S_ISREG(existing.st_mode))
                safe_folders::throwFileError(safe_folders::notRegularFile, path, location.failedAt());
            if (static_cast<unsigned long long>(existing.st_size) == size) {
                Logger::Info("Attempting to create file {} which already exists with proper size; skipping", path);
                return;
            }
            Logger::Info("Attempting to create file '{}' which already existed with wrong size. Will remove the "
                         "existing file first.",
                         path);
            if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) safe_folders::throwFileError(errno, path);
        }
        // Created exclusively and sized through one descriptor.
        FileDescriptor created(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!created.valid()) {
            if (errno != EEXIST) safe_folders::throwFileError(errno, path);
            throw FileError(path, std::string("Failed to create the file. ") +
                                      (lstatExists(path) ? "The file exists." : "The file does not exist."));
        }
        const char zero = 0;
        const bool sized =
            size == 0 || posix::writeAllAt(created.get(), &zero, 1, static_cast<off_t>(size - 1)) == 0;
        if (created.close() != 0 || !sized)
            throw FileError(path, "Failed to resize the file. Possibly, out of disk space.");
    } catch (const Poco::Exception& error) {
        throw FileError(path, "Failed creating new file.", error);
    }
    Logger::ChannelInfo(channel(), "Created new file '{}' with size {} bytes.", path, size);
}

bool createDirectoryForFile(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to CreateDirectoryForFile function");
        return false;
    }
    std::string folderPath;
    try {
        Poco::Path parent(path);
        parent.makeParent();
        folderPath = parent.toString();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not create directory for file {}: Error creating directory", path);
        return false;
    }
    if (folderPath.empty()) {
        Logger::Warning("Empty path passed");
        const Poco::PathSyntaxException error("empty path");
        Logger::ExceptionError(error, "Could not create directory for file {}: Error creating directory", path);
        return false;
    }
    if (lstatExists(withoutTrailingSlashes(folderPath))) {
        // A link the rule refuses is neither walked through nor removed.
        struct stat reached {};
        std::string at;
        if (const int error = safe_folders::reach(withoutTrailingSlashes(folderPath), reached, &at);
            error == safe_folders::refusedLink) {
            try {
                safe_folders::throwFileError(error, folderPath, at);
            } catch (const Poco::Exception& refused) {
                Logger::ExceptionError(refused, "Could not create directory for file {}: Error creating directory",
                                       path);
            }
            return false;
        }
        if (directoryExists(folderPath)) return true;
        Logger::Warning("Supplied directory path, {}, is in fact a file.", path);
        try {
            Poco::File(withoutTrailingSlashes(folderPath)).remove(false);
        } catch (const Poco::Exception& error) {
            Logger::ExceptionError(error, "Could not create directory for file {}: Error removing file", path);
            return false;
        }
    }
    try {
        if (const int error = safe_folders::makeFolders(folderPath))
            safe_folders::throwFileError(error, folderPath);
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not create directory for file {}: Error creating directory", path);
        return false;
    }
    return true;
}

// Unlike in createDirectoryForFile, a file standing at the path is an error here and is left in
// place. An existing folder is a success.
void createDirectory(const std::string& path)
{
    try {
        if (path.empty()) throw Poco::PathSyntaxException("empty path");
        Poco::File directory(path);
        if (directory.exists() && !directory.isDirectory())
            throw DirectoryError(path, "The 'directory' already exists as a file.");
        if (directory.exists()) {
            Logger::Info("Directory paths: '{}' already exists.", directory.path());
            return;
        }
        Logger::Info("Creating directory paths: '{}'.", path);
        if (const int error = safe_folders::makeFolders(path)) safe_folders::throwFileError(error, path);
    } catch (const Poco::Exception& error) {
        throw DirectoryError(path, "Could not create directory.", error);
    }
}

bool writeToFile(const std::string& path, const std::string& content, unsigned long long offset)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to WriteToFile function");
        return false;
    }
    try {
        if (!fileExists(path)) createNewFile(path, 0);
        FileDescriptor file;
        std::string at;
        if (const int error = safe_folders::openFile(path, O_WRONLY, file, &at))
            safe_folders::throwFileError(error, path, at);
        int error = posix::writeAllAt(file.get(), content.data(), content.size(), static_cast<off_t>(offset));
        if (error == 0) error = file.close();
        // A full disk or an I/O error shows up once the content is written out.
        if (error != 0) {
            Logger::Error("Could not write to file '{}': the content could not be written completely.", path);
            return false;
        }
    } catch (const Poco::FileException& error) {
        Logger::ExceptionError(error, "Could not write to file '{}'", path);
        return false;
    }
    return true;
}

void deleteFile(const std::string& path)
{
    if (path.empty()) throw FileError(path, "Empty path passed.");
    const QString item = qt(path);
    if (QDir::isRelativePath(item)) throw FileError(path, "Path is not absolute.");
    const std::string folder = QFileInfo(item).dir().absolutePath().toStdString();
    // lstat also sees a link whose target is missing, so such a link is still deleted rather than
    // reported as gone.
    if (!lstatExists(path)) {
        Logger::ChannelInfo(channel(), "File {} does not exist. Treat as successful delete.", path);
        return;
    }
    QFile file(item);
    if (file.remove()) {
        Logger::ChannelInfo(channel(), "Deleted file: {}", path);
        return;
    }
    // Permissions are touched only after a plain removal has failed. Removing an entry needs write
    // permission on its folder; a link's own step is skipped, because its removal does not depend
    // on the mode of what it points to.
    if (!checkPermission(folder, User, Write)) makeWritable(folder);
    if (!QFileInfo(item).isSymLink() && !checkPermission(path, User, Write)) makeWritable(path);
    if (!file.remove())
        throw FileError(path, "Failed to delete file. " + file.errorString().toStdString() +
                                  " Error code: " + std::to_string(static_cast<int>(file.error())));
    Logger::ChannelInfo(channel(), "Deleted file: {}", path);
}

bool pathExists(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed");
        return false;
    }
    return lstatExists(path);
}

// A missing folder counts as empty. One that cannot be listed counts as not empty, which makes
// deleteDirectory refuse it when onlyIfEmpty is set.
bool isDirectoryEmpty(const std::string& path)
{
    if (!directoryExists(path)) return true;
    std::vector<std::string> entries;
    macos::NSError error;
    if (!macos::NSFileManagerContentsOfDirectory(path, entries, error)) return false;
    return entries.empty();
}

void deleteDirectory(const std::string& path, bool onlyIfEmpty)
{
    ScopeTimer timer("deleteDirectory (" + path + ") timer");
    if (path.empty()) throw DirectoryError(path, "Empty path passed.");
    if (QDir::isRelativePath(qt(path))) throw DirectoryError(path, "Path is not absolute.");
    if (!QDir(qt(path)).exists()) {
        Logger::ChannelInfo(channel(), "Directory '{}' does not exist. Treating as successful delete.", path);
        return;
    }
    // A link to a folder goes by itself; the folder it points to is not touched.
    const std::string item = withoutTrailingSlashes(path);
    // This test comes before the one for emptiness, so a link to a full folder can be deleted even
    // with onlyIfEmpty set.
    if (isSymlink(item)) {
        if (!deleteSymlink(item)) throw DirectoryError(path, "Failed to delete symbolic link, '" + item + "'.");
        Logger::Info("The directory '{}' is a symbolic link; only the link was deleted.", path);
        return;
    }
    if (onlyIfEmpty && !isDirectoryEmpty(path)) throw DirectoryError(path, "Directory is not empty.");
    // The recursion makes its top folder writable only after clearing it, so the permission has to
    // be in place before the call.
    if (!checkPermission(path, User, Write)) {
        Logger::ChannelInfo(channel(), "Making the directory '{}' writable prior to deletion.", path);
        makeWritable(path);
    }
    deleteDirectoryRecursive(path);
    Logger::Info("The directory '{}' was deleted {}.", path, onlyIfEmpty ? "(it was empty)" : "recursively");
}

// An empty path logs a warning and then returns true, since lstatExists is false for it.
bool deleteFileOrDirectory(const std::string& path, bool recursive)
{
    if (path.empty()) Logger::Warning("Empty path passed");
    if (!lstatExists(path)) {
        Logger::ChannelInfo(channel(),
                            "Attempted to delete a non-existent file or directory. Acting as if delete was "
                            "successful: {}",
                            path);
        return true;
    }
    try {
        // With a trailing slash, lstat would look through a link to its folder. Trimmed, the link
        // itself is seen and goes to deleteFile.
        const std::string item = withoutTrailingSlashes(path);
        const QFileInfo info(qt(item));
        // The second argument of deleteDirectory is onlyIfEmpty. For a full folder, recursive =
        // true makes it false and everything goes; recursive = false makes it true,
        // deleteDirectory throws, and the catch below turns that into false.
        if (!info.isDir() || info.isSymLink())
            deleteFile(item);
        else
            deleteDirectory(path, isDirectoryEmpty(path) || !recursive);
    } catch (const std::exception& error) {
        Logger::Error("Could not remove '{}'. Error: {}", path, error.what());
        return false;
    }
    return true;
}
} // namespace ulmora::fundamentals::file_system
