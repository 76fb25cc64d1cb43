#include "platform/macos/Workspace.h"

#include "posix/FileDescriptor.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace macos {

namespace {

bool isHexDigit(char c)
{
    // The cast matters: a negative char would be undefined behaviour for isxdigit.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool hasScheme(const std::string& text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

} // namespace

bool NSURLIsWellFormed(const std::string& text)
{
    if (text.empty()) return false;
    static const char* const forbidden = "<>\"{}|\\^`";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr(forbidden, c) != nullptr) return false;
        // Both digits must lie inside the text: "%41" passes, "%4" at the end fails.
        if (c == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            return false;
        }
    }
    return true;
}

bool NSWorkspaceOpenURL(const std::string& url)
{
    if (!NSURLIsWellFormed(url) || !hasScheme(url)) return false;

    std::string program = "xdg-open";
    std::string argument = url;
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = -1;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;

    int status = 0;
    if (ulmora::service_library::posix::retryInterrupted([&] { return waitpid(child, &status, 0); }) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace macos
