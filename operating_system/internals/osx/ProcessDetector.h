#pragma once

#include "fundamentals/internals/Cache.h"
#include "operating_system/internals/ProcessDetectorCommon.h"
#include "platform/macos/Processes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ulmora::operating_system::detail {

template <typename Value>
using ProcessCache = fundamentals::Cache<int, Value, 256, fundamentals::cache_replacement_strategy::Lru<256>>;

// The per-process answers, kept from their first use to the end of the process.
ProcessCache<bool>& elevations();
ProcessCache<std::string>& paths();
ProcessCache<std::string>& procArgs();

// The NUL-ended, non-empty strings of an argument area after its 4-byte argument count.
std::vector<std::string> argumentTokens(const char* area, std::size_t length);

// The argument text of an argument area's strings (the executable's path first): the program's
// name and the strings that belong to the environment are left out, options of the form
// --name=value are kept wherever they stand.
std::string argumentText(const std::vector<std::string>& tokens);

// One record per process of the system; none when the system refuses the listing.
std::vector<macos::kinfo_proc> bsdProcessList();

} // namespace ulmora::operating_system::detail
