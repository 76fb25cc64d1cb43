#pragma once

// Internal to the framework: process messages as they travel to and from the host.

#include <string>
#include <vector>

#include "include/cef_process_message.h"
#include "platform/cef/wire/Wire.h"

namespace ulmora::cef_runtime {

// A message built from what arrived on the socket; read-only.
CefRefPtr<CefProcessMessage> MessageFromWire(const std::string& name, const std::vector<wire::Value>& values);
// Whether the message fits a frame to the host, found from the lengths of its texts before any of
// them is converted or copied: false with a reason when it does not.
bool MessageFitsWire(CefRefPtr<CefProcessMessage> message, std::string& error);
// Name and arguments of a message as they go on the socket.
void MessageToWire(CefRefPtr<CefProcessMessage> message, std::string& name, std::vector<wire::Value>& values);
// Ends the life of a message handed to a callback: afterwards it reads as empty.
void InvalidateMessage(CefRefPtr<CefProcessMessage> message);

} // namespace ulmora::cef_runtime
