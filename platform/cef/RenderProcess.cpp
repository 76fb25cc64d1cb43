/*
 * Carries out the host's commands on browsers, frames and script contexts, and tells the
 * application's render process handler about them. Handle unpacks a packet and calls the matching
 * command method, which finds its objects through browsers_ and works through engine_. Ids that do
 * not fit are reported as error lines and the command is dropped. Contexts end through
 * releaseFrameContext, whether by command, replacement, browser destruction or shutdown. Callbacks
 * run in the middle of these methods, so the order of steps decides what the application can still
 * look up.
 */
#include "platform/cef/RenderProcess.h"

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/cef/CommandLine.h"
#include "platform/cef/Context.h"
#include "platform/cef/Engine.h"
#include "platform/cef/ProcessMessage.h"

namespace ulmora::cef_runtime {
namespace {

// The process constructed last, not owned. The destructor clears it only if it still points to
// itself, so an older process ending later does not erase a newer one.
RenderProcess* g_process = nullptr;

int stackSizeSwitch(CefRefPtr<CefCommandLine> line)
{
    const std::optional<long> n = line ? IntegerSwitch(line, "uncaught-exception-stack-size") : std::nullopt;
    // A missing, zero or negative value gives 0. Larger ones are capped where long is wider than
    // int: 3000000000 becomes 2147483647.
    if (!n || *n <= 0) return 0;
    return *n > INT_MAX ? INT_MAX : static_cast<int>(*n);
}

// Keeps a context entered for the duration of a callback.
struct Entered
{
    // A counted reference, so the context still exists for Exit if the callback drops its own.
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

RenderProcess::RenderProcess(CefRefPtr<CefApp> app, CefRefPtr<CefCommandLine> commandLine)
    : app_(app), commandLine_(commandLine)
{
    engine_ = std::make_unique<Engine>(stackSizeSwitch(commandLine));
    handler_ = app_ ? app_->GetRenderProcessHandler() : nullptr;
    engine_->SetHandler(handler_);
    g_process = this;
}

RenderProcess::~RenderProcess()
{
    shutdown();
    if (g_process == this) g_process = nullptr;
}

RenderProcess* RenderProcess::Current()
{
    return g_process;
}

// Serve ends with this and the destructor calls it again; the second call finds no browsers and an
// empty engine_.
void RenderProcess::shutdown()
{
    // Tasks still queued are destroyed, not run.
    tasks_.Drop();
    for (auto& entry : browsers_) {
        BrowserImpl* b = entry.second.get();
        // Contexts go without OnContextReleased here, and before engine_ is reset, because
        // invalidating them needs the engine.
        for (auto& f : b->frames()) releaseFrameContext(b, f.first, false);
        b->MarkDestroyed();
    }
    std::map<int, CefRefPtr<BrowserImpl>> browsers;
    // Emptied by swap first, so a lookup made while frames and browsers are torn down finds
    // nothing half removed.
    browsers.swap(browsers_);
    for (auto& entry : browsers) entry.second->TakeFrames();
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
    // Serve installs queueForHost as the sink and clears it on leaving; without a sink the packet
    // is refused.
    return outgoing_ ? outgoing_(packet) : false;
}

// The pointer is borrowed from browsers_, so a caller that erases the entry must hold its own
// reference. Unlike GetBrowser, an unknown id is reported.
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
    return it == browsers_.end() ? nullptr : it->second->FindFrame(frame);
}

void RenderProcess::CreateBrowser(int id)
{
    if (browsers_.count(id)) {
        ReportError("create browser: browser " + std::to_string(id) + " exists already");
        return;
    }
    CefRefPtr<BrowserImpl> b = new BrowserImpl(id);
    // Registered before the callback, so the handler can already find the browser by id.
    browsers_[id] = b;
    if (handler_) handler_->OnBrowserCreated(b.get());
}

void RenderProcess::CreateContext(int browserId, int64_t frameId, bool isMain, const std::string& url,
                                  const std::string& script)
{
    BrowserImpl* b = browser(browserId, "create context");
    if (!b) return;
    FrameImpl* existing = b->FindFrame(frameId);
    // Checked before anything is released, so a refused command leaves the frame as it was.
    if (existing && existing->IsMain() != isMain) {
        ReportError("create context: frame " + std::to_string(frameId) + " changes between main and sub frame");
        return;
    }
    if (existing) releaseFrameContext(b, frameId, true);
    // A main frame with a new id replaces the old one: if 1 is main and 2 arrives as main, 1 loses
    // its context, with the callback, and is then removed.
    if (isMain && b->hasMainFrame() && b->mainFrameId() != frameId) {
        const int64_t previous = b->mainFrameId();
        releaseFrameContext(b, previous, true);
        b->RemoveFrame(previous);
    }
    // Looked up again after the callbacks above. A known frame object is reused, so it outlives
    // its successive contexts.
    CefRefPtr<FrameImpl> frame = b->FindFrame(frameId);
    if (!frame) frame = b->AddFrame(frameId, isMain);
    if (isMain) b->SetMainFrame(frameId);
    frame->SetUrl(url);
    frame->SetContext(engine_->CreateContext(frame));
    CefRefPtr<CefV8Context> context = frame->context();
    if (handler_) {
        Entered entered(context);
        handler_->OnContextCreated(b, frame.get(), context);
    }
    // The handler runs before the page's script, so what it adds to the context is there for the
    // script; a context no longer valid after the callback runs none.
    if (!script.empty() && context->IsValid()) engine_->RunPageScript(frame->context(), script, url);
}

// The handler is called while the frame still has its context; only then is the context detached
// and invalidated. A frame without one returns at once, so repeating a release is harmless.
void RenderProcess::releaseFrameContext(BrowserImpl* b, int64_t frameId, bool announce)
{
    CefRefPtr<FrameImpl> frame = b->FindFrame(frameId);
    if (!frame || !frame->context()) return;
    CefRefPtr<ContextImpl> context = frame->context();
    if (announce && handler_ && context->IsValid()) {
        Entered entered(context.get());
        handler_->OnContextReleased(b, frame.get(), context.get());
    }
    frame->SetContext(nullptr);
    if (engine_) engine_->Invalidate(context.get());
}

void RenderProcess::ReleaseContext(int browserId, int64_t frameId)
{
    BrowserImpl* b = browser(browserId, "release context");
    if (!b) return;
    if (!b->FindFrame(frameId)) {
        ReportError("release context: browser " + std::to_string(browserId) + " has no frame " + std::to_string(frameId));
        return;
    }
    releaseFrameContext(b, frameId, true);
}

CefRefPtr<FrameImpl> RenderProcess::frameWithContext(int browserId, int64_t frameId, const char* command)
{
    auto it = browsers_.find(browserId);
    // An unknown browser, an unknown frame and a frame without a context all end in the same error
    // line.
    FrameImpl* frame = it == browsers_.end() ? nullptr : it->second->FindFrame(frameId);
    if (frame && frame->context()) return frame;
    ReportError(std::string(command) + ": browser " + std::to_string(browserId) + " frame " + std::to_string(frameId) +
                " has no context");
    return nullptr;
}

void RenderProcess::RunScript(int browserId, int64_t frameId, const std::string& code)
{
    CefRefPtr<FrameImpl> frame = frameWithContext(browserId, frameId, "run script");
    if (frame) engine_->RunPageScript(frame->context(), code, frame->url());
}

void RenderProcess::FireDOMContentLoaded(int browserId, int64_t frameId)
{
    CefRefPtr<FrameImpl> frame = frameWithContext(browserId, frameId, "DOMContentLoaded");
    if (frame) engine_->FireEvent(frame->context(), "DOMContentLoaded");
}

void RenderProcess::MoveFocus(int browserId, std::optional<int64_t> frameId, std::optional<FocusNode> node)
{
    BrowserImpl* b = browser(browserId, "move focus");
    if (!b) return;
    CefRefPtr<CefFrame> frame;
    if (frameId) {
        frame = GetFrame(browserId, *frameId);
        // A frame id that is given but unknown drops the command, whereas no id at all is valid
        // and passes a null frame to the handler.
        if (!frame) {
            ReportError("move focus: browser " + std::to_string(browserId) + " has no frame " + std::to_string(*frameId));
            return;
        }
    }
    CefRefPtr<DOMNodeImpl> domNode = node ? new DOMNodeImpl(*node) : nullptr;
    if (handler_) handler_->OnFocusedNodeChanged(b, frame, domNode.get());
    // The handler may have kept a reference, so the node's use is ended explicitly after the
    // callback, as DeliverMessage does with its message.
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

// Sub-frames lose their contexts before the main frame, then OnBrowserDestroyed follows, all while
// the browser is still registered.
void RenderProcess::DestroyBrowser(int browserId)
{
    BrowserImpl* b = browser(browserId, "destroy browser");
    if (!b) return;
    // Erasing the map entry drops its reference, yet b is used once more afterwards.
    CefRefPtr<BrowserImpl> keep = b;
    for (auto& f : b->frames())
        if (!f.second->IsMain()) releaseFrameContext(b, f.first, true);
    if (b->hasMainFrame()) releaseFrameContext(b, b->mainFrameId(), true);
    if (handler_) handler_->OnBrowserDestroyed(b);
    b->MarkDestroyed();
    browsers_.erase(browserId);
    // Declared after keep and so destroyed first: the frame references go before the browser's.
    BrowserImpl::FrameMap frames = b->TakeFrames();
}

bool RenderProcess::Handle(const wire::Packet& p)
{
    using wire::Command;
    switch (p.command) {
    case Command::CreateBrowser: CreateBrowser(p.browser); break;
    case Command::CreateContext: CreateContext(p.browser, p.frame, p.flags & wire::kMainFrame, p.text(0), p.text(1)); break;
    case Command::ReleaseContext: ReleaseContext(p.browser, p.frame); break;
    case Command::RunScript: RunScript(p.browser, p.frame, p.text(0)); break;
    case Command::DomContentLoaded: FireDOMContentLoaded(p.browser, p.frame); break;
    case Command::MoveFocus: {
        std::optional<int64_t> frame;
        std::optional<FocusNode> node;
        // The flag, not the number, says whether a frame was given, so a frame id of 0 remains
        // usable.
        if (p.flags & wire::kFrameGiven) frame = p.frame;
        if (p.flags & wire::kNodeGiven) {
            FocusNode n;
            n.editable = (p.flags & wire::kEditable) != 0;
            n.name = p.text(0);
            n.bounds = CefRect(p.integer(0), p.integer(1), p.integer(2), p.integer(3));
            node = n;
        }
        MoveFocus(p.browser, frame, node);
        break;
    }
    case Command::ProcessMessage: DeliverMessage(p.browser, p.text(0), p.values); break;
    case Command::DestroyBrowser: DestroyBrowser(p.browser); break;
    case Command::Ping: answerPing(p.integer(0)); break;
    case Command::Quit:
        exitCode_ = p.integer(0);
        // RunPendingTasks takes false as the end of serving, and Serve then returns the exit code
        // stored here. An unknown command, by contrast, is reported and serving continues.
        return false;
    // Nothing in RunPendingTasks or Serve catches this, so it leaves the serving loop as an
    // exception.
    case Command::Fail: throw std::runtime_error(p.text(0));
    default: ReportError("command " + std::to_string(static_cast<int>(p.command)) + " is not one for a renderer"); break;
    }
    return true;
}

} // namespace ulmora::cef_runtime
