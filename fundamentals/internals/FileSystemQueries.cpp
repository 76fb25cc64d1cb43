#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"
#include "fundamentals/internals/FileSystemInternals.h"
#include "fundamentals/internals/ZipArchiveReader.h"
#include "platform/macos/FileManager.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;
using namespace detail;
namespace posix = service_library::posix;
namespace safe_folders = service_library::safe_folders;
using posix::FileDescriptor;

bool fileExists(const std::string& path)
{
    QString text = qt(path);
    if (text.isEmpty()) {
        Logger::Warning("Empty path passed to fileExists function");
        return false;
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (url.scheme() == QLatin1String("file")) text = url.toLocalFile();
    // Judged as a read reaches the file, through the links the rule permits; a link it refuses
    // counts as a file that cannot be read, so the read fails and says why.
    struct stat info {};
    const int error = safe_folders::reach(text.toStdString(), info);
    return (error == 0 && S_ISREG(info.st_mode)) || error == safe_folders::refusedLink;
}

bool directoryExists(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to directoryExists function");
        return false;
    }
    const QFileInfo info(qt(path));
    return info.exists() && info.isDir();
}

bool fileOrDirectoryExists(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to fileOrDirectoryExists function");
        return false;
    }
    const QFileInfo info(qt(path));
    return info.exists() && (info.isDir() || info.isFile());
}

bool getFileSize(const std::string& path, unsigned long long& size)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed to GetFileSize function");
        return false;
    }
    // Judged through the links the rule permits, as a read reaches the file.
    struct stat info {};
    std::string at;
    const int error = safe_folders::reach(path, info, &at);
    if (error == ENOENT || error == ENOTDIR || (error == 0 && S_ISDIR(info.st_mode))) {
        Logger::Warning("Failed getting file {} size: it either doesn't exist or is not a regular file", path);
        return false;
    }
    try {
        if (error != 0) safe_folders::throwFileError(error, path, at);
        size = static_cast<unsigned long long>(info.st_size);
        return true;
    } catch (const Poco::Exception& failure) {
        Logger::ExceptionWarning(failure, "Failed getting file {} size", path);
        return false;
    }
}

bool getFileContents(const std::string& path, std::string& contents)
{
    return getFileContents(path, contents, maximumFileContentsSize);
}

bool getFileContents(const std::string& path, std::string& contents, unsigned long long limit)
{
    if (!fileExists(path)) return false;
    std::string at;
    const int error = safe_folders::readFile(path, static_cast<std::size_t>(limit), contents, &at);
    if (error == EFBIG)
        Logger::Warning("Failed to get file '{}' contents, as the file is larger than the allowed limit {}.", path,
                        limit);
    // What the rule refuses, unlike a file without read permission, is said.
    if (error == safe_folders::refusedLink || error == safe_folders::notRegularFile)
        Logger::Warning("Failed to get file '{}' contents: {}.", path, safe_folders::describeFailure(error, at));
    return error == 0;
}

