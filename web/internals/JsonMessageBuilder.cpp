/*
 * Builds a message as a tree of JSON values and writes it out as one text. makeCommand and
 * makeProblemReport put the message name and "Arguments" into the root object, the caller adds
 * properties through the references it gets back, and toString then writes the tree. Writing runs
 * through appendTo, which lets nested values append to one shared string; a type that defines only
 * toString is reached through the base version. Text and property names are escaped on the way,
 * but literals go out exactly as given.
 */
#include "web/internals/JsonMessageBuilder.h"

#include <Poco/NumericString.h>
#include <Poco/UnicodeConverter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace ulmora::web {

namespace {

using JsonObject = JsonMessageBuilder::JsonObject;
using JsonVar = JsonMessageBuilder::JsonVar;

// Appends the text as the inside of a JSON string: a quotation mark and a backslash get a
// backslash before them, control characters are written as \u00XX. U+2028 and U+2029 are written
// as \u2028 and \u2029: JSON allows them raw, but older JavaScript engines end a string literal at
// them, and the text is evaluated as script. Every other byte is copied.
void appendEscaped(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::size_t size = text.size();
    // Start of the stretch that is not yet written. Plain bytes are copied in one go when an
    // escape or the end is reached: for a"b the loop writes a, then \", and the last append adds
    // b.
    std::size_t copied = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0xE2) continue;
        std::size_t length = 1;
        if (byte == 0xE2) {
            // 0xE2 also begins many other characters, such as the euro sign (E2 82 AC). Those, and
            // a sequence cut off by the end of the text, stay in the stretch and are copied
            // unchanged.
            if (i + 2 >= size || static_cast<unsigned char>(text[i + 1]) != 0x80) continue;
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last != 0xA8 && last != 0xA9) continue;
            length = 3;
        }
        out.append(text, copied, i - copied);
        if (length == 3) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else {
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
            out.append(escape, sizeof escape);
        }
        // The loop adds one itself, so this skips just the two remaining bytes of U+2028 or U+2029
        // and nothing after a single byte.
        i += length - 1;
        copied = i + 1;
    }
    out.append(text, copied, size - copied);
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    appendEscaped(out, text);
    out += '"';
    return out;
}

// A null pointer is a legal value in objects and arrays and is written as null.
void appendValue(std::string& out, const std::shared_ptr<JsonVar>& value)
{
    if (value) {
        value->appendTo(out);
    } else {
        out += "null";
    }
}

// Appends the decimal text of the number.
template <typename Number>
void appendNumber(std::string& out, Number value)
{
    // The longest 64-bit numbers take 20 characters, such as -9223372036854775808, so to_chars
    // cannot run out of room and its error code is not looked at. It writes no terminating zero,
    // hence the append up to end.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Creates the value, stores it under the name and returns the object it was given, not the new
// value, so that calls to the add methods can be chained.
template <typename Value, typename... Args>
JsonObject& store(JsonObject& object, const std::string& name, Args&&... args)
{
    object.addProperty(name, std::make_shared<Value>(std::forward<Args>(args)...));
    return object;
}

} // namespace

JsonMessageBuilder::JsonVar::~JsonVar() = default;

// Fallback for types that define only toString, such as JsonFloat and JsonWString. A type whose
// toString calls appendTo must override this method, or the two would call each other without end.
void JsonMessageBuilder::JsonVar::appendTo(std::string& out) const
{
    out += toString();
}

// ---- JsonObject ----

JsonMessageBuilder::JsonObject::~JsonObject() = default;

std::string JsonMessageBuilder::JsonObject::toString() const
{
    std::string out;
    appendTo(out);
    return out;
}

void JsonMessageBuilder::JsonObject::appendTo(std::string& out) const
{
    out += '{';
    bool first = true;
    for (const auto& [name, value] : properties) {
        if (!first) out += ',';
        first = false;
        out += '"';
        // Names are stored raw and escaped only here, so containsObject and get compare with the
        // name as the caller passed it.
        appendEscaped(out, name);
        out += "\":";
        appendValue(out, value);
    }
    out += '}';
}

void JsonMessageBuilder::JsonObject::addProperty(const std::string& name, const std::shared_ptr<JsonVar>& value)
{
    // A value already stored under the name is replaced, so a name appears once in the output.
    properties[name] = value;
}

// Unlike the other add methods this returns the new child, so properties added to the result land
// inside it.
JsonObject& JsonMessageBuilder::JsonObject::addObject(const std::string& name)
{
    auto child = std::make_shared<JsonObject>();
    // The reference is taken before the pointer is moved away. The object now owns the child, so
    // the reference must not be used once the name has been given another value or the parent is
    // gone.
    JsonObject& filled = *child;
    properties[name] = std::move(child);
    return filled;
}

