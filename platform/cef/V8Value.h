#pragma once

// Internal to the framework: script values.

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>

#include "include/cef_v8.h"

namespace ulmora::cef_runtime {

struct ContextState;

// A value: primitives are kept natively and made in whichever context uses them; objects belong to
// the context they came from and are protected from collection while referenced.
class V8ValueImpl : public CefV8Value
{
public:
    enum Kind { Undefined, Null, Bool, Number, String, Object };

    explicit V8ValueImpl(Kind kind) : kind_(kind) {}
    ~V8ValueImpl() override;
    static CefRefPtr<V8ValueImpl> OfBool(bool value);
    static CefRefPtr<V8ValueImpl> OfNumber(double value);
    static CefRefPtr<V8ValueImpl> OfString(CefString value);
    // An object of the context, protected from collection until the value or the context ends.
    static CefRefPtr<V8ValueImpl> OfObject(const std::shared_ptr<ContextState>& state, JSValueRef value);

    // The engine value in ctx; false when the value is dead.
    bool EngineValue(JSContextRef ctx, JSValueRef& out) const;
    // At the context's release: unprotects the engine value and forgets it.
    void Kill(JSContextRef ctx);

    bool IsValid() override { return live(); }
    bool IsUndefined() override { return kind_ == Undefined; }
    bool IsNull() override { return kind_ == Null; }
    bool IsBool() override { return kind_ == Bool; }
    bool IsInt() override;
    bool IsUInt() override;
    bool IsDouble() override { return kind_ == Number; }
    bool IsString() override { return kind_ == String; }
    bool IsObject() override { return object() != nullptr; }
    bool IsArray() override;
    bool IsFunction() override;
    bool IsSame(CefRefPtr<CefV8Value> that) override;

    bool GetBoolValue() override { return kind_ == Bool && b_; }
    int32_t GetIntValue() override;
    uint32_t GetUIntValue() override;
    double GetDoubleValue() override { return kind_ == Number ? d_ : 0.0; }
    CefString GetStringValue() override { return kind_ == String ? s_ : CefString(); }

    bool HasValue(const CefString& key) override;
    bool DeleteValue(const CefString& key) override;
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, cef_v8_propertyattribute_t attribute) override;

    CefString GetFunctionName() override;
    CefRefPtr<CefV8Handler> GetFunctionHandler() override;
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override;
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> receiver,
                                                     const CefV8ValueList& arguments) override;
    bool HasException() override { return exception_ != nullptr; }
    CefRefPtr<CefV8Exception> GetException() override { return exception_; }
    bool ClearException() override
    {
        exception_ = nullptr;
        return true;
    }

private:
    bool live() const;
    JSContextRef ctx() const;
    JSObjectRef object() const;

    Kind kind_;
    bool b_ = false;
    double d_ = 0;
    CefString s_;
    JSValueRef js_ = nullptr;
    std::shared_ptr<ContextState> state_;
    CefRefPtr<CefV8Exception> exception_;
    IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

// The value of an engine value of the context.
CefRefPtr<CefV8Value> Wrap(const std::shared_ptr<ContextState>& state, JSValueRef value);
// The engine value of v in ctx; false when v is dead or not one of ours.
bool ToJS(JSContextRef ctx, CefRefPtr<CefV8Value> v, JSValueRef& out);

} // namespace ulmora::cef_runtime
