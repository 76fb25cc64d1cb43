#pragma once

#include <string>

namespace ulmora::cef_runtime {

// Script run in every new context before the framework announces it: the little of a page's
// window and document that pages here use. Evaluates to a function of the natives object that
// returns the event dispatcher of the document: (type) fires an event at the document and the
// window, ("message", data, source, origin) a message event at the window.
const std::string& PreludeSource();

// The origin of a URL as a browser writes it ("https://shop.test", "http://h:8080", "file://"); "null"
// for a URL without a host.
std::string OriginOf(const std::string& url);

// Resolves a reference against an absolute base URL (RFC 3986 section 5); a reference that cannot
// be resolved comes back unchanged.
std::string ResolveUrl(const std::string& base, const std::string& reference);

} // namespace ulmora::cef_runtime
