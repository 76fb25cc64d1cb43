#pragma once

#include <Poco/Dynamic/Var.h>

#include <cstddef>
#include <string_view>

namespace ulmora::service_library::json_reader {

// Containers nested deeper than this are refused, the default limit of POCO's parser.
constexpr std::size_t maximumDepth = 128;

// Parses one JSON value, with optional white space (space, tab, line feed, carriage return) around
// it, into the values that POCO's JSON parser builds with ParseHandler(false), but with every
// integer read exactly:
// - an object: Poco::JSON::Object::Ptr in sorted-key mode (Object(false)); of a repeated key the
//   last member wins; keys keep the NUL bytes of "\u0000";
// - an array: Poco::JSON::Array::Ptr;
// - a string: std::string in UTF-8; "\u0000" gives a NUL byte;
// - an integer: Poco::Int64 when it fits, Poco::UInt64 when it is larger and fits;
// - a number with a fraction or an exponent, or an integer beyond 64 bits: the nearest double;
//   one beyond the range of double is refused;
// - true and false: bool; null: the empty Var.
// Any value may stand at the top. The text is refused, with a Poco::JSON::JSONException that
// names the fault and its line and column (counted in bytes from 1), when it is not exactly one
// JSON value, when a string is not valid UTF-8, holds an unescaped control character or a lone
// surrogate escape, or when containers nest deeper than maximumDepth. No comments are accepted.
// Besides the values it builds, it needs memory for the longest string that holds escapes, and a
// stack bounded by maximumDepth.
Poco::Dynamic::Var parse(std::string_view text);

} // namespace ulmora::service_library::json_reader
