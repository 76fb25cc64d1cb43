#pragma once

// Internal to the framework: typed values and lists.

#include <string>
#include <vector>

#include "include/cef_values.h"
#include "platform/cef/wire/Wire.h"

namespace ulmora::cef_runtime {

// One element of a list.
struct Element
{
    CefValueType type = VTYPE_NULL;
    bool b = false;
    int i = 0;
    double d = 0;
    CefString s;
    std::string bytes;  // VTYPE_BINARY
};

// A list of the elements; a read-only one is what the framework hands to a callback.
CefRefPtr<CefListValue> MakeList(std::vector<Element> items, bool readOnly);
// Ends the life of a list of ours: afterwards it reads as empty.
void InvalidateList(CefRefPtr<CefListValue> list);

// The element of one of our lists, read in place; null past its end, for an invalid list and for
// a list that is not ours.
const Element* ElementAt(CefRefPtr<CefListValue> list, size_t index);

// The element of a value that arrived from the host.
Element ElementFromWire(const wire::Value& value);
// The value of a list's element as it goes to the host; types the wire does not carry go as null.
wire::Value WireValueOf(CefRefPtr<CefListValue> list, size_t index);

} // namespace ulmora::cef_runtime
