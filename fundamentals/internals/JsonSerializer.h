#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstddef>
#include <string>

namespace ulmora::fundamentals {

// Reads and writes JSON documents held as POCO JSON objects, to and from files and text buffers.
// Files and buffers are written indented by five spaces per level, `"key" : value`, with "/"
// escaped and every character outside printable ASCII written as a \u escape. POCO exceptions
// never leave these operations; they are logged and reported as false. The caller's pointer or
// text changes only on success.
class JsonSerializer
{
public:
    // Replaces the file as a whole: the text is built first, then written to a new file in the
    // same folder that is flushed to disk and renamed over the old one, so a failure never leaves
    // a half-written file. A writable file whose folder refuses the new file or the rename is
    // rewritten in place, never reading as empty. Links are followed as the link rule permits
    // (file_replacement::replaceFile). Throws file_system::AttributeError when a hidden file that
    // refused the write cannot be unhidden.
    static bool writeToFile(const Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& path);

    // The most a JSON file read whole may hold unless its reader sets another limit: the
    // configuration files hold a few dozen members. Parsing a file of this size whose values are
    // all tiny costs some 45 MB at the most.
    static constexpr std::size_t maximumFileSize = 2u << 20;  // 2 MiB

    // A zero-byte file reads as an empty object. Links are followed as the link rule permits; only
    // a regular file is read, and one beyond the limit is not read at all (a failure to read).
    static bool readFromFile(Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& path,
                             std::size_t limit = maximumFileSize);
    // As readFromFile, from the file the caller opened as fd; path names it in the log lines.
    static bool readFromOpenFile(Poco::SharedPtr<Poco::JSON::Object>& object, int fd, const std::string& path,
                                 std::size_t limit = maximumFileSize);
    static bool writeToBuffer(const Poco::SharedPtr<Poco::JSON::Object>& object, std::string& text);
    static bool readFromBuffer(Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& text);
    static bool readFromBuffer(Poco::SharedPtr<Poco::JSON::Array>& array, const std::string& text);

private:
    static bool writeFile(const Poco::SharedPtr<Poco::JSON::Object>& object, const std::string& path,
                          bool mayUnhide);
};

} // namespace ulmora::fundamentals
