/*
 * Converts process messages between their wire form and the objects the application's callbacks
 * receive. A message from the wire is read-only and lives until InvalidateMessage ends it; one
 * made by Create is writable and is flattened again by MessageToWire.
 */
#include "platform/cef/ProcessMessage.h"

#include <utility>

#include "platform/cef/Values.h"

namespace ulmora::cef_runtime {
namespace {

class ProcessMessageImpl : public CefProcessMessage
{
public:
    ProcessMessageImpl(CefString name, CefRefPtr<CefListValue> args, bool readOnly)
        : name_(std::move(name)), args_(std::move(args)), readOnly_(readOnly)
    {
    }
    bool IsValid() override { return valid_; }
    bool IsReadOnly() override { return readOnly_; }
    // The copy is writable even when the original is not, and has its own valid_, so ending the
    // original leaves the copy's name readable.
    CefRefPtr<CefProcessMessage> Copy() override
    {
        return new ProcessMessageImpl(valid_ ? name_ : CefString(), args_->Copy(), false);
    }
    CefString GetName() override { return valid_ ? name_ : CefString(); }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_; }
    void invalidate()
    {
        valid_ = false;
        // The application may still hold the list from GetArgumentList, which is this same object,
        // so clearing valid_ alone would not reach it.
        InvalidateList(args_);
    }

private:
    CefString name_;
    CefRefPtr<CefListValue> args_;
    bool readOnly_;
    bool valid_ = true;
    IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

} // namespace

CefRefPtr<CefProcessMessage> MessageFromWire(const std::string& name, const std::vector<wire::Value>& values)
{
    std::vector<Element> items;
    items.reserve(values.size());
    for (const auto& v : values) items.push_back(ElementFromWire(v));
    return new ProcessMessageImpl(name, MakeList(std::move(items), true), true);
}

void MessageToWire(CefRefPtr<CefProcessMessage> message, std::string& name, std::vector<wire::Value>& values)
{
    name = message->GetName().ToString();
    // Keeps a reused vector from carrying over earlier arguments.
    values.clear();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    size_t n = args ? args->GetSize() : 0;
    for (size_t i = 0; i < n; ++i) values.push_back(WireValueOf(args, i));
}

void InvalidateMessage(CefRefPtr<CefProcessMessage> message)
{
    // A null message or another implementation fails the cast and is left alone.
    if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get())) impl->invalidate();
}

} // namespace ulmora::cef_runtime

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name)
{
    return new ulmora::cef_runtime::ProcessMessageImpl(name, CefListValue::Create(), false);
}
