/*
 * Implements the CefV8 interfaces on JavaScriptCore's C API. Engine::Wrap turns engine values into
 * V8ValueImpl and ToJS turns them back; CallNative carries calls from script to a CefV8Handler.
 * Page scripts, events, evaluations and calls push their context on the engine's stack while they
 * run, which is how the current context is known. A ContextState is shared by a context, its
 * object values and its functions, and its valid flag tells them when the context is gone.
 * Invalidate ends a context and must let go of everything in it before the engine's context is
 * released.
 */
#include "platform/cef/Engine.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/cef/Prelude.h"
#include "platform/cef/RenderProcess.h"

namespace ulmora::cef_runtime {

// Copies by length, so embedded zero units survive. The caller still owns s; a null string gives
// an empty text.
std::u16string FromJSString(JSStringRef s)
{
    if (!s) return std::u16string();
    const JSChar* p = JSStringGetCharactersPtr(s);
    return std::u16string(reinterpret_cast<const char16_t*>(p), JSStringGetLength(s));
}

// The caller owns the returned reference and has to release it; JSString below does that at the
// end of its scope.
JSStringRef MakeJSString(const std::u16string& s)
{
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(s.data()), s.size());
}

namespace {

// Holds one reference to an engine string for a scope. Copying is deleted because two holders
// would release the same reference twice.
struct JSString
{
    JSStringRef ref;
    explicit JSString(const std::u16string& s) : ref(MakeJSString(s)) {}
    explicit JSString(const std::string& utf8) : ref(MakeJSString(CefString(utf8).ToString16())) {}
    ~JSString() { JSStringRelease(ref); }
    JSString(const JSString&) = delete;
    JSString& operator=(const JSString&) = delete;
};

// Conversion can run the page's own toString, which may throw. That error is dropped and the word
// "exception" is returned, so describing one error does not raise another.
std::u16string valueText(JSContextRef ctx, JSValueRef v)
{
    JSValueRef ignored = nullptr;
    JSStringRef s = JSValueToStringCopy(ctx, v, &ignored);
    if (!s) return u"exception";
    std::u16string text = FromJSString(s);
    JSStringRelease(s);
    return text;
}

// Null means that object is not an object or that a getter threw. A property that is merely
// missing comes back as the undefined value, so callers still have to check the type.
JSValueRef property(JSContextRef ctx, JSValueRef object, const char* name)
{
    if (!object || !JSValueIsObject(ctx, object)) return nullptr;
    JSValueRef ignored = nullptr;
    JSString key{std::string(name)};
    JSValueRef v = JSObjectGetProperty(ctx, JSValueToObject(ctx, object, nullptr), key.ref, &ignored);
    return ignored ? nullptr : v;
}

int intProperty(JSContextRef ctx, JSValueRef object, const char* name)
{
    JSValueRef v = property(ctx, object, name);
    // Numeric strings are not converted: anything but a number counts as 0.
    if (!v || !JSValueIsNumber(ctx, v)) return 0;
    return static_cast<int>(JSValueToNumber(ctx, v, nullptr));
}

std::string stringProperty(JSContextRef ctx, JSValueRef object, const char* name)
{
    JSValueRef v = property(ctx, object, name);
    // Checking the type first keeps a missing property from turning into the text "undefined".
    if (!v || !JSValueIsString(ctx, v)) return std::string();
    return CefString(valueText(ctx, v)).ToString();
}

// Filled by MakeException. The engine's error gives one column, so the start and end columns are
// the same, and the source line is left empty.
class V8ExceptionImpl : public CefV8Exception
{
public:
    CefString GetMessage() override { return message; }
    CefString GetSourceLine() override { return CefString(); }
    CefString GetScriptResourceName() override { return script; }
    int GetLineNumber() override { return line; }
    int GetStartColumn() override { return column; }
    int GetEndColumn() override { return column; }

    std::u16string message;
    std::string script;
    int line = 0;
    int column = 0;
    IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// One parsed line of stack text. The function is empty for top-level code, and line and column
// stay 0 when the text has none.
class V8StackFrameImpl : public CefV8StackFrame
{
public:
    bool IsValid() override { return true; }
    CefString GetScriptName() override { return script; }
    CefString GetScriptNameOrSourceURL() override { return script; }
    CefString GetFunctionName() override { return function; }
    int GetLineNumber() override { return line; }
    int GetColumn() override { return column; }
    bool IsEval() override { return false; }
    bool IsConstructor() override { return false; }

