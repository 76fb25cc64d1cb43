// The JSON reader of the file layer on page and file texts; what it reads it must write back
// readably.
#include "fundamentals/internals/JsonSerializer.h"

#include <cstdlib>

using ulmora::fundamentals::JsonSerializer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    Poco::SharedPtr<Poco::JSON::Object> object;
    if (JsonSerializer::readFromBuffer(object, text)) {
        std::string written;
        Poco::SharedPtr<Poco::JSON::Object> again;
        if (!JsonSerializer::writeToBuffer(object, written) || !JsonSerializer::readFromBuffer(again, written))
            std::abort();
    }
    Poco::SharedPtr<Poco::JSON::Array> array;
    JsonSerializer::readFromBuffer(array, text);
    return 0;
}
