#pragma once

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

class CefBrowser : public virtual CefBaseRefCounted
{
public:
    virtual bool IsValid() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    // Null while the browser has no main frame.
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    // Whether the framework took the message (false once the browser is destroyed).
    virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};
