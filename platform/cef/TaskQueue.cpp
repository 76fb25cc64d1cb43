#include "platform/cef/TaskQueue.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ulmora::cef_runtime {

TaskQueue::TaskQueue() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TaskQueue::~TaskQueue()
{
    if (wakeFd_ >= 0) close(wakeFd_);
}

void TaskQueue::Post(CefRefPtr<CefTask> task, bool wake)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(task);
    }
    uint64_t one = 1;
    if (wakeFd_ >= 0 && wake) {
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }
}

void TaskQueue::RunPending()
{
    for (;;) {
        CefRefPtr<CefTask> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) return;
            task = tasks_.front();
            tasks_.pop_front();
        }
        task->Execute();
    }
}

bool TaskQueue::HasPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !tasks_.empty();
}

void TaskQueue::ClearWake()
{
    uint64_t count = 0;
    ssize_t r = read(wakeFd_, &count, sizeof count);
    (void)r;
}

void TaskQueue::Drop()
{
    // Destroyed outside the lock: a task's destruction may post.
    std::deque<CefRefPtr<CefTask>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(tasks_);
    }
    dropped.clear();
}

} // namespace ulmora::cef_runtime
