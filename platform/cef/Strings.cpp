/*
 * Converts text between UTF-8 and UTF-16 and fills the C string structs that carry it across the
 * CEF interface. A conversion first writes into a standard string, and assign then copies that
 * into a malloc buffer whose matching dtor travels in the struct. Ill-formed input does not stop a
 * conversion: it becomes U+FFFD and lowers the returned flag. CefString keeps its text in data_ as
 * UTF-16 and lends it out through view_, a struct without a dtor.
 */
#include "include/internal/cef_string.h"

#include "platform/cef/wire/Utf8.h"

#include <cstdlib>
#include <cstring>

namespace {

// The reserve is enough, since no input byte yields more than one UTF-16 unit. For E2 82 AC, need
// is 2 and cp goes from 2 to 0x82 to 0x20AC.
void decodeUtf8(const char* src, size_t len, std::u16string& out, bool& valid)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    size_t i = 0;
    valid = true;
    out.clear();
    out.reserve(len);
    while (i < len) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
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
            // These limits narrow just the first continuation byte: after E0 and F0 they shut out
            // overlong forms, after ED the surrogates, and after F4 values above U+10FFFF. The
            // loop below widens them again after one byte.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out.push_back(0xFFFD);
            valid = false;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        for (; got < need && j < len; ++got, ++j) {
            unsigned b = s[j];
            if (b < lo || b > hi) break;
            cp = (cp << 6) | (b & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (got < need) {
            // Maximal subpart of an ill-formed sequence becomes one replacement character.
            out.push_back(0xFFFD);
            valid = false;
            // Resumes at the byte that broke the sequence, so that it is decoded afresh: E2 82 41
            // gives U+FFFD and then "A".
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
}

void encodeUtf8(const char16_t* src, size_t len, std::string& out, bool& valid)
{
    valid = true;
    out.clear();
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        char32_t cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
            valid = false;
        }
        ulmora::cef_runtime::AppendUtf8(out, cp);
    }
}

void freeUtf16(char16* p) { std::free(p); }
void freeUtf8(char* p) { std::free(p); }

template <typename Out, typename Ch>
void assign(Out* output, const std::basic_string<Ch>& text, void (*dtor)(Ch*))
{
    // The struct must be initialised beforehand, because its old dtor and str are read here. The
    // text is a separate copy by now, so the source may have been the old buffer.
    if (output->dtor && output->str) output->dtor(output->str);
    auto* buffer = static_cast<Ch*>(std::malloc((text.size() + 1) * sizeof(Ch)));
    std::memcpy(buffer, text.data(), text.size() * sizeof(Ch));
    buffer[text.size()] = 0;
    output->str = buffer;
    output->length = text.size();
    output->dtor = dtor;
}

} // namespace

extern "C" {

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output)
{
    std::u16string text;
    bool valid = true;
    decodeUtf8(src ? src : "", src ? src_len : 0, text, valid);
    assign(output, text, freeUtf16);
    return valid ? 1 : 0;
}

int cef_string_utf16_to_utf8(const char16* src, size_t src_len, cef_string_utf8_t* output)
{
    std::string text;
    bool valid = true;
    encodeUtf8(src ? src : u"", src ? src_len : 0, text, valid);
    assign(output, text, freeUtf8);
    return valid ? 1 : 0;
}

int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy)
{
    // Without copy the struct borrows src: the null dtor means it is not freed through the struct,
    // and the caller must keep it alive.
    if (!copy) {
        if (output->dtor && output->str) output->dtor(output->str);
        output->str = const_cast<char16*>(src);
        output->length = src_len;
        output->dtor = nullptr;
        return 1;
    }
    assign(output, std::u16string(src ? src : u"", src ? src_len : 0), freeUtf16);
    return 1;
}

void cef_string_utf16_clear(cef_string_utf16_t* str)
{
    if (str->dtor && str->str) str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

void cef_string_utf8_clear(cef_string_utf8_t* str)
{
    if (str->dtor && str->str) str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

int cef_string_utf16_cmp(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2)
{
    // A null struct counts as empty. The order is by UTF-16 unit, not code point, so U+1F600 (D83D
    // first) sorts before U+FF5E.
    size_t len1 = str1 ? str1->length : 0;
    size_t len2 = str2 ? str2->length : 0;
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; ++i) {
        if (str1->str[i] != str2->str[i]) return str1->str[i] < str2->str[i] ? -1 : 1;
    }
    if (len1 == len2) return 0;
    return len1 < len2 ? -1 : 1;
}
}

void CefString::FromString(const std::string& utf8)
{
    bool valid = true;
    decodeUtf8(utf8.data(), utf8.size(), data_, valid);
}

std::string CefString::ToString() const
{
    std::string out;
    bool valid = true;
    encodeUtf8(data_.data(), data_.size(), out, valid);
    return out;
}

int CefString::compare(const CefString& other) const
{
    return cef_string_utf16_cmp(GetStruct(), other.GetStruct());
}

const cef_string_utf16_t* CefString::GetStruct() const
{
    // The view points into data_, so it holds until data_ changes or this object ends.
    view_.str = const_cast<char16*>(data_.data());
    view_.length = data_.size();
    view_.dtor = nullptr;
    return &view_;
}
