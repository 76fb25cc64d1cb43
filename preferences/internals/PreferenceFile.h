#pragma once

#include "fundamentals/internals/JsonSerializer.h"
#include "preferences/internals/IPreference.h"
#include "preferences/internals/PreferenceValueTypes.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <map>
#include <string>

namespace ulmora::preferences {

// The members of a flat JSON file, one per setting, named by the setting's key. Every change reads
// the whole object, sets or erases one member and replaces the file as a whole, under the file's
// update lock; members the program does not know survive.
namespace preference_file {

// The most a configuration file (per-user or shared, whichever store writes it) may hold to be
// read: a few dozen members. A larger one cannot be read, and is never rewritten or moved aside.
constexpr std::size_t maximumFileSize = fundamentals::JsonSerializer::maximumFileSize;

// The member named key; false when the file is missing, cannot be read or stays unparseable, or
// lacks it. The file is read without its update lock, as settled_read::read reads a file that
// another user's process may be rewriting in place. A file whose identity, size and times are those
// it had when it was last parsed (and that had not changed for a while by then) is not parsed again.
bool readMember(const std::string& path, const std::string& key, Poco::Dynamic::Var& member);
// Whether the file reads as one JSON object, as readMember reads it: only content that stays
// unparseable counts (logged as JsonSerializer::readFromFile logs it).
bool parses(const std::string& path);
// Sets the member, creating the file (and its folders) when missing, whole (never seen empty or
// partly written). Content that does not parse is kept in "<file>.damaged" beside it and replaced by
// an object holding only this member; a file that cannot be read is left alone. Throws
// error_handling::TracedError "Failed to write preference '<key>' with value '<text>'." when the
// file could not be written, and the file-system errors of creating it.
void writeMember(const std::string& path, const std::string& key, const Poco::Dynamic::Var& value,
                 const std::string& text);
// Erases the member; throws TracedError when the file cannot be read, lacks the member or could not
// be written.
void removeMember(const std::string& path, const std::string& key);

// While a snapshot lives, the reads of members on its thread see each file as the first of them
// found it: the file is looked at once (a missing file stays missing) and later reads take the same
// content, whatever other processes and threads write meanwhile; reads after the snapshot see their
// changes. A change this thread makes to a file (under the file's update lock) is seen by the reads
// after it. A file that cannot be read or parsed is read (and its failure logged) once, and reads
// as such until the snapshot ends or this thread changes it. Snapshots nest: the outermost one
// holds the files.
class Snapshot
{
public:
    // What the snapshot holds of one file.
    struct HeldFile
    {
        bool readable = true;               // false: the file could not be read or parsed
        Poco::JSON::Object::Ptr document;  // null for a file that is not there
    };

    Snapshot();
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    bool outermost_;
    std::map<std::string, HeldFile> files_;
};

// Keeps content of the file that does not parse and is about to be replaced in "<file>.damaged"
// beside it, the newest only, so that its values can be recovered by hand, or beside that name where
// another entry holds it; logs a Warning. Throws Poco::WriteFileException where the content can be
// kept nowhere, so that the file is never replaced at the cost of its content. Every store of a
// configuration file keeps its damaged content through this.
void keepDamagedContent(const std::string& path, const std::string& content);

// The file is about to change: the snapshot of this thread, if any, forgets what it held of it.
void forgetInSnapshot(const std::string& path);

} // namespace preference_file

// A store of values of type T as members of the JSON file that the storage policy P names. Reads
// convert the stored member with POCO's conversion rules and let its exception out.
template <typename T, typename P>
class PreferenceFile : public IPreference<T>, public P
{
public:
    bool write(const std::string& key, const T& value) override
    {
        preference_file::writeMember(this->storage(), key, Poco::Dynamic::Var(value), valueText(value));
        return true;
    }

    void remove(const std::string& key) override { preference_file::removeMember(this->storage(), key); }

    bool read(const std::string& key, T& value) const override
    {
        Poco::Dynamic::Var member;
        if (!preference_file::readMember(this->storage(), key, member)) return false;
        value = member.convert<T>();
        return true;
    }
};

} // namespace ulmora::preferences
