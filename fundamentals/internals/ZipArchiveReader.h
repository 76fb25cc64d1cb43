#pragma once
// Reading zip archives that may be damaged or hostile. The directory is read from the end of the
// archive, with every length and offset checked against the file before anything is allocated
// for it; an entry is inflated no further than the size it declares.

#include <Poco/Zip/ZipException.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ulmora::fundamentals::zip_archive {

// One entry of an archive's central directory.
struct Entry
{
    std::string name;
    unsigned long long uncompressedSize = 0;
    unsigned long long compressedSize = 0;
    unsigned long long headerOffset = 0;  // of the entry's local header
    unsigned compressionMethod = 0;

    // Stored without compression, empty, and named with a trailing "/".
    bool isFolder() const;
};

// Whether a relative name read from outside (an entry's name, a path in a manifest) can lead out of
// the folder it is joined to: it is absolute or has a ".." segment; "\" separates too.
bool leavesFolder(const std::string& name);

// A file that ends without the end record of an archive's directory: no archive, or one cut short.
POCO_DECLARE_EXCEPTION(, IncompleteArchiveException, Poco::Zip::ZipException)

// The entries of the archive open at `archive` (binary, seekable), in ascending byte order of
// their names. Throws IncompleteArchiveException for a file without an end record, and
// Poco::Zip::ZipException for an archive whose directory is damaged.
std::vector<Entry> readDirectory(std::istream& archive);

struct Copied
{
    unsigned long long bytes = 0;
    bool beyondDeclared = false;  // the data goes on past the declared size
    bool damaged = false;         // the data cannot be inflated whole or fails its checksum
};

// Writes the entry's data, inflated, to out as it is read, stopping at the entry's declared
// uncompressed size or at a failed write to out. Throws the POCO exception of damaged headers.
Copied copyEntry(std::istream& archive, const Entry& entry, std::ostream& out);

// An archive file opened for reading as the file layer opens files: through the links the link rule
// permits, a regular file only, never waiting on a pipe. Read it through stream() when it is open;
// failure() says why it is not.
class OpenedArchive
{
public:
    explicit OpenedArchive(const std::string& path);
    ~OpenedArchive();
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

    explicit operator bool() const { return buffer_ != nullptr; }
    std::istream& stream() { return stream_; }
    const std::string& failure() const { return failure_; }

private:
    std::unique_ptr<std::streambuf> buffer_;
    std::istream stream_;
    std::string failure_;
};

} // namespace ulmora::fundamentals::zip_archive
