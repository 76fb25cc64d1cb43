/*
 * Implements the C string functions on UTF-8 and UTF-16 structs and the CefString members that
 * store and lend text. One ownership rule runs through the structs: a set dtor means the struct
 * owns its buffer, which is released before another takes its place, while a null dtor means the
 * text is borrowed. CefString keeps its text in a shared constant object, with no object for empty
 * text, and lends it out through a borrowed struct.
 */
#include "include/internal/cef_string.h"

#include "platform/cef/wire/Utf8.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using ulmora::cef_runtime::Utf16ToUtf8;
using ulmora::cef_runtime::Utf8Length;
using ulmora::cef_runtime::Utf8ToUtf16;

// Buffers made here come from malloc, so their dtor has to be free, not delete.
void freeUtf16(char16* p) { std::free(p); }
void freeUtf8(char* p) { std::free(p); }

// Hands a malloc'ed buffer to the output, after freeing what it held.
template <typename Out, typename Ch>
void take(Out* output, Ch* buffer, size_t length, void (*dtor)(Ch*))
{
    // Reads the old fields, so an output must be zeroed or hold a string before its first use.
    if (output->dtor && output->str) output->dtor(output->str);
    output->str = buffer;
    output->length = length;
    output->dtor = dtor;
}

template <typename Out, typename Ch>
void assign(Out* output, const std::basic_string<Ch>& text, void (*dtor)(Ch*))
{
    // One unit more for the terminator, which length does not count: "hello" takes 6 units and has
    // length 5.
    auto* buffer = static_cast<Ch*>(std::malloc((text.size() + 1) * sizeof(Ch)));
    std::memcpy(buffer, text.data(), text.size() * sizeof(Ch));
    buffer[text.size()] = 0;
    take(output, buffer, text.size(), dtor);
}

} // namespace

extern "C" {

int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output)
{
    if (!src) src_len = 0;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes give two units at most), so
    // src_len units are enough without measuring first.
    auto* buffer = static_cast<char16*>(std::malloc((src_len + 1) * sizeof(char16)));
    bool valid = true;
    const size_t length = Utf8ToUtf16(src ? src : "", src_len, buffer, valid);
    buffer[length] = 0;
    take(output, buffer, length, freeUtf16);
    // Invalid input still fills the output; only the result tells.
    return valid ? 1 : 0;
}

int cef_string_utf16_to_utf8(const char16* src, size_t src_len, cef_string_utf8_t* output)
{
    if (!src) src_len = 0;
    // Utf16ToUtf8 is not told the buffer's size, so this length must match exactly what it writes.
    const size_t length = Utf8Length(src, src_len);
    auto* buffer = static_cast<char*>(std::malloc(length + 1));
    const bool valid = Utf16ToUtf8(src, src_len, buffer);
    buffer[length] = 0;
    take(output, buffer, length, freeUtf8);
    return valid ? 1 : 0;
}

int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy)
{
    if (!copy) {
        if (output->dtor && output->str) output->dtor(output->str);
        // Borrowed: the caller keeps src alive for as long as the struct refers to it.
        output->str = const_cast<char16*>(src);
        output->length = src_len;
        output->dtor = nullptr;
        return 1;
    }
    // The text is copied before take frees the old buffer, so src may point into the output's own
    // string.
    assign(output, std::u16string(src ? src : u"", src ? src_len : 0), freeUtf16);
    return 1;
}

void cef_string_utf16_clear(cef_string_utf16_t* str)
{
    if (str->dtor && str->str) str->dtor(str->str);
    // With the fields reset, a second clear does nothing.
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

// Orders by unit value, without locale; when one string begins the other, the shorter comes first,
// so "ab" against "abc" gives -1. A null struct counts as empty.
int cef_string_utf16_cmp(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2)
{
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

namespace {

// The units of a string of its own.
class OwnedText : public CefStringText
{
public:
    explicit OwnedText(std::u16string text) : text_(std::move(text)) {}
    size_t length() const override { return text_.size(); }
    const char16* data() const override { return text_.data(); }

private:
    std::u16string text_;
};

} // namespace

void CefString::FromString(const std::string& utf8)
{
    FromString16(ulmora::cef_runtime::ToUtf16(utf8.data(), utf8.size()));
}

void CefString::FromString16(std::u16string utf16)
{
    if (utf16.empty()) data_.reset();
    else data_ = std::make_shared<const OwnedText>(std::move(utf16));
}

std::string CefString::ToString() const
{
    const std::u16string_view data = text();
    return ulmora::cef_runtime::ToUtf8(data.data(), data.size());
}

int CefString::compare(const CefString& other) const
{
    return cef_string_utf16_cmp(GetStruct(), other.GetStruct());
}

const cef_string_utf16_t* CefString::GetStruct() const
{
    const std::u16string_view data = text();
    // Empty text still gets a non-null pointer. The struct is a member refilled at each call, so a
    // caller must not keep it past a change of this string.
    view_.str = const_cast<char16*>(data.empty() ? u"" : data.data());
    view_.length = data.size();
    view_.dtor = nullptr;
    return &view_;
}
