/*
 * Implements the values that native code exchanges with scripts, on top of JavaScriptCore.
 * Primitives carry their value themselves and need no context; objects hold a protected engine
 * reference tied to the state of one context and are listed in that state. Wrap turns engine
 * values into these and ToJS turns them back, and property access and calls pass through both.
 * Operations on objects start from object(), which gives null once the state is no longer valid,
 * so they fail quietly instead of reaching into a context that has ended.
 */
#include "platform/cef/V8Value.h"

#include <cmath>
#include <utility>
#include <vector>

#include "platform/cef/Context.h"
#include "platform/cef/Engine.h"
#include "platform/cef/Exception.h"
#include "platform/cef/JSString.h"

namespace ulmora::cef_runtime {
namespace {

// The script conversion of a number to 32 bits: truncated, modulo 2^32; NaN and infinities give 0.
uint32_t toUint32(double d)
{
    if (!std::isfinite(d)) return 0;
    // Reduced before the cast, because casting a double outside the range of the type is
    // undefined. fmod keeps the sign, hence the correction below: -1 becomes 4294967295, and
    // 4294967298.5 becomes 2.
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

} // namespace

V8ValueImpl::~V8ValueImpl()
{
    // After Kill js_ is null, so the reference is not unprotected twice; with an invalid state the
    // engine is not touched at all.
    if (js_ && state_ && state_->valid) {
        JSValueUnprotect(state_->ctx, js_);
        state_->values.erase(this);
    }
    js_ = nullptr;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::OfBool(bool value)
{
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Bool);
    v->b_ = value;
    return v;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::OfNumber(double value)
{
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Number);
    v->d_ = value;
    return v;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::OfString(CefString value)
{
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(String);
    v->s_ = std::move(value);
    return v;
}

CefRefPtr<V8ValueImpl> V8ValueImpl::OfObject(const std::shared_ptr<ContextState>& state, JSValueRef value)
{
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Object);
    v->state_ = state;
    v->js_ = value;
    // The collector does not see references held in native objects, so the value must be protected
    // for as long as it is kept here. The state's set holds a plain pointer that does not keep
    // this object alive; the destructor takes it out.
    JSValueProtect(state->ctx, value);
    state->values.insert(v.get());
    return v;
}

// Primitives are made anew in the given context, while an object goes back as the reference it
// holds. Returns false, with out untouched, for an object that is no longer live.
bool V8ValueImpl::EngineValue(JSContextRef ctx, JSValueRef& out) const
{
    switch (kind_) {
    case Undefined: out = JSValueMakeUndefined(ctx); return true;
    case Null: out = JSValueMakeNull(ctx); return true;
    case Bool: out = JSValueMakeBoolean(ctx, b_); return true;
    case Number: out = JSValueMakeNumber(ctx, d_); return true;
    case String: {
        // A string that came from the engine goes back as the engine's own.
        if (JSStringRef engine = EngineStringOf(s_)) {
            out = JSValueMakeString(ctx, engine);
            return true;
        }
        JSString s(s_.text());
        out = JSValueMakeString(ctx, s.ref);
        return true;
    }
    case Object:
        if (!live()) return false;
        out = js_;
        return true;
    }
    return false;
}

// Takes the context as an argument and leaves the state's set alone. Clearing js_ makes live()
// false and leaves the destructor nothing to release.
void V8ValueImpl::Kill(JSContextRef ctx)
{
    JSValueUnprotect(ctx, js_);
    js_ = nullptr;
}

bool V8ValueImpl::live() const
{
    // Primitives are always live, since they depend on no context.
    return kind_ != Object || (js_ && state_ && state_->valid);
}

JSContextRef V8ValueImpl::ctx() const
{
    return state_ ? state_->ctx : nullptr;
}

// The guard for all property access and calls. It is also null for a value of kind Object that the
// engine does not regard as an object, such as a symbol, which Wrap's default case lets in.
JSObjectRef V8ValueImpl::object() const
{
    return live() && kind_ == Object && JSValueIsObject(ctx(), js_) ? (JSObjectRef)js_ : nullptr;
}

// Goes by the value, not by how it was created: 3.0 passes and 3.5 does not. NaN fails because it
// differs from itself, infinities because of the range.
bool V8ValueImpl::IsInt()
{
    return kind_ == Number && std::trunc(d_) == d_ && d_ >= -2147483648.0 && d_ <= 2147483647.0;
}

// Overlaps with IsInt: 5 is both, 3000000000 only this, -1 only the other.
bool V8ValueImpl::IsUInt()
{
    return kind_ == Number && std::trunc(d_) == d_ && d_ >= 0 && d_ <= 4294967295.0;
}

bool V8ValueImpl::IsArray()
{
    return object() && JSValueIsArray(ctx(), js_);
}

bool V8ValueImpl::IsFunction()
{
    return object() && JSObjectIsFunction(ctx(), object());
}

// Primitives compare by value, so NaN is not the same as itself. Objects compare by engine
// reference, so two wrappers of one script object are the same; an object that is no longer live
// is the same as nothing.
bool V8ValueImpl::IsSame(CefRefPtr<CefV8Value> that)
{
    auto* other = dynamic_cast<V8ValueImpl*>(that.get());
    if (!other || !live() || !other->live() || other->kind_ != kind_) return false;
    switch (kind_) {
    case Undefined:
    case Null: return true;
    case Bool: return b_ == other->b_;
    case Number: return d_ == other->d_;
    case String: return s_.text() == other->s_.text();
    case Object: return js_ == other->js_;
    }
    return false;
}

// Wraps around instead of clamping: 4294967295 reads as -1. Other kinds give 0; a string such as
// "5" is not converted.
int32_t V8ValueImpl::GetIntValue()
{
    return kind_ == Number ? static_cast<int32_t>(toUint32(d_)) : 0;
}

uint32_t V8ValueImpl::GetUIntValue()
{
    return kind_ == Number ? toUint32(d_) : 0;
}

bool V8ValueImpl::HasValue(const CefString& key)
{
    JSObjectRef o = object();
    if (!o) return false;
    JSString k(key.text());
    return JSObjectHasProperty(ctx(), o, k.ref);
}

bool V8ValueImpl::DeleteValue(const CefString& key)
{
    JSObjectRef o = object();
    if (!o) return false;
    JSString k(key.text());
    JSValueRef exception = nullptr;
    bool done = JSObjectDeleteProperty(ctx(), o, k.ref, &exception);
    return done && !exception;
}

// A property that does not exist comes back as an undefined value; a null pointer means there is
// no live object or that reading threw, for example in a getter.
CefRefPtr<CefV8Value> V8ValueImpl::GetValue(const CefString& key)
{
    JSObjectRef o = object();
    if (!o) return nullptr;
    JSString k(key.text());
    JSValueRef exception = nullptr;
    JSValueRef v = JSObjectGetProperty(ctx(), o, k.ref, &exception);
    if (exception) return nullptr;
    return Wrap(state_, v);
}

bool V8ValueImpl::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute)
{
    JSObjectRef o = object();
    JSValueRef v = nullptr;
    // The object is tested first: without one, ctx() may be null and must not reach ToJS.
    if (!o || !value || !ToJS(ctx(), value, v)) return false;
    JSPropertyAttributes attrs = kJSPropertyAttributeNone;
    if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) attrs |= kJSPropertyAttributeReadOnly;
    if (attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM) attrs |= kJSPropertyAttributeDontEnum;
    if (attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) attrs |= kJSPropertyAttributeDontDelete;
    JSString k(key.text());
    JSValueRef exception = nullptr;
    JSObjectSetProperty(ctx(), o, k.ref, v, attrs, &exception);
    return exception == nullptr;
}

