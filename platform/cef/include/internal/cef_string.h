/*
 * Holds text as UTF-16 and converts it where UTF-8 goes in or comes out. The C structs and
 * functions describe the same text as pointer, length and destructor, and CefString can be built
 * from such a struct or lend one out. The comparison operators come down to compare(), after
 * turning a UTF-8 operand into a CefString.
 */
#pragma once

#include <cstddef>
#include <string>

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

// Framework string: UTF-16 inside, UTF-8 std::string at the edges.
class CefString
{
public:
    CefString() = default;
    CefString(const std::string& utf8) { FromString(utf8); }
    // A null pointer gives an empty string, because std::string must not be constructed from null.
    CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }
    CefString(const std::u16string& utf16) : data_(utf16) {}
    CefString(const char16* utf16) : data_(utf16 ? utf16 : u"") {}
    CefString(const cef_string_utf16_t* str)
    {
        // Copies by length and not up to a terminator, so embedded zero characters survive. A null
        // struct or null text leaves the string empty.
        if (str && str->str) data_.assign(str->str, str->length);
    }

    void FromString(const std::string& utf8);
    void FromString16(const std::u16string& utf16) { data_ = utf16; }
    std::string ToString() const;
    std::u16string ToString16() const { return data_; }
    // Each implicit use converts the whole text and returns a new std::string.
    operator std::string() const { return ToString(); }

    bool empty() const { return data_.empty(); }
    // Counts UTF-16 units, not characters or UTF-8 bytes: U+1F600 is one character, 2 units here
    // and 4 bytes in UTF-8.
    size_t length() const { return data_.size(); }
    size_t size() const { return data_.size(); }
    const char16* c_str() const { return data_.c_str(); }
    void clear() { data_.clear(); }
    int compare(const CefString& other) const;

    // A view of the string for the C functions; valid while the string is unchanged.
    const cef_string_utf16_t* GetStruct() const;

private:
    std::u16string data_;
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
