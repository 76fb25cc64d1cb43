// The check of a JSON file, on a file holding the input.
#include "fundamentals/internals/JsonAlgorithms.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ulmora::fuzz::ScratchFolder() + "/input.json";
    ulmora::fuzz::WriteBytes(path, data, size);
    ulmora::fundamentals::json_algorithms::isValidJsonFile(path);
    return 0;
}
