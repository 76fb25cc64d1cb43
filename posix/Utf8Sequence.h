#pragma once
// The one test of a well-formed UTF-8 sequence: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing beyond U+10FFFF.

#include <cstddef>

namespace ulmora::service_library::utf8 {

// The length of the well-formed UTF-8 sequence at `at` (before `end`); 0 for an ill-formed one,
// with `subpart` set to the length of its maximal subpart (the longest start of a well-formed
// sequence, at least one byte).
inline std::size_t sequenceLength(const char* at, const char* end, std::size_t& subpart)
{
    const auto lead = static_cast<unsigned char>(*at);
    if (lead < 0x80) return 1;
    std::size_t trailing = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }
    for (const char* next = at + 1; next <= at + trailing; ++next) {
        if (next >= end || static_cast<unsigned char>(*next) < low || static_cast<unsigned char>(*next) > high) {
            subpart = static_cast<std::size_t>(next - at);
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return trailing + 1;
}

} // namespace ulmora::service_library::utf8
