#pragma once

// Internal to the framework: the process's command line.

#include "include/cef_command_line.h"

namespace ulmora::cef_runtime {

CefRefPtr<CefCommandLine> CommandLineFromArgs(int argc, const char* const* argv);

} // namespace ulmora::cef_runtime
