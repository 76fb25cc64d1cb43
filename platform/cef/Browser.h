#pragma once

// Internal to the framework: the render process's browsers, their frames and focused nodes.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "include/cef_browser.h"
#include "include/cef_dom.h"
#include "include/cef_frame.h"

namespace ulmora::cef_runtime {

class ContextImpl;
class FrameImpl;

class BrowserImpl : public CefBrowser
{
public:
    using FrameMap = std::map<int64_t, CefRefPtr<FrameImpl>>;

    explicit BrowserImpl(int id) : id_(id) {}
    bool IsValid() override { return !destroyed_; }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that.get() == static_cast<CefBrowser*>(this); }
    CefRefPtr<CefFrame> GetMainFrame() override;
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

    bool destroyed() const { return destroyed_; }
    void MarkDestroyed() { destroyed_ = true; }

    const FrameMap& frames() const { return frames_; }
    // Null when the browser has no such frame.
    FrameImpl* FindFrame(int64_t id) const;
    CefRefPtr<FrameImpl> AddFrame(int64_t id, bool main);
    void RemoveFrame(int64_t id);
    // Hands all frames over; frames hold their browser, so this breaks the cycle.
    FrameMap TakeFrames()
    {
        FrameMap frames;
        frames.swap(frames_);
        return frames;
    }

    bool hasMainFrame() const { return hasMainFrame_; }
    int64_t mainFrameId() const { return mainFrame_; }
    void SetMainFrame(int64_t id)
    {
        mainFrame_ = id;
        hasMainFrame_ = true;
    }

private:
    int id_;
    bool destroyed_ = false;
    FrameMap frames_;
    int64_t mainFrame_ = 0;
    bool hasMainFrame_ = false;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

class FrameImpl : public CefFrame
{
public:
    FrameImpl(CefRefPtr<BrowserImpl> browser, int64_t id, bool main);
    ~FrameImpl() override;
    bool IsValid() override { return !browser_->destroyed(); }
    bool IsMain() override { return main_; }
    int64_t GetIdentifier() override { return id_; }
    CefString GetURL() override { return url_; }
    CefRefPtr<CefBrowser> GetBrowser() override { return browser_.get(); }
    CefRefPtr<CefV8Context> GetV8Context() override;

    BrowserImpl* browser() const { return browser_.get(); }
    const std::string& url() const { return url_; }
    void SetUrl(const std::string& url) { url_ = url; }
    // The context the frame shows; null once released.
    ContextImpl* context() const { return context_.get(); }
    void SetContext(CefRefPtr<ContextImpl> context);

private:
    CefRefPtr<BrowserImpl> browser_;
    int64_t id_;
    bool main_;
    std::string url_;
    CefRefPtr<ContextImpl> context_;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

// A focused DOM node as the host describes it.
struct FocusNode
{
    bool editable = false;
    std::string name;
    CefRect bounds;
};

// The node handed to OnFocusedNodeChanged; it reads as empty after the callback.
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

} // namespace ulmora::cef_runtime
