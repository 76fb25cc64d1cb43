#include "platform/macos/LoginItems.h"

#include "platform/macos/Foundation.h"
#include "platform/macos/JSONSerialization.h"
#include "posix/FileDescriptor.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <utility>

namespace macos {

// The items of a list as read from its file, never changed once read.
using ReadItems = std::shared_ptr<const std::vector<LSSharedFileListItem>>;

class LSSharedFileList
{
public:
    LSSharedFileList(std::string path, ReadItems opened) : path_(std::move(path)), opened_(std::move(opened)) {}
    const std::string& path() const { return path_; }
    // The items read when the list was created, once: the first snapshot reads nothing again.
    ReadItems takeOpened() { return std::exchange(opened_, nullptr); }

private:
    std::string path_;
    ReadItems opened_;
};

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
namespace posix = ulmora::service_library::posix;

const char* const itemsMember = "items";
const char* const urlMember = "url";
const char* const propertiesMember = "properties";
const char* const fileScheme = "file://";

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// An advisory lock on the list's folder, held while the list is read, changed and written back.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_) posix::retryInterrupted([this] { return ::flock(fd_.get(), LOCK_EX); });
    }
    ~FolderLock()
    {
        if (fd_) ::flock(fd_.get(), LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    posix::FileDescriptor fd_;
};

// The list's document; a missing file is an empty list. False when the file cannot be read or holds
// no list.
bool load(const std::string& path, Object::Ptr& document)
{
    std::string data;
    NSError error;
    if (!NSDataWithContentsOfFile(path, data, error)) {
        // Only a missing file counts as empty. Treating other read errors that way would let the
        // next change overwrite a list that is merely unreadable.
        if (error.code != ENOENT) return false;
        document = new Object(false);
        document->set(itemsMember, Array::Ptr(new Array));
        return true;
    }
    Poco::Dynamic::Var parsed;
    if (!NSJSONSerializationJSONObjectWithData(data, 0, parsed, error) || parsed.type() != typeid(Object::Ptr))
        return false;
    document = parsed.extract<Object::Ptr>();
    if (!document->has(itemsMember)) document->set(itemsMember, Array::Ptr(new Array));
    // getArray gives null when "items" holds something other than an array, such as a string;
    // callers can therefore dereference it after a successful load.
    return !document->getArray(itemsMember).isNull();
}

// An item of another shape gives an empty URL instead of an error, so it keeps its place in a
// snapshot and fails to resolve.
std::string urlOf(const Poco::Dynamic::Var& item)
{
    if (item.type() != typeid(Object::Ptr)) return {};
    const Object::Ptr& object = item.extract<Object::Ptr>();
    if (object.isNull() || !object->has(urlMember) || !object->get(urlMember).isString()) return {};
    return object->get(urlMember).extract<std::string>();
}

// The list's items, as load gives its document; false as load is.
bool loadItems(const std::string& path, ReadItems& items)
{
    Object::Ptr document;
    if (!load(path, document)) return false;
    auto read = std::make_shared<std::vector<LSSharedFileListItem>>();
    for (const auto& item : *document->getArray(itemsMember)) read->push_back({urlOf(item)});
    items = std::move(read);
    return true;
}

// The list's items for reading, as loadItems gives them, kept while the file's status stays as it
// was read. A file changed within the last two seconds is read again each time, since a change
// within one tick of the file system's clock can leave its status as it was. Changes read the file
// again, under the folder's lock.
bool loadForReading(const std::string& path, ReadItems& items)
{
    struct Kept
    {
        std::string path;
        struct stat info {};
        ReadItems items;
    };
    static auto* const mutex = new std::mutex;  // never destroyed, so reads during exit are safe
    static auto* const kept = new Kept;
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return loadItems(path, items);
    {
        const std::lock_guard<std::mutex> lock(*mutex);
        if (kept->items && kept->path == path && kept->info.st_dev == info.st_dev &&
            kept->info.st_ino == info.st_ino && kept->info.st_size == info.st_size &&
            same(kept->info.st_mtim, info.st_mtim) && same(kept->info.st_ctim, info.st_ctim)) {
            items = kept->items;
            return true;
        }
    }
    if (!loadItems(path, items)) return false;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - info.st_ctim.tv_sec > 2) {
        const std::lock_guard<std::mutex> lock(*mutex);
        *kept = Kept{path, info, items};
    }
    return true;
}

