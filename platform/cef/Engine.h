#pragma once

// Internal to the framework: the script engine behind the V8 interface and the render process's
// browsers and frames. Nothing outside platform/cef includes this.

#include <JavaScriptCore/JavaScript.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_v8.h"

namespace ulmora::cef_runtime {

class ContextImpl;
class FrameImpl;
class V8ValueImpl;

struct ContextState
{
    JSGlobalContextRef ctx = nullptr;
    bool valid = false;
    ContextImpl* owner = nullptr;
    std::unordered_set<V8ValueImpl*> values;  // protected values to drop at release
    std::vector<JSObjectRef> functions;        // native functions made here
    JSObjectRef dispatcher = nullptr;          // the prelude's event dispatcher
};

class BrowserImpl : public CefBrowser
{
public:
    explicit BrowserImpl(int id) : id_(id) {}
    bool IsValid() override { return !destroyed_; }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that.get() == static_cast<CefBrowser*>(this); }
    CefRefPtr<CefFrame> GetMainFrame() override;
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

    int id_;
    bool destroyed_ = false;
    std::map<int64_t, CefRefPtr<FrameImpl>> frames_;
    int64_t mainFrame_ = 0;
    bool hasMainFrame_ = false;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

class FrameImpl : public CefFrame
{
public:
    FrameImpl(CefRefPtr<BrowserImpl> browser, int64_t id, bool main) : browser_(browser), id_(id), main_(main) {}
    bool IsValid() override { return !browser_->destroyed_; }
    bool IsMain() override { return main_; }
    int64_t GetIdentifier() override { return id_; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }
    CefRefPtr<CefV8Context> GetV8Context() override;

    CefRefPtr<BrowserImpl> browser_;
    int64_t id_;
    bool main_;
    std::string url_;
    CefRefPtr<ContextImpl> context_;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

class ContextImpl : public CefV8Context
{
public:
    ContextImpl(std::shared_ptr<ContextState> state, CefRefPtr<FrameImpl> frame) : state_(state), frame_(frame) {}
    bool IsValid() override { return state_->valid; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetFrame() override;
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override;
    bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
              CefRefPtr<CefV8Exception>& exception) override;

    std::shared_ptr<ContextState> state_;
    CefRefPtr<FrameImpl> frame_;
    int depth_ = 0;
    IMPLEMENT_REFCOUNTING(ContextImpl);
};

// The process's script engine: one context group, a context per frame.
class Engine
{
public:
    explicit Engine(int uncaughtStackSize);
    ~Engine();

    static Engine* Current();

    void SetHandler(CefRefPtr<CefRenderProcessHandler> handler) { handler_ = handler; }
    CefRefPtr<CefRenderProcessHandler> handler() const { return handler_; }

    // Creates the frame's context and runs the prelude in it.
    CefRefPtr<ContextImpl> CreateContext(CefRefPtr<FrameImpl> frame);
    // Kills the context: its values and functions are dead afterwards.
    void Invalidate(ContextImpl* context);
    // Runs page script; a throw goes to the uncaught-exception hook.
    void RunPageScript(ContextImpl* context, const std::string& code, const std::string& url);
    void FireEvent(ContextImpl* context, const std::string& type);

    void ReportUncaught(ContextImpl* context, JSValueRef exception);
    ContextImpl* FromJS(JSContextRef ctx) const;

    void Push(ContextImpl* context) { stack_.push_back(context); }
    void Pop(ContextImpl* context);
    ContextImpl* Top() const { return stack_.empty() ? nullptr : stack_.back(); }
    ContextImpl* Entered() const;

    CefRefPtr<CefV8Value> Wrap(const std::shared_ptr<ContextState>& state, JSValueRef value);
    // The engine value of v in ctx; false when v is dead or from an incompatible place.
    bool ToJS(JSContextRef ctx, CefRefPtr<CefV8Value> v, JSValueRef& out);
    CefRefPtr<CefV8Exception> MakeException(JSContextRef ctx, JSValueRef exception, const std::string& url);

    CefRefPtr<CefV8Value> MakeFunction(ContextImpl* context, const CefString& name, CefRefPtr<CefV8Handler> handler);
    struct FunctionRecord
    {
        CefRefPtr<CefV8Handler> handler;
        CefString name;
        std::shared_ptr<ContextState> state;
    };
    const FunctionRecord* FindFunction(JSObjectRef object) const;

private:
    static JSValueRef CallNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                                 const JSValueRef argv[], JSValueRef* exception);

    JSContextGroupRef group_ = nullptr;
    int uncaughtStackSize_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    std::unordered_map<JSGlobalContextRef, ContextImpl*> contexts_;
    std::unordered_map<JSObjectRef, FunctionRecord> functions_;
    std::vector<ContextImpl*> stack_;
};

// Text of an engine string.
std::u16string FromJSString(JSStringRef s);
JSStringRef MakeJSString(const std::u16string& s);

} // namespace ulmora::cef_runtime
