#pragma once

// Internal to the framework: exceptions and stack traces of script throws.

#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "include/cef_v8.h"

namespace ulmora::cef_runtime {

// The exception of a throw: "Uncaught " and the thrown value's text, with where it was thrown;
// url names the script when the engine names none.
CefRefPtr<CefV8Exception> MakeException(JSContextRef ctx, JSValueRef exception, const std::string& url);
// The first frames of the thrown value's stack, at most limit.
CefRefPtr<CefV8StackTrace> MakeStackTrace(JSContextRef ctx, JSValueRef exception, int limit);

} // namespace ulmora::cef_runtime
