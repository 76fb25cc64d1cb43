#include "fundamentals/internals/JsonSerializer.h"

#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "posix/FileDescriptor.h"
#include "fundamentals/internals/FileReplacement.h"
#include "fundamentals/internals/FileSystem.h"
#include "posix/JsonReader.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>


#include <cerrno>
#include <cstdint>
#include <typeinfo>

namespace ulmora::fundamentals {

using service_library::Logger;
using Poco::JSON::Array;
using Poco::JSON::Object;
namespace json_reader = service_library::json_reader;
namespace posix = service_library::posix;
namespace safe_folders = service_library::safe_folders;

namespace {

// writeObject and writeArray subtract this from their indent to place the closing bracket, so an
// indent passed to them must be at least this large, or the unsigned subtraction wraps.
constexpr unsigned indentStep = 5;

void appendEscape(std::string& out, std::uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    out += "\\u";
    out += digits[(value >> 12) & 0xF];
    out += digits[(value >> 8) & 0xF];
    out += digits[(value >> 4) & 0xF];
    out += digits[value & 0xF];
}

// Leaves only printable ASCII, tabs and newlines: every other character becomes a \u escape (a
// UTF-16 surrogate pair beyond the basic plane). A byte that does not start a well-formed UTF-8
// sequence (stray continuation bytes, overlong forms, surrogates, values beyond U+10FFFF, a
// sequence cut short) is escaped on its own with its byte value.
std::string utf8Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            if (lead == '\t' || lead == '\n' || (lead >= 0x20 && lead != 0x7F)) {
                out += static_cast<char>(lead);
            } else {
                appendEscape(out, lead);
            }
            ++at;
            continue;
        }
        // A length of 0 marks a byte that cannot start a sequence. smallest is the lowest code
        // point that needs the length, which exposes overlong forms later.
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1Fu, smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0Fu, smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07u, smallest = 0x10000;
        }
        bool valid = length != 0 && at + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) |
                // 0x29 = 0xE9.
                value = (value << 6) | (next & 0x3Fu);
            }
        }
        // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to the
        // surrogate 0xD800.
        if (valid && (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) valid = false;
        if (!valid) {
            appendEscape(out, lead);
            ++at;
            continue;
        }
        if (value >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits, 0x3D, give D83D and
            // the lower ten, 0x200, give DE00.
            appendEscape(out, 0xD800 + ((value - 0x10000) >> 10));
            appendEscape(out, 0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            appendEscape(out, value);
        }
        at += length;
    }
    return out;
}

// Handles only the characters that have a short escape; other control and non-ASCII bytes pass
// unchanged and rely on utf8Escape running over the whole text later.
void writeString(const std::string& text, std::string& out)
{
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    out += '"';
}

void writeValue(const Poco::Dynamic::Var& value, unsigned indent, std::string& out);

// indent is the column of the members, and the closing brace goes one step to the left of it. The
// caller has already placed the opening brace's line.
void writeObject(const Object& object, unsigned indent, std::string& out)
{
    out += "{\n";
    std::size_t left = object.size();
    for (auto member = object.begin(); member != object.end(); ++member) {
        out.append(indent, ' ');
        writeString(member->first, out);
        out += " : ";
        writeValue(member->second, indent + indentStep, out);
        if (--left > 0) out += ',';
        out += '\n';
    }
    out.append(indent - indentStep, ' ');
    out += '}';
}

void writeArray(const Array& array, unsigned indent, std::string& out)
{
    out += "[\n";
    const std::size_t count = array.size();
    if (count == 0) out += '\n';
    for (std::size_t index = 0; index < count; ++index) {
        out.append(indent, ' ');
        writeValue(array.get(static_cast<unsigned>(index)), indent + indentStep, out);
        out += index + 1 < count ? ",\n" : "\n";
    }
    out.append(indent - indentStep, ' ');
    out += ']';
}

void writeValue(const Poco::Dynamic::Var& value, unsigned indent, std::string& out)
{
    if (value.isEmpty()) {
        out += "null";
        return;
    }
    const std::type_info& type = value.type();
    if (type == typeid(Object::Ptr)) {
        const auto& object = value.extract<Object::Ptr>();
        // A null pointer is an error, not a JSON null: the exception abandons the whole text.
        if (object.isNull()) throw Poco::NullPointerException("JSON object");
        writeObject(*object, indent, out);
    } else if (type == typeid(Object)) {
        writeObject(value.extract<Object>(), indent, out);
    } else if (type == typeid(Array::Ptr)) {
        const auto& array = value.extract<Array::Ptr>();
        if (array.isNull()) throw Poco::NullPointerException("JSON array");
        writeArray(*array, indent, out);
    } else if (type == typeid(Array)) {
        writeArray(value.extract<Array>(), indent, out);
    } else if (type == typeid(char)) {
        // Counts as numeric for POCO but holds a character: written as a string, as POCO does.
        writeString(value.convert<std::string>(), out);
    } else if (value.isBoolean() || value.isNumeric()) {
        out += value.convert<std::string>();
    } else {
        writeString(value.convert<std::string>(), out);
    }
}

