/*
 * Keeps a browser's frames in a map by id, answers lookups from it and sends process messages from
 * the render process to the host. Browser and frames hold counted references to each other, so
 * neither goes away until the frames are removed or taken out of the map. A frame learns of its
 * script context separately, through SetContext.
 */
#include "platform/cef/Browser.h"

#include "platform/cef/Context.h"
#include "platform/cef/ProcessMessage.h"
#include "platform/cef/RenderProcess.h"

namespace ulmora::cef_runtime {

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame()
{
    if (!hasMainFrame_) return nullptr;
    // RemoveFrame leaves the main frame's id and flag set, so the id may name a frame that is
    // gone; the lookup then gives null.
    auto it = frames_.find(mainFrame_);
    return it == frames_.end() ? nullptr : it->second.get();
}

bool BrowserImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message)
{
    RenderProcess* process = RenderProcess::Current();
    if (destroyed_ || !process || target != PID_BROWSER || !message || !message->IsValid()) return false;
    std::string error;
    if (!MessageFitsWire(message, error)) {
        ReportError(error);
        return false;
    }
    wire::Packet p(wire::Command::ProcessMessage, id_);
    std::string name;
    MessageToWire(message, name, p.values);
    p.texts.push_back(name);
    return process->SendToHost(p);
}

FrameImpl* BrowserImpl::FindFrame(int64_t id) const
{
    auto it = frames_.find(id);
    return it == frames_.end() ? nullptr : it->second.get();
}

CefRefPtr<FrameImpl> BrowserImpl::AddFrame(int64_t id, bool main)
{
    CefRefPtr<FrameImpl> frame = new FrameImpl(this, id, main);
    frames_[id] = frame;
    return frame;
}

void BrowserImpl::RemoveFrame(int64_t id)
{
    frames_.erase(id);
}

FrameImpl::FrameImpl(CefRefPtr<BrowserImpl> browser, int64_t id, bool main) : browser_(browser), id_(id), main_(main) {}

FrameImpl::~FrameImpl() = default;

void FrameImpl::SetContext(CefRefPtr<ContextImpl> context)
{
    context_ = context;
}

CefRefPtr<CefV8Context> FrameImpl::GetV8Context()
{
    return context_ && context_->IsValid() ? context_.get() : nullptr;
}

} // namespace ulmora::cef_runtime