JsonObject& JsonMessageBuilder::JsonObject::addObjectFromLiteral(const std::string& name, const std::string& literal)
{
    // An empty literal becomes {} because nothing after the colon would break the whole message.
    // Other text is neither parsed nor escaped, so the caller must pass one complete JSON value.
    return store<JsonObjectLiteral>(*this, name, literal.empty() ? std::string("{}") : literal);
}

JsonObject& JsonMessageBuilder::JsonObject::addNull(const std::string& name)
{
    // Stores a real value with the text null, so get returns a pointer here, unlike for a null
    // pointer passed to addProperty.
    return store<JsonObjectLiteral>(*this, name, std::string("null"));
}

JsonObject& JsonMessageBuilder::JsonObject::addStringProperty(const std::string& name, const std::string& value)
{
    return store<JsonString>(*this, name, value);
}

JsonObject& JsonMessageBuilder::JsonObject::addNullableStringProperty(const std::string& name,
                                                                     const Poco::Optional<std::string>& value)
{
    // An unspecified value is written as null, an empty string as "", so the receiver can tell
    // them apart.
    return value.isSpecified() ? addStringProperty(name, value.value()) : addNull(name);
}

JsonObject& JsonMessageBuilder::JsonObject::addWStringProperty(const std::string& name, const std::wstring& value)
{
    return store<JsonWString>(*this, name, value);
}

JsonObject& JsonMessageBuilder::JsonObject::addBoolProperty(const std::string& name, bool value)
{
    return store<JsonBoolean>(*this, name, value);
}

JsonObject& JsonMessageBuilder::JsonObject::addFloatProperty(const std::string& name, float value)
{
    return store<JsonFloat>(*this, name, value);
}

JsonObject& JsonMessageBuilder::JsonObject::addNumericSignedProperty(const std::string& name, long long value)
{
    return store<JsonNumericSigned>(*this, name, value);
}

JsonObject& JsonMessageBuilder::JsonObject::addNumericUnsignedProperty(const std::string& name,
                                                                      unsigned long long value)
{
    return store<JsonNumericUnsigned>(*this, name, value);
}

JsonObject& JsonMessageBuilder::JsonObject::addArrayProperty(const std::string& name,
                                                            const std::vector<std::shared_ptr<JsonVar>>& items)
{
    return store<JsonArray>(*this, name, items);
}

bool JsonMessageBuilder::JsonObject::containsObject(const std::string& name) const
{
    // True for a value of any kind, not just for objects, and also for a stored null pointer.
    return properties.find(name) != properties.end();
}

std::shared_ptr<JsonVar> JsonMessageBuilder::JsonObject::get(const std::string& name) const
{
    const auto found = properties.find(name);
    // A null result means either that the name is missing or that a null pointer was stored;
    // containsObject tells the two apart.
    return found == properties.end() ? nullptr : found->second;
}

// ---- Values ----

JsonMessageBuilder::JsonString::JsonString(const std::string& text)
{
    // The text is escaped once, on construction, and the member keeps the escaped form. appendTo
    // therefore adds only the quotation marks; escaping there again would double the backslashes.
    value.reserve(text.size());
    appendEscaped(value, text);
}

JsonMessageBuilder::JsonString::~JsonString() = default;

std::string JsonMessageBuilder::JsonString::toString() const
{
    std::string out;
    out.reserve(value.size() + 2);
    appendTo(out);
    return out;
}

void JsonMessageBuilder::JsonString::appendTo(std::string& out) const
{
    out += '"';
    out += value;
    out += '"';
}

JsonMessageBuilder::JsonWString::JsonWString(const std::wstring& text) : value(text) {}

JsonMessageBuilder::JsonWString::~JsonWString() = default;

