#pragma once

// Internal to the framework: typed values and lists.

#include <vector>

#include "include/cef_values.h"

namespace ulmora::cef_runtime {

// One element of a list.
struct Element
{
    CefValueType type = VTYPE_NULL;
    bool b = false;
    int i = 0;
    CefString s;
};

// A list of the elements; a read-only one is what the framework hands to a callback.
CefRefPtr<CefListValue> MakeList(std::vector<Element> items, bool readOnly);
// Ends the life of a list of ours: afterwards it reads as empty.
void InvalidateList(CefRefPtr<CefListValue> list);

} // namespace ulmora::cef_runtime
