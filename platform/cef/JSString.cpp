#include "platform/cef/JSString.h"

#include "include/internal/cef_string.h"
#include "platform/cef/wire/Utf8.h"

#include <limits>
#include <memory>
#include <type_traits>

namespace ulmora::cef_runtime {

std::u16string FromJSString(JSStringRef s)
{
    if (!s) return std::u16string();
    const JSChar* p = JSStringGetCharactersPtr(s);
    return std::u16string(reinterpret_cast<const char16_t*>(p), JSStringGetLength(s));
}

JSStringRef MakeJSString(std::u16string_view s)
{
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(s.data()), s.size());
}

namespace {

// The units of an engine string. Engine strings are made, read and released on the render thread,
// as every value of the engine.
class EngineText : public CefStringText
{
public:
    explicit EngineText(JSStringRef s) : s_(s) {}
    ~EngineText() override { JSStringRelease(s_); }
    EngineText(const EngineText&) = delete;
    EngineText& operator=(const EngineText&) = delete;
    size_t length() const override { return JSStringGetLength(s_); }
    // Read on first use: a string the engine holds at one byte a character is widened then, once.
    const char16* data() const override { return reinterpret_cast<const char16*>(JSStringGetCharactersPtr(s_)); }
    JSStringRef engineString() const { return s_; }

private:
    JSStringRef s_;
};

template <typename Char>
bool asciiWithoutNul(const Char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == 0 || static_cast<std::make_unsigned_t<Char>>(text[i]) >= 0x80) return false;
    return true;
}

} // namespace

CefString EngineString(JSStringRef s)
{
    if (!s) return CefString();
    if (JSStringGetLength(s) == 0) {
        JSStringRelease(s);
        return CefString();
    }
    return CefString(std::make_shared<const EngineText>(s));
}

JSStringRef EngineStringOf(const CefString& s)
{
    const auto* text = dynamic_cast<const EngineText*>(s.shared().get());
    return text ? text->engineString() : nullptr;
}

CefString ValueString(JSContextRef ctx, JSValueRef v)
{
    JSValueRef ignored = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, v, &ignored);
    return s ? EngineString(s) : CefString(u"exception");
}

JSStringRef MakeSourceString(std::u16string_view s)
{
    if (!asciiWithoutNul(s.data(), s.size())) return MakeJSString(s);
    const std::string narrow(s.begin(), s.end());
    return JSStringCreateWithUTF8CString(narrow.c_str());
}

JSString::JSString(const std::string& utf8)
    : ref(asciiWithoutNul(utf8.data(), utf8.size()) ? JSStringCreateWithUTF8CString(utf8.c_str())
                                                    : MakeJSString(ToUtf16(utf8.data(), utf8.size())))
{
}

std::u16string ValueText(JSContextRef ctx, JSValueRef v)
{
    JSValueRef ignored = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, v, &ignored);
    // Converting an object can run its toString in the page, and a throw there gives null.
    if (!s) return u"exception";
    std::u16string text = FromJSString(s);
    JSStringRelease(s);
    return text;
}

JSValueRef Property(JSContextRef ctx, JSValueRef object, const char* name)
{
    if (!object || !JSValueIsObject(ctx, object)) return nullptr;
    JSValueRef ignored = nullptr;
    JSString key{std::string(name)};
    JSValueRef v = JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), key.ref, &ignored);
    // A missing property is the engine's undefined, not null, so callers test the type too.
    return ignored ? nullptr : v;
}

int IntProperty(JSContextRef ctx, JSValueRef object, const char* name)
{
    JSValueRef v = Property(ctx, object, name);
    if (!v || !JSValueIsNumber(ctx, v)) return 0;
    // A page may set any number there: one that no int holds (NaN, infinities, out of range) is 0.
    const double number = JSValueToNumber(ctx, v, nullptr);
    // NaN fails both comparisons. The upper bound is 2147483648, exclusive, so 2147483647.9 passes
    // and truncates to 2147483647.
    if (!(number >= static_cast<double>(std::numeric_limits<int>::min()) &&
          number < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        return 0;
    return static_cast<int>(number);
}

std::string StringProperty(JSContextRef ctx, JSValueRef object, const char* name)
{
    JSValueRef v = Property(ctx, object, name);
    if (!v || !JSValueIsString(ctx, v)) return std::string();
    return CefString(ValueText(ctx, v)).ToString();
}

JSValueRef MakeString(JSContextRef ctx, const std::string& s)
{
    JSString js(s);
    return JSValueMakeString(ctx, js.ref);
}

} // namespace ulmora::cef_runtime
