#pragma once

// Internal to the framework: the script engine of the render process. Nothing outside
// platform/cef includes this.

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/cef_render_process_handler.h"
#include "platform/cef/Context.h"

namespace ulmora::cef_runtime {

// The process's script engine: one context group, a context per frame.
class Engine
{
public:
    explicit Engine(int uncaughtStackSize);
    ~Engine();

    static Engine* Current();

    void SetHandler(CefRefPtr<CefRenderProcessHandler> handler) { handler_ = handler; }

    // Creates the frame's context and runs the prelude in it.
    CefRefPtr<ContextImpl> CreateContext(CefRefPtr<FrameImpl> frame);
    // Kills the context: its values and functions are dead afterwards.
    void Invalidate(ContextImpl* context);
    // Runs page script; a throw goes to the uncaught-exception hook.
    void RunPageScript(ContextImpl* context, const std::string& code, const std::string& url);
    void FireEvent(ContextImpl* context, const std::string& type);
    // Dispatches a "message" event with its data, source window and origin to the context's window.
    void FireMessage(ContextImpl* context, JSValueRef data, JSValueRef source, const std::string& origin);

    // Tells the handler of a throw that no script caught; url names the script when the engine
    // names none (a thrown value that is not an error).
    void ReportUncaught(ContextImpl* context, JSValueRef exception, const std::string& url = std::string());
    ContextImpl* FromJS(JSContextRef ctx) const;

    // The contexts script runs in, innermost last.
    void Push(ContextImpl* context) { stack_.push_back(context); }
    void Pop(ContextImpl* context);
    ContextImpl* Top() const { return stack_.empty() ? nullptr : stack_.back(); }
    ContextImpl* Entered() const;

    CefRefPtr<CefV8Value> MakeFunction(ContextImpl* context, const CefString& name, CefRefPtr<CefV8Handler> handler);
    struct FunctionRecord
    {
        CefRefPtr<CefV8Handler> handler;
        CefString name;
        std::shared_ptr<ContextState> state;
    };
    const FunctionRecord* FindFunction(JSObjectRef object) const;

private:
    // Calls the prelude's event dispatcher with the arguments in the context.
    void dispatch(ContextImpl* context, const std::string& type, std::vector<JSValueRef> extra);
    static JSValueRef CallNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                                 const JSValueRef argv[], JSValueRef* exception);

    JSContextGroupRef group_ = nullptr;
    int uncaughtStackSize_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    std::unordered_map<JSGlobalContextRef, ContextImpl*> contexts_;
    std::unordered_map<JSObjectRef, FunctionRecord> functions_;
    std::vector<ContextImpl*> stack_;
};

} // namespace ulmora::cef_runtime
