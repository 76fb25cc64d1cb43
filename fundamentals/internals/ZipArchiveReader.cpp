/*
 * Listing and extraction are separate steps over one seekable stream. readDirectory finds the end
 * record by searching the tail backwards, lets a zip64 record replace its numbers, checks the
 * directory's bounds and returns the entries sorted by name. copyEntry then takes one of those
 * entries, seeks to its headerOffset and inflates the data into the caller's stream. Both move the
 * stream's position and clear its state, so calls on one stream must not overlap. OpenedArchive
 * supplies such a stream and must outlive its use.
 */
#include "fundamentals/internals/ZipArchiveReader.h"

#include <Poco/Zip/SkipCallback.h>
#include <Poco/Zip/ZipCommon.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipLocalFileHeader.h>
#include <Poco/Zip/ZipStream.h>

#include "common/SafeFolders.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdint>

namespace ulmora::fundamentals::zip_archive {

// Derives from ZipException, so a caller that treats the two differently has to catch this one
// first.
POCO_IMPLEMENT_EXCEPTION(IncompleteArchiveException, Poco::Zip::ZipException, "Incomplete archive")

namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t locatorSignature = 0x07064b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t directorySignature = 0x02014b50;
// The sizes here are those of the fixed parts only; names, extra fields and comments follow them
// and are measured separately.
constexpr std::size_t endSize = 22;
constexpr std::size_t locatorSize = 20;
constexpr std::size_t end64Size = 56;
constexpr std::size_t entrySize = 46;
constexpr std::size_t localHeaderSize = 30;
// A 32-bit field holding this value says that the real one is in the entry's zip64 extra field.
constexpr std::uint32_t saturated32 = 0xFFFFFFFF;
constexpr unsigned zip64Extra = 0x0001;

[[noreturn]] void damaged(const char* what) { throw Poco::Zip::ZipException("Damaged archive", what); }

// Reads a little-endian number of up to 8 bytes: 50 4b 05 06 gives 0x06054b50. The cast keeps
// bytes from 0x80 up from being sign-extended into the result. Nothing is bounds-checked here, so
// callers first make sure that the bytes exist.
unsigned long long little(const char* at, std::size_t bytes)
{
    unsigned long long value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// Allocates the whole size before reading, so callers must bound it by the file's size first. A
// short read throws instead of returning fewer bytes.
std::string readAt(std::istream& in, unsigned long long offset, std::size_t size)
{
    std::string bytes(size, '\0');
    // An earlier read may have left the end or fail state set, which would make the read below
    // fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) damaged("the archive ends early");
    return bytes;
}

// The 64-bit values that stand in for saturated fields of a directory entry, in their fixed order.
void applyZip64Extra(const char* extra, std::size_t size, Entry& entry, bool uncompressed, bool compressed,
                     bool offset)
{
    // Walks blocks of a 2-byte id, a 2-byte length and the data. Fewer than 4 bytes left over at
    // the end are ignored.
    for (std::size_t at = 0; at + 4 <= size;) {
        const auto id = static_cast<unsigned>(little(extra + at, 2));
        const std::size_t length = little(extra + at + 2, 2);
        if (length > size - at - 4) damaged("an extra field runs past its entry");
        if (id == zip64Extra) {
            const char* value = extra + at + 4;
            std::size_t left = length;
            for (const auto& [wanted, field] : {std::pair{uncompressed, &entry.uncompressedSize},
                                                std::pair{compressed, &entry.compressedSize},
                                                std::pair{offset, &entry.headerOffset}}) {
                // A field that is not saturated takes no space in the block: if only the offset
                // is, the first 8 bytes are the offset.
                if (!wanted) continue;
                if (left < 8) damaged("a zip64 extra field is too short");
                *field = little(value, 8);
                value += 8;
                left -= 8;
            }
            return;
        }
        at += 4 + length;
    }
    if (uncompressed || compressed || offset) damaged("a saturated size has no zip64 extra field");
}

} // namespace

bool leavesFolder(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        // Whole segments are compared, so "a/../b" is caught while "..a/b" passes. After a
        // trailing separator start equals the name's length, which compare accepts as an empty
        // segment.
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool Entry::isFolder() const
{
    return uncompressedSize == 0 && compressionMethod == Poco::Zip::ZipCommon::CM_STORE && !name.empty() &&
           name.back() == '/';
}

std::vector<Entry> readDirectory(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // A failed tellg gives -1 and ends here too, before the conversion to unsigned.
    if (end < static_cast<std::streamoff>(endSize)) throw IncompleteArchiveException("too short for an archive");
    const auto size = static_cast<unsigned long long>(end);

    // The end record: the last one whose comment ends within the file.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<unsigned long long>(size, endSize + 0xFFFF));
    // The comment's length is a 2-byte number, so the end record starts within the last 22 + 65535
    // = 65557 bytes.
    const std::string tail = readAt(in, size - tailSize, tailSize);
    std::size_t found = std::string::npos;
    // Position 0 is tested too: for a file of 22 bytes at starts as 1 and is decremented to 0
    // before the body runs. Signature bytes inside a comment are passed over when the length read
    // after them would overrun the file.
    for (std::size_t at = tailSize - endSize + 1; at-- > 0;) {
        const char* candidate = tail.data() + at;
        if (little(candidate, 4) == endSignature && at + endSize + little(candidate + 20, 2) <= tailSize) {
            found = at;
            break;
        }
    }
    if (found == std::string::npos) throw IncompleteArchiveException("no end of central directory record");
    const unsigned long long endOffset = size - tailSize + found;
    const char* record = tail.data() + found;
    unsigned long long disk = little(record + 4, 2);
    unsigned long long directoryDisk = little(record + 6, 2);
    unsigned long long count = little(record + 10, 2);
    unsigned long long directorySize = little(record + 12, 4);
    unsigned long long directoryOffset = little(record + 16, 4);
    unsigned long long directoryLimit = endOffset;

    // The locator, if there is one, lies directly before the end record. When it is found, the
    // zip64 numbers replace the short ones whether or not those were saturated.
    if (endOffset >= locatorSize) {
        const std::string locator = readAt(in, endOffset - locatorSize, locatorSize);
        if (little(locator.data(), 4) == locatorSignature) {
            const unsigned long long recordOffset = little(locator.data() + 8, 8);
            const unsigned long long locatorOffset = endOffset - locatorSize;
            if (recordOffset > locatorOffset || locatorOffset - recordOffset < end64Size)
                damaged("the zip64 end record lies outside the archive");
            const std::string record64 = readAt(in, recordOffset, end64Size);
            if (little(record64.data(), 4) != end64Signature) damaged("no zip64 end record where the locator points");
            disk = little(record64.data() + 16, 4);
            directoryDisk = little(record64.data() + 20, 4);
            count = little(record64.data() + 32, 8);
            directorySize = little(record64.data() + 40, 8);
            directoryOffset = little(record64.data() + 48, 8);
            // The directory now has to end at the zip64 record instead of at the end record.
            directoryLimit = recordOffset;
        }
    }
    if (disk != 0 || directoryDisk != 0) damaged("the archive spans several disks");
    // Subtracting after the first test avoids a sum of two 64-bit values that could wrap round and
    // pass.
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset)
        damaged("the central directory lies outside the archive");
    if (directoryOffset + directorySize != directoryLimit) damaged("the central directory ends before its end record");
    // Bounds the reserve below by real bytes: a directory of 100 bytes can hold at most 2 entries
    // of 46.
    if (count > directorySize / entrySize) damaged("the central directory is too small for its entries");

    const std::string directory = readAt(in, directoryOffset, static_cast<std::size_t>(directorySize));
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (unsigned long long index = 0; index < count; ++index) {
        if (directory.size() - at < entrySize || little(directory.data() + at, 4) != directorySignature)
            damaged("a central directory entry is damaged");
        const char* fixed = directory.data() + at;
        const std::size_t nameLength = little(fixed + 28, 2);
        const std::size_t extraLength = little(fixed + 30, 2);
        const std::size_t commentLength = little(fixed + 32, 2);
        // The test above guarantees at least entrySize bytes, so this subtraction cannot wrap.
        if (directory.size() - at - entrySize < nameLength + extraLength + commentLength)
            damaged("a central directory entry runs past the directory");
        Entry entry;
        entry.compressionMethod = static_cast<unsigned>(little(fixed + 10, 2));
        entry.compressedSize = little(fixed + 20, 4);
        entry.uncompressedSize = little(fixed + 24, 4);
        entry.headerOffset = little(fixed + 42, 4);
        entry.name.assign(fixed + entrySize, nameLength);
        // The three flags are computed before the call, so overwriting the fields through the
        // reference does not change them.
        applyZip64Extra(fixed + entrySize + nameLength, extraLength, entry, entry.uncompressedSize == saturated32,
                        entry.compressedSize == saturated32, entry.headerOffset == saturated32);
        // The fixed local header has to fit before the directory: with the directory at 100, the
        // highest offset allowed is 70.
        if (entry.headerOffset > directoryOffset || directoryOffset - entry.headerOffset < localHeaderSize)
            damaged("an entry's header lies outside the archive");
        entries.push_back(std::move(entry));
        at += entrySize + nameLength + extraLength + commentLength;
    }
    // Sorting puts equal names side by side, which the search for duplicates relies on.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const auto twice = std::adjacent_find(entries.begin(), entries.end(),
                                          [](const Entry& a, const Entry& b) { return a.name == b.name; });
    if (twice != entries.end()) damaged("two entries have the same name");
    return entries;
}

