#include "website_data/internals/WebCacheResources.h"

#include "common/EnvironmentSettings.h"
#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"
#include "fundamentals/internals/FileReplacement.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Serializer.h"
#include "fundamentals/internals/StringAlgorithms.h"
#include "fundamentals/internals/Utilities.h"
#include "fundamentals/internals/ZipArchiveReader.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ulmora::website_data {

const std::string resourceManifestFileName = "resources.json";

namespace {

using service_library::EnvironmentSettings;
using service_library::Logger;
namespace file_replacement = fundamentals::file_replacement;
namespace file_system = fundamentals::file_system;
namespace path_algorithms = fundamentals::path_algorithms;
namespace posix = service_library::posix;
namespace safe_folders = service_library::safe_folders;
namespace zip_archive = fundamentals::zip_archive;
using posix::FileDescriptor;

// "" in production, else "-" and the environment's short name; fixed at first use.
const std::string& folderSuffix()
{
    static const std::string suffix =
        EnvironmentSettings::IsProduction() ? std::string() : "-" + EnvironmentSettings::GetEnvironmentName();
    return suffix;
}

// The folder names of a relative path, without empty and "." ones.
std::vector<std::string> pathComponents(const std::string& path)
{
    std::vector<std::string> components = fundamentals::string_algorithms::split(path, '/');
    components.erase(std::remove(components.begin(), components.end(), "."), components.end());
    return components;
}

std::string folderFailure(int error, const std::string& name)
{
    if (error == ELOOP || error == ENOTDIR) return "'" + name + "' exists and is not a folder";
    return std::error_code(error, std::generic_category()).message();
}

// The bundle folder is in the shared web cache, which every user can write: below the root, no
// folder or file is reached through a symbolic link, so neither a planted link nor a name of the
// archive can lead a write out of the bundle.

// The folder reached from `start` through the components, each created when missing; with
// replaceLast a file or link standing at the last one is removed first (a link itself, never what
// it points to), as the file layer does for the folder of a file. `shown` is its path for the log.
FileDescriptor openFolders(int start, const std::vector<std::string>& components, bool replaceLast,
                           const std::string& shown, std::string& failure)
{
    safe_folders::Walk walk;
    walk.links = safe_folders::Links::Never;
    walk.createFolders = true;
    walk.from = start;
    safe_folders::OpenedFolder opened = safe_folders::openFolder(".", walk);
    for (std::size_t i = 0; opened.folder && i < components.size(); ++i) {
        walk.from = opened.folder.get();
        safe_folders::OpenedFolder next =
            safe_folders::openFolder(components[i], walk, replaceLast && i + 1 == components.size());
        if (!next.folder) {
            failure = folderFailure(next.error, components[i]);
            return FileDescriptor();
        }
        if (next.replaced) Logger::Warning("Supplied directory path, {}, is in fact a file.", shown);
        opened = std::move(next);
    }
    if (!opened.folder) failure = folderFailure(opened.error, ".");
    return std::move(opened.folder);
}

// The web-cache root, created when missing; links on the way are followed as the link rule permits.
FileDescriptor openRoot(const std::string& root, std::string& failure)
{
    safe_folders::Walk walk;
    walk.createFolders = true;
    safe_folders::OpenedFolder opened = safe_folders::openFolder(root.empty() ? std::string(".") : root, walk);
    if (!opened.folder) failure = folderFailure(opened.error, opened.failedAt);
    return std::move(opened.folder);
}

// Writes the entry into a new file that replaces the file name in the folder. Throws POCO's
// exception when the entry cannot be written or does not hold what it declares.
void writeEntry(std::istream& archive, const zip_archive::Entry& entry, int folder, const std::string& fileName,
                const std::string& target, unsigned long long& budget)
{
    zip_archive::Copied copied;
    const bool written = file_replacement::replaceFileIn(folder, fileName, target, [&](std::ostream& out) {
        copied = zip_archive::copyEntry(archive, entry, out);
        // A failed write is the replacement's to report.
        return !out || (copied.bytes == entry.uncompressedSize && !copied.beyondDeclared && !copied.damaged);
    });
    if (!written)
        throw Poco::DataFormatException("entry '" + entry.name + "' does not hold the " +
                                        std::to_string(entry.uncompressedSize) + " bytes it declares");
    budget -= copied.bytes;
}

// Unpacks one archive into the product's folder `folderName` below the root. Entries named
// outside the destination, and file entries whose folders cannot be made, are skipped with a log
// line. Throws POCO's exception for an archive that cannot be read or is damaged, an entry that
// would pass the inflation limit and one that cannot be written; throws DirectoryError for a
// product folder outside the root, a destination or a folder entry that cannot be made.
void unpackArchive(const std::string& archivePath, const std::string& root, const std::string& folderName,
                   const std::string& destination, unsigned long long& budget)
{
    if (zip_archive::leavesFolder(folderName) || pathComponents(folderName).empty())
        throw file_system::DirectoryError(destination, "The product's folder would not lie inside the web-cache "
                                                       "root '" + root + "'.");
    zip_archive::OpenedArchive archive(archivePath);
    if (!archive) throw Poco::OpenFileException(archive.failure(), archivePath);
    std::istream& in = archive.stream();
    const std::vector<zip_archive::Entry> entries = zip_archive::readDirectory(in);

    std::string failure;
    const FileDescriptor rootFolder = openRoot(root, failure);
    const FileDescriptor bundle =
        rootFolder ? openFolders(rootFolder.get(), pathComponents(folderName), false, destination, failure)
                   : FileDescriptor();
    if (!bundle)
        throw file_system::DirectoryError(destination, "Could not create directory.",
                                          Poco::CreateFileException(destination, failure));
    for (const auto& entry : entries) {
        const std::string& name = entry.name;
        if (name.empty() || zip_archive::leavesFolder(name)) {
            Logger::Warning("Skipping entry '{}' of web-cache file '{}': it would be placed outside '{}'.", name,
                            archivePath, destination);
            continue;
        }
        const std::string target = path_algorithms::appendPath(destination, name);
        std::vector<std::string> components = pathComponents(name);
        if (name.back() == '/' || components.empty()) {
            if (!openFolders(bundle.get(), components, false, target, failure))
                throw file_system::DirectoryError(target, "Could not create directory.",
                                                  Poco::CreateFileException(target, failure));
            continue;
        }
        if (entry.uncompressedSize > budget)
            throw Poco::DataException("entry '" + name + "' would pass the " +
                                      std::to_string(file_system::maximumFileContentsSize) +
                                      " bytes one extraction may inflate");
        const std::string fileName = components.back();
        components.pop_back();
        const FileDescriptor folder = openFolders(bundle.get(), components, true, target, failure);
        if (!folder) {
            // As the file layer's folder creation for a file reports it.
            Logger::ExceptionError(Poco::CreateFileException(target, failure),
                                   "Could not create directory for file {}: Error creating directory", target);
            continue;
        }
        writeEntry(in, entry, folder.get(), fileName, target, budget);
    }
}

std::string productFolderName(const std::string& bundle)
{
    return bundle + folderSuffix();
}

// Whether every name of a relative path is one that POCO's path takes as it stands: no empty, "." or
// ".." folder name, no leading "/" or "~" and no device name ("x:") in front.
bool plainNames(std::string_view path)
{
    if (path.empty() || path[0] == '/' || path[0] == '~') return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view name(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
        if (end == std::string::npos) return name != "." && name != "..";
        if (name.empty() || name == "." || name == ".." || (start == 0 && name.back() == ':')) return false;
        start = end + 1;
    }
}

// The folder's text as path_algorithms::appendPath leaves it before a plain name: with a final "/".
// An absolute path of plain names is that text already.
std::string folderPrefix(const std::string& folder)
{
    if (folder.size() > 1 && folder[0] == '/' && folder.back() != '/' && plainNames(std::string_view(folder).substr(1)))
        return folder + '/';
    Poco::Path path(folder);
    path.makeDirectory();
    return path.toString();
}

// A relative path joined to the folder as path_algorithms::appendPath joins them, the folder's
// prefix made once: a path of plain names follows the prefix as it is.
std::string joinPath(const std::string& folder, const std::string& prefix, const std::string& path)
{
    return plainNames(path) ? prefix + path : path_algorithms::appendPath(folder, path);
}

// What stands at a manifest's path, looked at with the one open that also reads it.
enum class Manifest {
    Opened,   // a regular file, open for reading
    Missing,  // nothing there: not a manifest
    Unsure,   // the walk met what only the file layer's own checks judge (a link it refuses, no permission)
};

// The most a manifest may hold to be read: a key and a path per resource of a bundle.
constexpr std::size_t maximumManifestSize = 1u << 20;  // 1 MiB

// Why the file of a resource at the relative path in the bundle folder is not handed to the page,
// or the empty text: a link on its way that the rule refuses or that leads out of the bundle
// folder, or a pipe, socket or device. A missing file is handed on as it always was.
std::string refusedResource(const std::string& folder, const std::string& prefix, std::string path)
{
    // The file looked at is the one the URL names, where "\" separates names too.
    fundamentals::string_algorithms::replaceAll(path, "\\", "/");
    // A path of plain names with no link anywhere on it stays in the bundle folder: one look tells.
    if (plainNames(path)) {
        struct stat info {};
        int error = 0;
        if (safe_folders::reachWithoutLinks(prefix + path, info, error) &&
            (error != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            return {};
    }
    const safe_folders::OpenedFolder bundle = safe_folders::openFolder(folder);
    if (!bundle.folder) return safe_folders::describeFailure(bundle.error, bundle.failedAt);
    safe_folders::Walk walk;
    walk.links = safe_folders::Links::Within;
    walk.from = bundle.folder.get();
    safe_folders::Location location;
    int error = safe_folders::locate(path, walk, location);
    struct stat info {};
    if (error == 0 && ::fstatat(location.folder.get(), location.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        error = safe_folders::notRegularFile;
    if (error != safe_folders::refusedLink && error != safe_folders::leavesFolder &&
        error != safe_folders::notRegularFile)
        return {};
    std::string at = location.failedAt();
    if (at.compare(0, 2, "./") == 0) at.erase(0, 2);
    return safe_folders::describeFailure(error, path_algorithms::appendPath(folder, at));
}

Manifest openManifest(const std::string& path, FileDescriptor& fd, struct stat& info)
{
    const int error = safe_folders::openFileQuickly(path, O_RDONLY, fd, nullptr, &info);
    if (error == ENOENT || error == ENOTDIR) return Manifest::Missing;
    return error == 0 ? Manifest::Opened : Manifest::Unsure;
}

// A member of a manifest: its name and its path, as the JSON text holds them, unescaped in the
// text itself.
struct ManifestMember
{
    std::string_view key;
    std::string_view path;
};

// Reads the string at `at` (its opening quotation mark) of printable ASCII whose only escapes are
// \", \\ and \/; false for any other. The string is unescaped where it stands: an escape is two
// characters of the text and one of the string, so what is written never overtakes what is read.
bool plainString(std::string& text, std::size_t& at, std::string_view& out)
{
    const std::size_t size = text.size();
    if (at >= size || text[at] != '"') return false;
    char* const data = text.data();
    const std::size_t start = ++at;
    std::size_t written = start;
    while (at < size) {
        // A run of plain characters is taken at once.
        std::size_t end = at;
        while (end < size && data[end] >= 0x20 && data[end] <= 0x7E && data[end] != '"' && data[end] != '\\') ++end;
        if (written != at) std::memmove(data + written, data + at, end - at);
        written += end - at;
        at = end;
        if (at == size) return false;
        const char c = data[at];
        if (c == '"') {
            ++at;
            out = std::string_view(data + start, written - start);
            return true;
        }
        if (c != '\\' || ++at == size) return false;
        const char escaped = data[at++];
        if (escaped != '"' && escaped != '\\' && escaped != '/') return false;
        data[written++] = escaped;
    }
    return false;
}

void skipSpace(std::string_view text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

// The members of a manifest of the plain form nearly every manifest has, in the order the JSON
// layer's object gives them: sorted by name, the last of a repeated name only. The plain form is
// one object, alone in the text but for white space, whose names and values are strings as
// plainString reads them. False for any other text, which the JSON layer then reads; the text is
// then no longer the file's.
bool plainManifest(std::string& text, std::vector<ManifestMember>& members)
{
    std::size_t at = 0;
    skipSpace(text, at);
    if (at == text.size() || text[at++] != '{') return false;
    // Room for a bundle's usual few members; a member takes at least six characters of the text.
    members.reserve(std::min<std::size_t>(text.size() / 6, 64));
    skipSpace(text, at);
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        for (;;) {
            ManifestMember member;
            if (!plainString(text, at, member.key)) return false;
            skipSpace(text, at);
            if (at == text.size() || text[at++] != ':') return false;
            skipSpace(text, at);
            if (!plainString(text, at, member.path)) return false;
            members.push_back(member);
            skipSpace(text, at);
            if (at == text.size()) return false;
            const char next = text[at++];
            if (next == '}') break;
            if (next != ',') return false;
            skipSpace(text, at);
        }
    }
    skipSpace(text, at);
    if (at != text.size()) return false;
    // Members written in the order of their names, each once, are taken as they stand.
    const auto notAfter = [](const ManifestMember& a, const ManifestMember& b) { return !(a.key < b.key); };
    if (std::adjacent_find(members.begin(), members.end(), notAfter) == members.end()) return true;
    std::stable_sort(members.begin(), members.end(),
                     [](const ManifestMember& a, const ManifestMember& b) { return a.key < b.key; });
    // Of a repeated name the last member stands.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (i + 1 == members.size() || members[i + 1].key != members[i].key) members[kept++] = members[i];
    members.resize(kept);
    return true;
}

} // namespace

std::string webCachePathForProduct(const std::string& root, const std::string& bundle)
{
    return path_algorithms::appendPath(root, productFolderName(bundle));
}

std::string webCachePathForUserData(const std::string& root, const std::string& bundle)
{
    return joinPath(root, folderPrefix(root), "user-" + bundle + folderSuffix());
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
            unpackArchive(archive, root, productFolderName(productId.str()), destination, budget);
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
    resourceFolder = pathBuilder(basePath, bundle);
    resourcePrefix = folderPrefix(resourceFolder);
    const std::string manifest = joinPath(resourceFolder, resourcePrefix, resourceManifestFileName);
    try {
        // One open both tells whether the manifest is there and reads it; where it cannot tell, the
        // existence check and the read by path decide as they always have.
        FileDescriptor fd;
        struct stat info {};
        const Manifest found = openManifest(manifest, fd, info);
        if (found == Manifest::Missing) return;
        if (found == Manifest::Unsure) {
            fd.reset();
            if (!file_system::fileExists(manifest)) return;
        }
        // The logger formats a line before it looks at its level.
        const bool debug = Logger::IsDebugEnabled();
        if (debug) Logger::Debug("WebCacheResources loading resources from '{}'.", manifest);
        loadManifest(manifest, fd.get(), fd ? static_cast<std::size_t>(info.st_size) : 0);
        if (debug) {
            for (const auto& [key, path] : resources)
                Logger::Debug(
                    "WebCacheResources loaded resource for key: '{}', value: '{}'", key,
                    fundamentals::utilities::ConvertFilePathToUrl(joinPath(resourceFolder, resourcePrefix, path)));
        }
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Error while reloading web cache resources for bundle '{}'", bundle);
    }
}

void WebCacheResources::loadManifest(const std::string& manifest, int fd, std::size_t size)
{
    try {
        // A manifest of the plain form is read here; any other, and any failure, is read as it
        // always was by the JSON layer, from the start of the file.
        if (fd >= 0) {
            std::string text;
            std::vector<ManifestMember> members;
            if (posix::readAll(fd, text, maximumManifestSize, size) == 0 && plainManifest(text, members)) {
                for (const ManifestMember& member : members)
                    addResource(std::string(member.key), std::string(member.path));
                return;
            }
            if (::lseek(fd, 0, SEEK_SET) != 0) fd = -1;
        }
        Poco::SharedPtr<Poco::JSON::Object> object;
        using fundamentals::JsonSerializer;
        const bool read = fd >= 0 ? JsonSerializer::readFromOpenFile(object, fd, manifest, maximumManifestSize)
                                  : fundamentals::Serializer::Deserialize(object, manifest, maximumManifestSize);
        if (!read) {
            Logger::Warning("Could not reload resources for bundle '{}'", bundle);
            return;
        }
        for (const auto& [name, member] : *object) addResource(name, member.convert<std::string>());
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Could not load resources from resources manifest file: '{}'", manifest);
        Logger::Warning("Could not reload resources for bundle '{}'", bundle);
    }
}

void WebCacheResources::addResource(std::string key, std::string path)
{
    // A member's URL is made when its key is asked for (value); here it is only checked.
    if (key.find('\\') != std::string::npos) fundamentals::string_algorithms::replaceAll(key, "\\", "/");
    if (zip_archive::leavesFolder(path)) {
        Logger::Warning("Skipping resource '{}' of bundle '{}': its path '{}' leads outside the bundle folder.", key,
                        bundle, path);
        return;
    }
    // Members come sorted by name, so a key mostly goes at the end.
    resources.insert_or_assign(resources.end(), std::move(key), std::move(path));
}

std::string WebCacheResources::value(const std::string& key) const
{
    const auto found = resources.find(key);
    if (found == resources.end()) return std::string();
    // Its file is looked at when its URL is made, as the page is about to load it.
    const std::string refused = refusedResource(resourceFolder, resourcePrefix, found->second);
    if (!refused.empty()) {
        Logger::Warning("Skipping resource '{}' of bundle '{}': {}.", key, bundle, refused);
        return std::string();
    }
    return fundamentals::utilities::ConvertFilePathToUrl(joinPath(resourceFolder, resourcePrefix, found->second));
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
