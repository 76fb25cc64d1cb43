#include "website_data/internals/WebCacheResources.h"

#include "common/EnvironmentSettings.h"
#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Serializer.h"
#include "fundamentals/internals/StringAlgorithms.h"
#include "fundamentals/internals/Utilities.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace ulmora::website_data {

const std::string resourceManifestFileName = "resources.json";

namespace {

using service_library::EnvironmentSettings;
using service_library::Logger;
namespace file_system = fundamentals::file_system;
namespace path_algorithms = fundamentals::path_algorithms;

// "" in production, else "-" and the environment's short name; fixed at first use.
const std::string& folderSuffix()
{
    static const std::string suffix =
        EnvironmentSettings::IsProduction() ? std::string() : "-" + EnvironmentSettings::GetEnvironmentName();
    return suffix;
}

// Whether a relative path read from outside (a manifest value, an archive entry name) can lead out
// of the folder it is joined to: it is absolute or has a ".." segment; "\" separates too.
bool leavesFolder(const std::string& path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The folder names of a relative path, without empty and "." ones.
std::vector<std::string> pathComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string errnoText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false (errno set) when the close reported an error.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The bundle folder is in the shared web cache, which every user can write: below the root, no
// folder or file is reached through a symbolic link, so a planted link cannot redirect a write.

// Opens the folder `name` in `parent` without following a link, creating it when missing. With
// `replaceNonFolder` a file or link standing there is removed first (a link itself, never what it
// points to), as the file layer does for the folder of a file; `shown` names the folder in the log.
Descriptor openChildFolder(int parent, const std::string& name, bool replaceNonFolder, const std::string& shown,
                           std::string& failure)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder) return folder;
        const int error = errno;
        if (error == ENOENT) {
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                failure = errnoText(errno);
                return Descriptor();
            }
        } else if ((error == ENOTDIR || error == ELOOP) && replaceNonFolder) {
            Logger::Warning("Supplied directory path, {}, is in fact a file.", shown);
            if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
                failure = errnoText(errno);
                return Descriptor();
            }
            replaceNonFolder = false;
        } else if (error == ENOTDIR || error == ELOOP) {
            failure = "'" + name + "' exists and is not a folder";
            return Descriptor();
        } else {
            failure = errnoText(error);
            return Descriptor();
        }
    }
    failure = "'" + name + "' keeps changing";
    return Descriptor();
}

// The folder reached from `start` through the components, each created when missing; `shown` is
// its path for the log.
Descriptor openFolders(int start, const std::vector<std::string>& components, bool replaceLast,
                       const std::string& shown, std::string& failure)
{
    Descriptor folder(::openat(start, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) failure = errnoText(errno);
    for (std::size_t i = 0; folder && i < components.size(); ++i) {
        folder = openChildFolder(folder.get(), components[i], replaceLast && i + 1 == components.size(), shown,
                                 failure);
    }
    return folder;
}

// The web-cache root, created when missing. Links above and at the root are the installation's.
Descriptor openRoot(const std::string& root, std::string& failure)
{
    const std::string path = root.empty() ? std::string(".") : root;
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder && errno == ENOENT) {
        Poco::File(path).createDirectories();
        folder = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!folder) failure = errnoText(errno);
    return folder;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A new file in the folder under an unpredictable name, created exclusively.
Descriptor createTemporary(int folder, std::string& name)
{
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const unsigned long long token = (static_cast<unsigned long long>(random()) << 32) ^ random();
        name = fmt::format(".ulmora-unpack-{:016x}", token);
        Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file || errno != EEXIST) return file;
    }
    return Descriptor();
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile
{
public:
    TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~TemporaryFile()
    {
        if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void keep() { kept_ = true; }

private:
    int folder_;
    std::string name_;
    bool kept_ = false;
};

enum class EntryWrite { Written, Failed, SizeMismatch };

// Copies at most the declared size of the entry into a new file beside the target, then renames
// it onto the target, which replaces whatever stands there (a planted link or hard link included)
// instead of writing through it.
EntryWrite writeEntry(int folder, const std::string& fileName, std::istream& data, unsigned long long declared,
                      unsigned long long& copied, std::string& failure)
{
    std::string temporaryName;
    Descriptor file = createTemporary(folder, temporaryName);
    if (!file) {
        failure = errnoText(errno);
        return EntryWrite::Failed;
    }
    TemporaryFile temporary(folder, temporaryName);
    char buffer[8192];
    copied = 0;
    while (copied < declared) {
        const auto wanted = static_cast<std::streamsize>(std::min<unsigned long long>(sizeof buffer, declared - copied));
        data.read(buffer, wanted);
        const std::streamsize got = data.gcount();
        if (got <= 0) break;
        if (!writeAll(file.get(), buffer, static_cast<std::size_t>(got))) {
            failure = errnoText(errno);
            return EntryWrite::Failed;
        }
        copied += static_cast<unsigned long long>(got);
    }
    // Decompression errors (a damaged stream, a wrong checksum) end the data early or set badbit.
    if (copied != declared || data.bad() || data.peek() != std::char_traits<char>::eof() || data.bad())
        return EntryWrite::SizeMismatch;
    if (!file.close() || ::renameat(folder, temporaryName.c_str(), folder, fileName.c_str()) != 0) {
        failure = errnoText(errno);
        return EntryWrite::Failed;
    }
    temporary.keep();
    return EntryWrite::Written;
}

// Whether the stream ends with the end record of a zip archive's directory (within the longest
// comment from the end), which a truncated or foreign file lacks. Leaves the stream at its start.
bool hasEndRecord(std::istream& in)
{
    constexpr std::streamoff recordSize = 22;
    constexpr std::streamoff longestComment = 65535;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < recordSize) return false;
    const std::streamoff tail = std::min(size, recordSize + longestComment);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(bytes.data(), tail);
    const bool found = in && bytes.rfind(std::string("PK\x05\x06", 4), static_cast<std::size_t>(tail - recordSize)) !=
                                 std::string::npos;
    in.clear();
    in.seekg(0);
    return found;
}

