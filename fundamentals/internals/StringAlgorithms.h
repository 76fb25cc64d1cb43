#pragma once

#include "error_handling/TracedError.h"
#include "platform/macos/NSString.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace ulmora::fundamentals {

// Failure of a text conversion; the message reads "Failed performing an operation upon the string: ..."
class StringError : public error_handling::TracedError
{
public:
    explicit StringError(const std::string& message) noexcept;
    StringError(const std::string& message, const std::exception& cause) noexcept;
};

namespace string_algorithms {

// Prefix and suffix tests ignore the case of ASCII letters; an empty prefix or suffix matches.
bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);
// Equal texts when ASCII letters are folded to lower case; other bytes compare as they are.
bool matchCaseInsensitive(const std::string& left, const std::string& right);
// Case-sensitive containment; an empty part is always contained.
bool contains(const std::string& text, const std::string& part);

// In-place replacement, case-sensitive; each returns whether a replacement was made.
// An empty `from` inserts `to` at the front (replace) or at the end (replaceLast); replaceAll
// with an empty `from` changes nothing. replaceAll never searches the text it has inserted.
bool replace(std::string& text, const std::string& from, const std::string& to);
bool replaceLast(std::string& text, const std::string& from, const std::string& to);
bool replaceAll(std::string& text, const std::string& from, const std::string& to);

// Case change of UTF-8 text under the process's default locale.
std::string toUpper(const std::string& text);
std::string toLower(const std::string& text);

// The maximal runs of characters that are not delimiters; empty pieces are dropped.
std::vector<std::string> split(const std::string& text, char delimiter);
std::vector<std::string> split(const std::string& text, const std::string& delimiters);

template <typename Iterator>
std::string join(Iterator begin, Iterator end, const std::string& separator)
{
    std::string result;
    for (Iterator it = begin; it != end; ++it) {
        if (it != begin) result += separator;
        result += *it;
    }
    return result;
}
std::string join(const std::vector<std::string>& parts, const std::string& separator);

std::string ltrim(const std::string& text);
std::string rtrim(const std::string& text);
std::string trim(const std::string& text);

// A display form that keeps only both ends of the text, joined by "...".
std::string obfuscate(std::string text);

// `count` random capital letters A to Z; zero throws TracedError.
std::string randomCharacters(uint8_t count);

// Whether the text is well-formed UTF-8: no stray or missing continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF.
bool isValidUtf8(const std::string& text);
// The text as well-formed UTF-8: each ill-formed sequence, taken as its maximal subpart, becomes one
// U+FFFD (the rule of the framework's text conversion); well-formed text comes back unchanged.
std::string toValidUtf8(const std::string& text);

// UTF-8 to one code point per element; throws StringError when the text cannot be converted.
std::wstring toWString(const std::string& text);

// Text of a value for log messages. Modules add specialisations for their own value types.
template <typename T>
std::string toString(const T& value);

template <> std::string toString<std::string>(const std::string& value);
template <> std::string toString<std::wstring>(const std::wstring& value);
template <> std::string toString<const wchar_t*>(const wchar_t* const& value);
template <> std::string toString<wchar_t*>(wchar_t* const& value);
template <> std::string toString<std::vector<std::string>>(const std::vector<std::string>& value);
template <> std::string toString<bool>(const bool& value);
// The matching wall-clock time in the C library's ctime form, without the final newline.
template <> std::string toString<std::chrono::steady_clock::time_point>(
    const std::chrono::steady_clock::time_point& value);
template <> std::string toString<const macos::NSString*>(const macos::NSString* const& value);
template <> std::string toString<macos::NSString*>(macos::NSString* const& value);

} // namespace string_algorithms
} // namespace ulmora::fundamentals
