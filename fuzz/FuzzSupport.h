#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the fuzz targets share.
namespace ulmora::fuzz {

// A folder of this process's own for the files a target reads: below the launcher's scratch folder
// (tests/support/isolated-env), else a new temporary folder removed at exit.
const std::string& ScratchFolder();

// Replaces the file at path with the bytes; a failure ends the process (the target cannot run).
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);

} // namespace ulmora::fuzz