CefString V8ValueImpl::GetFunctionName()
{
    if (!IsFunction()) return CefString();
    // Functions made from native code are known by the engine's record; others are asked for their
    // script property "name", which may hold something other than a string.
    if (auto* record = Engine::Current()->FindFunction(object())) return record->name;
    JSValueRef name = Property(ctx(), js_, "name");
    return name && JSValueIsString(ctx(), name) ? CefString(ValueText(ctx(), name)) : CefString();
}

CefRefPtr<CefV8Handler> V8ValueImpl::GetFunctionHandler()
{
    if (!IsFunction()) return nullptr;
    auto* record = Engine::Current()->FindFunction(object());
    // Null for a function without a record, such as one defined by a script.
    return record ? record->handler : nullptr;
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments)
{
    Engine* engine = Engine::Current();
    if (!engine || !live()) return nullptr;
    // Runs in the engine's top context if there is one, and only otherwise in the context the
    // function came from.
    ContextImpl* context = engine->Top();
    if (!context && state_) context = state_->owner;
    return ExecuteFunctionWithContext(context, object, arguments);
}

CefRefPtr<CefV8Value> V8ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                              CefRefPtr<CefV8Value> receiver,
                                                              const CefV8ValueList& arguments)
{
    Engine* engine = Engine::Current();
    auto* ctxImpl = dynamic_cast<ContextImpl*>(context.get());
    // A refused call returns before exception_ is reset, so the result of an earlier call stays
    // readable. Null is returned for a refusal and for a throw alike.
    if (!engine || !ctxImpl || !ctxImpl->IsValid() || !IsFunction()) return nullptr;
    JSContextRef c = ctxImpl->ctx();
    // Without a receiver this stays null, which the engine takes as the global object.
    JSObjectRef self = nullptr;
    if (receiver) {
        auto* r = dynamic_cast<V8ValueImpl*>(receiver.get());
        if (!r || !r->object()) return nullptr;
        self = r->object();
    }
    std::vector<JSValueRef> args;
    args.reserve(arguments.size());
    for (const auto& a : arguments) {
        JSValueRef v = nullptr;
        // One null or dead argument refuses the whole call, while nothing has been pushed yet.
        if (!a || !ToJS(c, a, v)) return nullptr;
        args.push_back(v);
    }
    // The script can drop the last outside references to the context and to this value; both are
    // still used after the call.
    CefRefPtr<CefV8Context> keep = context;
    CefRefPtr<CefV8Value> keepSelf = this;
    exception_ = nullptr;
    JSValueRef thrown = nullptr;
    // Puts the context on top for the duration of the call, where native code called by the script
    // finds it: CreateObject, for one, needs a top context. Script errors arrive through thrown,
    // so Pop runs for them too.
    engine->Push(ctxImpl);
    JSValueRef result = JSObjectCallAsFunction(c, object(), self, args.size(), args.data(), &thrown);
    engine->Pop(ctxImpl);
    if (thrown) {
        exception_ = MakeException(c, thrown, std::string());
        engine->ReportUncaught(ctxImpl, thrown);
        return nullptr;
    }
    // The result is tied to the context the call ran in, which need not be the function's own.
    return Wrap(ctxImpl->state(), result);
}

