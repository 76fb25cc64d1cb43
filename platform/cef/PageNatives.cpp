/*
 * Supplies the native functions that the page prelude is built on, and runs the prelude in a
 * context. RunPrelude gathers the natives on an object, passes it to the function the prelude's
 * source evaluates to, and returns the event dispatcher that this function hands back. When
 * called, a native finds its context through the current Engine, then reads or changes the frame
 * or reports to the host through RenderProcess. nativePostMessage also queues a task that comes
 * back through Engine::FireMessage.
 */
#include "platform/cef/PageNatives.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/wrapper/cef_closure_task.h"
#include "platform/cef/Context.h"
#include "platform/cef/Engine.h"
#include "platform/cef/JSString.h"
#include "platform/cef/Prelude.h"
#include "platform/cef/RenderProcess.h"
#include "platform/cef/V8Value.h"

namespace ulmora::cef_runtime {
namespace {

ContextImpl* nativeContext(JSContextRef ctx)
{
    Engine* engine = Engine::Current();
    return engine ? engine->FromJS(ctx) : nullptr;
}

std::string argText(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i)
{
    // A missing argument is an empty string, but an undefined that was passed becomes the text
    // "undefined".
    if (i >= argc) return std::string();
    return CefString(ValueText(ctx, argv[i])).ToString();
}

JSValueRef nativeUrl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    return MakeString(ctx, c && c->frame() ? c->frame()->url() : std::string());
}

JSValueRef nativeSetUrl(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    if (c && c->frame() && c->IsValid()) c->frame()->SetUrl(argText(ctx, argc, argv, 0));
    return JSValueMakeUndefined(ctx);
}

JSValueRef nativeResolve(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    return MakeString(ctx, ResolveUrl(argText(ctx, argc, argv, 0), argText(ctx, argc, argv, 1)));
}

// The window of the frame's parent: its own for a main frame, the main frame's for a sub-frame, null
// while that has no live context.
JSValueRef nativeParent(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    if (!c || !c->frame()) return JSValueMakeNull(ctx);
    if (c->frame()->IsMain()) return JSContextGetGlobalObject(ctx);
    BrowserImpl* browser = c->frame()->browser();
    // Nesting is not followed: a frame inside a sub-frame gets the main frame's window too.
    FrameImpl* main = browser->hasMainFrame() ? browser->FindFrame(browser->mainFrameId()) : nullptr;
    ContextImpl* parent = main ? main->context() : nullptr;
    if (!parent || !parent->IsValid()) return JSValueMakeNull(ctx);
    return JSContextGetGlobalObject(parent->ctx());
}

void report(ContextImpl* c, wire::Command command, std::vector<std::string> texts)
{
    RenderProcess* process = RenderProcess::Current();
    // Callers pass the looked-up context untested; with none, nothing is sent.
    if (!c || !c->frame() || !process) return;
    FrameImpl* frame = c->frame();
    process->SendToHost(
        wire::Packet(command, frame->browser()->GetIdentifier(), frame->GetIdentifier(), 0, std::move(texts)));
}

// How the host names the window a frame posts to.
std::string targetName(ContextImpl* source, ContextImpl* target)
{
    // The order of the tests matters: a window posting to itself is "self" even in a sub-frame. A
    // sub-frame posting to its browser's main frame gives "parent", and a main frame posting to
    // frame 7 gives "frame:7".
    if (source == target) return "self";
    FrameImpl* from = source->frame();
    FrameImpl* to = target->frame();
    if (!from->IsMain() && to->IsMain() && from->browser() == to->browser()) return "parent";
    return "frame:" + std::to_string(to->GetIdentifier());
}

// postMessage(data, text, targetOrigin) on the window of the native's context, called by the
// context of the running script. False for a target origin that is no origin.
JSValueRef nativePostMessage(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    Engine* engine = Engine::Current();
    ContextImpl* target = nativeContext(ctx);
    // True here although nothing is sent, because false is kept for a bad target origin.
    if (!engine || !target || !target->IsValid() || !target->frame()) return JSValueMakeBoolean(ctx, true);
    // The native's own context is the window posted to, so the sender has to come from the
    // engine's stack of running contexts. With no usable one there, the target counts as its own
    // sender.
    ContextImpl* source = engine->Top();
    if (!source || !source->IsValid() || !source->frame()) source = target;
    // An omitted or undefined origin acts like "/", which asks for the sender's own origin. The
    // host is still sent an empty text for it, so it can tell this from a "/" that was given.
    const bool originGiven = argc > 2 && !JSValueIsUndefined(ctx, argv[2]);
    const std::string given = originGiven ? argText(ctx, argc, argv, 2) : std::string("/");
    const std::string targetOrigin = OriginOf(target->frame()->url());
    const std::string sourceOrigin = OriginOf(source->frame()->url());
    bool deliver = given == "*";
    if (given == "/") {
        deliver = sourceOrigin == targetOrigin;
    } else if (!deliver) {
        const std::string wanted = OriginOf(given);
        if (wanted == "null") return JSValueMakeBoolean(ctx, false);
        deliver = wanted == targetOrigin;
    }
    // Reported even when the origins differ and nothing will be delivered, but not for a target
    // origin refused above.
    report(source, wire::Command::PostMessage,
           {targetName(source, target), argText(ctx, argc, argv, 1), originGiven ? given : std::string()});
    if (!deliver) return JSValueMakeBoolean(ctx, true);
    // Delivered later, through the render thread's queue, as a browser does; dropped if the target's
    // context is gone by then.
    const std::shared_ptr<ContextState>& state = target->state();
    // The queued task holds wrappers instead of raw JSValueRefs, which the garbage collector would
    // not see there.
    CefRefPtr<CefV8Value> data = Wrap(state, argc > 0 ? argv[0] : JSValueMakeUndefined(ctx));
    CefRefPtr<CefV8Value> window = Wrap(state, JSContextGetGlobalObject(source->ctx()));
    CefRefPtr<ContextImpl> receiver = target;
    CefPostTask(TID_RENDERER, base::Bind([receiver, data, window, sourceOrigin]() {
        Engine* current = Engine::Current();
        JSValueRef d = nullptr, w = nullptr;
        // The captured reference keeps the ContextImpl object alive but not its script context,
        // and the engine may have changed as well, so both are tested again when the task runs.
        if (!current || !receiver->IsValid()) return;
        if (ToJS(receiver->ctx(), data, d) && ToJS(receiver->ctx(), window, w))
            current->FireMessage(receiver.get(), d, w, sourceOrigin);
    }));
    return JSValueMakeBoolean(ctx, true);
}

JSValueRef nativeOpen(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    report(nativeContext(ctx), wire::Command::WindowOpen,
           {argText(ctx, argc, argv, 0), argText(ctx, argc, argv, 1), argText(ctx, argc, argv, 2)});
    return JSValueMakeUndefined(ctx);
}

JSValueRef nativeReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    // A context was found, so there is a current engine and the call needs no test of its own.
    if (c && argc > 0) Engine::Current()->ReportUncaught(c, argv[0]);
    return JSValueMakeUndefined(ctx);
}

} // namespace

