/*
 * Writes zip files for tests and edits them afterwards. MakeZip passes each entry through POCO's
 * Compress into a file, PatchAll then rewrites byte patterns in the finished file, and
 * LittleEndian renders numbers for such patterns or for hand-made records.
 */
#include "tests/support/ZipArchives.h"

#include "tests/support/TestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <streambuf>

namespace ulmora::test {

namespace {

// A number of zero bytes, generated as they are read.
class Zeros : public std::streambuf
{
public:
    explicit Zeros(unsigned long long count) : left_(count) {}

protected:
    // Hands out the same zero-filled buffer again and again, so an entry of many megabytes costs
    // 64 KiB of memory. The last piece is shorter: for 70000 zeros the reads give 65536 and then
    // 4464 bytes.
    int_type underflow() override
    {
        if (left_ == 0) return traits_type::eof();
        const auto size = static_cast<std::ptrdiff_t>(std::min<unsigned long long>(left_, sizeof buffer_));
        left_ -= static_cast<unsigned long long>(size);
        setg(buffer_, buffer_, buffer_ + size);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    unsigned long long left_;
    char buffer_[65536] = {};
};

} // namespace

void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries, ZipForm form)
{
    std::ofstream out(path, std::ios::binary);
    Poco::Zip::Compress compress(out, form != ZipForm::Streamed, form == ZipForm::Zip64);
    for (const auto& entry : entries) {
        const Poco::Path name(entry.name, Poco::Path::PATH_UNIX);
        if (!entry.name.empty() && entry.name.back() == '/') {
            compress.addDirectory(name, Poco::DateTime());
        } else if (entry.zeros > 0) {
            Zeros zeros(entry.zeros);
            std::istream in(&zeros);
            compress.addFile(in, Poco::DateTime(), name, Poco::Zip::ZipCommon::CM_DEFLATE,
                             Poco::Zip::ZipCommon::CL_SUPERFAST);
        } else {
            std::istringstream in(entry.data);
            compress.addFile(in, Poco::DateTime(), name);
        }
    }
    // Writes the central directory, so it must run while out is still open.
    compress.close();
}

void PatchAll(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = ReadFile(path);
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
        bytes.replace(at, from.size(), to);
    WriteFile(path, bytes);
}

std::string LittleEndian(unsigned long long value, int bytes)
{
    std::string text;
    // Shifting a 64-bit value by 64 or more is undefined, so bytes from the ninth on are set to
    // zero.
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
    return text;
}

} // namespace ulmora::test
