#include "preferences/internals/SettledRead.h"

#include "common/SafeFolders.h"
#include "posix/JsonReader.h"
#include "preferences/internals/FileUpdateLock.h"

#include <Poco/Exception.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ulmora::preferences::settled_read {

namespace {

namespace safe_folders = service_library::safe_folders;

// A write that changed a file this long before a read has landed its bytes.
constexpr std::time_t settledSeconds = 2;
// Reads of content that does not parse, with pauses of 1, 2, 4 ... 128 ms between them (a quarter
// of a second in all); content that parses but is not confirmed yet is read again after the first
// pause (long enough for a rewrite that the system held up in the middle to go on).
constexpr int attempts = 9;
constexpr auto firstPause = std::chrono::milliseconds(1);

// The version of each file whose content stayed unparseable, last seen; never destroyed, so reads
// during exit are safe.
std::mutex& damagedMutex()
{
    static auto* const mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, FileVersion>& damagedVersions()
{
    static auto* const versions = new std::map<std::string, FileVersion>;
    return *versions;
}

bool knownDamaged(const std::string& path, const FileVersion& version)
{
    const std::lock_guard<std::mutex> lock(damagedMutex());
    const auto found = damagedVersions().find(path);
    return found != damagedVersions().end() && found->second == version;
}

void noteDamaged(const std::string& path, const FileVersion& version)
{
    const std::lock_guard<std::mutex> lock(damagedMutex());
    damagedVersions()[path] = version;
}

// One whole read of a file.
struct Content
{
    std::string text;
    FileVersion version;
    // Whether a process of another user than this one may rewrite the file in place: one that may
    // write the file but cannot put a new file in its place (a sticky folder and a file of another
    // owner). This user's own processes replace their own files whole.
    bool othersMayRewrite = false;
};

// The file's whole content, when it holds at most limit bytes; false when it cannot be read.
bool readContent(const std::string& path, std::size_t limit, Content& content)
{
    struct stat info {};
    if (safe_folders::readFile(path, limit, content.text, nullptr, &info) != 0) return false;
    content.version = FileVersion::of(info);
    content.othersMayRewrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || info.st_uid != ::geteuid();
    return true;
}

} // namespace

FileVersion FileVersion::of(const struct stat& info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileVersion::operator==(const FileVersion& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool settledBefore(const FileVersion& version, std::time_t readAt)
{
    return version.modified.tv_sec + settledSeconds < readAt && version.changed.tv_sec + settledSeconds < readAt;
}

bool read(const std::string& path, bool confirm, std::size_t limit,
          const std::function<bool(const std::string& text)>& parse, const std::function<bool()>& ownRead)
{
    Content content, previous;
    bool parsed = false;
    auto pause = firstPause;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(parsed ? firstPause : pause);
            if (!parsed) pause *= 2;
        }
        std::swap(previous, content);
        // A read under a shared hold of the file's lock meets no rewrite of a writer that takes it.
        std::optional<ReadHold> hold;
        if (confirm) hold.emplace(path);
        if (!readContent(path, limit, content)) return ownRead();
        const bool undisturbed = hold && hold->held();
        hold.reset();
        if (attempt == 0 && knownDamaged(path, content.version)) return ownRead();
        if (parsed && content.text == previous.text) return true;  // confirmed; parsed as it was
        parsed = parse(content.text);
        if (parsed && (!confirm || undisturbed || !content.othersMayRewrite ||
                       settledBefore(content.version, std::time(nullptr))))
            return true;
    }
    if (parsed) return true;  // the file kept changing: its last content parsed
    noteDamaged(path, content.version);
    return ownRead();
}

bool readObject(const std::string& path, bool confirm, std::size_t limit, Poco::JSON::Object::Ptr& object,
                const std::function<bool()>& ownRead)
{
    const auto parse = [&object](const std::string& text) {
        try {
            object = text.empty() ? new Poco::JSON::Object(false)
                                  : service_library::json_reader::parse(text).extract<Poco::JSON::Object::Ptr>();
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    };
    return read(path, confirm, limit, parse, ownRead);
}

} // namespace ulmora::preferences::settled_read
