// The host's command language: every line of the input tokenized and run by a script runner whose
// host has no renderer, so each command is parsed and its packet encoded, but nothing is sent.
// Lines with "@" are only tokenized: "@PATH" reads the file PATH, by design.
#include "platform/host/Script.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    ulmora::host::Host host;
    ulmora::host::ScriptRunner runner(host);
    int number = 0;
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> tokens;
        std::string error;
        ulmora::host::Tokenize(line, tokens, error);
        if (line.find('@') == std::string::npos && !runner.RunLine(line, ++number)) break;
    }
    return 0;
}