// Writes the document into a new file beside the list and renames it over the list.
bool store(const std::string& path, const Object::Ptr& document)
{
    std::string text;
    NSError error;
    if (!NSJSONSerializationDataWithJSONObject(Poco::Dynamic::Var(document), 0, text, error)) return false;
    std::string temporary = path + ".XXXXXX";
    posix::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return false;
    const bool written = posix::writeAll(fd.get(), text.data(), text.size()) == 0 && ::fsync(fd.get()) == 0;
    if (fd.close() != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Replaces the list's items by what change makes of them, under the folder's lock.
bool update(const std::string& path, const std::function<Array::Ptr(const Array&)>& change)
{
    const std::string folder = folderOf(path);
    try {
        Poco::File(folder).createDirectories();
    } catch (const Poco::Exception&) {
        return false;
    }
    FolderLock lock(folder);
    Object::Ptr document;
    // Loaded under the lock, so a change another process has just stored is built upon and not
    // lost. Members other than "items" stay in the document and are written back.
    if (!load(path, document)) return false;
    document->set(itemsMember, change(*document->getArray(itemsMember)));
    return store(path, document);
}

// Whether the byte stands for itself in a file URL.
bool isUrlCharacter(unsigned char c)
{
    static const auto table = [] {
        std::array<bool, 256> plain{};
        for (int b = 1; b < 256; ++b)
            plain[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       std::strchr("-._~/!$&'()*+,;=:@", b) != nullptr;
        return plain;
    }();
    return table[c];
}

// The URL of an absolute path: percent-encoded, with a final "/" for a folder.
std::string fileUrl(std::string absolute, bool folder)
{
    if (folder && absolute.back() != '/') absolute += '/';
    static const char digits[] = "0123456789ABCDEF";
    std::string url = fileScheme;
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != 0 && isUrlCharacter(byte)) {
            url += c;
        } else {
            // A space (0x20) becomes "%20" and "é" (0xC3 0xA9) "%C3%A9"; "%", "?" and "#" are
            // encoded too.
            url += '%';
            url += digits[byte >> 4];
            url += digits[byte & 0xF];
        }
    }
    return url;
}

} // namespace

std::string NSURLFileURLWithPath(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        char* current = ::getcwd(nullptr, 0);
        absolute = std::string(current ? current : "") + "/" + absolute;
        std::free(current);
    }
    struct stat info {};
    return fileUrl(absolute, ::stat(absolute.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

std::string LoginItemsFilePath()
{
    return NSHomeDirectory() + "/Library/Preferences/LoginItems.json";
}

LSSharedFileListRef LSSharedFileListCreate(int listType)
{
    if (listType != kLSSharedFileListSessionLoginItems) return nullptr;
    std::string path = LoginItemsFilePath();
    ReadItems items;
    if (!loadForReading(path, items)) return nullptr;
    return std::make_shared<LSSharedFileList>(std::move(path), std::move(items));
}

std::vector<LSSharedFileListItem> LSSharedFileListCopySnapshot(const LSSharedFileListRef& list)
{
    if (!list) return {};
    ReadItems items = list->takeOpened();
    if (!items && !loadForReading(list->path(), items)) return {};
    return *items;
}

bool LSSharedFileListItemResolve(const LSSharedFileListItem& item, unsigned, std::string& url)
{
    const std::size_t schemeLength = std::strlen(fileScheme);
    if (item.url.compare(0, schemeLength, fileScheme) != 0) return false;
    std::string path = item.url.substr(schemeLength);
    if (path.find('%') != std::string::npos) {
        try {
            std::string encoded = std::move(path);
            path.clear();
            Poco::URI::decode(encoded, path);
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    struct stat info {};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0) return false;
    url = fileUrl(path, S_ISDIR(info.st_mode));
    return true;
}

bool LSSharedFileListInsertItemURL(const LSSharedFileListRef& list, LSSharedFileListInsertPosition position,
                                   const std::string& url, const std::map<std::string, bool>& properties)
{
    if (!list) return false;
    list->takeOpened();  // later snapshots read the changed file
    return update(list->path(), [&](const Array& items) {
        Object::Ptr values = new Object(false);
        for (const auto& [name, value] : properties) values->set(name, value);
        Object::Ptr added = new Object(false);
        added->set(urlMember, url);
        added->set(propertiesMember, values);
        Array::Ptr result = new Array;
        if (position == LSSharedFileListInsertPosition::kLSSharedFileListItemBeforeFirst) result->add(added);
        // Dropping the old entry while copying makes this a move: with A, B, C, inserting B first
        // gives B, A, C and last gives A, C, B. Its old properties go with it.
        for (const auto& item : items)
            if (urlOf(item) != url) result->add(item);
        if (position == LSSharedFileListInsertPosition::kLSSharedFileListItemLast) result->add(added);
        return result;
    });
}

bool LSSharedFileListItemRemove(const LSSharedFileListRef& list, const LSSharedFileListItem& item)
{
    if (!list) return false;
    list->takeOpened();  // later snapshots read the changed file
    // Compares URLs, not positions, so an item from an older snapshot still matches. When nothing
    // matches, the file is rewritten with the same items and the call can still succeed.
    return update(list->path(), [&](const Array& items) {
        Array::Ptr result = new Array;
        for (const auto& entry : items)
            if (urlOf(entry) != item.url) result->add(entry);
        return result;
    });
}

} // namespace macos
