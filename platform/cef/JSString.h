#pragma once

// Internal to the framework: strings and properties of the script engine's values.

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

#include "include/internal/cef_string.h"

namespace ulmora::cef_runtime {

// Text of an engine string.
std::u16string FromJSString(JSStringRef s);
JSStringRef MakeJSString(std::u16string_view s);

// A framework string over an engine string, which it takes over (one release is its own): its
// length is known at once, its units are read from the engine when first asked for.
CefString EngineString(JSStringRef s);
// The engine string a framework string is over; null for any other.
JSStringRef EngineStringOf(const CefString& s);

// An engine string of script source or a name: ASCII text without NUL is kept by the engine at
// one byte a character (as long as the code made from it lives).
JSStringRef MakeSourceString(std::u16string_view s);

// An engine string owned for a scope.
struct JSString
{
    JSStringRef ref;
    explicit JSString(std::u16string_view s) : ref(MakeJSString(s)) {}
    // From UTF-8; ASCII text without NUL is kept at one byte a character.
    explicit JSString(const std::string& utf8);
    explicit JSString(JSStringRef adopted) : ref(adopted) {}
    ~JSString() { JSStringRelease(ref); }
    JSString(const JSString&) = delete;
    JSString& operator=(const JSString&) = delete;
};

// The value converted to a string by the engine; "exception" when the conversion throws.
std::u16string ValueText(JSContextRef ctx, JSValueRef value);
// A property of an object value; null for anything else and when reading it throws.
JSValueRef Property(JSContextRef ctx, JSValueRef object, const char* name);
// A number property as an int (truncated), else 0: also for a number no int holds.
int IntProperty(JSContextRef ctx, JSValueRef object, const char* name);
// A string property in UTF-8, else "".
std::string StringProperty(JSContextRef ctx, JSValueRef object, const char* name);
// The value converted to a string by the engine, as a framework string that shares the engine's
// text; "exception" when the conversion throws.
CefString ValueString(JSContextRef ctx, JSValueRef value);
// An engine string value of UTF-8 text.
JSValueRef MakeString(JSContextRef ctx, const std::string& utf8);

} // namespace ulmora::cef_runtime
