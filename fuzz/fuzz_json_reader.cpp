// The JSON reader on any text: it refuses only with a JSON exception, it agrees with POCO's parser
// wherever that parser's own faults cannot show, and the platform store's stand-in reads what the
// reader reads and writes it back readably.
#include "platform/macos/JSONSerialization.h"
#include "tests/fundamentals/JsonComparison.h"

#include <cstdlib>
#include <string>

namespace json = ulmora::test::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string ours = json::ByReader(text);
    const bool beyondPocosFaults = text.find('\xff') == std::string::npos &&
                                   text.find("\\u0000") == std::string::npos && !json::HoldsLongDigitRun(text);
    if (beyondPocosFaults && ours != json::ByPoco(text)) std::abort();

    Poco::Dynamic::Var value;
    macos::NSError error;
    const bool read =
        macos::NSJSONSerializationJSONObjectWithData(text, macos::NSJSONReadingAllowFragments, value, error);
    if (read != (ours != json::refused)) std::abort();
    if (read && json::Dump(value) != ours) std::abort();
    std::string written;
    if (read && macos::NSJSONSerializationDataWithJSONObject(value, 0, written, error) &&
        json::ByReader(written) == json::refused)
        std::abort();
    return 0;
}