// Unpacks one archive below the destination. False, with a warning, at the first entry that
// cannot be placed or written; POCO and standard exceptions reach the caller.
bool unpackArchive(const std::string& archivePath, const std::string& root, const std::string& folderName,
                   const std::string& destination, unsigned long long& budget)
{
    std::ifstream in(archivePath, std::ios::in | std::ios::binary);
    if (!in) throw Poco::OpenFileException(archivePath);
    if (!hasEndRecord(in)) {
        Logger::Warning("Web-cache file '{}' is not a complete zip archive.", archivePath);
        return false;
    }
    const Poco::Zip::ZipArchive archive(in);

    std::string failure;
    Descriptor rootFolder = openRoot(root, failure);
    Descriptor bundle = rootFolder ? openFolders(rootFolder.get(), pathComponents(folderName), false, destination,
                                                 failure)
                                   : Descriptor();
    if (!bundle) {
        Logger::Warning("Could not create folder '{}' for web-cache file '{}': {}", destination, archivePath, failure);
        return false;
    }
    for (auto entry = archive.headerBegin(); entry != archive.headerEnd(); ++entry) {
        const std::string& name = entry->first;
        const Poco::Zip::ZipLocalFileHeader& header = entry->second;
        if (name.empty() || leavesFolder(name)) {
            Logger::Warning("Skipping entry '{}' of web-cache file '{}': it would be placed outside '{}'.", name,
                            archivePath, destination);
            continue;
        }
        const std::string target = path_algorithms::appendPath(destination, name);
        std::vector<std::string> parts = pathComponents(name);
        if (name.back() == '/' || parts.empty()) {
            if (!openFolders(bundle.get(), parts, false, target, failure)) {
                Logger::Warning("Could not create folder '{}' for web-cache file '{}': {}", target, archivePath,
                                failure);
                return false;
            }
            continue;
        }
        const unsigned long long declared = header.getUncompressedSize();
        if (declared > budget) {
            Logger::Warning("Refusing entry '{}' of web-cache file '{}': one extraction inflates at most {} bytes.",
                            name, archivePath, file_system::maximumFileContentsSize);
            return false;
        }
        const std::string fileName = parts.back();
        parts.pop_back();
        const Descriptor folder = openFolders(bundle.get(), parts, true, target, failure);
        if (!folder) {
            Logger::Warning("Could not create folder '{}' for web-cache file '{}': {}", target, archivePath, failure);
            return false;
        }
        Poco::Zip::ZipInputStream data(in, header, true);
        unsigned long long copied = 0;
        switch (writeEntry(folder.get(), fileName, data, declared, copied, failure)) {
        case EntryWrite::Written:
            budget -= copied;
            break;
        case EntryWrite::SizeMismatch:
            Logger::Warning("Entry '{}' of web-cache file '{}' does not hold the {} bytes it declares.", name,
                            archivePath, declared);
            return false;
        case EntryWrite::Failed:
            Logger::Warning("Could not write '{}' from web-cache file '{}': {}", target, archivePath, failure);
            return false;
        }
    }
    return true;
}

std::string productFolderName(const std::string& bundle)
{
    return bundle + folderSuffix();
}

} // namespace