bool getFilePartialContents(const std::string& path, unsigned long long offset, unsigned long long length,
                            std::string& contents)
{
    if (!fileExists(path)) return false;
    FileDescriptor fd;
    if (safe_folders::openFile(path, O_RDONLY, fd) != 0) return false;
    if (length > maximumFileContentsSize) {
        Logger::Warning("Failed to get partial contents of file '{}', as the requested length {} is larger than the "
                        "allowed limit {}.",
                        path, length, maximumFileContentsSize);
        return false;
    }
    contents.assign(static_cast<size_t>(length), '\0');
    constexpr auto lastOffset = static_cast<unsigned long long>(std::numeric_limits<off_t>::max());
    for (size_t done = 0; done < contents.size() && offset + done <= lastOffset;) {
        const ssize_t got = posix::retryInterrupted([&] {
            return ::pread(fd.get(), contents.data() + done, contents.size() - done, static_cast<off_t>(offset + done));
        });
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Replaces $NAME and ${NAME} by the values of environment variables in a single pass, so variables
// inside an inserted value are not expanded. With HOME set to /home/u and NOPE unset,
// "$HOME/x/${NOPE}" becomes "/home/u/x/${NOPE}". The bare form takes as many name characters as it
// can: "$HOMEx" asks for HOMEx.
std::string expandPath(const std::string& pattern)
{
    static const QRegularExpression token(QStringLiteral("\\$([A-Z0-9_a-z]+)|\\$\\{([A-Z0-9_a-z]+)\\}"));
    const QString text = qt(pattern);
    QString result;
    int last = 0;
    auto matches = token.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        result += text.mid(last, match.capturedStart() - last);
        // Only one of the two groups takes part in a match: the first for the bare form, the
        // second for the form in braces.
        const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        const std::string value = Poco::Environment::get(name.toStdString(), "");
        // An unset variable and one set to nothing look alike here, and both keep the original
        // text.
        if (value.empty()) {
            Logger::Warning("The supplied path pattern, {} ({}), did not expand to an environment variable.",
                            name.toStdString(), match.captured(0).toStdString());
            result += match.captured(0);
        } else {
            result += qt(value);
        }
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result.toStdString();
}

// A path that ends in a slash denotes a folder for Poco and has no file name, so "/a/b/" gives an
// empty string just as a parse error does.
std::string getFilenameFromPath(const std::string& path)
{
    try {
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getFileName();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not get filename from path: '{}.", path);
        return {};
    }
}

// The result ends in a slash: "/a/b.txt" gives "/a/". The parent of "/" is "/" again, and a single
// relative name such as "a" gives an empty string; determineDeviceName depends on both to stop its
// walk.
std::string getParentDirectoryFromPath(const std::string& path)
{
    try {
        return Poco::Path(path, Poco::Path::PATH_NATIVE).parent().toString();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Could not get directory from path: '{}.", path);
        return {};
    }
}

// Gives the part after the last dot, without the dot: "a.tar.gz" yields "gz".
std::string getFileExtension(const std::string& path)
{
    try {
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getExtension();
    } catch (const Poco::Exception&) {
        return {};
    }
}

// Works for a path that has yet to be created, because the volume is that of its nearest existing
// ancestor. The errors name the path as passed in, not the ancestor reached.
std::string determineDeviceName(const std::string& path)
{
    // Walk up to the nearest existing folder; a relative path can run out of components.
    std::string existing = path;
    for (;;) {
        if (existing.empty()) throw DirectoryError(path, "Provided directory is invalid");
        bool exists = false;
        try {
            // If the check throws, exists stays false and the walk goes on with the parent.
            exists = Poco::File(existing).exists();
        } catch (const Poco::Exception&) {
        }
        if (exists) break;
        const std::string parent = getParentDirectoryFromPath(existing);
        // The root is its own parent, so without this test the loop would never end.
        if (parent == existing) throw DirectoryError(path, "Provided directory is invalid");
        existing = parent;
    }
    std::string name;
    macos::NSError error;
    if (!macos::NSURLVolumeName(existing, name, error)) throw DirectoryError(path, "Provided directory is invalid");
    return name;
}

bool uncompressFileToStream(const std::string& archivePath, std::ostringstream& out)
{
    if (!fileExists(archivePath)) return false;
    zip_archive::OpenedArchive archive(archivePath);
    if (!archive) return false;
    std::istream& in = archive.stream();
    try {
        for (const auto& entry : zip_archive::readDirectory(in)) {
            if (entry.isFolder()) continue;
            if (entry.name.empty() || zip_archive::leavesFolder(entry.name)) {
                Logger::Warning("Refusing entry '{}' of zip archive '{}': its name is absolute or contains '..'.",
                                entry.name, archivePath);
                return false;
            }
            if (entry.uncompressedSize > maximumFileContentsSize) {
                Logger::Warning("Refusing entry '{}' of zip archive '{}': it inflates to {} bytes, more than the "
                                "allowed limit {}.",
                                entry.name, archivePath, entry.uncompressedSize, maximumFileContentsSize);
                return false;
            }
            const zip_archive::Copied copied = zip_archive::copyEntry(in, entry, out);
            if (copied.damaged) {
                Logger::Warning("Entry '{}' of zip archive '{}' is damaged: it cannot be inflated whole or fails its "
                                "checksum.",
                                entry.name, archivePath);
                return false;
            }
            if (copied.beyondDeclared) {
                Logger::Warning("Entry '{}' of zip archive '{}' holds more than the {} bytes it declares.", entry.name,
                                archivePath, entry.uncompressedSize);
                return false;
            }
            if (copied.bytes != entry.uncompressedSize) {
                Logger::Warning("Entry '{}' of zip archive '{}' holds {} bytes, fewer than the {} it declares.",
                                entry.name, archivePath, copied.bytes, entry.uncompressedSize);
                return false;
            }
            return true;
        }
        return false;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Exception while extracting zip archive '{}'.", archivePath);
    } catch (const std::exception& error) {
        Logger::Error("Exception while extracting zip archive '{}': {}", archivePath, error.what());
    }
    return false;
}

} // namespace ulmora::fundamentals::file_system