    std::string script, function;
    int line = 0, column = 0;
    IMPLEMENT_REFCOUNTING(V8StackFrameImpl);
};

class V8StackTraceImpl : public CefV8StackTrace
{
public:
    bool IsValid() override { return true; }
    int GetFrameCount() override { return static_cast<int>(frames.size()); }
    CefRefPtr<CefV8StackFrame> GetFrame(int index) override
    {
        // Frames keep the order of the engine's text; an index outside the range gives null
        // instead of reading past the vector.
        if (index < 0 || index >= GetFrameCount()) return nullptr;
        return frames[static_cast<size_t>(index)];
    }
    std::vector<CefRefPtr<CefV8StackFrame>> frames;
    IMPLEMENT_REFCOUNTING(V8StackTraceImpl);
};

// The script conversion of a number to 32 bits: truncated, modulo 2^32; NaN and infinities give 0.
uint32_t toUint32(double d)
{
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign of its dividend, so -1 is still -1 here and becomes 4294967295. Casting
    // a negative value like that to an unsigned type would be undefined. 4294967301 needs no
    // correction and gives 5.
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

bool parseNumber(const std::string& s, int& out)
{
    // Nine digits reach at most 999999999, which fits an int, so stoi cannot overflow and throw.
    // On failure out keeps its value.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::stoi(s);
    return true;
}

// One line of the engine's stack text: "name@url:line:column", "url:line:column" or "name".
CefRefPtr<CefV8StackFrame> parseFrame(const std::string& text)
{
    CefRefPtr<V8StackFrameImpl> frame = new V8StackFrameImpl();
    std::string name, location;
    size_t at = text.find('@');
    if (at == std::string::npos) {
        // Without an "@" the text could be a place or a function name; only text with "://" is
        // taken as a place.
        if (text.find(':') != std::string::npos && text.find("://") != std::string::npos) location = text;
        else name = text;
    } else {
        name = text.substr(0, at);
        location = text.substr(at + 1);
    }
    // These are the engine's labels for code outside any function, so the frame gets no function
    // name.
    if (name == "global code" || name == "eval code" || name == "module code") name.clear();
    frame->function = name;
    if (location == "[native code]") location.clear();
    size_t c2 = location.rfind(':');
    size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : location.rfind(':', c2 - 1);
    int line = 0, column = 0;
    if (c1 != std::string::npos && parseNumber(location.substr(c1 + 1, c2 - c1 - 1), line) &&
        parseNumber(location.substr(c2 + 1), column)) {
        frame->script = location.substr(0, c1);
        frame->line = line;
        frame->column = column;
    } else if (c2 != std::string::npos && parseNumber(location.substr(c2 + 1), line)) {
        frame->script = location.substr(0, c2);
        frame->line = line;
    } else {
        frame->script = location;
    }
    return frame.get();
}

CefRefPtr<CefV8StackTrace> makeStackTrace(JSContextRef ctx, JSValueRef exception, int limit)
{
    CefRefPtr<V8StackTraceImpl> trace = new V8StackTraceImpl();
    // A thrown value without a stack string, such as a plain number, gives a trace with no frames.
    std::string stack = stringProperty(ctx, exception, "stack");
    size_t start = 0;
    // Empty lines are skipped and do not count towards the limit.
    while (start < stack.size() && static_cast<int>(trace->frames.size()) < limit) {
        size_t end = stack.find('\n', start);
        std::string line = stack.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) trace->frames.push_back(parseFrame(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return trace.get();
}

} // namespace

// A value: primitives are kept natively and made in whichever context uses them; objects belong to
// the context they came from and are protected from collection while referenced.
class V8ValueImpl : public CefV8Value
{
public:
    enum Kind { Undefined, Null, Bool, Number, String, Object };

    // Sets the kind only. The creator fills in the matching field afterwards, and an Object is not
    // live until Adopt has given it a value and a state.
    explicit V8ValueImpl(Kind kind) : kind_(kind) {}
    ~V8ValueImpl() override { Drop(); }

    // Protects the value from collection and registers this wrapper in the state, so that
    // Invalidate can reach it. To be called once per wrapper, as it does not release a value held
    // before.
    void Adopt(const std::shared_ptr<ContextState>& state, JSValueRef value)
    {
        state_ = state;
        js_ = value;
        JSValueProtect(state->ctx, value);
        state->values.insert(this);
    }
    void Drop()
    {
        // After Invalidate has run, js_ is already null, so a wrapper that outlives its context
        // does not unprotect a second time or touch the released context.
        if (js_ && state_ && state_->valid) {
            JSValueUnprotect(state_->ctx, js_);
            state_->values.erase(this);
        }
        js_ = nullptr;
    }
    // Called at context release, after the engine let go of the value.
    void Kill() { js_ = nullptr; }

    // Primitives are live without a context; an object is live until its context is released.
    bool live() const { return kind_ != Object || (js_ && state_ && state_->valid); }
    JSContextRef ctx() const { return state_ ? state_->ctx : nullptr; }
    // The gate for object access: it gives null for primitives, for dead objects and for engine
    // values that are not objects, so callers need just one null check.
    JSObjectRef object() const { return live() && kind_ == Object && JSValueIsObject(ctx(), js_) ? (JSObjectRef)js_ : nullptr; }

    bool IsValid() override { return live(); }
    bool IsUndefined() override { return kind_ == Undefined; }
    bool IsNull() override { return kind_ == Null; }
    bool IsBool() override { return kind_ == Bool; }
    // Judged by value, not by how the number was made: 3.0 passes, 3.5 does not, and 3000000000 is
    // a UInt but not an Int. NaN fails because it does not equal itself.
    bool IsInt() override { return kind_ == Number && std::trunc(d_) == d_ && d_ >= -2147483648.0 && d_ <= 2147483647.0; }
    bool IsUInt() override { return kind_ == Number && std::trunc(d_) == d_ && d_ >= 0 && d_ <= 4294967295.0; }
    bool IsDouble() override { return kind_ == Number; }
    bool IsString() override { return kind_ == String; }
    bool IsObject() override { return object() != nullptr; }
    bool IsArray() override { return object() && JSValueIsArray(ctx(), js_); }
    bool IsFunction() override { return object() && JSObjectIsFunction(ctx(), object()); }
    bool IsSame(CefRefPtr<CefV8Value> that) override
    {
        auto* other = dynamic_cast<V8ValueImpl*>(that.get());
        // A dead object is not the same as anything, itself included. Live objects compare by
        // identity and primitives by value, so two NaN numbers differ.
        if (!other || !live() || !other->live() || other->kind_ != kind_) return false;
        switch (kind_) {
        case Undefined:
        case Null: return true;
        case Bool: return b_ == other->b_;
        case Number: return d_ == other->d_;
        case String: return s_ == other->s_;
        case Object: return js_ == other->js_;
        }
        return false;
    }

    bool GetBoolValue() override { return kind_ == Bool && b_; }
    // Wraps like a script conversion to 32 bits: 4294967295 comes out as -1 and 3.7 as 3.
    int32_t GetIntValue() override { return kind_ == Number ? static_cast<int32_t>(toUint32(d_)) : 0; }
    uint32_t GetUIntValue() override { return kind_ == Number ? toUint32(d_) : 0; }
    double GetDoubleValue() override { return kind_ == Number ? d_ : 0.0; }
    CefString GetStringValue() override { return kind_ == String ? CefString(s_) : CefString(); }

    bool HasValue(const CefString& key) override
    {
        JSObjectRef o = object();
        if (!o) return false;
        JSString k(key.ToString16());
        // This lookup follows the prototype chain, so inherited properties count as well.
        return JSObjectHasProperty(ctx(), o, k.ref);
    }
    bool DeleteValue(const CefString& key) override
    {
        JSObjectRef o = object();
        if (!o) return false;
        JSString k(key.ToString16());
        JSValueRef exception = nullptr;
        bool done = JSObjectDeleteProperty(ctx(), o, k.ref, &exception);
        return done && !exception;
    }
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override
    {
        JSObjectRef o = object();
        if (!o) return nullptr;
        JSString k(key.ToString16());
        JSValueRef exception = nullptr;
        JSValueRef v = JSObjectGetProperty(ctx(), o, k.ref, &exception);
        // Null is returned for a dead object or a throwing getter. A missing property gives a
        // valid value of kind Undefined instead.
        if (exception) return nullptr;
        return Engine::Current()->Wrap(state_, v);
    }
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute) override
    {
        JSObjectRef o = object();
        JSValueRef v = nullptr;
        // The value is converted before anything is written, so a null value or a dead object
        // leaves the target unchanged.
        if (!o || !value || !Engine::Current()->ToJS(ctx(), value, v)) return false;
        JSPropertyAttributes attrs = kJSPropertyAttributeNone;
        // The flags are translated one by one and can be combined: READONLY with DONTDELETE sets
        // both engine attributes.
        if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) attrs |= kJSPropertyAttributeReadOnly;
        if (attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM) attrs |= kJSPropertyAttributeDontEnum;
        if (attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) attrs |= kJSPropertyAttributeDontDelete;
        JSString k(key.ToString16());
        JSValueRef exception = nullptr;
        JSObjectSetProperty(ctx(), o, k.ref, v, attrs, &exception);
        return exception == nullptr;
    }

    CefString GetFunctionName() override
    {
        if (!IsFunction()) return CefString();
        // Functions made by MakeFunction answer from their record, so a script cannot change what
        // is reported for them. Others are asked for their "name" property, which may run a
        // getter.
        if (auto* record = Engine::Current()->FindFunction(object())) return record->name;
        JSValueRef name = property(ctx(), js_, "name");
        return name && JSValueIsString(ctx(), name) ? CefString(valueText(ctx(), name)) : CefString();
    }
    CefRefPtr<CefV8Handler> GetFunctionHandler() override
    {
        if (!IsFunction()) return nullptr;
        auto* record = Engine::Current()->FindFunction(object());
        // Null for functions that were written in script, as only native ones have a record.
        return record ? record->handler : nullptr;
    }
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override
    {
        Engine* engine = Engine::Current();
        if (!engine || !live()) return nullptr;
        // Runs in the current context. When none is on the stack, the context that the function
        // came from is used, which lets host code call a stored function from outside any script.
        ContextImpl* context = engine->Top();
        if (!context && state_) context = state_->owner;
        return ExecuteFunctionWithContext(context, object, arguments);
    }
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> receiver,
                                                     const CefV8ValueList& arguments) override
    {
        Engine* engine = Engine::Current();
        auto* ctxImpl = dynamic_cast<ContextImpl*>(context.get());
        // Null is returned for these refusals without touching exception_, so a null result alone
        // does not prove that the script threw.
        if (!engine || !ctxImpl || !ctxImpl->IsValid() || !IsFunction()) return nullptr;
        JSContextRef c = ctxImpl->state_->ctx;
        JSObjectRef self = nullptr;
        // A receiver that is given must be a live object. Without one, self stays null and the
        // engine uses the global object as "this".
        if (receiver) {
            auto* r = dynamic_cast<V8ValueImpl*>(receiver.get());
            if (!r || !r->object()) return nullptr;
            self = r->object();
        }
        std::vector<JSValueRef> args;
        args.reserve(arguments.size());
        for (const auto& a : arguments) {
            JSValueRef v = nullptr;
            // Arguments are converted before the context is pushed, so one that cannot be
            // converted ends the call with the stack unchanged.
            if (!a || !engine->ToJS(c, a, v)) return nullptr;
            args.push_back(v);
        }
        // The called code may drop the last outside references to the context or to this wrapper,
        // and both are still used after the call.
        CefRefPtr<CefV8Context> keep = context;
        CefRefPtr<CefV8Value> keepSelf = this;
        // Cleared first, so that HasException speaks of the latest call and not of an earlier one.
        exception_ = nullptr;
        JSValueRef thrown = nullptr;
        engine->Push(ctxImpl);
        JSValueRef result = JSObjectCallAsFunction(c, object(), self, args.size(), args.data(), &thrown);
        engine->Pop(ctxImpl);
        if (thrown) {
            // The exception is kept for the caller and also reported as uncaught, so the handler
            // hears of it even if the caller does check GetException.
            exception_ = engine->MakeException(c, thrown, std::string());
            engine->ReportUncaught(ctxImpl, thrown);
            return nullptr;
        }
        return engine->Wrap(ctxImpl->state_, result);
    }
    bool HasException() override { return exception_ != nullptr; }
    CefRefPtr<CefV8Exception> GetException() override { return exception_; }
    bool ClearException() override
    {
        exception_ = nullptr;
        return true;
    }

