/*
 * Splits the NUL-separated command line of the running process into strings, keeping empty
 * arguments: "a\0\0b\0" becomes "a", "" and "b". A file that cannot be read gives an empty list.
 */
#include "platform/macos/ProcessArguments.h"

#include <fstream>
#include <iterator>

namespace macos {

std::vector<std::string> NSProcessInfoArguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\0', start);
        if (end == std::string::npos) end = content.size();
        arguments.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

} // namespace macos
