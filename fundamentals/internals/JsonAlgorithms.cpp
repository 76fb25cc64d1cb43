/*
 * Parses the whole file into an object that is dropped at once, keeping only readFromFile's
 * success flag.
 */
#include "fundamentals/internals/JsonAlgorithms.h"

#include "fundamentals/internals/JsonSerializer.h"

namespace ulmora::fundamentals::json_algorithms {

bool isValidJsonFile(const std::string& path)
{
    Poco::SharedPtr<Poco::JSON::Object> scratch;
    return JsonSerializer::readFromFile(scratch, path);
}

} // namespace ulmora::fundamentals::json_algorithms