// A result with fewer bytes than declared means the copy stopped early, through a failed write or
// data that ran out. After a failed write the checksum has not been checked, so damaged being
// false proves nothing then; compare bytes with the declared size as well.
Copied copyEntry(std::istream& in, const Entry& entry, std::ostream& out)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(entry.headerOffset));
    Poco::Zip::SkipCallback skip;
    const Poco::Zip::ZipLocalFileHeader header(in, false, skip);
    if (header.getFileName() != entry.name || header.getCompressionMethod() != entry.compressionMethod)
        damaged("the entry's local header does not match its directory entry");
    // When the sizes follow the data, the local header does not hold them yet and there is nothing
    // to compare.
    if (!header.searchCRCAndSizesAfterData() && header.getUncompressedSize() != entry.uncompressedSize)
        damaged("the entry's local header does not match its directory entry");

    // Reading the header with the skip callback can move the stream past the data; the last
    // argument makes POCO seek back to its start.
    Poco::Zip::ZipInputStream data(in, header, true);
    Copied copied;
    char buffer[8192];
    while (copied.bytes < entry.uncompressedSize) {
        const unsigned long long left = entry.uncompressedSize - copied.bytes;
        // Never asks for more than is still declared: 10000 bytes are read as 8192 and then 1808.
        const auto wanted = static_cast<std::streamsize>(std::min<unsigned long long>(sizeof buffer, left));
        data.read(buffer, wanted);
        const std::streamsize got = data.gcount();
        if (got <= 0) break;
        if (!out.write(buffer, got)) break;
        copied.bytes += static_cast<unsigned long long>(got);
    }
    // Looking past the end checks the data's checksum; a failure, or data that cannot be inflated,
    // puts the stream in the bad state.
    copied.beyondDeclared = copied.bytes == entry.uncompressedSize && data &&
                            data.peek() != std::char_traits<char>::eof();
    // Has to follow the peek, which can itself set the bad state.
    copied.damaged = data.bad();
    return copied;
}

// stream_ starts without a buffer and so in the bad state; if opening fails it stays that way and
// reads from it fail.
OpenedArchive::OpenedArchive(const std::string& path) : stream_(nullptr)
{
    namespace safe_folders = service_library::safe_folders;
    service_library::posix::FileDescriptor fd;
    std::string at;
    if (const int error = safe_folders::openFile(path, O_RDONLY, fd, &at)) {
        failure_ = safe_folders::describeFailure(error, at);
        return;
    }
    // The buffer owns the descriptor from here and closes it.
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd.release(), std::ios::in | std::ios::binary);
    // Setting the buffer also clears the bad state left by the null one.
    stream_.rdbuf(buffer_.get());
}

// stream_ is declared after buffer_ and is therefore destroyed first, so it never outlives the
// buffer it points to.
OpenedArchive::~OpenedArchive() = default;

} // namespace ulmora::fundamentals::zip_archive
