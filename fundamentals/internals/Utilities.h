#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulmora::fundamentals::utilities {

// 64-bit hash of the bytes up to the terminating zero, each taken as a signed byte.
uint64_t Hash64bit(const char* text);

// The base and the part joined into an http(s) URL: "http://" is added when the base names no
// scheme, and "/" between them when neither side supplies it.
std::string AppendUrlString(const std::string& base, const std::string& part);

// A "file://" URL of the path (backslashes read as "/"). The path is percent-encoded, so every
// path, "%", "#", "?" and blanks included, decodes back to itself.
std::string ConvertFilePathToUrl(const std::string& path);

// Compares two four-part versions "a.b.c.d" number by number; result is -1, 0 or 1 and is written
// only when both texts are comparable (the function returns true).
bool CompareVersions(const std::string& left, const std::string& right, int& result);

// Free bytes on the volume of the path or of its nearest existing ancestor; 0 on failure.
uint64_t GetFreeSpaceForPath(const char* path);

// The process's arguments, the program's path first.
std::vector<std::string> GetCommandLineArguments();
// The path of the running executable, "" when it does not fit 1024 bytes.
std::string GetCurrentProcessExecutablePath();

// Whether an application with the main client's bundle identifier runs.
bool CheckIfUlmoraClientIsRunning();
// Not detected on this platform: always false.
bool CheckIfOtherUpdaterIsRunning();

// Opens the URL with the system's handler; true when the handler accepted it.
bool LoadExternalUrl(const std::string& url);

} // namespace ulmora::fundamentals::utilities
