/*
 * Gives client code its view of a frame's script context: entering and leaving it, evaluating
 * script and reaching its global object. Validity lives in the shared ContextState, which the
 * engine marks dead, so the calls here check it before they touch the script engine. Enter, Exit
 * and Eval keep the engine's context stack in step.
 */
#include "platform/cef/Context.h"

#include <string>

#include "platform/cef/Engine.h"
#include "platform/cef/Exception.h"
#include "platform/cef/JSString.h"
#include "platform/cef/V8Value.h"

namespace ulmora::cef_runtime {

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
    return Wrap(state_, JSContextGetGlobalObject(state_->ctx));
}

bool ContextImpl::Enter()
{
    if (!IsValid()) return false;
    // Counted beside the stack entry so that Exit can refuse a call without its Enter, and
    // LeaveAll can tell how many entries to pop.
    ++depth_;
    Engine::Current()->Push(this);
    return true;
}

bool ContextImpl::Exit()
{
    if (!IsValid() || depth_ == 0) return false;
    --depth_;
    Engine::Current()->Pop(this);
    return true;
}

int ContextImpl::LeaveAll()
{
    int depth = depth_;
    depth_ = 0;
    return depth;
}

bool ContextImpl::IsSame(CefRefPtr<CefV8Context> that)
{
    auto* other = dynamic_cast<ContextImpl*>(that.get());
    // Different objects count as the same context when they share one state; a dead context equals
    // nothing, not even itself.
    return other && IsValid() && other->IsValid() && other->state_ == state_;
}

bool ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                       CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception)
{
    if (!IsValid() || code.empty()) return false;
    Engine* engine = Engine::Current();
    JSContextRef ctx = state_->ctx;
    std::string url = script_url.ToString();
    JSString source(MakeSourceString(code.text()));
    JSString sourceUrl(MakeSourceString(script_url.text()));
    JSValueRef thrown = nullptr;
    // The script may drop the last other reference to this context while it runs.
    CefRefPtr<CefV8Context> keep = this;
    engine->Push(this);
    JSValueRef result =
        JSEvaluateScript(ctx, source.ref, nullptr, url.empty() ? nullptr : sourceUrl.ref, start_line <= 0 ? 1 : start_line, &thrown);
    engine->Pop(this);
    // A throw fills exception and is also reported as uncaught; retval stays as the caller passed
    // it.
    if (thrown) {
        exception = MakeException(ctx, thrown, url);
        engine->ReportUncaught(this, thrown, url);
        return false;
    }
    retval = Wrap(state_, result);
    return true;
}

} // namespace ulmora::cef_runtime

using ulmora::cef_runtime::Engine;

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
