#include "preferences/internals/PreferenceFile.h"

#include "common/Logger.h"
#include "error_handling/TracedError.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "preferences/internals/FileUpdateLock.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

namespace ulmora::preferences::preference_file {

namespace {

using error_handling::TracedError;
using fundamentals::JsonSerializer;
using service_library::Logger;
using Poco::JSON::Object;
namespace file_system = fundamentals::file_system;

// The file's object for a change; an empty object for content that does not parse. A file that
// cannot be read throws, so it is never rewritten from nothing.
Object::Ptr documentToChange(const std::string& path)
{
    Object::Ptr document;
    if (JsonSerializer::readFromFile(document, path)) return document;
    if (std::string content; !file_system::getFileContents(path, content))
        throw Poco::ReadFileException(path, "the file cannot be read");
    Logger::Error("Falling back to default content of the file '{}', because we cannot handle what's in there.", path);
    return new Object(false);
}

} // namespace

bool readMember(const std::string& path, const std::string& key, Poco::Dynamic::Var& member)
{
    if (!file_system::fileExists(path)) return false;
    Object::Ptr document;
    if (!JsonSerializer::readFromFile(document, path) || !document->has(key)) return false;
    member = document->get(key);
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
            file_system::createNewFile(path, 0);
        }
        Object::Ptr document = documentToChange(path);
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
        if (!JsonSerializer::readFromFile(document, path))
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
