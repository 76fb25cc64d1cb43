#include "platform/cef/PageNatives.h"

#include <cstdio>
#include <string>

#include "platform/cef/Context.h"
#include "platform/cef/Engine.h"
#include "platform/cef/JSString.h"
#include "platform/cef/Prelude.h"
#include "platform/cef/RenderProcess.h"

namespace ulmora::cef_runtime {
namespace {

ContextImpl* nativeContext(JSContextRef ctx)
{
    Engine* engine = Engine::Current();
    return engine ? engine->FromJS(ctx) : nullptr;
}

std::string argText(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i)
{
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

JSValueRef nativeIsMain(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    ContextImpl* c = nativeContext(ctx);
    return JSValueMakeBoolean(ctx, c && c->frame() && c->frame()->IsMain());
}

void report(JSContextRef ctx, wire::Command command, size_t argc, const JSValueRef argv[])
{
    ContextImpl* c = nativeContext(ctx);
    RenderProcess* process = RenderProcess::Current();
    if (!c || !c->frame() || !process) return;
    FrameImpl* frame = c->frame();
    wire::Packet p(command, frame->browser()->GetIdentifier(), frame->GetIdentifier());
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
    if (c && argc > 0) Engine::Current()->ReportUncaught(c, argv[0]);
    return JSValueMakeUndefined(ctx);
}

} // namespace

JSObjectRef RunPrelude(JSContextRef ctx)
{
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
    JSValueRef factory = JSEvaluateScript(ctx, source.ref, nullptr, nullptr, 1, &exception);
    JSValueRef dispatcher = nullptr;
    if (!exception && factory && JSValueIsObject(ctx, factory)) {
        JSValueRef args[] = {natives};
        dispatcher = JSObjectCallAsFunction(ctx, (JSObjectRef)factory, nullptr, 1, args, &exception);
    }
    if (exception || !dispatcher || !JSValueIsObject(ctx, dispatcher)) {
        std::fprintf(stderr, "ulmora-renderer: page prelude failed: %s\n",
                     exception ? CefString(ValueText(ctx, exception)).ToString().c_str() : "no dispatcher");
        return nullptr;
    }
    JSValueProtect(ctx, dispatcher);
    return (JSObjectRef)dispatcher;
}

} // namespace ulmora::cef_runtime
