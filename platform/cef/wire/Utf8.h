#pragma once

#include <cstddef>
#include <string>

namespace ulmora::cef_runtime {

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
inline void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The conversions between the UTF-16 of strings and the UTF-8 at their edges. Ill-formed input
// converts too: a lone surrogate, and each maximal subpart of an ill-formed UTF-8 sequence, become
// U+FFFD. ASCII runs are converted 16 units at a time where the processor has vector registers
// for it, else a word at a time; the conversions may write anywhere in the output they are given.

// Bytes of the UTF-8 form of UTF-16 text; at most 3 a unit.
size_t Utf8Length(const char16_t* text, size_t units);
// Writes the UTF-8 form into out, which holds Utf8Length(text, units) bytes; returns whether the
// text was well formed.
bool Utf16ToUtf8(const char16_t* text, size_t units, char* out);
// Writes the UTF-16 form into out, which holds `bytes` units (never more are needed); returns the
// number written and sets valid to whether the text was well formed.
size_t Utf8ToUtf16(const char* text, size_t bytes, char16_t* out, bool& valid);

std::string ToUtf8(const char16_t* text, size_t units, bool* valid = nullptr);
std::u16string ToUtf16(const char* text, size_t bytes, bool* valid = nullptr);

} // namespace ulmora::cef_runtime