    // Decides which field counts: b_, d_ or s_ for Bool, Number and String, js_ with state_ for
    // Object. Undefined and Null use none.
    Kind kind_;
    bool b_ = false;
    double d_ = 0;
    std::u16string s_;
    JSValueRef js_ = nullptr;
    // Shared ownership, because valid must still be readable after the context itself is gone.
    std::shared_ptr<ContextState> state_;
    CefRefPtr<CefV8Exception> exception_;
    IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

namespace {

// The engine made last. Callbacks from the engine and the static factory methods receive no Engine
// argument, so they find it here.
Engine* g_engine = nullptr;

CefRefPtr<V8ValueImpl> primitive(V8ValueImpl::Kind kind)
{
    return new V8ValueImpl(kind);
}

// Natives the prelude closes over.
ContextImpl* nativeContext(JSContextRef ctx)
{
    Engine* engine = Engine::Current();
    return engine ? engine->FromJS(ctx) : nullptr;
}

std::string argText(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i)
{
    // A missing argument gives an empty text, whereas one passed explicitly as undefined gives the
    // text "undefined".
    if (i >= argc) return std::string();
    return CefString(valueText(ctx, argv[i])).ToString();
}

JSValueRef makeString(JSContextRef ctx, const std::string& s)
{
    JSString js(s);
    return JSValueMakeString(ctx, js.ref);
}

JSValueRef nativeUrl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    return makeString(ctx, c && c->frame_ ? c->frame_->url_ : std::string());
}

JSValueRef nativeSetUrl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    // The validity check keeps a released context from changing the URL of the frame it once
    // belonged to. Calling without an argument clears the URL.
    if (c && c->frame_ && c->IsValid()) c->frame_->url_ = argText(ctx, argc, argv, 0);
    return JSValueMakeUndefined(ctx);
}

JSValueRef nativeResolve(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    return makeString(ctx, ResolveUrl(argText(ctx, argc, argv, 0), argText(ctx, argc, argv, 1)));
}

JSValueRef nativeIsMain(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    return JSValueMakeBoolean(ctx, c && c->frame_ && c->frame_->main_);
}

void report(JSContextRef ctx, wire::Command command, size_t argc, const JSValueRef argv[])
{
    ContextImpl* c = nativeContext(ctx);
    RenderProcess* process = RenderProcess::Current();
    if (!c || !c->frame_ || !process) return;
    wire::Packet p;
    p.command = command;
    p.browser = c->frame_->browser_->id_;
    p.frame = c->frame_->id_;
    // The packet carries three texts whatever the script passed: missing ones are empty and
    // further ones are dropped. One argument "a" gives "a", "" and "".
    for (size_t i = 0; i < 3; ++i) p.texts.push_back(argText(ctx, argc, argv, i));
    process->SendToHost(p);
}

JSValueRef nativePostMessage(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    report(ctx, wire::Command::PostMessage, argc, argv);
    return JSValueMakeUndefined(ctx);
}

JSValueRef nativeOpen(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    report(ctx, wire::Command::WindowOpen, argc, argv);
    return JSValueMakeUndefined(ctx);
}

JSValueRef nativeReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    // Sends a value given by script down the same path as an exception that the engine itself
    // caught.
    if (c && argc > 0) Engine::Current()->ReportUncaught(c, argv[0]);
    return JSValueMakeUndefined(ctx);
}

} // namespace

