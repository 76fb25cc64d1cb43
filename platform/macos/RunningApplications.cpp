/*
 * Finds the calling user's processes that run from an application bundle with a given identifier,
 * by walking /proc. Each pid goes through a chain of tests (owner, executable path, bundle layout,
 * identifier in the property list) and drops out at the first that fails. The property list is
 * searched as text, not parsed as XML. Nothing is cached, and entries that cannot be read are
 * passed over without an error.
 */
#include "platform/macos/RunningApplications.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace macos {

namespace {

// The client monitor's thread asks while the process may already be running its exit handlers,
// so nothing here is an object with a destructor: only literals.
constexpr std::string_view deletedSuffix = " (deleted)";
constexpr std::string_view identifierKey = "<key>CFBundleIdentifier</key>";
constexpr std::string_view stringOpen = "<string>";
constexpr std::string_view stringClose = "</string>";

struct NamedEntity
{
    std::string_view name;
    char character;
};
constexpr NamedEntity namedEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/a" gives "/", while "a", having no folder, gives "".
    if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : "";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    // The size test must come first: without it the unsigned subtraction would wrap around for a
    // text shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The effective uid from "/proc/<pid>/status", -1 when it cannot be read.
long effectiveUid(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream fields(line.substr(4));
            long real = -1;
            long effective = -1;
            fields >> real >> effective;
            return fields ? effective : -1;
        }
    }
    return -1;
}

std::string executableOf(const std::string& pid)
{
    char buffer[4096];
    const ssize_t length = readlink(("/proc/" + pid + "/exe").c_str(), buffer, sizeof(buffer));
    // A filled buffer may hold a cut path, so it counts as a failure, as does an unreadable link;
    // the caller then finds no bundle for "" and skips the process.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return std::string();
    std::string path(buffer, static_cast<std::size_t>(length));
    // Linux adds this suffix to the link once the running executable has been unlinked. Removing
    // it lets a process still match its bundle when the application was replaced on disk while
    // running.
    if (endsWith(path, deletedSuffix)) path.resize(path.size() - deletedSuffix.size());
    return path;
}

// "X.app" when the executable lies directly in "X.app/Contents/MacOS/", else "".
std::string bundleOfExecutable(const std::string& executable)
{
    // Climbs one folder at a time: "/Apps/X.app/Contents/MacOS/X" leads to "MacOS", then
    // "Contents", then "/Apps/X.app", which is returned. A folder called just ".app" is refused
    // because it has no name before the suffix.
    const std::string macosFolder = parentOf(executable);
    if (lastComponent(macosFolder) != "MacOS") return std::string();
    const std::string contents = parentOf(macosFolder);
    if (lastComponent(contents) != "Contents") return std::string();
    const std::string bundle = parentOf(contents);
    if (!endsWith(bundle, ".app") || lastComponent(bundle) == ".app") return std::string();
    return bundle;
}

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". An "&" without a later ";" and entities with unknown names are copied unchanged.
std::string decodeEntities(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (end == std::string::npos) {
            out += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        const NamedEntity* named = nullptr;
        for (const auto& candidate : namedEntities)
            if (candidate.name == entity) named = &candidate;
        if (named != nullptr) {
            out += named->character;
        } else if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // Skips "#x" or "#" before parsing, so "&#x41;" and "&#65;" both give 65, the letter
            // "A".
            const unsigned long code = std::strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                // From here on the code point is written as UTF-8, six bits to each following
                // byte: 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            out += text.substr(i, end - i + 1);
        }
        // Leaves i on the ";", which the loop's own increment then steps over.
        i = end;
    }
    return out;
}

} // namespace

std::string BundleIdentifierOfBundle(const std::string& bundlePath)
{
    std::ifstream file(bundlePath + "/Contents/Info.plist", std::ios::binary);
    if (!file) return std::string();
    std::ostringstream content;
    content << file.rdbuf();
    const std::string plist = content.str();

    // A property list in the binary format does not contain this text and so gives "".
    const std::size_t keyAt = plist.find(identifierKey);
    if (keyAt == std::string::npos) return std::string();
    std::size_t at = keyAt + identifierKey.size();
    while (at < plist.size() && std::isspace(static_cast<unsigned char>(plist[at]))) ++at;
    // Only white space may stand between the key and its string. The position is at most
    // plist.size(), for which compare does not throw; it just finds no match.
    if (plist.compare(at, stringOpen.size(), stringOpen) != 0) return std::string();
    at += stringOpen.size();
    const std::size_t close = plist.find(stringClose, at);
    if (close == std::string::npos) return std::string();
    return decodeEntities(plist.substr(at, close - at));
}

std::vector<pid_t> RunningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier)
{
    std::vector<pid_t> found;
    // Bundles without a readable identifier yield "", so an empty request would match all of
    // those; it is answered with an empty list instead.
    if (bundleIdentifier.empty()) return found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    const long user = static_cast<long>(geteuid());
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process whose status cannot be read gives -1, which matches no ordinary user id, so it
        // is skipped here.
        if (effectiveUid(pid) != user) continue;
        const std::string bundle = bundleOfExecutable(executableOf(pid));
        if (bundle.empty()) continue;
        if (BundleIdentifierOfBundle(bundle) == bundleIdentifier) found.push_back(static_cast<pid_t>(std::atol(pid.c_str())));
    }
    closedir(proc);
    return found;
}

} // namespace macos
