/*
 * Copies extended attributes between two open files by first fetching the complete list of names
 * and then moving the values one at a time. Failing to read the list ends the call, while a
 * failing attribute is only noted and the others are still tried.
 */
#include "platform/macos/CopyFile.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <vector>

namespace macos {

int fcopyfile(int from, int to, copyfile_state_t, copyfile_flags_t flags)
{
    if ((flags & COPYFILE_XATTR) == 0) return 0;
    int firstError = 0;
    const auto failed = [&firstError] {
        if (firstError == 0) firstError = errno;
    };
    std::vector<char> names;
    for (;;) {
        // The list can change between asking for its size and reading it.
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? 0 : -1;  // no attributes on that file system
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = size > 0 ? ::flistxattr(from, names.data(), names.size()) : 0;
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        // ERANGE means the list grew after its size was asked, so the loop asks again.
        if (errno != ERANGE) return -1;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        // Names lie back to back, each ended by a zero byte.
        const std::string name(names.data() + at);
        at += name.size() + 1;
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) {
            failed();
            continue;
        }
        // With a size of 0 fgetxattr would only report a length.
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) failed();
    }
    if (firstError == 0) return 0;
    errno = firstError;
    return -1;
}

} // namespace macos
