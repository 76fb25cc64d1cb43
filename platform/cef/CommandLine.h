#pragma once

// Internal to the framework: the process's command line.

#include <optional>

#include "include/cef_command_line.h"

namespace ulmora::cef_runtime {

CefRefPtr<CefCommandLine> CommandLineFromArgs(int argc, const char* const* argv);

// The switch's value read as a decimal integer (as strtol reads it, a value beyond long's range
// giving its bound); none when the switch is missing, empty or not a number to its end.
std::optional<long> IntegerSwitch(CefRefPtr<CefCommandLine> line, const char* name);

} // namespace ulmora::cef_runtime
