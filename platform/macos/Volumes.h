#pragma once
// Stand-ins for the free space of a volume and for expanding a leading tilde of a path.

#include "platform/macos/FileManager.h"

#include <cstdint>
#include <string>

namespace macos {

// [[NSFileManager defaultManager] attributesOfFileSystemForPath:error:][NSFileSystemFreeSize]:
// the bytes available to unprivileged users on the volume holding path (statvfs).
bool NSFileManagerFileSystemFreeSize(const std::string& path, uint64_t& freeSize, NSError& error);

// -[NSString stringByExpandingTildeInPath]: "~" and "~/..." start at the home folder, "~name/..."
// at that user's home folder; other paths, and unknown users, are returned unchanged.
std::string NSStringByExpandingTildeInPath(const std::string& path);

} // namespace macos
