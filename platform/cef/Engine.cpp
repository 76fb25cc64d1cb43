/*
 * Runs the render process's script on JavaScriptCore, with one global context per frame in a
 * shared group. Page script, events and native callbacks push their context on a stack and pop it
 * afterwards, which is how the current context is known. Contexts and native functions stay
 * registered until Invalidate takes them apart in a fixed order. A throw that page script or an
 * event leaves uncaught goes to the client's handler, while an error from a native handler is
 * thrown back into the calling script.
 */
#include "platform/cef/Engine.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/cef/Exception.h"
#include "platform/cef/JSString.h"
#include "platform/cef/PageNatives.h"
#include "platform/cef/RenderProcess.h"
#include "platform/cef/V8Value.h"

namespace ulmora::cef_runtime {
namespace {

// Set by the constructor; the destructor clears it only if it still points to that engine, so a
// later engine stays current.
Engine* g_engine = nullptr;

#if defined(__SANITIZE_THREAD__)
#define ULMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ULMORA_THREAD_SANITIZER 1
#endif
#endif

// The engine's collector stops the render thread to scan its stack with a signal (SIGUSR1 unless
// JSC_SIGNAL_FOR_GC names another): the handler answers, then waits in sigsuspend for the same
// signal to resume. ThreadSanitizer runs an asynchronous signal's handler at once only inside a
// blocking call it intercepts, else at the thread's next intercepted call. So a thread waiting
// inside the engine (the suppressions pass the engine's calls straight to the C library) never
// takes the signal, and a held-back handler takes the resume signal nested, after which the
// runtime leaves the thread with every signal blocked: the collector and the render thread then
// wait for each other.
// Synchronous signals, SIGSYS among them, it handles at once; nothing else raises SIGSYS here.
// Read when the engine starts; a value already set wins.
void deliverCollectorSignalAtOnce()
{
#ifdef ULMORA_THREAD_SANITIZER
    static const bool set = setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGSYS).c_str(), 0) == 0;
    (void)set;
#endif
}

} // namespace

Engine::Engine(int uncaughtStackSize) : uncaughtStackSize_(uncaughtStackSize)
{
    // Must come before the group is created, which is when the engine starts.
    deliverCollectorSignalAtOnce();
    group_ = JSContextGroupCreate();
    g_engine = this;
}

Engine::~Engine()
{
    // Invalidate erases from contexts_, so the loop runs over a copy.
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
    // The map is keyed by global contexts, while a callback may be handed another context of the
    // same global object.
    auto it = contexts_.find(JSContextGetGlobalContext(ctx));
    return it == contexts_.end() ? nullptr : it->second;
}

void Engine::Pop(ContextImpl* context)
{
    // Searches from the innermost entry, as the context need not be on top: with A, B on the
    // stack, Pop(A) leaves B. A context that is not there changes nothing.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (*it == context) {
            // A reverse iterator's base lies one element further on, hence the step: for A, B, A,
            // Pop(A) matches index 2, next(it).base() points at index 2, and A, B remain.
            stack_.erase(std::next(it).base());
            return;
        }
    }
}

ContextImpl* Engine::Entered() const
{
    // Skips contexts that are on the stack only because script or a callback runs in them, since
    // those pushes do not raise the Enter count.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if ((*it)->entered()) return *it;
    return nullptr;
}

CefRefPtr<ContextImpl> Engine::CreateContext(CefRefPtr<FrameImpl> frame)
{
    auto state = std::make_shared<ContextState>();
    state->ctx = JSGlobalContextCreateInGroup(group_, nullptr);
    state->valid = true;
    CefRefPtr<ContextImpl> context = new ContextImpl(state, frame);
    state->owner = context.get();
    // The map holds a plain pointer, so Invalidate must run before the last reference to the
    // context goes.
    contexts_[state->ctx] = context.get();
    if (uncaughtStackSize_ > 0) RaiseStackTraceLimit(state->ctx, uncaughtStackSize_);
    state->dispatcher = RunPrelude(state->ctx);
    return context;
}

void Engine::Invalidate(ContextImpl* context)
{
    std::shared_ptr<ContextState> state = context->state();
    // Makes a second call do nothing; the unprotects and the release below must happen once.
    if (!state->valid) return;
    JSContextRef ctx = state->ctx;
    for (V8ValueImpl* v : state->values) v->Kill(ctx);
    state->values.clear();
    // Holds the handlers until the end, so that dropping the last reference, which may run client
    // code, happens after the context is fully taken apart.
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
    // From here on the context refuses calls and CallNative answers undefined for its functions.
    state->valid = false;
    contexts_.erase(state->ctx);
    // With two Enters pending, LeaveAll returns 2 and two entries go. Entries pushed by script
    // still running are left for that script's own Pop.
    for (int entered = context->LeaveAll(); entered > 0; --entered) Pop(context);
    // Comes after the unprotects, so the objects just let go can be collected, and before the
    // release, while ctx can still be used.
    JSGarbageCollect(ctx);
    JSGlobalContextRelease(state->ctx);
    handlers.clear();
}

