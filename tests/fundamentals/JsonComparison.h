#pragma once
// The JSON reader's values beside POCO's parser's, as texts that show their POCO types, for the
// reader's tests and fuzz target.

#include "posix/JsonReader.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>

namespace ulmora::test::json {

// Bytes as printable ASCII, every other byte (and the quotation mark and backslash) as \x and two
// hexadecimal digits.
inline std::string Shown(const std::string& bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// A value with its POCO types: I and U for 64-bit integers, D and the exact binary value for a
// double, strings with their bytes, objects in member order.
inline std::string Dump(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty()) return "null";
    const std::type_info& type = value.type();
    if (type == typeid(Poco::JSON::Object::Ptr)) {
        std::string out = "{";
        for (const auto& member : *value.extract<Poco::JSON::Object::Ptr>())
            out += (out.size() > 1 ? "," : "") + ("\"" + Shown(member.first) + "\":") + Dump(member.second);
        return out + "}";
    }
    if (type == typeid(Poco::JSON::Array::Ptr)) {
        std::string out = "[";
        for (const auto& element : *value.extract<Poco::JSON::Array::Ptr>())
            out += (out.size() > 1 ? "," : "") + Dump(element);
        return out + "]";
    }
    if (type == typeid(Poco::Int64)) return "I" + std::to_string(value.extract<Poco::Int64>());
    if (type == typeid(Poco::UInt64)) return "U" + std::to_string(value.extract<Poco::UInt64>());
    if (type == typeid(double)) {
        char text[40];
        std::snprintf(text, sizeof text, "D%a", value.extract<double>());
        return text;
    }
    if (type == typeid(bool)) return value.extract<bool>() ? "true" : "false";
    if (type == typeid(std::string)) return "\"" + Shown(value.extract<std::string>()) + "\"";
    return std::string("unexpected type ") + type.name();
}

inline const std::string refused = "refused";

// The reader's result; every refusal must be a JSONException.
inline std::string ByReader(const std::string& text)
{
    try {
        return Dump(service_library::json_reader::parse(text));
    } catch (const Poco::JSON::JSONException&) {
        return refused;
    }
}

// POCO's parser as our callers used it (sorted keys, "\u0000" allowed, no comments). Its handler
// takes no value but an object or an array at the top, so a text it refuses is tried once more as
// the one element of an array, with room for the extra level, as the platform store's stand-in did.
inline std::string ByPoco(const std::string& text)
{
    const auto parser = [](std::size_t depth) {
        auto made = std::make_unique<Poco::JSON::Parser>(new Poco::JSON::ParseHandler(false));
        made->setAllowNullByte(true);
        made->setAllowComments(false);
        made->setDepth(depth);
        return made;
    };
    try {
        return Dump(parser(service_library::json_reader::maximumDepth)->parse(text));
    } catch (const Poco::Exception&) {
    }
    try {
        const auto wrapped = parser(service_library::json_reader::maximumDepth + 1)
                                 ->parse("[" + text + "]")
                                 .extract<Poco::JSON::Array::Ptr>();
        return wrapped->size() == 1 ? Dump(wrapped->get(0)) : refused;
    } catch (const Poco::Exception&) {
        return refused;
    }
}

// Whether the text holds 16 or more digits in a row: POCO's parser rounds, clamps, wraps or refuses
// such integers.
inline bool HoldsLongDigitRun(const std::string& text)
{
    std::size_t run = 0;
    for (const char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run >= 16) return true;
    }
    return false;
}

} // namespace ulmora::test::json
