#include "platform/cef/wire/Utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulmora::cef_runtime {
namespace {

constexpr uint64_t kNonAsciiBytes = 0x8080808080808080ull;
constexpr uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80ull;

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether the 8 units from p are all ASCII.
bool asciiUnits(const char16_t* p)
{
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 4, 8);
    return ((a | b) & kNonAsciiUnits) == 0;
}

// Runs of text taken 16 units or bytes at a time where the processor has the vector registers for
// it.
#if defined(__SSE2__)
constexpr bool kVectors = true;

[[gnu::always_inline]] inline bool asciiVector(__m128i a, __m128i b)
{
    const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

// The bytes of UTF-8 beyond one a unit that the 8 units take (one from U+0080, another from
// U+0800); false when one of them is a surrogate.
[[gnu::always_inline]] inline bool extraBytes(__m128i units, int& extra)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i top5 = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0) return false;
    const __m128i below80 = _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i below800 = _mm_cmpeq_epi16(top5, zero);
    // Each unit counts 0, 1 or 2 "below"; the counts are summed across the register.
    const __m128i below = _mm_sub_epi16(zero, _mm_add_epi16(below80, below800));
    const __m128i sums = _mm_sad_epu8(below, zero);
    extra = 16 - (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    return true;
}

// The bytes beyond one a unit of the run of units from i without a surrogate; `units` is set to
// the run's length, a multiple of 16.
size_t extraBytesRun(const char16_t* s, size_t i, size_t n, size_t& units)
{
    const size_t start = i;
    size_t bytes = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        if (asciiVector(a, b)) continue;
        int first = 0, second = 0;
        if (!extraBytes(a, first) || !extraBytes(b, second)) break;
        bytes += static_cast<size_t>(first + second);
    }
    units = i - start;
    return bytes;
}

// Converts the ASCII run from i into out; returns its length. Each step writes 16 bytes, of which
// those past the run are written again by the caller: 16 units from i take at least 16 bytes.
size_t narrowAsciiRun(const char16_t* s, size_t i, size_t n, unsigned char* out)
{
    const size_t start = i;
    for (; i + 16 <= n; i += 16, out += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
        const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
        const __m128i zero = _mm_setzero_si128();
        // One bit a unit, set for an ASCII unit.
        const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
            _mm_cmpeq_epi16(_mm_and_si128(a, nonAscii), zero), _mm_cmpeq_epi16(_mm_and_si128(b, nonAscii), zero))));
        const unsigned notAscii = ascii ^ 0xFFFFu;
        if (notAscii != 0) return i + static_cast<size_t>(__builtin_ctz(notAscii)) - start;
    }
    return i - start;
}

// Converts the ASCII run of bytes from i into out; returns its length. Each step writes 16 units, of
// which those past the run are written again by the caller: 16 bytes from i take at most 16 units.
size_t widenAsciiRun(const unsigned char* s, size_t i, size_t n, char16_t* out)
{
    const size_t start = i;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        const unsigned notAscii = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (notAscii != 0) return i + static_cast<size_t>(__builtin_ctz(notAscii)) - start;
    }
    return i - start;
}
#else
constexpr bool kVectors = false;

size_t extraBytesRun(const char16_t*, size_t, size_t, size_t& units)
{
    units = 0;
    return 0;
}
size_t narrowAsciiRun(const char16_t*, size_t, size_t, unsigned char*) { return 0; }
size_t widenAsciiRun(const unsigned char*, size_t, size_t, char16_t*) { return 0; }
#endif

} // namespace

size_t Utf8Length(const char16_t* s, size_t n)
{
    // One byte a unit, one more from U+0080 and another from U+0800; a surrogate pair (two units
    // of three) takes four bytes, a lone surrogate the three of U+FFFD.
    size_t bytes = n;
    size_t i = 0;
    while (i < n) {
        size_t run = 0;
        bytes += extraBytesRun(s, i, n, run);
        i += run;
        // The 16 units that stopped the run (a surrogate among them) a word or a unit at a time.
        for (const size_t end = i + 16 < n ? i + 16 : n; i < end;) {
            if (i + 8 <= n && asciiUnits(s + i)) {
                i += 8;
                continue;
            }
            const char16_t c = s[i];
            bytes += (c >= 0x80) + (c >= 0x800);
            if (isHigh(c) && i + 1 < n && isLow(s[i + 1])) bytes -= 2;
            ++i;
        }
    }
    return bytes;
}

