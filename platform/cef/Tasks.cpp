/*
 * Routes tasks and closures for TID_RENDERER to the current render process, with closures wrapped
 * in a CefTask first.
 */
#include "include/cef_task.h"

#include <utility>

#include "include/wrapper/cef_closure_task.h"
#include "platform/cef/RenderProcess.h"

namespace ulmora::cef_runtime {
namespace {

class ClosureTask : public CefTask
{
public:
    explicit ClosureTask(base::Closure closure) : closure_(std::move(closure)) {}
    void Execute() override
    {
        // An empty closure makes the task do nothing.
        if (closure_) closure_();
    }

private:
    base::Closure closure_;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

} // namespace
} // namespace ulmora::cef_runtime

using ulmora::cef_runtime::RenderProcess;

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task)
{
    RenderProcess* process = RenderProcess::Current();
    // False here means the task was not queued, either for another thread id or because there is
    // no render process. It is not run directly instead.
    if (threadId != TID_RENDERER || !process) return false;
    return process->PostTask(task);
}

bool CefCurrentlyOn(CefThreadId threadId)
{
    return threadId == TID_RENDERER && RenderProcess::Current() != nullptr;
}

CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure)
{
    return new ulmora::cef_runtime::ClosureTask(closure);
}

bool CefPostTask(CefThreadId threadId, const base::Closure& closure)
{
    return CefPostTask(threadId, CefCreateClosureTask(closure));
}