std::string webCachePathForProduct(const std::string& root, const std::string& bundle)
{
    return path_algorithms::appendPath(root, productFolderName(bundle));
}

std::string webCachePathForUserData(const std::string& root, const std::string& bundle)
{
    return path_algorithms::appendPath(root, "user-" + bundle + folderSuffix());
}

std::string usernameWebCacheEncode(const std::string& userName)
{
    return std::to_string(fundamentals::utilities::Hash64bit(userName.c_str()));
}

bool extractWebcacheForOfflineGame(const std::string& root, const std::string& gameFolder,
                                   const fundamentals::ProductId& productId)
{
    const std::string destination = webCachePathForProduct(root, productId.str());
    const std::vector<std::string> archives =
        file_system::findFiles(gameFolder, "*webcache*.zip", file_system::FindFilesPolicy::BreadthFirst, 0);
    if (archives.empty()) {
        Logger::Warning("No web-cache files found at path '{}' for product '{}'", gameFolder, productId.str());
        return false;
    }
    unsigned long long budget = file_system::maximumFileContentsSize;
    for (const auto& archive : archives) {
        try {
            if (!unpackArchive(archive, root, productFolderName(productId.str()), destination, budget)) return false;
        } catch (const Poco::Exception& error) {
            Logger::ExceptionWarning(error, "Failed to unzip file '{}' for product {}", archive, productId.str());
            return false;
        } catch (const std::exception& error) {
            Logger::Warning("Error while extracting web-cache file '{}' for product {}: {}", archive, productId.str(),
                            error.what());
            return false;
        } catch (...) {
            Logger::Warning("Error while extracting web-cache file '{}' for product {}: {}", archive, productId.str(),
                            "unknown exception");
            return false;
        }
    }
    return true;
}

// ---- WebCacheResources ----

WebCacheResources::WebCacheResources(const std::string& basePath, const std::string& bundle,
                                     const PathBuilder& pathBuilder)
    : basePath(basePath), bundle(bundle), pathBuilder(pathBuilder)
{
}

std::unique_ptr<WebCacheResources> WebCacheResources::CreateWebcacheForProduct(const std::string& root,
                                                                               const fundamentals::ProductId& productId)
{
    return std::make_unique<WebCacheResources>(root, productId.str(), webCachePathForProduct);
}

std::unique_ptr<WebCacheResources> WebCacheResources::CreateWebcacheForUserData(const std::string& root,
                                                                                const std::string& encodedUserName)
{
    return std::make_unique<WebCacheResources>(root, encodedUserName, webCachePathForUserData);
}

void WebCacheResources::reload()
{
    resources.clear();
    const std::string folder = pathBuilder(basePath, bundle);
    const std::string manifest = path_algorithms::appendPath(folder, resourceManifestFileName);
    try {
        if (!file_system::fileExists(manifest)) return;
        Logger::Debug("WebCacheResources loading resources from '{}'.", manifest);
        loadManifest(folder, manifest);
        if (Logger::IsDebugEnabled()) {
            for (const auto& [key, url] : resources)
                Logger::Debug("WebCacheResources loaded resource for key: '{}', value: '{}'", key, url);
        }
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Error while reloading web cache resources for bundle '{}'", bundle);
    }
}

void WebCacheResources::loadManifest(const std::string& folder, const std::string& manifest)
{
    try {
        Poco::SharedPtr<Poco::JSON::Object> object;
        if (!fundamentals::Serializer::Deserialize(object, manifest)) {
            Logger::Warning("Could not reload resources for bundle '{}'", bundle);
            return;
        }
        for (const auto& [name, member] : *object) {
            const std::string path = member.convert<std::string>();
            std::string key = name;
            fundamentals::string_algorithms::replaceAll(key, "\\", "/");
            if (leavesFolder(path)) {
                Logger::Warning("Skipping resource '{}' of bundle '{}': its path '{}' leads outside the bundle folder.",
                                key, bundle, path);
                continue;
            }
            resources[key] = fundamentals::utilities::ConvertFilePathToUrl(path_algorithms::appendPath(folder, path));
        }
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Could not load resources from resources manifest file: '{}'", manifest);
        Logger::Warning("Could not reload resources for bundle '{}'", bundle);
    }
}

std::string WebCacheResources::value(const std::string& key) const
{
    const auto found = resources.find(key);
    return found == resources.end() ? std::string() : found->second;
}

bool WebCacheResources::empty() const
{
    return resources.empty();
}

std::size_t WebCacheResources::size() const
{
    return resources.size();
}

} // namespace ulmora::website_data
