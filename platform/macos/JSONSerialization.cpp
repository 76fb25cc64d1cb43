/*
 * Reads regular files whole and converts between JSON text and Poco values, reporting failures
 * through an NSError. The three public functions are independent steps a caller can chain: load
 * the bytes, parse them, and later write a value back as text. Each fills its output only on
 * success, so a failed call leaves the caller's earlier value in place. Writing checks every key
 * and string for valid UTF-8 before any text is made.
 */
#include "platform/macos/JSONSerialization.h"

#include "posix/FileDescriptor.h"
#include "posix/JsonReader.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/UTF8Encoding.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace macos {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Takes the reason as text because the JSON codes are Cocoa numbers, for which strerror has no
// meaning.
bool fail(NSError& error, int code, const std::string& description, const std::string& reason)
{
    error.code = code;
    error.localizedDescription = description;
    error.localizedFailureReason = reason;
    return false;
}

bool validUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size;) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        // The lead byte gives the sequence length; 0 marks a continuation byte (0x80 to 0xBF) with
        // no lead before it. For C3 A9 the length is 2 and both bytes are checked together.
        const int length = bytes[at] >= 0xF0 ? 4 : bytes[at] >= 0xE0 ? 3 : bytes[at] >= 0xC0 ? 2 : 0;
        // The length is compared with what is left before isLegal reads the bytes: E2 82 at the
        // end of the text announces three bytes, has two, and is rejected without reading past the
        // end. isLegal also refuses overlong forms and surrogates.
        if (length == 0 || at + static_cast<std::size_t>(length) > size ||
            !Poco::UTF8Encoding::isLegal(bytes + at, length))
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

// Whether every key and string in the value could be an NSString.
bool holdsOnlyUtf8(const Poco::Dynamic::Var& value)
{
    const std::type_info& type = value.type();
    if (type == typeid(Object::Ptr)) {
        const Object::Ptr& object = value.extract<Object::Ptr>();
        // A null pointer is refused at any depth, so the writer below can dereference the
        // top-level one.
        if (object.isNull()) return false;
        for (const auto& member : *object)
            if (!validUtf8(member.first) || !holdsOnlyUtf8(member.second)) return false;
        return true;
    }
    if (type == typeid(Array::Ptr)) {
        const Array::Ptr& array = value.extract<Array::Ptr>();
        if (array.isNull()) return false;
        for (const auto& element : *array)
            if (!holdsOnlyUtf8(element)) return false;
        return true;
    }
    if (value.isString()) return validUtf8(value.extract<std::string>());
    // Numbers, booleans and null hold no text, so they pass.
    return true;
}

} // namespace

bool NSDataWithContentsOfFile(const std::string& path, std::string& data, NSError& error, std::size_t limit)
{
    const auto failed = [&error](int cause) {
        // Reduces the cause to three codes: EPERM becomes EACCES, and others such as ELOOP or
        // EISDIR become EIO.
        const int code = cause == ENOENT ? ENOENT : cause == EACCES || cause == EPERM ? EACCES : EIO;
        return fail(error, code, "The file couldn\u2019t be read.", std::strerror(code));
    };
    const ulmora::service_library::posix::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return failed(errno == ENXIO ? EIO : errno);  // ENXIO: a socket, or a pipe
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode) || static_cast<unsigned long long>(info.st_size) > limit) return failed(EIO);
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    // The limit is passed again because st_size is only a snapshot, and the file may grow after
    // fstat.
    if (const int cause = ulmora::service_library::posix::readAll(fd.get(), content, limit)) return failed(cause);
    data.swap(content);
    return true;
}

bool NSJSONSerializationJSONObjectWithData(const std::string& data, int options, Poco::Dynamic::Var& object,
                                           NSError& error)
{
    const char* const notJson = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    Poco::Dynamic::Var parsed;
    try {
        // Only Poco exceptions become an NSError; anything else thrown passes through to the
        // caller.
        parsed = ulmora::service_library::json_reader::parse(data);
    } catch (const Poco::Exception& failure) {
        return fail(error, NSPropertyListReadCorruptError, notJson, failure.displayText());
    }
    const std::type_info& type = parsed.type();
    // Without the fragments option, a text such as 42 parses but is still refused, as its value is
    // neither an object nor an array. Other option bits have no effect.
    if ((options & NSJSONReadingAllowFragments) == 0 && type != typeid(Object::Ptr) && type != typeid(Array::Ptr))
        return fail(error, NSPropertyListReadCorruptError, notJson, "the top level is neither an object nor an array");
    object = parsed;
    return true;
}

// The unnamed options argument is ignored.
bool NSJSONSerializationDataWithJSONObject(const Poco::Dynamic::Var& object, int, std::string& data, NSError& error)
{
    const std::type_info& type = object.type();
    if (type != typeid(Object::Ptr) && type != typeid(Array::Ptr))
        return fail(error, NSPropertyListWriteInvalidError, "Invalid top-level type in JSON write.", "");
    if (!holdsOnlyUtf8(object))
        return fail(error, NSPropertyListWriteInvalidError, "Invalid string in JSON write.", "not valid UTF-8");
    try {
        std::ostringstream out;
        if (type == typeid(Object::Ptr)) {
            // An indent of 0 makes Poco write everything on one line.
            object.extract<Object::Ptr>()->stringify(out, 0, -1);
        } else {
            object.extract<Array::Ptr>()->stringify(out, 0, -1);
        }
        // Assigned only after the whole value has been written, so an exception midway leaves no
        // partial text in data.
        data = out.str();
        return true;
    } catch (const Poco::Exception& failure) {
        return fail(error, NSPropertyListWriteInvalidError, "Invalid value in JSON write.", failure.displayText());
    }
}

} // namespace macos
