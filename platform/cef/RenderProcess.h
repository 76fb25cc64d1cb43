#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "platform/cef/Browser.h"
#include "platform/cef/TaskQueue.h"
#include "platform/cef/wire/Wire.h"

namespace ulmora::cef_runtime {

class Engine;

// The render process: its browsers, frames and contexts, the task queue of the render thread and
// the link to the host. CefExecuteProcess runs one over the host's socket; tests drive one
// directly through the command methods, which are what the host's commands do.
class RenderProcess
{
public:
    RenderProcess(CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> commandLine);
    ~RenderProcess();
    RenderProcess(const RenderProcess&) = delete;
    RenderProcess& operator=(const RenderProcess&) = delete;

    static RenderProcess* Current();

    // The render thread starts: OnRenderThreadCreated, then OnWebKitInitialized.
    void Start();
    // Where process messages and page reports for the host go; returns whether it was taken.
    void SetOutgoing(std::function<bool(const wire::Packet&)> sink) { outgoing_ = std::move(sink); }
    bool SendToHost(const wire::Packet& packet);

    // The host's commands.
    void CreateBrowser(int browser);
    void CreateContext(int browser, int64_t frame, bool isMain, const std::string& url, const std::string& script);
    void ReleaseContext(int browser, int64_t frame);
    void RunScript(int browser, int64_t frame, const std::string& code);
    void FireDOMContentLoaded(int browser, int64_t frame);
    void MoveFocus(int browser, std::optional<int64_t> frame, std::optional<FocusNode> node);
    void DeliverMessage(int browser, const std::string& name, const std::vector<wire::Value>& args);
    void DestroyBrowser(int browser);
    // Dispatches one decoded command; false once it asked to quit.
    bool Handle(const wire::Packet& packet);
    int ExitCode() const { return exitCode_; }

    // Any thread: queues a task for the render thread. On the serving render thread, frames that
    // arrived from the host before the post are queued first.
    bool PostTask(CefRefPtr<CefTask> task);
    // Runs the queue, tasks and the host's frames in order, until it is empty or serving ends.
    void RunPendingTasks();
    // Serves the host over the socket until it says quit or goes away; returns the exit code.
    // Output to the host is queued and written as the socket takes it, so the render thread keeps
    // reading while its output waits.
    int Serve(int fd);
    // After the host has gone: waits for the process to be ended from outside (grace period from
    // --ulmora-host-gone-grace-ms, 10 s by default).
    void AwaitEndAfterHostLoss();

    CefRefPtr<CefBrowser> GetBrowser(int browser);
    CefRefPtr<CefFrame> GetFrame(int browser, int64_t frame);

private:
    // Why serving ends.
    enum class End { None, Quit, HostGone };

    // The host's link while serving: what the socket holds is decoded into the queue.
    void pullFromHost();
    bool queueForHost(const wire::Packet& packet);
    void flushToHost();
    void hostGone();
    void finishOutput();
    void answerPing(int32_t sequence);
    BrowserImpl* browser(int id, const char* command);
    // The frame, when it has a context; else null, reported as the command's error.
    CefRefPtr<FrameImpl> frameWithContext(int browser, int64_t frame, const char* command);
    void releaseFrameContext(BrowserImpl* browser, int64_t frame, bool announce);
    void shutdown();

    CefRefPtr<CefApp> app_;
    CefRefPtr<CefRenderProcessHandler> handler_;
    CefRefPtr<CefCommandLine> commandLine_;
    std::unique_ptr<Engine> engine_;
    std::map<int, CefRefPtr<BrowserImpl>> browsers_;
    std::function<bool(const wire::Packet&)> outgoing_;
    int exitCode_ = 0;
    End end_ = End::None;
    wire::Channel* link_ = nullptr;
    TaskQueue tasks_;
};

// Writes a framework error line to standard error.
void ReportError(const std::string& text);

} // namespace ulmora::cef_runtime
