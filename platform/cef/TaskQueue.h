#pragma once

// Internal to the framework: the render thread's task queue.

#include <deque>
#include <mutex>

#include "include/cef_task.h"

namespace ulmora::cef_runtime {

// Tasks for the render thread: any thread posts, the render thread runs them once, in order.
// A post can signal an event descriptor, which wakes a render thread that waits on it.
class TaskQueue
{
public:
    TaskQueue();
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the task; with wake, also signals the wake descriptor.
    void Post(CefRefPtr<CefTask> task, bool wake);
    // Runs queued tasks, in order, until none is left.
    void RunPending();
    bool HasPending();
    // Readable once a post signalled it; -1 when it could not be made.
    int wakeFd() const { return wakeFd_; }
    // Consumes the signals of the wake descriptor.
    void ClearWake();
    // Destroys the queued tasks without running them.
    void Drop();

private:
    std::mutex mutex_;
    std::deque<CefRefPtr<CefTask>> tasks_;
    int wakeFd_ = -1;
};

} // namespace ulmora::cef_runtime
