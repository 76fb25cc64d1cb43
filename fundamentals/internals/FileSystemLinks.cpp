/*
 * Creates, deletes and recognizes symbolic links. createSymlink clears the link path, makes its
 * folder if needed and then creates the link, while isSymlink is the test that callers make before
 * deleteSymlink.
 */
#include "fundamentals/internals/FileSystem.h"

#include "common/Logger.h"
#include "fundamentals/internals/FileSystemInternals.h"
#include "platform/macos/FileManager.h"

#include <QFileInfo>

namespace ulmora::fundamentals::file_system {

using service_library::Logger;
using namespace detail;

void createSymlink(const std::string& link, const std::string& target)
{
    macos::NSError slot;
    bool failed = false;
    // A failed step does not end the function: the later ones still run, slot holds the latest
    // error, and failed stays set, so the throw at the end covers all of them.
    bool immutable = false;
    macos::NSError probe;
    if (macos::NSFileManagerAttributesOfItem(link, immutable, probe)) {
        macos::NSError error;
        if (!macos::NSFileManagerRemoveItem(link, error)) {
            slot = error;
            failed = true;
        }
    }
    const std::string trimmed = withoutTrailingSlashes(link);
    const auto slash = trimmed.rfind('/');
    // "/data/x" gives "/data", "/x" gives "/", and "x" gives an empty string.
    const std::string folder =
        slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    // A bare name is created in the current folder, which exists.
    if (!folder.empty() && !macos::NSFileManagerFileExists(folder)) {
        macos::NSError error;
        if (!macos::NSFileManagerCreateDirectory(folder, 0777, error)) {
            slot = error;
            failed = true;
        }
    }
    Logger::Info("Creating Symbolic Link: {} -> {}.", link, target);
    macos::NSError error;
    if (!macos::NSFileManagerCreateSymbolicLink(link, target, error)) {
        slot = error;
        failed = true;
    }
    if (failed) throw SymbolicLinkError(link, target, slot.localizedDescription);
}

// Nothing here tests that the item is a link, so the caller must have asked isSymlink first.
bool deleteSymlink(const std::string& path)
{
    bool immutable = false;
    macos::NSError error;
    bool failed = !macos::NSFileManagerAttributesOfItem(path, immutable, error);
    if (!failed) failed = !macos::NSFileManagerRemoveItem(path, error);
    if (failed) {
        Logger::Warning("Failed deleting symbolic Link at {} with error {}", path, error.localizedDescription);
        return false;
    }
    return true;
}

bool isSymlink(const std::string& path)
{
    if (path.empty()) {
        Logger::Warning("Empty path passed");
        return false;
    }
    // The lstat test lets a link with a missing target through to the link check.
    if (!lstatExists(path)) return false;
    return QFileInfo(qt(path)).isSymLink();
}
} // namespace ulmora::fundamentals::file_system
