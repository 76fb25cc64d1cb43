#pragma once

#include "include/cef_base.h"

class CefTask : public virtual CefBaseRefCounted
{
public:
    virtual void Execute() = 0;
};

// Queues the task to run once, later, on the thread; only TID_RENDERER exists in a render process.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefCurrentlyOn(CefThreadId threadId);