// Starting at one indentStep puts the root's members at column 5 and its closing brace at column
// 0. Escaping comes last so that one pass covers keys and values alike.
std::string buildText(const Poco::SharedPtr<Object>& object)
{
    if (object.isNull()) throw Poco::NullPointerException("JSON object");
    std::string text;
    writeObject(*object, indentStep, text);
    return utf8Escape(text);
}

[[noreturn]] void throwReadError(int error, const std::string& path, const std::string& at, std::size_t limit)
{
    if (error == EFBIG)
        throw Poco::FileException("larger than the allowed limit of " + std::to_string(limit) + " bytes", path);
    safe_folders::throwFileError(error, path, at);
}

// The whole content of the file open at fd, which path names. Throws the POCO file exception of a
// failure.
std::string readAll(int fd, const std::string& path, std::size_t limit)
{
    std::string text;
    if (const int error = posix::readAll(fd, text, limit)) throwReadError(error, path, path, limit);
    return text;
}

// The whole content of the file, read through one descriptor as the link rule permits. Throws the
// POCO file exception of a failure.
std::string readWhole(const std::string& path, std::size_t limit)
{
    std::string text, at;
    if (const int error = safe_folders::readFile(path, limit, text, &at)) throwReadError(error, path, at, limit);
    return text;
}

// The object of the text that read gives, a zero-byte text being an empty one; the failures of read
// and of the parse are logged about path.
template <typename Read>
bool readDocument(Poco::SharedPtr<Object>& object, const std::string& path, const Read& read)
{
    // Declared outside both try blocks because the second one logs it. Reading and parsing are
    // caught apart so that the log tells which of them failed.
    std::string text;
    try {
        text = read();
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Failed to read the content of file '{}'. It was expected to contain JSON.",
                               path);
        return false;
    }
    // The parser would refuse an empty text. A file holding only white space is not covered here
    // and fails in the parse.
    if (text.empty()) {
        object = new Object(false);
        return true;
    }
    try {
        // The parser accepts any value at the top, so extract does the check for an object: a file
        // holding [1] throws here, and object keeps its old value.
        object = json_reader::parse(text).extract<Object::Ptr>();
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Failed to parse following JSON from file '{}': {}.", path, text);
        return false;
    }
}

} // namespace

bool JsonSerializer::writeToFile(const Poco::SharedPtr<Object>& object, const std::string& path)
{
    return writeFile(object, path, true);
}

// When access is denied and the file is hidden, unhides it and tries once more with mayUnhide
// false, which ends the recursion.
bool JsonSerializer::writeFile(const Poco::SharedPtr<Object>& object, const std::string& path, bool mayUnhide)
{
    try {
        // The text is complete before replaceFile is entered, so an object that cannot be
        // serialized leaves the file untouched.
        file_replacement::replaceFile(path, buildText(object));
        return true;
    } catch (const Poco::FileAccessDeniedException& error) {
        // This handler must stay before the general one, which would catch the same exception. It
        // does not return, so control goes on to the unhide step below.
        Logger::ExceptionError(error, "Failed to write JSON to file '{}'.", path);
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Failed to write JSON to file '{}'.", path);
        return false;
    }
    if (!mayUnhide || !file_system::isHidden(path)) return false;
    Logger::Info("The JSON file '{}' is hidden, will attempt to unhide it and retry writing.", path);
    // Runs outside the try, so an exception from here reaches the caller of writeToFile.
    file_system::setHidden(path, false);
    return writeFile(object, path, false);
}

bool JsonSerializer::readFromFile(Poco::SharedPtr<Object>& object, const std::string& path, std::size_t limit)
{
    return readDocument(object, path, [&path, limit] { return readWhole(path, limit); });
}

bool JsonSerializer::readFromOpenFile(Poco::SharedPtr<Object>& object, int fd, const std::string& path,
                                      std::size_t limit)
{
    return readDocument(object, path, [fd, &path, limit] { return readAll(fd, path, limit); });
}

bool JsonSerializer::writeToBuffer(const Poco::SharedPtr<Object>& object, std::string& text)
{
    try {
        text = buildText(object);
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionWarning(error, "Could not serialize JSON object to buffer.");
        return false;
    }
}

bool JsonSerializer::readFromBuffer(Poco::SharedPtr<Object>& object, const std::string& text)
{
    try {
        // Unlike a zero-byte file, an empty buffer is refused by the parser and gives false.
        object = json_reader::parse(text).extract<Object::Ptr>();
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Reading generic JSON buffer failed. Buffer: {}", text);
        return false;
    }
}

bool JsonSerializer::readFromBuffer(Poco::SharedPtr<Array>& array, const std::string& text)
{
    try {
        array = json_reader::parse(text).extract<Array::Ptr>();
        return true;
    } catch (const Poco::Exception& error) {
        Logger::ExceptionError(error, "Reading generic JSON buffer failed. Buffer: {}", text);
        return false;
    }
}

} // namespace ulmora::fundamentals