JSObjectRef RunPrelude(JSContextRef ctx)
{
    // The natives go to the prelude as an argument and not onto the global object, so page script
    // reaches them only through what the prelude exposes.
    JSObjectRef natives = JSObjectMake(ctx, nullptr, nullptr);
    struct Native
    {
        const char* name;
        JSObjectCallAsFunctionCallback fn;
    };
    const Native list[] = {{"url", nativeUrl},
                           {"setUrl", nativeSetUrl},
                           {"resolve", nativeResolve},
                           {"parent", nativeParent},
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
    // The source must evaluate to a function, which is called below with the natives as its one
    // argument.
    JSValueRef factory = JSEvaluateScript(ctx, source.ref, nullptr, nullptr, 1, &exception);
    JSValueRef dispatcher = nullptr;
    if (!exception && factory && JSValueIsObject(ctx, factory)) {
        JSValueRef args[] = {natives};
        dispatcher = JSObjectCallAsFunction(ctx, (JSObjectRef)factory, nullptr, 1, args, &exception);
    }
    // Both steps write to the same exception, so a throw while evaluating or while calling ends
    // here, as does a result that is no object. The caller then gets null.
    if (exception || !dispatcher || !JSValueIsObject(ctx, dispatcher)) {
        ReportError("page prelude failed: " +
                    (exception ? CefString(ValueText(ctx, exception)).ToString() : std::string("no dispatcher")));
        return nullptr;
    }
    // The dispatcher is kept outside the engine's heap, where the collector does not look, so it
    // is protected. The caller takes over this protection and has to undo it once with
    // JSValueUnprotect.
    JSValueProtect(ctx, dispatcher);
    return (JSObjectRef)dispatcher;
}

} // namespace ulmora::cef_runtime