// Contexts are created in this one group, which is what allows their objects to be passed from one
// to another. A stack size of 0 or less turns off the reporting of uncaught exceptions.
Engine::Engine(int uncaughtStackSize) : uncaughtStackSize_(uncaughtStackSize)
{
    group_ = JSContextGroupCreate();
    g_engine = this;
}

Engine::~Engine()
{
    // Invalidate erases from contexts_, so the pointers are copied out before the loop that calls
    // it. The contexts have to go before the group, and the global pointer is cleared last, so
    // code run by the release of handlers can still find the engine.
    std::vector<ContextImpl*> live;
    for (auto& entry : contexts_) live.push_back(entry.second);
    for (ContextImpl* c : live) Invalidate(c);
    handler_ = nullptr;
    JSContextGroupRelease(group_);
    if (g_engine == this) g_engine = nullptr;
}

Engine* Engine::Current()
{
    return g_engine;
}

ContextImpl* Engine::FromJS(JSContextRef ctx) const
{
    // The engine may pass a callback some other context of the same global, so the lookup goes
    // through the global context, which is the key. After Invalidate the result is null.
    auto it = contexts_.find(JSContextGetGlobalContext(ctx));
    return it == contexts_.end() ? nullptr : it->second;
}

// Removes the topmost entry of this context and leaves the others: from A, B, A, a Pop of A leaves
// A, B. Finding none is accepted, since Invalidate may already have removed entries.
void Engine::Pop(ContextImpl* context)
{
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (*it == context) {
            // The base of a reverse iterator is the element after it, so one step further is
            // needed to erase the element that was found.
            stack_.erase(std::next(it).base());
            return;
        }
    }
}

