#include "posix/JsonReader.h"

#include "posix/Utf8Sequence.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/Types.h>
#include <Poco/UTF8Encoding.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace ulmora::service_library::json_reader {

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Bytes that stand for themselves inside a string: 0x20 to 0x7F but the quotation mark and the
// backslash.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number that std::from_chars found out of the range of double is too large (rather
// than too small): the decimal exponent of its first significant digit is positive. `at` is the
// first digit after any minus sign; the number is well formed.
bool beyondLargestDouble(const char* at, const char* end)
{
    long long position = 0;
    if (*at != '0') {
        while (at != end && isDigit(*at)) ++position, ++at;
    } else {
        ++at;
    }
    if (at != end && *at == '.') {
        ++at;
        if (position == 0)
            while (at != end && *at == '0') --position, ++at;
        while (at != end && isDigit(*at)) ++at;
    }
    long long exponent = 0;
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        const bool negative = *at == '-';
        if (*at == '-' || *at == '+') ++at;
        for (; at != end && isDigit(*at); ++at)
            if (exponent < 1000000000) exponent = exponent * 10 + (*at - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

class Reader
{
public:
    explicit Reader(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()), at_(begin_) {}

    Var document()
    {
        skipSpace();
        Var result = value(0);
        skipSpace();
        if (at_ != end_) fail(at_, "excess text after the JSON value");
        return result;
    }

private:
    [[noreturn]] void fail(const char* where, const std::string& what) const
    {
        std::size_t line = 1;
        const char* lineStart = begin_;
        for (const char* p = begin_; p != where; ++p) {
            if (*p == '\n') ++line, lineStart = p + 1;
        }
        throw Poco::JSON::JSONException(what + " at line " + std::to_string(line) + ", column " +
                                        std::to_string(where - lineStart + 1));
    }

    // The current byte as a log may show it: 'x' when printable, else 0x and two hex digits.
    std::string shownByte() const
    {
        const auto byte = static_cast<unsigned char>(*at_);
        if (byte > 0x20 && byte < 0x7F) return std::string("'") + static_cast<char>(byte) + "'";
        static const char digits[] = "0123456789ABCDEF";
        return std::string("0x") + digits[byte >> 4] + digits[byte & 0xF];
    }

    // Fails at the current byte, which is not what `expected` names.
    [[noreturn]] void unexpected(const char* expected) const
    {
        if (at_ == end_) fail(at_, std::string("unexpected end of text, expected ") + expected);
        fail(at_, "unexpected byte " + shownByte() + ", expected " + expected);
    }

    void skipSpace()
    {
        while (at_ != end_ && isSpace(*at_)) ++at_;
    }

    Var value(std::size_t depth)
    {
        if (at_ == end_) unexpected("a value");
        switch (*at_) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': ++at_; return Var(string());
        case 't': literal("true"); return Var(true);
        case 'f': literal("false"); return Var(false);
        case 'n': literal("null"); return Var();
        default:
            if (*at_ == '-' || isDigit(*at_)) return number();
            unexpected("a value");
        }
    }

    void literal(const char* word)
    {
        for (const char* w = word; *w; ++w, ++at_)
            if (at_ == end_ || *at_ != *w) unexpected(word);
    }

    // Enters the container whose opening byte is at the current position: false when it is closed
    // at once by `close`.
    bool open(std::size_t depth, char close)
    {
        if (depth > maximumDepth)
            fail(at_, "containers nested deeper than " + std::to_string(maximumDepth) + " levels");
        ++at_;
        skipSpace();
        if (at_ == end_ || *at_ != close) return true;
        ++at_;
        return false;
    }

    // After a member or an element: true after a ',' (another one follows), false after `close`.
    bool another(char close, const char* expected)
    {
        skipSpace();
        if (at_ != end_ && *at_ == ',') {
            ++at_;
            skipSpace();
            return true;
        }
        if (at_ == end_ || *at_ != close) unexpected(expected);
        ++at_;
        return false;
    }

    Var object(std::size_t depth)
    {
        Object::Ptr result = new Object(false);
        if (open(depth, '}')) {
            do {
                if (at_ == end_ || *at_ != '"') unexpected("a member name");
                ++at_;
                const std::string key = string();
                skipSpace();
                if (at_ == end_ || *at_ != ':') unexpected("':' after the member name");
                ++at_;
                skipSpace();
                result->set(key, value(depth));
            } while (another('}', "',' or '}' after the member value"));
        }
        return result;
    }

    Var array(std::size_t depth)
    {
        Array::Ptr result = new Array;
        if (open(depth, ']')) {
            do {
                result->add(value(depth));
            } while (another(']', "',' or ']' after the array element"));
        }
        return result;
    }

    // The rest of a string whose opening quotation mark has been read; the position ends after
    // its closing one.
    std::string string()
    {
        const char* const start = at_;
        for (;;) {
            while (at_ != end_ && plainBytes[static_cast<unsigned char>(*at_)]) ++at_;
            if (at_ == end_) fail(start - 1, "unterminated string");
            if (*at_ == '"') return std::string(start, at_++);
            if (static_cast<unsigned char>(*at_) < 0x80) break;
            utf8();
        }
        // An escape or a control character: decode from here on into the scratch text.
        scratch_.assign(start, at_);
        for (;;) {
            const char* const run = at_;
            while (at_ != end_ && plainBytes[static_cast<unsigned char>(*at_)]) ++at_;
            scratch_.append(run, at_);
            if (at_ == end_) fail(start - 1, "unterminated string");
            const auto byte = static_cast<unsigned char>(*at_);
            if (byte == '"') {
                ++at_;
                return scratch_;
            }
            if (byte == '\\') {
                escape();
            } else if (byte >= 0x80) {
                const char* const sequence = at_;
                utf8();
                scratch_.append(sequence, at_);
            } else {
                fail(at_, "unescaped control character " + shownByte() + " in a string");
            }
        }
    }

    void utf8()
    {
        std::size_t subpart = 0;
        const std::size_t length = utf8::sequenceLength(at_, end_, subpart);
        if (length == 0) fail(at_, "invalid UTF-8 in a string");
        at_ += length;
    }

    // Four hexadecimal digits after "\u".
    std::uint32_t hexQuad()
    {
        std::uint32_t code = 0;
        for (int k = 0; k < 4; ++k, ++at_) {
            const int digit = at_ == end_ ? -1 : hexValue(*at_);
            if (digit < 0) unexpected("a hexadecimal digit of a \\u escape");
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return code;
    }

    void escape()
    {
        const char* const start = at_;
        ++at_;
        if (at_ == end_) unexpected("an escaped character");
        switch (*at_++) {
        case '"': scratch_ += '"'; return;
        case '\\': scratch_ += '\\'; return;
        case '/': scratch_ += '/'; return;
        case 'b': scratch_ += '\b'; return;
        case 'f': scratch_ += '\f'; return;
        case 'n': scratch_ += '\n'; return;
        case 'r': scratch_ += '\r'; return;
        case 't': scratch_ += '\t'; return;
        case 'u': break;
        default: --at_; unexpected("an escaped character");
        }
        std::uint32_t code = hexQuad();
        if (code >= 0xDC00 && code <= 0xDFFF) fail(start, "low surrogate escape without a high surrogate before it");
        if (code >= 0xD800 && code <= 0xDBFF) {
            const char* const loneHigh = "high surrogate escape without a low surrogate escape after it";
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') fail(start, loneHigh);
            at_ += 2;
            const std::uint32_t low = hexQuad();
            if (low < 0xDC00 || low > 0xDFFF) fail(start, loneHigh);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        static const Poco::UTF8Encoding encoding;
        unsigned char bytes[4];
        const int length = encoding.convert(static_cast<int>(code), bytes, sizeof bytes);
        scratch_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }

    Var number()
    {
        const char* const start = at_;
        const bool negative = *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_ || !isDigit(*at_)) unexpected("a digit");
        const char* const digits = at_;
        std::uint64_t magnitude = 0;
        bool exact = true;
        if (*at_ == '0') {
            ++at_;
        } else {
            for (; at_ != end_ && isDigit(*at_); ++at_) {
                const auto digit = static_cast<unsigned>(*at_ - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) exact = false;
                magnitude = magnitude * 10 + digit;
            }
        }
        bool integral = true;
        if (at_ != end_ && *at_ == '.') {
            integral = false;
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) unexpected("a digit after the decimal point");
            while (at_ != end_ && isDigit(*at_)) ++at_;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integral = false;
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (at_ == end_ || !isDigit(*at_)) unexpected("a digit of the exponent");
            while (at_ != end_ && isDigit(*at_)) ++at_;
        }
        if (integral && exact) {
            constexpr auto largestSigned = static_cast<std::uint64_t>(std::numeric_limits<Poco::Int64>::max());
            if (!negative) {
                if (magnitude <= largestSigned) return Var(static_cast<Poco::Int64>(magnitude));
                return Var(static_cast<Poco::UInt64>(magnitude));
            }
            if (magnitude <= largestSigned) return Var(-static_cast<Poco::Int64>(magnitude));
            if (magnitude == largestSigned + 1) return Var(std::numeric_limits<Poco::Int64>::min());
        }
        double result = 0;
        const auto converted = std::from_chars(start, at_, result);
        if (converted.ec == std::errc::result_out_of_range) {
            if (beyondLargestDouble(digits, at_)) fail(start, "number beyond the range of a double");
            result = negative ? -0.0 : 0.0;
        } else if (converted.ec != std::errc() || converted.ptr != at_) {
            fail(start, "number that cannot be converted");
        }
        return Var(result);
    }

    const char* const begin_;
    const char* const end_;
    const char* at_;
    std::string scratch_;
};

} // namespace

Var parse(std::string_view text)
{
    return Reader(text).document();
}

} // namespace ulmora::service_library::json_reader
