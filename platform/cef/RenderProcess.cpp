#include "platform/cef/RenderProcess.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "include/wrapper/cef_closure_task.h"
#include "platform/cef/Engine.h"
#include "platform/cef/Values.h"

namespace ulmora::cef_runtime {
namespace {

RenderProcess* g_process = nullptr;
// The process whose Serve loop runs on this thread: it runs its queue before it waits, so tasks
// posted from here need no wake-up.
thread_local RenderProcess* t_serving = nullptr;

class DOMNodeImpl : public CefDOMNode
{
public:
    explicit DOMNodeImpl(FocusNode node) : node_(std::move(node)) {}
    bool IsValid() override { return valid_; }
    bool IsEditable() override { return valid_ && node_.editable; }
    CefString GetName() override { return valid_ ? CefString(node_.name) : CefString(); }
    CefRect GetElementBounds() override { return valid_ ? node_.bounds : CefRect(); }
    void invalidate() { valid_ = false; }

private:
    FocusNode node_;
    bool valid_ = true;
    IMPLEMENT_REFCOUNTING(DOMNodeImpl);
};

class ClosureTask : public CefTask
{
public:
    explicit ClosureTask(base::Closure closure) : closure_(std::move(closure)) {}
    void Execute() override
    {
        if (closure_) closure_();
    }

private:
    base::Closure closure_;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

int stackSizeSwitch(CefRefPtr<CefCommandLine> line)
{
    if (!line) return 0;
    std::string value = line->GetSwitchValue("uncaught-exception-stack-size").ToString();
    if (value.empty()) return 0;
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0' || n <= 0) return 0;
    return n > 1000 ? 1000 : static_cast<int>(n);
}

// Keeps a context entered for the duration of a callback.
struct Entered
{
    CefRefPtr<CefV8Context> context;
    explicit Entered(CefRefPtr<CefV8Context> c) : context(c) { context->Enter(); }
    ~Entered() { context->Exit(); }
};

} // namespace

void ReportError(const std::string& text)
{
    std::fprintf(stderr, "ulmora-renderer: %s\n", text.c_str());
    std::fflush(stderr);
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame()
{
    if (!hasMainFrame_) return nullptr;
    auto it = frames_.find(mainFrame_);
    return it == frames_.end() ? nullptr : it->second.get();
}

bool BrowserImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message)
{
    RenderProcess* process = RenderProcess::Current();
    if (destroyed_ || !process || target != PID_BROWSER || !message || !message->IsValid()) return false;
    wire::Packet p;
    p.command = wire::Command::ProcessMessage;
    p.browser = id_;
    std::string name;
    MessageToWire(message, name, p.values);
    p.texts.push_back(name);
    return process->SendToHost(p);
}

RenderProcess::RenderProcess(CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> commandLine)
    : app_(app), commandLine_(commandLine)
{
    engine_ = std::make_unique<Engine>(stackSizeSwitch(commandLine));
    handler_ = app_ ? app_->GetRenderProcessHandler() : nullptr;
    engine_->SetHandler(handler_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_process = this;
}

RenderProcess::~RenderProcess()
{
    shutdown();
    if (wakeFd_ >= 0) close(wakeFd_);
    if (g_process == this) g_process = nullptr;
}

RenderProcess* RenderProcess::Current()
{
    return g_process;
}

void RenderProcess::shutdown()
{
    // Tasks still queued are destroyed, not run.
    std::deque<CefRefPtr<CefTask>> dropped;
    {
        std::lock_guard<std::mutex> lock(taskMutex_);
        dropped.swap(tasks_);
    }
    dropped.clear();
    for (auto& entry : browsers_) {
        BrowserImpl* b = entry.second.get();
        for (auto& f : b->frames_) releaseFrameContext(b, f.first, false);
        b->destroyed_ = true;
    }
    std::map<int, CefRefPtr<BrowserImpl>> browsers;
    browsers.swap(browsers_);
    for (auto& entry : browsers) entry.second->frames_.clear();
    browsers.clear();
    engine_.reset();
    handler_ = nullptr;
}

void RenderProcess::Start()
{
    if (!handler_) return;
    handler_->OnRenderThreadCreated(CefListValue::Create());
    handler_->OnWebKitInitialized();
}

bool RenderProcess::SendToHost(const wire::Packet& packet)
{
    return outgoing_ ? outgoing_(packet) : false;
}

BrowserImpl* RenderProcess::browser(int id, const char* command)
{
    auto it = browsers_.find(id);
    if (it == browsers_.end()) {
        ReportError(std::string(command) + ": no browser " + std::to_string(id));
        return nullptr;
    }
    return it->second.get();
}

CefRefPtr<CefBrowser> RenderProcess::GetBrowser(int id)
{
    auto it = browsers_.find(id);
    return it == browsers_.end() ? nullptr : it->second.get();
}

CefRefPtr<CefFrame> RenderProcess::GetFrame(int browserId, int64_t frame)
{
    auto it = browsers_.find(browserId);
    if (it == browsers_.end()) return nullptr;
    auto f = it->second->frames_.find(frame);
    return f == it->second->frames_.end() ? nullptr : f->second.get();
}

void RenderProcess::CreateBrowser(int id)
{
    if (browsers_.count(id)) {
        ReportError("create browser: browser " + std::to_string(id) + " exists already");
        return;
    }
    CefRefPtr<BrowserImpl> b = new BrowserImpl(id);
    browsers_[id] = b;
    if (handler_) handler_->OnBrowserCreated(b.get());
}

void RenderProcess::CreateContext(int browserId, int64_t frameId, bool isMain, const std::string& url,
                                  const std::string& script)
{
    BrowserImpl* b = browser(browserId, "create context");
    if (!b) return;
    auto it = b->frames_.find(frameId);
    if (it != b->frames_.end() && it->second->main_ != isMain) {
        ReportError("create context: frame " + std::to_string(frameId) + " changes between main and sub frame");
        return;
    }
    if (it != b->frames_.end()) releaseFrameContext(b, frameId, true);
    if (isMain && b->hasMainFrame_ && b->mainFrame_ != frameId) {
        releaseFrameContext(b, b->mainFrame_, true);
        b->frames_.erase(b->mainFrame_);
    }
    CefRefPtr<FrameImpl> frame;
    it = b->frames_.find(frameId);
    if (it == b->frames_.end()) {
        frame = new FrameImpl(b, frameId, isMain);
        b->frames_[frameId] = frame;
    } else {
        frame = it->second;
    }
    if (isMain) {
        b->mainFrame_ = frameId;
        b->hasMainFrame_ = true;
    }
    frame->url_ = url;
    frame->context_ = engine_->CreateContext(frame);
    CefRefPtr<CefV8Context> context = frame->context_.get();
    if (handler_) {
        Entered entered(context);
        handler_->OnContextCreated(b, frame.get(), context);
    }
    if (!script.empty() && context->IsValid()) engine_->RunPageScript(frame->context_.get(), script, url);
}

void RenderProcess::releaseFrameContext(BrowserImpl* b, int64_t frameId, bool announce)
{
    auto it = b->frames_.find(frameId);
    if (it == b->frames_.end() || !it->second->context_) return;
    CefRefPtr<FrameImpl> frame = it->second;
    CefRefPtr<ContextImpl> context = frame->context_;
    if (announce && handler_ && context->IsValid()) {
        Entered entered(context.get());
        handler_->OnContextReleased(b, frame.get(), context.get());
    }
    frame->context_ = nullptr;
    if (engine_) engine_->Invalidate(context.get());
}

void RenderProcess::ReleaseContext(int browserId, int64_t frameId)
{
    BrowserImpl* b = browser(browserId, "release context");
    if (!b) return;
    if (!b->frames_.count(frameId)) {
        ReportError("release context: browser " + std::to_string(browserId) + " has no frame " + std::to_string(frameId));
        return;
    }
    releaseFrameContext(b, frameId, true);
}

void RenderProcess::RunScript(int browserId, int64_t frameId, const std::string& code)
{
    CefRefPtr<CefFrame> frame = GetFrame(browserId, frameId);
    auto* impl = static_cast<FrameImpl*>(frame.get());
    if (!impl || !impl->context_) {
        ReportError("run script: browser " + std::to_string(browserId) + " frame " + std::to_string(frameId) +
                    " has no context");
        return;
    }
    engine_->RunPageScript(impl->context_.get(), code, impl->url_);
}

void RenderProcess::FireDOMContentLoaded(int browserId, int64_t frameId)
{
    CefRefPtr<CefFrame> frame = GetFrame(browserId, frameId);
    auto* impl = static_cast<FrameImpl*>(frame.get());
    if (!impl || !impl->context_) {
        ReportError("DOMContentLoaded: browser " + std::to_string(browserId) + " frame " + std::to_string(frameId) +
                    " has no context");
        return;
    }
    engine_->FireEvent(impl->context_.get(), "DOMContentLoaded");
}

void RenderProcess::MoveFocus(int browserId, std::optional<int64_t> frameId, std::optional<FocusNode> node)
{
    BrowserImpl* b = browser(browserId, "move focus");
    if (!b) return;
    CefRefPtr<CefFrame> frame;
    if (frameId) {
        frame = GetFrame(browserId, *frameId);
        if (!frame) {
            ReportError("move focus: browser " + std::to_string(browserId) + " has no frame " + std::to_string(*frameId));
            return;
        }
    }
    CefRefPtr<DOMNodeImpl> domNode = node ? new DOMNodeImpl(*node) : nullptr;
    if (handler_) handler_->OnFocusedNodeChanged(b, frame, domNode.get());
    if (domNode) domNode->invalidate();
}

void RenderProcess::DeliverMessage(int browserId, const std::string& name, const std::vector<wire::Value>& args)
{
    BrowserImpl* b = browser(browserId, "process message");
    if (!b) return;
    CefRefPtr<CefProcessMessage> message = MessageFromWire(name, args);
    if (handler_) handler_->OnProcessMessageReceived(b, PID_BROWSER, message);
    InvalidateMessage(message);
}

void RenderProcess::DestroyBrowser(int browserId)
{
    BrowserImpl* b = browser(browserId, "destroy browser");
    if (!b) return;
    CefRefPtr<BrowserImpl> keep = b;
    for (auto& f : b->frames_)
        if (!f.second->main_) releaseFrameContext(b, f.first, true);
    if (b->hasMainFrame_) releaseFrameContext(b, b->mainFrame_, true);
    if (handler_) handler_->OnBrowserDestroyed(b);
    b->destroyed_ = true;
    browsers_.erase(browserId);
    std::map<int64_t, CefRefPtr<FrameImpl>> frames;
    frames.swap(b->frames_);
}

bool RenderProcess::Handle(const wire::Packet& p)
{
    using wire::Command;
    switch (p.command) {
    case Command::CreateBrowser: CreateBrowser(p.browser); break;
    case Command::CreateContext: CreateContext(p.browser, p.frame, p.flags & 1, p.text(0), p.text(1)); break;
    case Command::ReleaseContext: ReleaseContext(p.browser, p.frame); break;
    case Command::RunScript: RunScript(p.browser, p.frame, p.text(0)); break;
    case Command::DomContentLoaded: FireDOMContentLoaded(p.browser, p.frame); break;
    case Command::MoveFocus: {
        std::optional<int64_t> frame;
        std::optional<FocusNode> node;
        if (p.flags & 1) frame = p.frame;
        if (p.flags & 2) {
            FocusNode n;
            n.editable = (p.flags & 4) != 0;
            n.name = p.text(0);
            n.bounds = CefRect(p.integer(0), p.integer(1), p.integer(2), p.integer(3));
            node = n;
        }
        MoveFocus(p.browser, frame, node);
        break;
    }
    case Command::ProcessMessage: DeliverMessage(p.browser, p.text(0), p.values); break;
    case Command::DestroyBrowser: DestroyBrowser(p.browser); break;
    case Command::Ping: {
        // Answered after the tasks queued before it.
        wire::Packet pong;
        pong.command = Command::Pong;
        pong.ints.push_back(p.integer(0));
        CefPostTask(TID_RENDERER, base::Bind([this, pong]() { SendToHost(pong); }));
        break;
    }
    case Command::Quit:
        exitCode_ = p.integer(0);
        return false;
    case Command::Fail: throw std::runtime_error(p.text(0));
    default: ReportError("command " + std::to_string(static_cast<int>(p.command)) + " is not one for a renderer"); break;
    }
    return true;
}

bool RenderProcess::PostTask(CefRefPtr<CefTask> task)
{
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(taskMutex_);
        tasks_.push_back(task);
    }
    uint64_t one = 1;
    if (wakeFd_ >= 0 && t_serving != this) {
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }
    return true;
}

void RenderProcess::RunPendingTasks()
{
    for (;;) {
        CefRefPtr<CefTask> task;
        {
            std::lock_guard<std::mutex> lock(taskMutex_);
            if (tasks_.empty()) return;
            task = tasks_.front();
            tasks_.pop_front();
        }
        task->Execute();
    }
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
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(taskMutex_);
            pending = !tasks_.empty();
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int n = poll(fds, 2, pending ? 0 : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ReportError(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t r = read(wakeFd_, &count, sizeof count);
            (void)r;
        }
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

using ulmora::cef_runtime::RenderProcess;

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task)
{
    RenderProcess* process = RenderProcess::Current();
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

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info)
{
    (void)windows_sandbox_info;
    CefRefPtr<CefCommandLine> line = ulmora::cef_runtime::CommandLineFromArgs(args.argc, args.argv);
    if (!line->HasSwitch("type")) return -1;
    std::string type = line->GetSwitchValue("type").ToString();
    if (application) application->OnBeforeCommandLineProcessing(type, line);
    if (type != "renderer") return 0;
    std::string fdText = line->GetSwitchValue("ulmora-host-fd").ToString();
    char* end = nullptr;
    long fd = std::strtol(fdText.c_str(), &end, 10);
    if (fdText.empty() || *end != '\0' || fd < 0 || fd > INT_MAX || fcntl(static_cast<int>(fd), F_GETFD) < 0) {
        ulmora::cef_runtime::ReportError("no host connection (--ulmora-host-fd)");
        return 1;
    }
    RenderProcess process(application, line);
    process.Start();
    int code = process.Serve(static_cast<int>(fd));
    close(static_cast<int>(fd));
    return code;
}
