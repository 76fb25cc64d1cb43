#pragma once

#include "error_handling/TracedError.h"

#include <exception>
#include <sstream>
#include <string>
#include <vector>

namespace ulmora::fundamentals::file_system {

// Errors of the file-system layer. Each composes its message and hands it, with the cause where
// one is given, to TracedError.
class FileError : public error_handling::TracedError
{
public:
    FileError(const std::string& path, const std::string& reason);
    FileError(const std::string& path, const std::string& reason, const std::exception& cause);
};

class DirectoryError : public error_handling::TracedError
{
public:
    DirectoryError(const std::string& path, const std::string& reason);
    DirectoryError(const std::string& path, const std::string& reason, const std::exception& cause);
};

class AttributeError : public error_handling::TracedError
{
public:
    AttributeError(const std::string& path, const std::string& reason);
    AttributeError(const std::string& path, const std::string& reason, const std::exception& cause);
};

class SymbolicLinkError : public error_handling::TracedError
{
public:
    SymbolicLinkError(const std::string& link, const std::string& target, const std::string& reason);
};

// Bit sets; any combination of the values is accepted.
enum FileClass : int { User = 1, Group = 2, Other = 4 };
enum Permissions : int { Read = 1, Write = 2, Execute = 4 };

enum class FindFilesPolicy { NonRecursive = 0, Recursive = 1, BreadthFirst = 2 };

// Case rule of the root file system, tested once per process.
bool isCaseSensitive();
bool pathsMatch(const std::string& a, const std::string& b);

// Permissions and attributes.
bool checkPermission(const std::string& path, FileClass classes, Permissions permissions);
bool canRead(const std::string& path, FileClass classes);
bool canWrite(const std::string& path, FileClass classes);
bool canExecute(const std::string& path, FileClass classes);
void setWritable(const std::string& path, bool writable);
bool setExecutable(const std::string& path);
bool isHidden(const std::string& path);
void setHidden(const std::string& path, bool hidden);
bool isReadOnly(const std::string& path);
void setReadOnly(const std::string& path, bool readOnly);
void addFilePermissions(const std::string& path, Permissions permissions, FileClass classes);
void removeFilePermissions(const std::string& path, Permissions permissions, FileClass classes);

// Creating, writing and deleting. Folders and files are created, and files written, through the
// links the link rule permits, never through one it refuses (see common/SafeFolders.h).
void createNewFile(const std::string& path, unsigned long long size);
bool createDirectoryForFile(const std::string& path);
void createDirectory(const std::string& path);
bool writeToFile(const std::string& path, const std::string& content, unsigned long long offset);
void deleteFile(const std::string& path);
void deleteDirectory(const std::string& path, bool onlyIfEmpty);
bool isDirectoryEmpty(const std::string& path);
bool deleteFileOrDirectory(const std::string& path, bool recursive);
bool pathExists(const std::string& path);

// Moving and copying; whatever stands at the destination is replaced.
void moveFileOrDirectory(const std::string& from, const std::string& to);
void copyFileOrDirectory(const std::string& from, const std::string& to);

// Symbolic links.
void createSymlink(const std::string& link, const std::string& target);
bool deleteSymlink(const std::string& path);
bool isSymlink(const std::string& path);

// Queries and contents.
constexpr unsigned long long maximumFileContentsSize = 262144000ULL;  // 250 MiB

bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
bool fileOrDirectoryExists(const std::string& path);
bool getFileSize(const std::string& path, unsigned long long& size);
bool getFileContents(const std::string& path, std::string& contents);
// As getFileContents, within a limit of the caller's below maximumFileContentsSize.
bool getFileContents(const std::string& path, std::string& contents, unsigned long long limit);
bool getFilePartialContents(const std::string& path, unsigned long long offset, unsigned long long length,
                            std::string& contents);
std::string expandPath(const std::string& pattern);
std::string getFilenameFromPath(const std::string& path);
std::string getParentDirectoryFromPath(const std::string& path);
std::string getFileExtension(const std::string& path);
std::string determineDeviceName(const std::string& path);
bool uncompressFileToStream(const std::string& archivePath, std::ostringstream& out);

// Finding files by wildcard name filters (matched without regard to case); a maximum of 0 means no limit.
std::vector<std::string> findFiles(const std::string& folder, const std::vector<std::string>& filters,
                                   FindFilesPolicy policy, unsigned short maximum);
std::vector<std::string> findFiles(const std::string& folder, const std::string& filter, FindFilesPolicy policy,
                                   unsigned short maximum);
std::string findFile(const std::string& folder, const std::vector<std::string>& filters, bool recursive);
std::string findFile(const std::string& folder, const std::string& filter, bool recursive);

} // namespace ulmora::fundamentals::file_system
