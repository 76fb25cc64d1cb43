// The versioned serializer's readers on a text, into an object, an array and a serializable that
// reads its format version.
#include "fundamentals/internals/Serializer.h"

#include <Poco/Exception.h>

using ulmora::fundamentals::ISerializable;
using ulmora::fundamentals::Serializer;

namespace {

class Versioned : public ISerializable
{
public:
    void WriteToJson(Poco::SharedPtr<Poco::JSON::Object>&) override {}
    bool ReadFromJson(Poco::SharedPtr<Poco::JSON::Object>& object, unsigned int version) override
    {
        return object && version == FetchVersion(object);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::SharedPtr<Poco::JSON::Object> object;
    Serializer::DeserializeFromBuffer(object, text);
    Poco::SharedPtr<Poco::JSON::Array> array;
    Serializer::DeserializeFromBuffer(array, text);
    Versioned versioned;
    try {
        Serializer::DeserializeFromBuffer(&versioned, text);
    } catch (const Poco::Exception&) {
        // A "version" that does not convert throws the POCO conversion exception, by design.
    }
    return 0;
}
