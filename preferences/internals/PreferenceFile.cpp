#include "preferences/internals/PreferenceFile.h"

#include "common/Logger.h"
#include "error_handling/TracedError.h"
#include "fundamentals/internals/FileReplacement.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "preferences/internals/FileUpdateLock.h"
#include "preferences/internals/SettledRead.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <mutex>

namespace ulmora::preferences::preference_file {

namespace {

using error_handling::TracedError;
using fundamentals::JsonSerializer;
using service_library::Logger;
using Poco::JSON::Object;
namespace file_replacement = fundamentals::file_replacement;
namespace file_system = fundamentals::file_system;

using settled_read::FileVersion;

bool versionOf(const std::string& path, FileVersion& version)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    version = FileVersion::of(info);
    return true;
}

// The file's object, read whole (settled_read::readObject, confirmed unless other processes are
// locked out), a zero-byte file being an empty one; false when the file cannot be read or its
// content stays unparseable (logged by JsonSerializer::readFromFile).
bool readDocument(const std::string& path, bool confirm, Object::Ptr& document)
{
    return settled_read::readObject(path, confirm, maximumFileSize, document,
                                    [&] { return JsonSerializer::readFromFile(document, path, maximumFileSize); });
}

// The file's object for a change, read under its update lock (which locks out other processes or
// not); an empty object for content that does not parse, which is kept aside first. A file that
// cannot be read throws, so it is never rewritten from nothing.
Object::Ptr documentToChange(const std::string& path, const FileUpdateLock& lock)
{
    Object::Ptr document;
    if (readDocument(path, !lock.exclusive(), document)) return document;
    std::string content;
    if (!file_system::getFileContents(path, content, maximumFileSize))
        throw Poco::ReadFileException(path, "the file cannot be read");
    keepDamagedContent(path, content);
    Logger::Error("Falling back to default content of the file '{}', because we cannot handle what's in there.", path);
    return new Object(false);
}

// The parsed content of the files read last, each with the version it was read from.
struct ParsedFile
{
    FileVersion version;
    Object::Ptr document;
};

// Never destroyed, so reads during exit are safe.
std::mutex& parsedFilesMutex()
{
    static auto* const mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, ParsedFile>& parsedFiles()
{
    static auto* const files = new std::map<std::string, ParsedFile>;
    return *files;
}

// The files of this thread's outermost snapshot; null outside one.
thread_local std::map<std::string, Snapshot::HeldFile>* snapshotFiles = nullptr;

// The file's document as it is now: false when the file cannot be read or parsed; a null document
// when no regular file is there.
bool currentDocument(const std::string& path, Object::Ptr& document)
{
    const std::time_t readAt = std::time(nullptr);
    FileVersion before;
    if (!versionOf(path, before)) {
        document = nullptr;
        return true;
    }
    {
        const std::lock_guard<std::mutex> lock(parsedFilesMutex());
        const auto parsed = parsedFiles().find(path);
        if (parsed != parsedFiles().end() && parsed->second.version == before) {
            document = parsed->second.document;
            return true;
        }
    }
    if (!readDocument(path, true, document)) return false;
    FileVersion after;
    const bool unchanged = versionOf(path, after) && after == before;
    const std::lock_guard<std::mutex> lock(parsedFilesMutex());
    // A file changed more recently is parsed on every read, since a change within the granularity of
    // file times could leave size and times as they were.
    if (unchanged && settled_read::settledBefore(before, readAt)) {
        parsedFiles()[path] = {before, document};
    } else {
        parsedFiles().erase(path);
    }
    return true;
}

// The file's document as this thread's snapshot holds it, else as it is now (and then held by the
// snapshot, if there is one).
bool documentFor(const std::string& path, Object::Ptr& document)
{
    if (!snapshotFiles) return currentDocument(path, document);
    const auto held = snapshotFiles->find(path);
    if (held != snapshotFiles->end()) {
        document = held->second.document;
        return held->second.readable;
    }
    const bool readable = currentDocument(path, document);
    snapshotFiles->emplace(path, Snapshot::HeldFile{readable, readable ? document : nullptr});
    return readable;
}

} // namespace

// The copy is a new file readable by its owner alone, put in place by the file layer's replacement,
// so it is never written through a link planted in its place. Where anything but an earlier copy of
// this user's stands at "<file>.damaged" (a link, a pipe, another user's file), the copy goes to the
// first free or own "<file>.damaged-<n>" (n from 1 to 99) instead.
void keepDamagedContent(const std::string& path, const std::string& content)
{
    constexpr int maximumCopies = 100;
    for (int n = 0; n < maximumCopies; ++n) {
        const std::string copy = path + ".damaged" + (n == 0 ? std::string() : "-" + std::to_string(n));
        struct stat info {};
        if (::lstat(copy.c_str(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) continue;
        try {
            file_replacement::replaceFileWithMode(copy, content, 0600);
            Logger::Warning("Kept the damaged content of '{}' in '{}'.", path, copy);
            return;
        } catch (const Poco::Exception& error) {
            Logger::ExceptionWarning(error, "Could not keep the damaged content of '{}' in '{}'.", path, copy);
        }
    }
    throw Poco::WriteFileException(path, "the damaged content cannot be kept aside");
}

Snapshot::Snapshot() : outermost_(snapshotFiles == nullptr)
{
    if (outermost_) snapshotFiles = &files_;
}

Snapshot::~Snapshot()
{
    if (outermost_) snapshotFiles = nullptr;
}

void forgetInSnapshot(const std::string& path)
{
    if (snapshotFiles) snapshotFiles->erase(path);
}

bool parses(const std::string& path)
{
    Object::Ptr document;
    return readDocument(path, true, document);
}

bool readMember(const std::string& path, const std::string& key, Poco::Dynamic::Var& member)
{
    Object::Ptr document;
    if (!documentFor(path, document) || !document || !document->has(key)) return false;
    Poco::Dynamic::Var found = document->get(key);
    member.swap(found);
    return true;
}

void writeMember(const std::string& path, const std::string& key, const Poco::Dynamic::Var& value,
                 const std::string& text)
{
    const std::string failure = "Failed to write preference '" + key + "' with value '" + text + "'.";
    file_system::createDirectoryForFile(path);
    try {
        const FileUpdateLock lock(path);
        if (!file_system::fileExists(path)) {
            Logger::Debug("Creating configuration file '{}', because it doesn't exists.", path);
            Object::Ptr created = new Object(false);
            created->set(key, value);
            std::string text;
            if (!JsonSerializer::writeToBuffer(created, text)) throw TracedError(failure);
            if (createFileWhole(path, text)) return;
            // Another process created it meanwhile: changed as it is.
        }
        Object::Ptr document = documentToChange(path, lock);
        document->set(key, value);
        if (!JsonSerializer::writeToFile(document, path)) throw TracedError(failure);
        shareConfigurationFile(path);
    } catch (const Poco::Exception& error) {
        throw TracedError(failure, error);
    }
}

void removeMember(const std::string& path, const std::string& key)
{
    try {
        const FileUpdateLock lock(path);
        Object::Ptr document;
        if (!readDocument(path, !lock.exclusive(), document))
            throw TracedError("Failed to read from the preference file.");
        if (!document->has(key)) throw TracedError("The preference '" + key + "' does not exist to remove.");
        document->remove(key);
        if (!JsonSerializer::writeToFile(document, path))
            throw TracedError("Failed to remove preference '" + key + "' from the preference file.");
        shareConfigurationFile(path);
    } catch (const Poco::Exception& error) {
        throw TracedError("Failed to remove preference '" + key + "' from the preference file.", error);
    }
}

} // namespace ulmora::preferences::preference_file