// Finds the topmost context with an Enter still open. Contexts pushed merely by a running script
// or native call have no depth_ of their own and are skipped.
ContextImpl* Engine::Entered() const
{
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if ((*it)->depth_ > 0) return *it;
    return nullptr;
}

// Builds a context and runs the prelude in it. The engine's map and state->owner hold bare
// pointers, so the caller has to keep the returned reference for as long as the context is needed.
CefRefPtr<ContextImpl> Engine::CreateContext(CefRefPtr<FrameImpl> frame)
{
    auto state = std::make_shared<ContextState>();
    state->ctx = JSGlobalContextCreateInGroup(group_, nullptr);
    state->valid = true;
    CefRefPtr<ContextImpl> context = new ContextImpl(state, frame);
    // A counted reference here would form a cycle, because the context holds the state.
    state->owner = context.get();
    // Registered before the prelude runs, because the natives find their context through this map.
    contexts_[state->ctx] = context.get();

    JSContextRef ctx = state->ctx;
    JSObjectRef natives = JSObjectMake(ctx, nullptr, nullptr);
    struct Native
    {
        const char* name;
        JSObjectCallAsFunctionCallback fn;
    };
    const Native list[] = {{"url", nativeUrl},
                           {"setUrl", nativeSetUrl},
                           {"resolve", nativeResolve},
                           {"isMain", nativeIsMain},
                           {"postMessage", nativePostMessage},
                           {"open", nativeOpen},
                           {"reportError", nativeReportError}};
    for (const auto& n : list) {
        JSString name{std::string(n.name)};
        JSObjectSetProperty(ctx, natives, name.ref, JSObjectMakeFunctionWithCallback(ctx, name.ref, n.fn),
                            kJSPropertyAttributeNone, nullptr);
    }
    JSString source(PreludeSource());
    JSValueRef exception = nullptr;
    // The prelude evaluates to a factory function. Called with the natives object, it returns the
    // dispatcher that FireEvent later calls. The natives are passed as an argument and are not set
    // on the global object here.
    JSValueRef factory = JSEvaluateScript(ctx, source.ref, nullptr, nullptr, 1, &exception);
    JSValueRef dispatcher = nullptr;
    if (!exception && factory && JSValueIsObject(ctx, factory)) {
        JSValueRef args[] = {natives};
        dispatcher = JSObjectCallAsFunction(ctx, (JSObjectRef)factory, nullptr, 1, args, &exception);
    }
    // A failed prelude is logged and the context is still returned, without a dispatcher; page
    // scripts can run in it, but FireEvent does nothing.
    if (exception || !dispatcher || !JSValueIsObject(ctx, dispatcher)) {
        std::fprintf(stderr, "ulmora-renderer: page prelude failed: %s\n",
                     exception ? CefString(valueText(ctx, exception)).ToString().c_str() : "no dispatcher");
    } else {
        state->dispatcher = (JSObjectRef)dispatcher;
        // The collector cannot see the pointer in the state, so the dispatcher has to be protected
        // until Invalidate.
        JSValueProtect(ctx, dispatcher);
    }
    return context;
}

