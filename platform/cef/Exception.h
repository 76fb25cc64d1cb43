#pragma once

// Internal to the framework: exceptions and stack traces of script throws.

#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "include/cef_v8.h"

namespace ulmora::cef_runtime {

// The exception of a throw: "Uncaught " and the thrown value's text, with where it was thrown;
// url names the script when the engine names none.
CefRefPtr<CefV8Exception> MakeException(JSContextRef ctx, JSValueRef exception, const std::string& url);
// Makes errors of the context record at least limit frames (the engine's default is 100).
void RaiseStackTraceLimit(JSContextRef ctx, int limit);
// The first frames of the thrown value's stack, at most limit. The engine records the stack of an
// error where it is made and none for other thrown values.
CefRefPtr<CefV8StackTrace> MakeStackTrace(JSContextRef ctx, JSValueRef exception, int limit);

} // namespace ulmora::cef_runtime
