// The file layer's archive reader, on a file holding the input.
#include "fundamentals/internals/FileSystem.h"
#include "fuzz/FuzzSupport.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = ulmora::fuzz::ScratchFolder() + "/input.zip";
    ulmora::fuzz::WriteBytes(path, data, size);
    std::ostringstream out;
    ulmora::fundamentals::file_system::uncompressFileToStream(path, out);
    return 0;
}