// Ends a context; a second call returns at once. References into the context are given up first,
// then the state is marked invalid, and then the engine's context is released.
void Engine::Invalidate(ContextImpl* context)
{
    std::shared_ptr<ContextState> state = context->state_;
    if (!state->valid) return;
    JSContextRef ctx = state->ctx;
    for (V8ValueImpl* v : state->values) {
        // Kill clears js_, so the wrapper's later Drop does not undo this protection again.
        JSValueUnprotect(ctx, v->js_);
        v->Kill();
    }
    state->values.clear();
    // Destroying a handler can run arbitrary code. These copies put that off to the end, when the
    // maps, the state and the stack no longer mention the context.
    std::vector<CefRefPtr<CefV8Handler>> handlers;
    for (JSObjectRef f : state->functions) {
        auto it = functions_.find(f);
        if (it != functions_.end()) {
            handlers.push_back(it->second.handler);
            functions_.erase(it);
        }
        JSValueUnprotect(ctx, f);
    }
    state->functions.clear();
    if (state->dispatcher) JSValueUnprotect(ctx, state->dispatcher);
    state->dispatcher = nullptr;
    state->valid = false;
    contexts_.erase(state->ctx);
    // Undoes each Enter that had no Exit. Exit refuses an invalid context, so these entries would
    // otherwise stay on the stack.
    while (context->depth_ > 0) {
        --context->depth_;
        Pop(context);
    }
    JSGarbageCollect(ctx);
    JSGlobalContextRelease(state->ctx);
    handlers.clear();
}

void Engine::RunPageScript(ContextImpl* context, const std::string& code, const std::string& url)
{
    // Empty code is skipped without being evaluated or reported.
    if (!context->IsValid() || code.empty()) return;
    JSContextRef ctx = context->state_->ctx;
    JSString source(code);
    JSString sourceUrl(url);
    JSValueRef exception = nullptr;
    // The script may cause this context to be released, and Pop and ReportUncaught still need the
    // object afterwards.
    CefRefPtr<CefV8Context> keep = context;
    Push(context);
    JSEvaluateScript(ctx, source.ref, nullptr, url.empty() ? nullptr : sourceUrl.ref, 1, &exception);
    Pop(context);
    // ReportUncaught checks validity again, so nothing is reported for a context that the script
    // brought to its end.
    if (exception) ReportUncaught(context, exception);
}

void Engine::FireEvent(ContextImpl* context, const std::string& type)
{
    // There is no dispatcher when the prelude failed, and the event is then dropped.
    if (!context->IsValid() || !context->state_->dispatcher) return;
    JSContextRef ctx = context->state_->ctx;
    JSValueRef args[] = {makeString(ctx, type)};
    JSValueRef exception = nullptr;
    CefRefPtr<CefV8Context> keep = context;
    Push(context);
    JSObjectCallAsFunction(ctx, context->state_->dispatcher, nullptr, 1, args, &exception);
    Pop(context);
    if (exception) ReportUncaught(context, exception);
}

CefRefPtr<CefV8Exception> Engine::MakeException(JSContextRef ctx, JSValueRef exception, const std::string& url)
{
    CefRefPtr<V8ExceptionImpl> e = new V8ExceptionImpl();
    // Throwing an Error with the message "x" gives "Uncaught Error: x". A thrown string has no
    // position properties, so its line and column are 0 and the script falls back to url.
    e->message = u"Uncaught " + valueText(ctx, exception);
    e->line = intProperty(ctx, exception, "line");
    e->column = intProperty(ctx, exception, "column");
    e->script = stringProperty(ctx, exception, "sourceURL");
    if (e->script.empty()) e->script = url;
    return e.get();
}

// Builds the exception and its trace and passes them to the handler. Both are skipped when
// reporting is off, when no handler is set or when the context has been released.
void Engine::ReportUncaught(ContextImpl* context, JSValueRef exception)
{
    if (uncaughtStackSize_ <= 0 || !handler_ || !context || !context->IsValid()) return;
    JSContextRef ctx = context->state_->ctx;
    CefRefPtr<CefV8Exception> e = MakeException(ctx, exception, std::string());
    CefRefPtr<CefV8StackTrace> trace = makeStackTrace(ctx, exception, uncaughtStackSize_);
    CefRefPtr<CefV8Context> keep = context;
    handler_->OnUncaughtException(context->GetBrowser(), context->GetFrame(), keep, e, trace);
}

