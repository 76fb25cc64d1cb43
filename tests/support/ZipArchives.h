#pragma once
// Archives for the tests of archive readers: built with POCO's writer, then changed byte by byte.

#include <string>
#include <vector>

namespace ulmora::test {

struct ZipEntry
{
    std::string name;  // a name ending in "/" is a folder
    std::string data;
    unsigned long long zeros = 0;  // instead of data: this many zero bytes, produced as they are written
};

// How an archive is written: sizes in the local headers, zip64 records, or sizes after the data.
enum class ZipForm { Plain, Zip64, Streamed };

void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries, ZipForm form = ZipForm::Plain);

// Rewrites every occurrence of `from` in the file (names and sizes stand in both headers of an
// entry, so a change of the same length keeps the archive consistent).
void PatchAll(const std::string& path, const std::string& from, const std::string& to);

// The value in `bytes` bytes, least significant first, as the archive's records hold numbers.
std::string LittleEndian(unsigned long long value, int bytes);

} // namespace ulmora::test
