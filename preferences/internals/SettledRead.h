#pragma once

#include <Poco/JSON/Object.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

// Whole reads of files that other users' processes rewrite in place (a sticky shared folder takes
// no new file over another user's file, so the writer overwrites it). Such a rewrite changes the
// file's times before its bytes land, and a reader meeting it can find a mix of old and new
// content: one that does not parse, or, rarely, one that parses and lacks a member.
namespace ulmora::preferences::settled_read {

// What tells one version of a file from another without reading it.
struct FileVersion
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileVersion of(const struct stat& info);
    bool operator==(const FileVersion& other) const;
};

// Whether the file was changed long enough before readAt that no write that changed it can still
// be landing its bytes; a version changed more recently may still be one being written.
bool settledBefore(const FileVersion& version, std::time_t readAt);

// Reads the file whole and parses it. Content that does not parse is read again after a short
// pause, a bounded number of times (about a quarter of a second in all), and only content that
// stays unparseable counts as damaged. With `confirm` (a reader that does not hold the file's update
// lock), content changed in the last seconds that another user's process may be rewriting in place
// (a file that others may write, or of another owner) is taken when it was read under a shared hold
// of the file's lock (ReadHold, never waited for), else once two reads in a row, a moment apart,
// found the same bytes, or, where it kept changing, once the last read parsed. These reads
// log nothing: `parse` parses a text and keeps what it made, false when it does not parse. Where
// the file cannot be read or its content stays unparseable, `ownRead`, the reader's own read with
// its log lines, is run once more and decides; a file whose content stayed unparseable is read by
// `ownRead` alone, once, until it changes.
// A file larger than limit is not read here at all: `ownRead` (within the same limit) decides.
bool read(const std::string& path, bool confirm, std::size_t limit,
          const std::function<bool(const std::string& text)>& parse, const std::function<bool()>& ownRead);

// read for a file of one JSON object as JsonSerializer::readFromFile reads it (a zero-byte file is
// an empty object), into object.
bool readObject(const std::string& path, bool confirm, std::size_t limit, Poco::JSON::Object::Ptr& object,
                const std::function<bool()>& ownRead);

} // namespace ulmora::preferences::settled_read
