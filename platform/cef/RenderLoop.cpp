#include "platform/cef/RenderProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <thread>

#include "include/wrapper/cef_closure_task.h"
#include "platform/cef/CommandLine.h"

namespace ulmora::cef_runtime {
namespace {

// The process whose Serve loop runs on this thread: it runs its queue before it waits, so tasks
// posted from here need no wake-up.
thread_local RenderProcess* t_serving = nullptr;

// How long a process that quits keeps writing out what it queued for a host that does not read.
constexpr std::chrono::milliseconds kFinalOutputTime(10000);

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

bool RenderProcess::PostTask(CefRefPtr<CefTask> task)
{
    if (!task) return false;
    const bool serving = t_serving == this;
    if (serving) pullFromHost();
    tasks_.Post(task, !serving);
    return true;
}

void RenderProcess::RunPendingTasks()
{
    TaskQueue::Entry entry;
    while (end_ == End::None && tasks_.Pop(entry)) {
        if (entry.task) {
            // Released once run, before the next entry.
            CefRefPtr<CefTask> task = std::move(entry.task);
            task->Execute();
        } else if (!Handle(entry.frame)) {
            end_ = End::Quit;
        }
    }
}

void RenderProcess::pullFromHost()
{
    if (!link_ || end_ != End::None) return;
    if (link_->ReadAvailable() == wire::Channel::Input::End) {
        if (link_->HasPartial()) ReportError("the host closed the connection inside a frame");
        hostGone();
        return;
    }
    wire::Packet packet;
    std::string error;
    for (;;) {
        const auto result = link_->Next(packet, error);
        if (result == wire::Channel::Result::NeedMore) return;
        if (result == wire::Channel::Result::Malformed) {
            ReportError("malformed frame dropped: " + error);
        } else if (result == wire::Channel::Result::Broken) {
            ReportError(error);
            exitCode_ = 1;
            end_ = End::Quit;
            return;
        } else {
            tasks_.PushFrame(std::move(packet));
        }
    }
}

bool RenderProcess::queueForHost(const wire::Packet& packet)
{
    if (!link_ || end_ == End::HostGone) return false;
    std::string error;
    if (!link_->Queue(packet, &error)) {
        ReportError(error);
        return false;
    }
    flushToHost();
    return true;
}

void RenderProcess::flushToHost()
{
    if (!link_ || end_ == End::HostGone) return;
    const auto result = link_->Flush();
    if (result == wire::Channel::Output::Failed) {
        if (errno != EPIPE && errno != ECONNRESET)
            ReportError(std::string("writing to the host failed: ") + std::strerror(errno));
        hostGone();
    } else if (result == wire::Channel::Output::Pending) {
        // The host does not take more now: keep reading what it sends meanwhile.
        pullFromHost();
    }
}

// The host is gone, whichever side noticed it first (a failed write or the end of its stream):
// nothing more is run or sent.
void RenderProcess::hostGone()
{
    end_ = End::HostGone;
    // Its browsers went with it.
    for (auto& entry : browsers_) entry.second->MarkDestroyed();
}

int RenderProcess::Serve(int fd)
{
    wire::Channel channel(fd);
    // Restores the thread's state and writes out what was queued, also when a task throws.
    struct Serving
    {
        RenderProcess* process;
        RenderProcess* outer;
        Serving(RenderProcess* p, wire::Channel* link) : process(p), outer(t_serving)
        {
            t_serving = p;
            p->link_ = link;
            p->end_ = End::None;
        }
        ~Serving()
        {
            process->SetOutgoing(nullptr);
            if (process->end_ != End::HostGone) process->finishOutput();
            process->link_ = nullptr;
            t_serving = outer;
        }
    } serving(this, &channel);
    SetOutgoing([this](const wire::Packet& p) { return queueForHost(p); });
    for (;;) {
        RunPendingTasks();
        if (end_ != End::None) break;
        const bool output = channel.HasOutput();
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (output ? POLLOUT : 0)), 0}, {tasks_.wakeFd(), POLLIN, 0}};
        int n = poll(fds, 2, tasks_.HasPending() ? 0 : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ReportError(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[1].revents & POLLIN) tasks_.ClearWake();
        if (fds[0].revents & POLLOUT) flushToHost();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) pullFromHost();
    }
    if (end_ == End::HostGone) AwaitEndAfterHostLoss();
    else finishOutput();
    shutdown();
    return exitCode_;
}

// What was queued for the host before the end goes out; what the host still sends is read and
// dropped meanwhile, so a host that writes before it reads takes it too.
void RenderProcess::finishOutput()
{
    if (!link_) return;
    const auto deadline = std::chrono::steady_clock::now() + kFinalOutputTime;
    while (link_->HasOutput()) {
        if (link_->Flush() != wire::Channel::Output::Pending) return;
        pollfd pfd{link_->fd(), POLLIN | POLLOUT, 0};
        const int n = poll(&pfd, 1, millisecondsUntil(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            if (link_->ReadAvailable() == wire::Channel::Input::End && !(pfd.revents & POLLOUT)) return;
            link_->DiscardInput();
        }
    }
}

// Answered once every task queued before the ping has run, and the tasks those posted.
void RenderProcess::answerPing(int32_t sequence)
{
    const uint64_t mark = tasks_.Posted() + 1;
    CefPostTask(TID_RENDERER, base::Bind([this, sequence, mark]() {
        if (tasks_.Posted() != mark) return answerPing(sequence);
        SendToHost(wire::Packet(wire::Command::Pong, 0, 0, 0, {}, {sequence}));
    }));
}

// The host plays the client's browser process, whose end is the client's end: the client monitor
// of the application ends the process then. The render thread does no more work meanwhile; a
// process that nothing ends within the grace period returns from the framework as usual.
void RenderProcess::AwaitEndAfterHostLoss()
{
    long graceMs = 10000;
    const std::optional<long> value = IntegerSwitch(commandLine_, "ulmora-host-gone-grace-ms");
    if (value && *value >= 0 && *value <= 600000) graceMs = *value;
    std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
}

} // namespace ulmora::cef_runtime
