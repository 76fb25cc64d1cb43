#pragma once

// Internal to the framework: the natives the page prelude closes over.

#include <JavaScriptCore/JavaScript.h>

namespace ulmora::cef_runtime {

// Runs the prelude in a new context, which the engine knows already, handing it the natives.
// Returns the document's event dispatcher, protected; null (with an error line) when the prelude
// failed.
JSObjectRef RunPrelude(JSContextRef ctx);

} // namespace ulmora::cef_runtime
