/*
 * Turns a JavaScriptCore throw into CEF's exception and stack trace objects. MakeException reads
 * the message and position from the thrown value, while MakeStackTrace cuts its "stack" text into
 * lines and has parseFrame take each apart. The results are copied into plain structs held by
 * small ref-counted classes, so they hold no engine value. RaiseStackTraceLimit has to run before
 * an error is made, since it changes what the engine records and not what is read here.
 */
#include "platform/cef/Exception.h"

#include <utility>
#include <vector>

#include "platform/cef/JSString.h"

namespace ulmora::cef_runtime {
namespace {

struct ExceptionInfo
{
    std::u16string message;
    std::string script;
    int line = 0;
    int column = 0;
};

class V8ExceptionImpl : public CefV8Exception
{
public:
    explicit V8ExceptionImpl(ExceptionInfo info) : info_(std::move(info)) {}
    CefString GetMessage() override { return info_.message; }
    CefString GetSourceLine() override { return CefString(); }
    CefString GetScriptResourceName() override { return info_.script; }
    int GetLineNumber() override { return info_.line; }
    int GetStartColumn() override { return info_.column; }
    int GetEndColumn() override { return info_.column; }

private:
    ExceptionInfo info_;
    IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

struct StackFrameInfo
{
    std::string script, function;
    int line = 0, column = 0;
};

class V8StackFrameImpl : public CefV8StackFrame
{
public:
    explicit V8StackFrameImpl(StackFrameInfo info) : info_(std::move(info)) {}
    bool IsValid() override { return true; }
    CefString GetScriptName() override { return info_.script; }
    CefString GetScriptNameOrSourceURL() override { return info_.script; }
    CefString GetFunctionName() override { return info_.function; }
    int GetLineNumber() override { return info_.line; }
    int GetColumn() override { return info_.column; }
    bool IsEval() override { return false; }
    bool IsConstructor() override { return false; }

private:
    StackFrameInfo info_;
    IMPLEMENT_REFCOUNTING(V8StackFrameImpl);
};

class V8StackTraceImpl : public CefV8StackTrace
{
public:
    explicit V8StackTraceImpl(std::vector<CefRefPtr<CefV8StackFrame>> frames) : frames_(std::move(frames)) {}
    bool IsValid() override { return true; }
    int GetFrameCount() override { return static_cast<int>(frames_.size()); }
    CefRefPtr<CefV8StackFrame> GetFrame(int index) override
    {
        if (index < 0 || index >= GetFrameCount()) return nullptr;
        return frames_[static_cast<size_t>(index)];
    }

private:
    std::vector<CefRefPtr<CefV8StackFrame>> frames_;
    IMPLEMENT_REFCOUNTING(V8StackTraceImpl);
};

bool parseNumber(const std::string& s, int& out)
{
    // Nine digits at most, so that stoi cannot overflow: 999999999 fits in a 32-bit int,
    // 9999999999 does not. On failure out keeps its value.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::stoi(s);
    return true;
}

// One line of the engine's stack text: "name@url:line:column", "url:line:column" or "name".
CefRefPtr<CefV8StackFrame> parseFrame(const std::string& text)
{
    StackFrameInfo frame;
    std::string name, location;
    size_t at = text.find('@');
    if (at == std::string::npos) {
        if (text.find(':') != std::string::npos && text.find("://") != std::string::npos) location = text;
        else name = text;
    } else {
        name = text.substr(0, at);
        location = text.substr(at + 1);
    }
    // The engine's labels for code outside a function, which gets an empty function name.
    if (name == "global code" || name == "eval code" || name == "module code") name.clear();
    frame.function = name;
    if (location == "[native code]") location.clear();
    size_t c2 = location.rfind(':');
    size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : location.rfind(':', c2 - 1);
    int line = 0, column = 0;
    if (c1 != std::string::npos && parseNumber(location.substr(c1 + 1, c2 - c1 - 1), line) &&
        parseNumber(location.substr(c2 + 1), column)) {
        frame.script = location.substr(0, c1);
        frame.line = line;
        frame.column = column;
    } else if (c2 != std::string::npos && parseNumber(location.substr(c2 + 1), line)) {
        frame.script = location.substr(0, c2);
        frame.line = line;
    } else {
        frame.script = location;
    }
    return new V8StackFrameImpl(std::move(frame));
}

} // namespace

CefRefPtr<CefV8Exception> MakeException(JSContextRef ctx, JSValueRef exception, const std::string& url)
{
    ExceptionInfo e;
    e.message = u"Uncaught " + ValueText(ctx, exception);
    e.line = IntProperty(ctx, exception, "line");
    e.column = IntProperty(ctx, exception, "column");
    e.script = StringProperty(ctx, exception, "sourceURL");
    // For throw "x" the message is "Uncaught x", line and column are 0 and the script is url, as a
    // string has none of these properties.
    if (e.script.empty()) e.script = url;
    return new V8ExceptionImpl(std::move(e));
}

void RaiseStackTraceLimit(JSContextRef ctx, int limit)
{
    JSValueRef error = Property(ctx, JSContextGetGlobalObject(ctx), "Error");
    JSValueRef current = Property(ctx, error, "stackTraceLimit");
    // A limit that is already high enough stays: 100 is kept when 50 is wanted, while 10, or a
    // value that is no number, is replaced.
    if (!error || (current && JSValueIsNumber(ctx, current) && JSValueToNumber(ctx, current, nullptr) >= limit)) return;
    JSString key{std::string("stackTraceLimit")};
    JSObjectSetProperty(ctx, JSValueToObject(ctx, error, nullptr), key.ref, JSValueMakeNumber(ctx, limit),
                        kJSPropertyAttributeNone, nullptr);
}

CefRefPtr<CefV8StackTrace> MakeStackTrace(JSContextRef ctx, JSValueRef exception, int limit)
{
    std::vector<CefRefPtr<CefV8StackFrame>> frames;
    std::string stack = StringProperty(ctx, exception, "stack");
    size_t start = 0;
    while (start < stack.size() && static_cast<int>(frames.size()) < limit) {
        size_t end = stack.find('\n', start);
        std::string line = stack.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty lines make no frame and do not count towards limit.
        if (!line.empty()) frames.push_back(parseFrame(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return new V8StackTraceImpl(std::move(frames));
}

} // namespace ulmora::cef_runtime