CefRefPtr<CefV8Value> Wrap(const std::shared_ptr<ContextState>& state, JSValueRef value)
{
    JSContextRef ctx = state->ctx;
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return new V8ValueImpl(V8ValueImpl::Undefined);
    case kJSTypeNull: return new V8ValueImpl(V8ValueImpl::Null);
    case kJSTypeBoolean: return V8ValueImpl::OfBool(JSValueToBoolean(ctx, value));
    // The type is already known to be a number, so no script conversion runs that could throw.
    case kJSTypeNumber: return V8ValueImpl::OfNumber(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: return V8ValueImpl::OfString(ValueString(ctx, value));
    default: return V8ValueImpl::OfObject(state, value);
    }
}

// False for null, for a value of another class and for an object that is no longer live.
bool ToJS(JSContextRef ctx, CefRefPtr<CefV8Value> value, JSValueRef& out)
{
    auto* v = dynamic_cast<V8ValueImpl*>(value.get());
    return v && v->EngineValue(ctx, out);
}

} // namespace ulmora::cef_runtime

using ulmora::cef_runtime::Engine;
using ulmora::cef_runtime::V8ValueImpl;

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
    return V8ValueImpl::OfBool(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value)
{
    // Integers are stored as doubles, which hold every 32-bit value exactly; afterwards nothing
    // tells CreateInt(3) from CreateDouble(3.0).
    return V8ValueImpl::OfNumber(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value)
{
    return V8ValueImpl::OfNumber(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value)
{
    return V8ValueImpl::OfNumber(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value)
{
    return V8ValueImpl::OfString(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor, CefRefPtr<CefV8Interceptor> interceptor)
{
    Engine* engine = Engine::Current();
    auto* context = engine ? engine->Top() : nullptr;
    // An object needs a valid context on top of the engine's stack, so outside of one this gives
    // null, as it does when an accessor or interceptor is passed.
    if (!context || !context->IsValid() || accessor || interceptor) return nullptr;
    return ulmora::cef_runtime::Wrap(context->state(), JSObjectMake(context->ctx(), nullptr, nullptr));
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler)
{
    Engine* engine = Engine::Current();
    return engine ? engine->MakeFunction(engine->Top(), name, handler) : nullptr;
}
