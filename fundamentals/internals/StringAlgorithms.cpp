#include "fundamentals/internals/StringAlgorithms.h"

#include "posix/Utf8Sequence.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/UnicodeConverter.h>

#include <QLocale>
#include <QString>

#include <cctype>
#include <ctime>
#include <random>

namespace ulmora::fundamentals {

StringError::StringError(const std::string& message) noexcept
    : TracedError("Failed performing an operation upon the string: " + message)
{
}

StringError::StringError(const std::string& message, const std::exception& cause) noexcept
    : TracedError("Failed performing an operation upon the string: " + message, cause)
{
}

namespace string_algorithms {

namespace {

// ASCII-only folding on the unsigned byte value, independent of the C library's locale.
unsigned char asciiLower(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above fall outside A to Z and come back unchanged, so the parts of a
    // multi-byte character are left alone; 'A' (65) gives 97.
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

bool isSpace(char c)
{
    // isspace is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string fromQString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length is passed along so that a zero byte inside the text does not cut it short.
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The length of the well-formed UTF-8 sequence at `at`; 0 for an ill-formed one, with `subpart`
// set to the length of its maximal subpart.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at, std::size_t& subpart)
{
    return service_library::utf8::sequenceLength(text.data() + at, text.data() + text.size(), subpart);
}

} // namespace

bool isValidUtf8(const std::string& text)
{
    std::size_t subpart = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at, subpart);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string toValidUtf8(const std::string& text)
{
    if (isValidUtf8(text)) return text;
    std::string valid;
    valid.reserve(text.size() + 8);
    std::size_t subpart = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8SequenceAt(text, at, subpart);
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            at += subpart;
        } else {
            valid.append(text, at, length);
            at += length;
        }
    }
    return valid;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size()) return false;
    return Poco::icompare(text, 0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // This must come first: with a suffix longer than the text, the subtraction below would wrap
    // round to a huge position.
    if (text.size() < suffix.size()) return false;
    return Poco::icompare(text, text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool matchCaseInsensitive(const std::string& left, const std::string& right)
{
    // Folding maps one byte to one byte, so texts of different length cannot match; the test also
    // keeps right[i] in range.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (asciiLower(left[i]) != asciiLower(right[i])) return false;
    }
    return true;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t position = text.find(from);
    if (position == std::string::npos) return false;
    text.replace(position, from.size(), to);
    return true;
}

bool replaceLast(std::string& text, const std::string& from, const std::string& to)
{
    // Searching from the back changes only the last occurrence: "." to "-" turns "a.b.c" into
    // "a.b-c".
    const std::size_t position = text.rfind(from);
    if (position == std::string::npos) return false;
    text.replace(position, from.size(), to);
    return true;
}

bool replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty text is found at every position, so the loop below would never end.
    if (from.empty()) return false;
    bool replaced = false;
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Stepping over the inserted text lets a replacement contain what it replaces: "a" to "aa"
        // turns "aba" into "aabaa" and stops.
        position += to.size();
        replaced = true;
    }
    return replaced;
}

std::string toUpper(const std::string& text)
{
    // The text is decoded first so that letters outside ASCII change too; the result may differ in
    // length from the input.
    return fromQString(QLocale().toUpper(toQString(text)));
}

std::string toLower(const std::string& text)
{
    return fromQString(QLocale().toLower(toQString(text)));
}

std::vector<std::string> split(const std::string& text, char delimiter)
{
    return split(text, std::string(1, delimiter));
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    // Leading delimiters are skipped here; an empty text, or one made only of delimiters, gives
    // npos and so an empty list.
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        // The search resumes at the delimiter just found and passes over the whole run, so "a,,b,"
        // split at "," gives just "a" and "b".
        start = text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    return join(parts.begin(), parts.end(), separator);
}

std::string ltrim(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    // For a text of blanks only, start equals the size, which substr accepts and answers with an
    // empty string.
    return text.substr(start);
}

std::string rtrim(const std::string& text)
{
    // The end is one past the last character kept, so the unsigned index can reach zero without
    // wrapping.
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string trim(const std::string& text)
{
    return ltrim(rtrim(text));
}

std::string obfuscate(std::string text)
{
    const std::size_t length = text.size();
    if (length <= 3) return "...";
    // The number of characters kept grows with the length but is at most half of it, so the two
    // ends cannot overlap. Ten characters keep four: "abcdefghij" becomes "ab...ij".
    std::size_t kept = 64;
    if (length < 8) kept = 2;
    else if (length < 16) kept = 4;
    else if (length < 32) kept = 8;
    else if (length < 64) kept = 16;
    else if (length < 128) kept = 32;
    const std::size_t half = kept / 2;
    return text.substr(0, half) + "..." + text.substr(length - half);
}

std::string randomCharacters(uint8_t count)
{
    if (count == 0) throw error_handling::TracedError("Cannot generate zero random characters.");
    // The device is opened on the first call and then shared; each call draws one number from it
    // to seed an engine of its own.
    static std::random_device device("/dev/urandom");
    std::mt19937 engine(static_cast<std::mt19937::result_type>(device()));
    // Both bounds are inclusive, so 'Z' can be drawn.
    std::uniform_int_distribution<int> letters('A', 'Z');
    std::string result;
    result.reserve(count);
    for (unsigned i = 0; i < count; ++i) result.push_back(static_cast<char>(letters(engine)));
    return result;
}

std::wstring toWString(const std::string& text)
{
    try {
        std::wstring wide;
        Poco::UnicodeConverter::convert(text, wide);
        return wide;
    } catch (const Poco::Exception& error) {
        throw StringError(text, error);
    }
}

template <>
std::string toString<std::string>(const std::string& value)
{
    return value;
}

template <>
std::string toString<std::wstring>(const std::wstring& value)
{
    try {
        std::string narrow;
        Poco::UnicodeConverter::convert(value, narrow);
        return narrow;
    } catch (const Poco::Exception& error) {
        // The wide text cannot be quoted in the message, because the conversion needed to show it
        // is the one that failed.
        throw StringError("Failed to convert wide string to a narrow string. Cannot display wide string.", error);
    }
}

template <>
std::string toString<const wchar_t*>(const wchar_t* const& value)
{
    // The test comes first because building a std::wstring from a null pointer is undefined.
    if (value == nullptr) throw StringError("The supplied source point string is null!");
    return toString(std::wstring(value));
}

template <>
std::string toString<wchar_t*>(wchar_t* const& value)
{
    // The copy adds const, so the call below selects the const wchar_t* form; passing value itself
    // would select this function again and recurse without end.
    const wchar_t* text = value;
    return toString(text);
}

template <>
std::string toString<std::vector<std::string>>(const std::vector<std::string>& value)
{
    return join(value, " ");
}

template <>
std::string toString<bool>(const bool& value)
{
    return value ? "true" : "false";
}

template <>
std::string toString<std::chrono::steady_clock::time_point>(const std::chrono::steady_clock::time_point& value)
{
    using namespace std::chrono;
    // A steady clock has no calendar date, so the distance of the point from now is added to the
    // current wall time: a point 5 s ago, read at 12:00:10, gives 12:00:05.
    const auto wallClock = system_clock::now() + duration_cast<system_clock::duration>(value - steady_clock::now());
    const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(wallClock.time_since_epoch()).count());
    char buffer[64] = {};
    if (ctime_r(&seconds, buffer) == nullptr) return std::string();
    std::string text(buffer);
    // ctime_r ends its text with a newline, which is dropped here.
    if (!text.empty()) text.pop_back();
    return text;
}

template <>
std::string toString<const macos::NSString*>(const macos::NSString* const& value)
{
    if (value == nullptr) throw StringError("The supplied source point string is null!");
    const char* utf8 = value->UTF8String();
    return utf8 ? std::string(utf8) : std::string();
}

template <>
std::string toString<macos::NSString*>(macos::NSString* const& value)
{
    // As with wide pointers, the added const selects the other form and prevents endless
    // recursion.
    const macos::NSString* text = value;
    return toString(text);
}

} // namespace string_algorithms
} // namespace ulmora::fundamentals
