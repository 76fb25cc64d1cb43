/*
 * Wraps a name and an argument list as a process message and converts such messages to and from
 * the values of the wire. What arrives is built read-only from decoded values; what Create makes
 * starts with an empty list and can be filled. On the way out, MessageFitsWire only measures and
 * MessageToWire converts, both walking the arguments by index. Invalidation flips a flag in the
 * message and ends its list too, so a reference kept after a callback reads an empty name.
 */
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
    // The copy is writable even when this message is read-only.
    CefRefPtr<CefProcessMessage> Copy() override
    {
        return new ProcessMessageImpl(valid_ ? name_ : CefString(), args_->Copy(), false);
    }
    CefString GetName() override { return valid_ ? name_ : CefString(); }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_; }
    void invalidate()
    {
        // GetArgumentList hands out args_ itself, so the list has to end along with the message: a
        // callback may have kept either.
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

// Takes up to three passes over the arguments. With 200 bytes left in the frame, a text of 100
// units does not fit at its most (300) but does at its least (100), so its exact length decides.
bool MessageFitsWire(CefRefPtr<CefProcessMessage> message, std::string& error)
{
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const size_t n = args ? args->GetSize() : 0;
    const CefString name = message->GetName();
    // A UTF-16 unit takes one to three bytes of UTF-8: first every text at its most, then at its
    // least, and only when neither decides, at its exact length, which reads the text.
    enum class Measure { Most, Least, Exact };
    for (const Measure measure : {Measure::Most, Measure::Least, Measure::Exact}) {
        bool texts = false;
        wire::FrameSize size;
        size.atLeast = measure == Measure::Least;
        // The name is measured exactly in each pass; without string arguments the first pass is
        // therefore already exact and final.
        size.AddText(Utf8Length(name.text().data(), name.length()));
        for (size_t i = 0; i < n; ++i) {
            // An element is read in place where the list gives one; otherwise the list's public
            // getters are used.
            const Element* e = ElementAt(args, i);
            const CefValueType type = e ? e->type : args->GetType(i);
            switch (type) {
            case VTYPE_STRING: {
                const CefString text = e ? e->s : args->GetString(i);
                texts = true;
                const size_t units = text.length();
                size.AddValue(wire::Value::String, measure == Measure::Most    ? 3 * units
                                                   : measure == Measure::Least ? units
                                                                               : Utf8Length(text.text().data(), units));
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
        const bool fits = size.Fits(error);
        // An earlier pass may have left its reason here, as when the most is too long but the
        // exact length is not.
        if (fits) error.clear();
        // Texts at their most fit, or at their least do not: decided without reading them.
        if (measure == Measure::Most && (fits || !texts)) return fits;
        if (measure == Measure::Least && !fits) return false;
        if (measure == Measure::Exact) return fits;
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

// Null, or a message of another class, is left alone.
void InvalidateMessage(CefRefPtr<CefProcessMessage> message)
{
    if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get())) impl->invalidate();
}

} // namespace ulmora::cef_runtime

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name)
{
    return new ulmora::cef_runtime::ProcessMessageImpl(name, CefListValue::Create(), false);
}
