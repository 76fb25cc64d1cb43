/*
 * Guards one deque of tasks and frames with a mutex, so that Pop hands both out in the order they
 * came, and lets Post signal an eventfd for a thread that waits.
 */
#include "platform/cef/TaskQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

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
        entries_.push_back(Entry{std::move(task), wire::Packet()});
        ++posted_;
    }
    // The entry is already queued when the signal goes out, so a woken thread finds it. Writes add
    // up in the eventfd's counter.
    uint64_t one = 1;
    if (wakeFd_ >= 0 && wake) {
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }
}

void TaskQueue::PushFrame(wire::Packet&& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{nullptr, std::move(frame)});
}

bool TaskQueue::Pop(Entry& entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) return false;
    entry = std::move(entries_.front());
    entries_.pop_front();
    return true;
}

bool TaskQueue::HasPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !entries_.empty();
}

uint64_t TaskQueue::Posted()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
}

void TaskQueue::ClearWake()
{
    // One read resets the counter however many posts signalled; as the descriptor is non-blocking,
    // it returns at once when there was no signal.
    uint64_t count = 0;
    ssize_t r = read(wakeFd_, &count, sizeof count);
    (void)r;
}

void TaskQueue::Drop()
{
    // Destroyed outside the lock: a task's destruction may post.
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
    }
    dropped.clear();
}

} // namespace ulmora::cef_runtime