std::string JsonMessageBuilder::JsonWString::toString() const
{
    // Surrogates and values beyond U+10FFFF have no UTF-8 form: each is written as U+FFFD.
    const auto invalid = [](wchar_t c) {
        // The cast turns a negative wchar_t into a huge number, so it falls under the upper limit
        // test and counts as invalid.
        const auto code = static_cast<std::uint32_t>(c);
        return (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
    };
    std::string utf8;
    // Text without invalid characters is converted directly; the copy for replacing them is made
    // only when one is found.
    if (std::none_of(value.begin(), value.end(), invalid)) {
        Poco::UnicodeConverter::convert(value, utf8);
    } else {
        std::wstring valid = value;
        std::replace_if(valid.begin(), valid.end(), invalid, static_cast<wchar_t>(0xFFFD));
        Poco::UnicodeConverter::convert(valid, utf8);
    }
    // Escaping has to follow the conversion, because appendEscaped recognises U+2028 and U+2029 by
    // their UTF-8 bytes.
    return quoted(utf8);
}

JsonMessageBuilder::JsonBoolean::JsonBoolean(bool value) : value(value) {}

JsonMessageBuilder::JsonBoolean::~JsonBoolean() = default;

std::string JsonMessageBuilder::JsonBoolean::toString() const
{
    return value ? "true" : "false";
}

void JsonMessageBuilder::JsonBoolean::appendTo(std::string& out) const
{
    out += value ? "true" : "false";
}

JsonMessageBuilder::JsonFloat::JsonFloat(float value) : value(value) {}

JsonMessageBuilder::JsonFloat::~JsonFloat() = default;

std::string JsonMessageBuilder::JsonFloat::toString() const
{
    // JSON has no form for infinity or NaN, so they are written as null.
    if (!std::isfinite(value)) return "null";
    std::string text;
    // Precision -1 asks for the shortest text that gives the same float, so 0.1f becomes 0.1. The
    // decimal point is fixed and there is no thousands separator, as JSON demands.
    Poco::floatToStr(text, value, -1, 0, 0, '.');
    return text;
}

JsonMessageBuilder::JsonNumericSigned::JsonNumericSigned(long long value) : value(value) {}

JsonMessageBuilder::JsonNumericSigned::~JsonNumericSigned() = default;

std::string JsonMessageBuilder::JsonNumericSigned::toString() const
{
    std::string text;
    appendTo(text);
    return text;
}

void JsonMessageBuilder::JsonNumericSigned::appendTo(std::string& out) const
{
    appendNumber(out, value);
}

JsonMessageBuilder::JsonNumericUnsigned::JsonNumericUnsigned(unsigned long long value) : value(value) {}

JsonMessageBuilder::JsonNumericUnsigned::~JsonNumericUnsigned() = default;

std::string JsonMessageBuilder::JsonNumericUnsigned::toString() const
{
    std::string text;
    appendTo(text);
    return text;
}

void JsonMessageBuilder::JsonNumericUnsigned::appendTo(std::string& out) const
{
    appendNumber(out, value);
}

JsonMessageBuilder::JsonArray::JsonArray(const std::vector<std::shared_ptr<JsonVar>>& items) : items(items) {}

JsonMessageBuilder::JsonArray::~JsonArray() = default;

std::string JsonMessageBuilder::JsonArray::toString() const
{
    std::string out;
    appendTo(out);
    return out;
}

void JsonMessageBuilder::JsonArray::appendTo(std::string& out) const
{
    // Arrays are written with spaces, as in [ 1, 2 ], while objects are compact. An empty array
    // comes out as brackets around two spaces, which matters to code comparing the text.
    out += "[ ";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        appendValue(out, item);
    }
    out += " ]";
}

// Carries text that is already JSON: the null of addNull and the ready-made objects of
// addObjectFromLiteral.
JsonMessageBuilder::JsonObjectLiteral::JsonObjectLiteral(const std::string& literal) : literal(literal) {}

JsonMessageBuilder::JsonObjectLiteral::~JsonObjectLiteral() = default;

std::string JsonMessageBuilder::JsonObjectLiteral::toString() const
{
    return literal;
}

void JsonMessageBuilder::JsonObjectLiteral::appendTo(std::string& out) const
{
    out += literal;
}

// ---- Messages ----

JsonObject& JsonMessageBuilder::makeCommand(const std::string& command)
{
    // A second call on the same builder replaces both properties, so the arguments reference from
    // the earlier call must not be used after it.
    root.addStringProperty("Command", command);
    return root.addObject("Arguments");
}

// Returns the root and not the arguments, since addObjectFromLiteral gives back the object it was
// called on. Properties added to the result stand beside "Arguments".
JsonObject& JsonMessageBuilder::makeCommand(const std::string& command, const std::string& argumentsLiteral)
{
    root.addStringProperty("Command", command);
    return root.addObjectFromLiteral("Arguments", argumentsLiteral);
}

JsonObject& JsonMessageBuilder::makeProblemReport(const std::string& reportName)
{
    // Uses another name than makeCommand but the same "Arguments", so calling both on one builder
    // keeps both names and only the later arguments.
    root.addStringProperty("ProblemReport", reportName);
    return root.addObject("Arguments");
}

std::string JsonMessageBuilder::toString() const
{
    return root.toString();
}

// Writes one quoted and escaped string straight into the caller's text, for output put together
// without a value tree.
void JsonMessageBuilder::appendString(std::string& out, std::string_view text)
{
    out += '"';
    appendEscaped(out, text);
    out += '"';
}

} // namespace ulmora::web
