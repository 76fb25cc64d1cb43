#pragma once

// Internal to the framework: a frame's script context.

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "include/cef_v8.h"
#include "platform/cef/Browser.h"

namespace ulmora::cef_runtime {

class ContextImpl;
class V8ValueImpl;

// What a context shares with the values and functions made in it; they keep it after the
// context object is gone, to tell that the context is dead.
struct ContextState
{
    JSGlobalContextRef ctx = nullptr;
    bool valid = false;
    ContextImpl* owner = nullptr;
    std::unordered_set<V8ValueImpl*> values;  // protected values to drop at release
    std::vector<JSObjectRef> functions;        // native functions made here
    JSObjectRef dispatcher = nullptr;          // the prelude's event dispatcher
};

class ContextImpl : public CefV8Context
{
public:
    ContextImpl(std::shared_ptr<ContextState> state, CefRefPtr<FrameImpl> frame)
        : state_(std::move(state)), frame_(frame)
    {
    }
    bool IsValid() override { return state_->valid; }
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetFrame() override;
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override;
    bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
              CefRefPtr<CefV8Exception>& exception) override;

    const std::shared_ptr<ContextState>& state() const { return state_; }
    JSGlobalContextRef ctx() const { return state_->ctx; }
    FrameImpl* frame() const { return frame_.get(); }
    // Whether an Enter waits for its Exit.
    bool entered() const { return depth_ > 0; }
    // Forgets every pending Enter; returns how many there were.
    int LeaveAll();

private:
    std::shared_ptr<ContextState> state_;
    CefRefPtr<FrameImpl> frame_;
    int depth_ = 0;
    IMPLEMENT_REFCOUNTING(ContextImpl);
};

} // namespace ulmora::cef_runtime
