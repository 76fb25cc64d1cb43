#pragma once
// Stand-ins for the file services of Foundation (NSFileManager, NSURL resource values) and for
// pathconf(_PC_CASE_SENSITIVE). Every call that can fail fills an NSError and reports false.

#include <string>
#include <vector>

namespace macos {

// The parts of an NSError the system reads.
struct NSError
{
    int code = 0;                         // errno of the failed call
    std::string localizedDescription;     // "The file “x” couldn’t be ..."
    std::string localizedFailureReason;   // strerror text of the code
};

// pathconf(path, _PC_CASE_SENSITIVE): 1 when the file system holding path tells letter case apart,
// 0 when it does not, -1 with errno set when the question cannot be answered. Linux file systems are
// case sensitive unless the folder carries the casefold flag. A test process can stand in for a
// case-insensitive volume by starting with ULMORA_CASE_SENSITIVE_PROBE=0 (1 forces sensitive,
// "fail" makes the call fail with EINVAL); nothing else reads that variable.
constexpr int _PC_CASE_SENSITIVE = 11;
long pathconf(const char* path, int name);

// [[NSFileManager attributesOfItemAtPath:error:]] reduced to what the system reads: whether the
// item exists (a symbolic link at the path counts as itself) and its immutable flag.
bool NSFileManagerAttributesOfItem(const std::string& path, bool& immutable, NSError& error);
// setAttributes:@{NSFileImmutable: ...}: the kernel's immutable flag of a regular file or folder
// (links followed). Clearing it on anything else succeeds; setting it fails with ENOTSUP.
bool NSFileManagerSetImmutable(const std::string& path, bool immutable, NSError& error);

// moveItemAtPath:toPath:error: (fails when something is at the destination; across devices it
// copies and then removes the source).
bool NSFileManagerMoveItem(const std::string& from, const std::string& to, NSError& error);
// copyItemAtPath:toPath:error: (whole trees; links are copied as links; fails when something is at
// the destination). Every write is checked, so a full disk fails the copy.
bool NSFileManagerCopyItem(const std::string& from, const std::string& to, NSError& error);
// removeItemAtPath:error: (a folder goes with its content; links are removed, never followed).
bool NSFileManagerRemoveItem(const std::string& path, NSError& error);
// fileExistsAtPath:isDirectory: (links followed).
bool NSFileManagerFileExists(const std::string& path, bool* isDirectory = nullptr);
// createDirectoryAtPath:withIntermediateDirectories:YES attributes:@{NSFilePosixPermissions: mode}.
bool NSFileManagerCreateDirectory(const std::string& path, unsigned mode, NSError& error);
// createSymbolicLinkAtPath:withDestinationPath:error: (the target text is stored unchanged).
bool NSFileManagerCreateSymbolicLink(const std::string& link, const std::string& target, NSError& error);
// contentsOfDirectoryAtPath:error: (every entry but "." and "..").
bool NSFileManagerContentsOfDirectory(const std::string& path, std::vector<std::string>& entries, NSError& error);

// NSURLIsHiddenKey: the last path component starts with "." or the user attribute
// "user.ulmora.hidden" holds "1".
bool NSURLIsHidden(const std::string& path, bool& hidden, NSError& error);
bool NSURLSetHidden(const std::string& path, bool hidden, NSError& error);
// NSURLVolumeNameKey: the mount point of the volume that holds path (the longest mount point of
// /proc/self/mountinfo that contains the path's real location).
bool NSURLVolumeName(const std::string& path, std::string& name, NSError& error);

} // namespace macos