// Primitives are copied out and keep no tie to the context, so they outlive it. Objects are
// adopted and die with it. The state must still be valid, as its context is used to read the
// value.
CefRefPtr<CefV8Value> Engine::Wrap(const std::shared_ptr<ContextState>& state, JSValueRef value)
{
    JSContextRef ctx = state->ctx;
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return primitive(V8ValueImpl::Undefined).get();
    case kJSTypeNull: return primitive(V8ValueImpl::Null).get();
    case kJSTypeBoolean: {
        auto v = primitive(V8ValueImpl::Bool);
        v->b_ = JSValueToBoolean(ctx, value);
        return v.get();
    }
    case kJSTypeNumber: {
        auto v = primitive(V8ValueImpl::Number);
        v->d_ = JSValueToNumber(ctx, value, nullptr);
        return v.get();
    }
    case kJSTypeString: {
        auto v = primitive(V8ValueImpl::String);
        v->s_ = valueText(ctx, value);
        return v.get();
    }
    // Any type not listed above also lands here. If it is not an object to the engine, object()
    // returns null for it and property access is refused.
    default: {
        auto v = primitive(V8ValueImpl::Object);
        v->Adopt(state, value);
        return v.get();
    }
    }
}

// Primitives are made anew in ctx. An object is handed over as it is, even from another context,
// which works because the contexts share a group. On false, for a foreign implementation or a dead
// object, out is not written.
bool Engine::ToJS(JSContextRef ctx, CefRefPtr<CefV8Value> value, JSValueRef& out)
{
    auto* v = dynamic_cast<V8ValueImpl*>(value.get());
    if (!v) return false;
    switch (v->kind_) {
    case V8ValueImpl::Undefined: out = JSValueMakeUndefined(ctx); return true;
    case V8ValueImpl::Null: out = JSValueMakeNull(ctx); return true;
    case V8ValueImpl::Bool: out = JSValueMakeBoolean(ctx, v->b_); return true;
    case V8ValueImpl::Number: out = JSValueMakeNumber(ctx, v->d_); return true;
    case V8ValueImpl::String: {
        JSString s(v->s_);
        out = JSValueMakeString(ctx, s.ref);
        return true;
    }
    case V8ValueImpl::Object:
        if (!v->live()) return false;
        out = v->js_;
        return true;
    }
    return false;
}

CefRefPtr<CefV8Value> Engine::MakeFunction(ContextImpl* context, const CefString& name, CefRefPtr<CefV8Handler> handler)
{
    if (!context || !context->IsValid() || !handler) return nullptr;
    JSContextRef ctx = context->state_->ctx;
    JSString jsName(name.ToString16());
    JSObjectRef f = JSObjectMakeFunctionWithCallback(ctx, jsName.ref, CallNative);
    // The function's address is the key in functions_. Protection keeps it from being collected
    // and its address from being reused by another object, so a native function lasts as long as
    // its context.
    JSValueProtect(ctx, f);
    context->state_->functions.push_back(f);
    functions_[f] = FunctionRecord{handler, name, context->state_};
    return Wrap(context->state_, f);
}

// The pointer leads into the map and is void once Invalidate erases the entry, so callers should
// copy what they need before running other code.
const Engine::FunctionRecord* Engine::FindFunction(JSObjectRef object) const
{
    auto it = functions_.find(object);
    return it == functions_.end() ? nullptr : &it->second;
}

