#pragma once

#include "include/base/cef_bind.h"
#include "include/cef_task.h"

// Wraps a closure as a task; the closure and what it holds are destroyed with the task.
CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure);
// Posts a closure to the thread.
bool CefPostTask(CefThreadId threadId, const base::Closure& closure);