namespace {

// Writes the UTF-8 of the character at s[i] (a surrogate pair whole, a lone surrogate as U+FFFD)
// and moves i past it.
[[gnu::always_inline]] inline unsigned char* encodeCharacter(const char16_t* s, size_t& i, size_t n, unsigned char* p,
                                                             bool& valid)
{
    char32_t cp = s[i];
    if (cp < 0x80) {
        *p++ = static_cast<unsigned char>(cp);
        ++i;
        return p;
    }
    if (isHigh(s[i]) && i + 1 < n && isLow(s[i + 1])) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
        ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
        valid = false;
    }
    ++i;
    if (cp < 0x800) {
        p[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return p + 2;
    }
    if (cp < 0x10000) {
        p[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return p + 3;
    }
    p[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return p + 4;
}

// Writes the UTF-16 of the sequence at s[i] (each maximal subpart of an ill-formed one as one
// U+FFFD) and moves i past it.
[[gnu::always_inline]] inline char16_t* decodeCharacter(const unsigned char* s, size_t& i, size_t len, char16_t* o,
                                                        bool& valid)
{
    const unsigned char c = s[i];
    if (c < 0x80) {
        *o++ = c;
        ++i;
        return o;
    }
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        *o++ = 0xFFFD;
        valid = false;
        ++i;
        return o;
    }
    size_t j = i + 1;
    int got = 0;
    for (; got < need && j < len; ++got, ++j) {
        const unsigned b = s[j];
        if (b < lo || b > hi) break;
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    i = j;
    if (got < need) {
        // The maximal subpart of an ill-formed sequence becomes one replacement character.
        *o++ = 0xFFFD;
        valid = false;
        return o;
    }
    if (cp >= 0x10000) {
        cp -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        return o;
    }
    *o++ = static_cast<char16_t>(cp);
    return o;
}

} // namespace

bool Utf16ToUtf8(const char16_t* s, size_t n, char* out)
{
    bool valid = true;
    auto* p = reinterpret_cast<unsigned char*>(out);
    size_t i = 0;
    while (i < n) {
        const size_t run = narrowAsciiRun(s, i, n, p);
        i += run;
        p += run;
        // Where no vector run is taken, and short of a vector's 16 units, a word's 8.
        while ((!kVectors || i + 16 > n) && i + 8 <= n && asciiUnits(s + i)) {
            for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(s[i + k]);
            p += 8;
            i += 8;
        }
        if (i == n) break;
        // A character, and those after it up to the next ASCII one, before a run is tried again.
        do {
            p = encodeCharacter(s, i, n, p, valid);
        } while (i < n && s[i] >= 0x80);
    }
    return valid;
}

size_t Utf8ToUtf16(const char* src, size_t len, char16_t* out, bool& valid)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    char16_t* o = out;
    size_t i = 0;
    valid = true;
    while (i < len) {
        const size_t run = widenAsciiRun(s, i, len, o);
        i += run;
        o += run;
        // Where no vector run is taken, and short of a vector's 16 bytes, a word's 8.
        while ((!kVectors || i + 16 > len) && i + 8 <= len) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & kNonAsciiBytes) break;
            for (int k = 0; k < 8; ++k) o[k] = s[i + k];
            o += 8;
            i += 8;
        }
        if (i == len) break;
        // A sequence, and those after it up to the next ASCII byte, before a run is tried again.
        do {
            o = decodeCharacter(s, i, len, o, valid);
        } while (i < len && s[i] >= 0x80);
    }
    return static_cast<size_t>(o - out);
}

std::string ToUtf8(const char16_t* text, size_t units, bool* valid)
{
    std::string out(Utf8Length(text, units), '\0');
    const bool ok = Utf16ToUtf8(text, units, out.data());
    if (valid) *valid = ok;
    return out;
}

std::u16string ToUtf16(const char* text, size_t bytes, bool* valid)
{
    std::u16string out(bytes, u'\0');
    bool ok = true;
    out.resize(Utf8ToUtf16(text, bytes, out.data(), ok));
    // Text far from ASCII needs much less than a unit a byte.
    if (out.capacity() > 2 * out.size() + 64) out.shrink_to_fit();
    if (valid) *valid = ok;
    return out;
}

} // namespace ulmora::cef_runtime