// The one callback behind every function from MakeFunction; the function object itself tells which
// record applies. A call whose record or context is gone returns undefined.
JSValueRef Engine::CallNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                              const JSValueRef argv[], JSValueRef* exception)
{
    Engine* engine = Engine::Current();
    const FunctionRecord* record = engine ? engine->FindFunction(function) : nullptr;
    if (!record || !record->state->valid || !record->handler) return JSValueMakeUndefined(ctx);
    // Execute may release the context, which erases the record. These copies keep the handler, the
    // name, the state and the context usable until the call ends.
    CefRefPtr<CefV8Handler> handler = record->handler;
    CefString name = record->name;
    std::shared_ptr<ContextState> state = record->state;
    CefRefPtr<CefV8Context> context = state->owner;

    CefRefPtr<CefV8Value> self =
        engine->Wrap(state, thisObject ? (JSValueRef)thisObject : (JSValueRef)JSContextGetGlobalObject(state->ctx));
    CefV8ValueList args;
    args.reserve(argc);
    for (size_t i = 0; i < argc; ++i) args.push_back(engine->Wrap(state, argv[i]));
    CefRefPtr<CefV8Value> retval;
    CefString error;
    bool handled = false;
    engine->Push(state->owner);
    // A C++ exception must not unwind through the engine's own frames, so it is caught here and
    // turned into a script error. This also makes sure that the Pop below is reached.
    try {
        handled = handler->Execute(name, self, args, retval, error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ulmora-renderer: native function %s threw: %s\n", name.ToString().c_str(), e.what());
        handled = true;
        error = std::string("native function failed: ") + e.what();
    }
    engine->Pop(state->owner);
    // Unhandled means undefined, and whatever the handler put into retval or error is ignored.
    if (!handled) return JSValueMakeUndefined(ctx);
    // An error wins over a return value: the script sees a thrown Error with this text.
    if (!error.empty()) {
        JSValueRef message = makeString(ctx, error.ToString());
        *exception = JSObjectMakeError(ctx, 1, &message, nullptr);
        return JSValueMakeUndefined(ctx);
    }
    JSValueRef out = nullptr;
    // Validity is checked again because the handler may have released the context. A value that
    // cannot be converted also ends as undefined.
    if (retval && state->valid && engine->ToJS(ctx, retval, out)) return out;
    return JSValueMakeUndefined(ctx);
}

CefRefPtr<CefBrowser> ContextImpl::GetBrowser()
{
    return IsValid() && frame_ ? frame_->GetBrowser() : nullptr;
}

CefRefPtr<CefFrame> ContextImpl::GetFrame()
{
    return IsValid() ? frame_.get() : nullptr;
}

CefRefPtr<CefV8Value> ContextImpl::GetGlobal()
{
    if (!IsValid()) return nullptr;
    return Engine::Current()->Wrap(state_, JSContextGetGlobalObject(state_->ctx));
}

// Each Enter needs its own Exit. The depth counts nested ones and marks the context for Entered,
// while the push makes it the current one.
bool ContextImpl::Enter()
{
    if (!IsValid()) return false;
    ++depth_;
    Engine::Current()->Push(this);
    return true;
}

bool ContextImpl::Exit()
{
    // False when no Enter is open or the context was released, in which case Invalidate has
    // already taken its entries off the stack.
    if (!IsValid() || depth_ == 0) return false;
    --depth_;
    Engine::Current()->Pop(this);
    return true;
}

bool ContextImpl::IsSame(CefRefPtr<CefV8Context> that)
{
    auto* other = dynamic_cast<ContextImpl*>(that.get());
    // The shared state identifies the context, and released contexts do not match, not even
    // themselves.
    return other && IsValid() && other->IsValid() && other->state_ == state_;
}

bool ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                       CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception)
{
    // Returns false with retval and exception both untouched, so callers cannot rely on an
    // exception being set.
    if (!IsValid() || code.empty()) return false;
    Engine* engine = Engine::Current();
    JSContextRef ctx = state_->ctx;
    std::string url = script_url.ToString();
    JSString source(code.ToString16());
    JSString sourceUrl(script_url.ToString16());
    JSValueRef thrown = nullptr;
    CefRefPtr<CefV8Context> keep = this;
    engine->Push(this);
    JSValueRef result =
        JSEvaluateScript(ctx, source.ref, nullptr, url.empty() ? nullptr : sourceUrl.ref, start_line <= 0 ? 1 : start_line, &thrown);
    engine->Pop(this);
    if (thrown) {
        exception = engine->MakeException(ctx, thrown, url);
        // The exception goes to the caller and, separately, to the uncaught handler; retval is
        // left as it was.
        engine->ReportUncaught(this, thrown);
        return false;
    }
    retval = engine->Wrap(state_, result);
    return true;
}

CefRefPtr<CefV8Context> FrameImpl::GetV8Context()
{
    // The frame may still hold a context that has been released; callers get null for it.
    return context_ && context_->IsValid() ? context_.get() : nullptr;
}

} // namespace ulmora::cef_runtime

using ulmora::cef_runtime::Engine;
using ulmora::cef_runtime::V8ValueImpl;

// The context on top of the stack, whether it got there through Enter or through a running script
// or native call. GetEnteredContext considers only those with an open Enter.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext()
{
    Engine* engine = Engine::Current();
    return engine ? engine->Top() : nullptr;
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext()
{
    Engine* engine = Engine::Current();
    return engine ? engine->Entered() : nullptr;
}

bool CefV8Context::InContext()
{
    Engine* engine = Engine::Current();
    return engine && engine->Top();
}

// Primitives need no current context, because ToJS makes the engine value later, in the context
// that uses it.
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined()
{
    return new V8ValueImpl(V8ValueImpl::Undefined);
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull()
{
    return new V8ValueImpl(V8ValueImpl::Null);
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value)
{
    auto* v = new V8ValueImpl(V8ValueImpl::Bool);
    v->b_ = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value)
{
    auto* v = new V8ValueImpl(V8ValueImpl::Number);
    // A double holds every 32-bit integer exactly, so GetIntValue returns the same number. The
    // factories for unsigned and double values share this kind.
    v->d_ = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value)
{
    auto* v = new V8ValueImpl(V8ValueImpl::Number);
    v->d_ = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value)
{
    auto* v = new V8ValueImpl(V8ValueImpl::Number);
    v->d_ = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value)
{
    auto* v = new V8ValueImpl(V8ValueImpl::String);
    v->s_ = value.ToString16();
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor, CefRefPtr<CefV8Interceptor> interceptor)
{
    Engine* engine = Engine::Current();
    auto* context = engine ? engine->Top() : nullptr;
    // Objects need a current context to live in. A request with an accessor or interceptor is
    // refused with null, so the caller does not get an object that ignores them.
    if (!context || !context->IsValid() || accessor || interceptor) return nullptr;
    return engine->Wrap(context->state_, JSObjectMake(context->state_->ctx, nullptr, nullptr));
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler)
{
    Engine* engine = Engine::Current();
    // MakeFunction returns null when there is no current context or no handler.
    return engine ? engine->MakeFunction(engine->Top(), name, handler) : nullptr;
}
