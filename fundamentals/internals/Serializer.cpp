#include "fundamentals/internals/Serializer.h"

#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "fundamentals/internals/FileReplacement.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Types.h>

#include <sys/stat.h>

#include <cerrno>

namespace ulmora::fundamentals {

using service_library::Logger;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// Constructing from c_str() stops at the first NUL, so the five characters "{}", NUL, "ab" become
// just "{}".
std::string upToNul(const std::string& text) { return std::string(text.c_str()); }

// Shared by the file and buffer forms, so both determine the version in the same way before the
// object reads its state.
bool readWithVersion(ISerializable* serializable, Poco::SharedPtr<Object>& object)
{
    return serializable->ReadFromJson(object, ISerializable::FetchVersion(object));
}

} // namespace

unsigned int ISerializable::FetchVersion(const Poco::SharedPtr<Object>& object)
{
    // A document without the member counts as version 1, so an object must keep version 1 for the
    // format that has no such member.
    if (!object->has("version")) return 1;
    return object->get("version").convert<Poco::UInt32>();
}

bool Serializer::Serialize(ISerializable* serializable, const std::string& path)
{
    Poco::SharedPtr<Object> object = new Object(false);
    serializable->WriteToJson(object);
    return Serialize(object, path);
}

bool Serializer::Serialize(Poco::SharedPtr<Object>& object, const std::string& path)
{
    // The folder has to exist before the temporary file can be created beside the target. This
    // call stands outside the try block, so an exception from it is not turned into false.
    file_system::createDirectoryForFile(path);
    std::string text;
    // The whole text is produced before the target is touched, so a document that cannot be
    // written leaves the old file in place.
    if (!JsonSerializer::writeToBuffer(object, text)) return false;
    try {
        // Through a temporary file of its own beside the target and one rename: a reader meets
        // either the old document or the new one, never a partial copy.
        file_replacement::replaceFile(path, text);
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Exception during JSON serialization to file {}", path);
        return false;
    }
}

bool Serializer::SerializeToBuffer(Poco::SharedPtr<Object>& object, std::string& text)
{
    return JsonSerializer::writeToBuffer(object, text);
}

bool Serializer::Deserialize(ISerializable* serializable, const std::string& path, std::size_t limit)
{
    Poco::SharedPtr<Object> object = new Object(false);
    if (!Deserialize(object, path, limit)) return false;
    return readWithVersion(serializable, object);
}

bool Serializer::Deserialize(Poco::SharedPtr<Object>& object, const std::string& path, std::size_t limit)
{
    if (path.empty()) const Poco::File refused(path);  // POCO refuses the empty path, as it always has
    struct stat info {};
    const int error = service_library::safe_folders::reach(path, info);
    if (error == ENOENT || error == ENOTDIR || (error == 0 && S_ISDIR(info.st_mode))) {
        Logger::Error("File does not exist or directory path was passed to Serializer::Deserialize ('{}')", path);
        return false;
    }
    return JsonSerializer::readFromFile(object, path, limit);
}

bool Serializer::DeserializeFromBuffer(ISerializable* serializable, const std::string& text)
{
    Poco::SharedPtr<Object> object = new Object(false);
    if (!JsonSerializer::readFromBuffer(object, upToNul(text))) return false;
    return readWithVersion(serializable, object);
}

bool Serializer::DeserializeFromBuffer(Poco::SharedPtr<Object>& object, const std::string& text)
{
    return JsonSerializer::readFromBuffer(object, upToNul(text));
}

bool Serializer::DeserializeFromBuffer(Poco::SharedPtr<Array>& array, const std::string& text)
{
    return JsonSerializer::readFromBuffer(array, upToNul(text));
}

} // namespace ulmora::fundamentals
