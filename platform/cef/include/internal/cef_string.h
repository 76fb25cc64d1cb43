#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

extern "C" {

typedef char16_t char16;

struct cef_string_utf8_t
{
    char* str;
    size_t length;
    // Frees str; being a plain function pointer, it lets the buffer be released by the side that
    // allocated it.
    void (*dtor)(char* str);
};

struct cef_string_utf16_t
{
    char16* str;
    size_t length;
    void (*dtor)(char16* str);
};

// Conversions return 1 when the input was well formed; malformed sequences become U+FFFD either way.
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output);
int cef_string_utf16_to_utf8(const char16* src, size_t src_len, cef_string_utf8_t* output);
int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy);
void cef_string_utf16_clear(cef_string_utf16_t* str);
void cef_string_utf8_clear(cef_string_utf8_t* str);
// Exact comparison by code unit: <0, 0 or >0.
int cef_string_utf16_cmp(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2);
}

// The UTF-16 units of a string, shared by its copies and never changed: a buffer of the string's
// own, or one that the framework holds elsewhere (an engine string, read when first needed).
class CefStringText
{
public:
    virtual ~CefStringText() = default;
    // The number of units, known without reading them.
    virtual size_t length() const = 0;
    virtual const char16* data() const = 0;
};

// Framework string: UTF-16 inside, UTF-8 std::string at the edges. Copies share one immutable
// text, so a string handed on is not copied again.
class CefString
{
public:
    CefString() = default;
    CefString(const std::string& utf8) { FromString(utf8); }
    CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }
    CefString(const std::u16string& utf16) { FromString16(utf16); }
    CefString(std::u16string&& utf16) { FromString16(std::move(utf16)); }
    CefString(const char16* utf16) { FromString16(std::u16string(utf16 ? utf16 : u"")); }
    CefString(const cef_string_utf16_t* str)
    {
        if (str && str->str) FromString16(std::u16string(str->str, str->length));
    }
    explicit CefString(std::shared_ptr<const CefStringText> text) : data_(std::move(text)) {}
    CefString(const CefString& other) : data_(other.data_) {}
    CefString(CefString&& other) noexcept : data_(std::move(other.data_)) {}
    CefString& operator=(const CefString& other)
    {
        data_ = other.data_;
        return *this;
    }
    CefString& operator=(CefString&& other) noexcept
    {
        data_ = std::move(other.data_);
        return *this;
    }

    void FromString(const std::string& utf8);
    void FromString16(std::u16string utf16);
    std::string ToString() const;
    std::u16string ToString16() const { return std::u16string(text()); }
    // The UTF-16 units themselves, valid while the string is unchanged.
    std::u16string_view text() const
    {
        return data_ ? std::u16string_view(data_->data(), data_->length()) : std::u16string_view();
    }
    // The shared text; null for an empty string.
    const std::shared_ptr<const CefStringText>& shared() const { return data_; }
    operator std::string() const { return ToString(); }

    bool empty() const { return length() == 0; }
    size_t length() const { return data_ ? data_->length() : 0; }
    size_t size() const { return length(); }
    void clear() { data_.reset(); }
    int compare(const CefString& other) const;

    // A view of the string for the C functions; valid while the string is unchanged.
    const cef_string_utf16_t* GetStruct() const;

private:
    std::shared_ptr<const CefStringText> data_;
    // Mutable because GetStruct() is const.
    mutable cef_string_utf16_t view_ = {nullptr, 0, nullptr};
};

inline bool operator==(const CefString& a, const CefString& b) { return a.compare(b) == 0; }
inline bool operator!=(const CefString& a, const CefString& b) { return a.compare(b) != 0; }
inline bool operator<(const CefString& a, const CefString& b) { return a.compare(b) < 0; }
inline bool operator==(const CefString& a, const std::string& b) { return a == CefString(b); }
inline bool operator==(const std::string& a, const CefString& b) { return CefString(a) == b; }
inline bool operator!=(const CefString& a, const std::string& b) { return !(a == b); }
inline bool operator!=(const std::string& a, const CefString& b) { return !(a == b); }
// Without this overload a literal would convert equally well to CefString and std::string, and the
// comparison would be ambiguous. A null b equals an empty string.
inline bool operator==(const CefString& a, const char* b) { return a == CefString(b); }
inline bool operator!=(const CefString& a, const char* b) { return !(a == b); }
