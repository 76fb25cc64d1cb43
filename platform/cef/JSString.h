#pragma once

// Internal to the framework: strings and properties of the script engine's values.

#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace ulmora::cef_runtime {

// Text of an engine string.
std::u16string FromJSString(JSStringRef s);
JSStringRef MakeJSString(const std::u16string& s);

// An engine string owned for a scope.
struct JSString
{
    JSStringRef ref;
    explicit JSString(const std::u16string& s) : ref(MakeJSString(s)) {}
    explicit JSString(const std::string& utf8);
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
// An engine string value of UTF-8 text.
JSValueRef MakeString(JSContextRef ctx, const std::string& utf8);

} // namespace ulmora::cef_runtime
