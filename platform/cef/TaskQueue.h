#pragma once

// Internal to the framework: the render thread's task queue.

#include <cstdint>
#include <deque>
#include <mutex>

#include "include/cef_task.h"
#include "platform/cef/wire/Wire.h"

namespace ulmora::cef_runtime {

// The render thread's one queue: posted tasks and the frames that came from the host, in the
// order they were posted or arrived. Any thread posts; the render thread adds frames and runs the
// entries once, in order. A post can signal an event descriptor, which wakes a render thread that
// waits on it.
class TaskQueue
{
public:
    // A posted task, or (without one) a frame from the host.
    struct Entry
    {
        CefRefPtr<CefTask> task;
        wire::Packet frame;
    };

    TaskQueue();
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the task; with wake, also signals the wake descriptor.
    void Post(CefRefPtr<CefTask> task, bool wake);
    void PushFrame(wire::Packet&& frame);
    // Takes the first entry; false when none is left.
    bool Pop(Entry& entry);
    bool HasPending();
    // How many tasks were posted so far.
    uint64_t Posted();
    // Readable once a post signalled it; -1 when it could not be made.
    int wakeFd() const { return wakeFd_; }
    // Consumes the signals of the wake descriptor.
    void ClearWake();
    // Destroys the queued entries without running them.
    void Drop();

private:
    std::mutex mutex_;
    std::deque<Entry> entries_;
    uint64_t posted_ = 0;
    int wakeFd_ = -1;
};

} // namespace ulmora::cef_runtime
