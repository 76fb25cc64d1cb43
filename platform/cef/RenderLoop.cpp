#include "platform/cef/RenderProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <thread>

namespace ulmora::cef_runtime {
namespace {

// The process whose Serve loop runs on this thread: it runs its queue before it waits, so tasks
// posted from here need no wake-up.
thread_local RenderProcess* t_serving = nullptr;

} // namespace

bool RenderProcess::PostTask(CefRefPtr<CefTask> task)
{
    if (!task) return false;
    tasks_.Post(task, t_serving != this);
    return true;
}

void RenderProcess::RunPendingTasks()
{
    tasks_.RunPending();
}

int RenderProcess::Serve(int fd)
{
    wire::Channel channel(fd);
    bool hostGone = false;
    struct Serving
    {
        RenderProcess* outer;
        explicit Serving(RenderProcess* p) : outer(t_serving) { t_serving = p; }
        ~Serving() { t_serving = outer; }
    } serving(this);
    SetOutgoing([&channel](const wire::Packet& p) {
        std::string error;
        if (channel.Send(p, &error)) return true;
        if (!error.empty()) ReportError(error);
        return false;
    });
    for (;;) {
        RunPendingTasks();
        const bool pending = tasks_.HasPending();
        pollfd fds[2] = {{fd, POLLIN, 0}, {tasks_.wakeFd(), POLLIN, 0}};
        int n = poll(fds, 2, pending ? 0 : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ReportError(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[1].revents & POLLIN) tasks_.ClearWake();
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        if (!channel.Fill()) {
            if (channel.HasPartial()) ReportError("the host closed the connection inside a frame");
            hostGone = true;
            break;
        }
        wire::Packet packet;
        std::string error;
        bool quit = false;
        for (;;) {
            auto result = channel.Next(packet, error);
            if (result == wire::Channel::Result::NeedMore) break;
            if (result == wire::Channel::Result::Malformed) {
                ReportError("malformed frame dropped: " + error);
                continue;
            }
            if (result == wire::Channel::Result::Broken) {
                ReportError(error.empty() ? std::string("connection to the host lost") : error);
                exitCode_ = 1;
                quit = true;
                break;
            }
            if (!Handle(packet)) {
                quit = true;
                break;
            }
            RunPendingTasks();
        }
        if (quit) break;
    }
    SetOutgoing(nullptr);
    if (hostGone) AwaitEndAfterHostLoss();
    shutdown();
    return exitCode_;
}

// The host plays the client's browser process, whose end is the client's end: the client monitor
// of the application ends the process then. The render thread does no more work meanwhile; a
// process that nothing ends within the grace period returns from the framework as usual.
void RenderProcess::AwaitEndAfterHostLoss()
{
    long graceMs = 10000;
    const std::string text = commandLine_->GetSwitchValue("ulmora-host-gone-grace-ms").ToString();
    if (!text.empty()) {
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (*end == '\0' && value >= 0 && value <= 600000) graceMs = value;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
}

} // namespace ulmora::cef_runtime