void Engine::RunPageScript(ContextImpl* context, const std::string& code, const std::string& url)
{
    if (!context->IsValid() || code.empty()) return;
    JSContextRef ctx = context->ctx();
    JSString source(code);
    JSString sourceUrl(url);
    JSValueRef exception = nullptr;
    // Page script can cause the context's release; the reference keeps the object for Pop and the
    // report.
    CefRefPtr<CefV8Context> keep = context;
    Push(context);
    JSEvaluateScript(ctx, source.ref, nullptr, url.empty() ? nullptr : sourceUrl.ref, 1, &exception);
    Pop(context);
    if (exception) ReportUncaught(context, exception, url);
}

void Engine::FireEvent(ContextImpl* context, const std::string& type)
{
    dispatch(context, type, {});
}

void Engine::FireMessage(ContextImpl* context, JSValueRef data, JSValueRef source, const std::string& origin)
{
    if (!context->IsValid()) return;
    dispatch(context, "message", {data, source, MakeString(context->ctx(), origin)});
}

void Engine::dispatch(ContextImpl* context, const std::string& type, std::vector<JSValueRef> extra)
{
    if (!context->IsValid() || !context->state()->dispatcher) return;
    JSContextRef ctx = context->ctx();
    // The event type becomes the first argument: a message event passes type, data, source,
    // origin, a plain event its type alone.
    extra.insert(extra.begin(), MakeString(ctx, type));
    JSValueRef exception = nullptr;
    CefRefPtr<CefV8Context> keep = context;
    Push(context);
    JSObjectCallAsFunction(ctx, context->state()->dispatcher, nullptr, extra.size(), extra.data(), &exception);
    Pop(context);
    if (exception) ReportUncaught(context, exception);
}

void Engine::ReportUncaught(ContextImpl* context, JSValueRef exception, const std::string& url)
{
    // A stack size of zero or less turns reporting off altogether.
    if (uncaughtStackSize_ <= 0 || !handler_ || !context || !context->IsValid()) return;
    JSContextRef ctx = context->ctx();
    CefRefPtr<CefV8Exception> e = MakeException(ctx, exception, url);
    CefRefPtr<CefV8StackTrace> trace = MakeStackTrace(ctx, exception, uncaughtStackSize_);
    CefRefPtr<CefV8Context> keep = context;
    handler_->OnUncaughtException(context->GetBrowser(), context->GetFrame(), keep, e, trace);
}

CefRefPtr<CefV8Value> Engine::MakeFunction(ContextImpl* context, const CefString& name, CefRefPtr<CefV8Handler> handler)
{
    if (!context || !context->IsValid() || !handler) return nullptr;
    JSContextRef ctx = context->ctx();
    JSString jsName(name.text());
    JSObjectRef f = JSObjectMakeFunctionWithCallback(ctx, jsName.ref, CallNative);
    // functions_ is keyed by the object's address; protection keeps the collector from freeing the
    // object and reusing the address while the record exists. Invalidate undoes it.
    JSValueProtect(ctx, f);
    context->state()->functions.push_back(f);
    functions_[f] = FunctionRecord{handler, name, context->state()};
    return Wrap(context->state(), f);
}

const Engine::FunctionRecord* Engine::FindFunction(JSObjectRef object) const
{
    auto it = functions_.find(object);
    return it == functions_.end() ? nullptr : &it->second;
}

JSValueRef Engine::CallNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                              const JSValueRef argv[], JSValueRef* exception)
{
    Engine* engine = Engine::Current();
    const FunctionRecord* record = engine ? engine->FindFunction(function) : nullptr;
    if (!record || !record->state->valid || !record->handler) return JSValueMakeUndefined(ctx);
    // Copies what the call needs, because the handler may invalidate the context, which erases the
    // record that the pointer refers to.
    CefRefPtr<CefV8Handler> handler = record->handler;
    CefString name = record->name;
    std::shared_ptr<ContextState> state = record->state;
    CefRefPtr<CefV8Context> context = state->owner;

    CefRefPtr<CefV8Value> self =
        Wrap(state, thisObject ? (JSValueRef)thisObject : (JSValueRef)JSContextGetGlobalObject(state->ctx));
    CefV8ValueList args;
    args.reserve(argc);
    for (size_t i = 0; i < argc; ++i) args.push_back(Wrap(state, argv[i]));
    CefRefPtr<CefV8Value> retval;
    CefString error;
    bool handled = false;
    // Makes this the context that GetCurrentContext returns inside the handler.
    engine->Push(state->owner);
    try {
        handled = handler->Execute(name, self, args, retval, error);
    } catch (const std::exception& e) {
        // A C++ exception must not unwind through the engine's frames, so it becomes an error
        // text; handled is set so that the text reaches the throw below.
        ReportError("native function " + name.ToString() + " threw: " + e.what());
        handled = true;
        error = std::string("native function failed: ") + e.what();
    }
    engine->Pop(state->owner);
    // An unhandled call gives undefined, even when the handler filled in an error.
    if (!handled) return JSValueMakeUndefined(ctx);
    if (!error.empty()) {
        JSValueRef message = MakeString(ctx, error.ToString());
        *exception = JSObjectMakeError(ctx, 1, &message, nullptr);
        return JSValueMakeUndefined(ctx);
    }
    JSValueRef out = nullptr;
    // Validity is checked again because the handler may have killed the context; a value that does
    // not convert also gives undefined.
    if (retval && state->valid && ToJS(ctx, retval, out)) return out;
    return JSValueMakeUndefined(ctx);
}

} // namespace ulmora::cef_runtime
