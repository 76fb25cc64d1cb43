#pragma once

#include "fundamentals/internals/JsonSerializer.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstddef>
#include <string>

namespace ulmora::fundamentals {

// An object that stores its state in a JSON document carrying a format version.
class ISerializable
{
public:
    virtual ~ISerializable() = default;

    // Fills the given, empty object with the state.
    virtual void WriteToJson(Poco::SharedPtr<Poco::JSON::Object>& object) = 0;
    // Takes the state from a parsed document of the given format version.
    virtual bool ReadFromJson(Poco::SharedPtr<Poco::JSON::Object>& object, unsigned int version) = 0;

    // The document's "version" member as an unsigned 32-bit number; 1 when there is none. A member
    // that does not convert throws the POCO conversion exception.
    static unsigned int FetchVersion(const Poco::SharedPtr<Poco::JSON::Object>& object);
};

// Stores JSON documents in files through a temporary file beside the target, so a failed store
// leaves the target as it was, and reads them back.
class Serializer
{
public:
    static bool Serialize(ISerializable* serializable, const std::string& path);
    static bool Serialize(Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& path);
    static bool SerializeToBuffer(Poco::SharedPtr<Poco::JSON::Object>& object, std::string& text);

    // Reads a file that exists and is no folder, within the size limit (JsonSerializer::readFromFile);
    // an empty file gives an empty object. What exists is judged through the link rule, so a
    // refused link is a file that cannot be read.
    static bool Deserialize(ISerializable* serializable, const std::string& path,
                            std::size_t limit = JsonSerializer::maximumFileSize);
    static bool Deserialize(Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& path,
                            std::size_t limit = JsonSerializer::maximumFileSize);

    // The buffer forms read the text up to its first NUL character.
    static bool DeserializeFromBuffer(ISerializable* serializable, const std::string& text);
    static bool DeserializeFromBuffer(Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& text);
    static bool DeserializeFromBuffer(Poco::SharedPtr<Poco::JSON::Array>& array, const std::string& text);
};

} // namespace ulmora::fundamentals
