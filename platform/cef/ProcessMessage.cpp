#include "platform/cef/ProcessMessage.h"

#include <utility>

#include "platform/cef/Values.h"
#include "platform/cef/wire/Utf8.h"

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
    CefRefPtr<CefProcessMessage> Copy() override
    {
        return new ProcessMessageImpl(valid_ ? name_ : CefString(), args_->Copy(), false);
    }
    CefString GetName() override { return valid_ ? name_ : CefString(); }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_; }
    void invalidate()
    {
        valid_ = false;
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

bool MessageFitsWire(CefRefPtr<CefProcessMessage> message, std::string& error)
{
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const size_t n = args ? args->GetSize() : 0;
    // First with each text at its most (three bytes a UTF-16 unit), then, only when that is over a
    // limit, at its exact UTF-8 length.
    for (const bool exact : {false, true}) {
        bool bounded = false;
        wire::FrameSize size;
        const CefString name = message->GetName();
        size.AddText(Utf8Length(name.text().data(), name.length()));
        for (size_t i = 0; i < n; ++i) {
            const Element* e = ElementAt(args, i);
            const CefValueType type = e ? e->type : args->GetType(i);
            switch (type) {
            case VTYPE_STRING: {
                const CefString text = e ? e->s : args->GetString(i);
                bounded = bounded || !exact;
                size.AddValue(wire::Value::String,
                              exact ? Utf8Length(text.text().data(), text.length()) : 3 * text.length());
                break;
            }
            case VTYPE_BINARY: {
                CefRefPtr<CefBinaryValue> binary = e ? nullptr : args->GetBinary(i);
                size.AddValue(wire::Value::Binary, e ? e->bytes.size() : binary ? binary->GetSize() : 0);
                break;
            }
            case VTYPE_BOOL: size.AddValue(wire::Value::Bool, 0); break;
            case VTYPE_INT: size.AddValue(wire::Value::Int, 0); break;
            case VTYPE_DOUBLE: size.AddValue(wire::Value::Double, 0); break;
            default: size.AddValue(wire::Value::Null, 0); break;
            }
        }
        if (size.Fits(error)) {
            error.clear();
            return true;
        }
        if (!bounded) return false;
    }
    return false;
}

void MessageToWire(CefRefPtr<CefProcessMessage> message, std::string& name, std::vector<wire::Value>& values)
{
    name = message->GetName().ToString();
    values.clear();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    size_t n = args ? args->GetSize() : 0;
    for (size_t i = 0; i < n; ++i) values.push_back(WireValueOf(args, i));
}

void InvalidateMessage(CefRefPtr<CefProcessMessage> message)
{
    if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get())) impl->invalidate();
}

} // namespace ulmora::cef_runtime

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name)
{
    return new ulmora::cef_runtime::ProcessMessageImpl(name, CefListValue::Create(), false);
}
