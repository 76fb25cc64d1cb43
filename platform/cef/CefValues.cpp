/*
 * Implements CEF's values, lists, process messages and command lines in plain memory, and converts
 * messages to and from their wire form. An Element is the shared unit: a value wraps one, a list
 * holds a vector of them, and a message owns a name and one list. MessageFromWire builds received
 * messages read-only, and InvalidateMessage later empties them for whoever still holds them.
 * Messages made with Create are writable, and MessageToWire flattens them for sending.
 */
#include "platform/cef/Values.h"

#include <utility>

namespace {

// One tagged value. The type says which of b, i and s counts, and a fresh Element is null.
struct Element
{
    CefValueType type = VTYPE_NULL;
    bool b = false;
    int i = 0;
    CefString s;
};

// A standalone value with its own Element. The getters don't convert: an int 1 read with GetBool
// gives false, and a string read with GetInt gives 0.
class ValueImpl : public CefValue
{
public:
    explicit ValueImpl(Element e = Element(), bool invalid = false) : e_(std::move(e)), invalid_(invalid) {}
    bool IsValid() override { return !invalid_; }
    bool IsReadOnly() override { return false; }
    CefValueType GetType() override { return invalid_ ? VTYPE_INVALID : e_.type; }
    bool GetBool() override { return e_.type == VTYPE_BOOL && e_.b; }
    int GetInt() override { return e_.type == VTYPE_INT ? e_.i : 0; }
    CefString GetString() override { return e_.type == VTYPE_STRING ? e_.s : CefString(); }
    bool SetNull() override { return set(Element()); }
    bool SetBool(bool v) override
    {
        Element e;
        e.type = VTYPE_BOOL;
        e.b = v;
        return set(e);
    }
    bool SetInt(int v) override
    {
        Element e;
        e.type = VTYPE_INT;
        e.i = v;
        return set(e);
    }
    bool SetString(const CefString& v) override
    {
        Element e;
        e.type = VTYPE_STRING;
        e.s = v;
        return set(e);
    }
    const Element& element() const { return e_; }

private:
    bool set(Element e)
    {
        e_ = std::move(e);
        // Storing anything makes an invalid value valid, so the one GetValue returns for a bad
        // index can still be filled and used.
        invalid_ = false;
        return true;
    }
    Element e_;
    bool invalid_;
    IMPLEMENT_REFCOUNTING(ValueImpl);
};

// A list with two separate limits: readOnly_ is set at construction and blocks writes while reads
// go on; valid_ is cleared by invalidate and makes reads come back empty as well.
class ListValueImpl : public CefListValue
{
public:
    explicit ListValueImpl(std::vector<Element> items = {}, bool readOnly = false)
        : items_(std::move(items)), readOnly_(readOnly)
    {
    }
    bool IsValid() override { return valid_; }
    bool IsReadOnly() override { return readOnly_; }
    // The copy is writable even when this list is read-only, and empty when this list is invalid.
    CefRefPtr<CefListValue> Copy() override { return new ListValueImpl(valid_ ? items_ : std::vector<Element>()); }
    bool SetSize(size_t size) override
    {
        if (!writable()) return false;
        // Growing fills the new slots with null elements; shrinking drops elements from the end.
        items_.resize(size);
        return true;
    }
    size_t GetSize() override { return valid_ ? items_.size() : 0; }
    bool Clear() override
    {
        if (!writable()) return false;
        items_.clear();
        return true;
    }
    bool Remove(size_t index) override
    {
        if (!writable() || index >= items_.size()) return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    CefValueType GetType(size_t index) override { return at(index) ? at(index)->type : VTYPE_INVALID; }
    CefRefPtr<CefValue> GetValue(size_t index) override
    {
        const Element* e = at(index);
        // The result holds a copy, so changing it leaves the list alone. An index out of range
        // gives an invalid value rather than a null pointer.
        return e ? new ValueImpl(*e) : new ValueImpl(Element(), true);
    }
    bool GetBool(size_t index) override
    {
        const Element* e = at(index);
        return e && e->type == VTYPE_BOOL && e->b;
    }
    int GetInt(size_t index) override
    {
        const Element* e = at(index);
        return e && e->type == VTYPE_INT ? e->i : 0;
    }
    CefString GetString(size_t index) override
    {
        const Element* e = at(index);
        return e && e->type == VTYPE_STRING ? e->s : CefString();
    }
    bool SetValue(size_t index, CefRefPtr<CefValue> value) override
    {
        if (!value || !value->IsValid()) return false;
        auto* impl = dynamic_cast<ValueImpl*>(value.get());
        // A ValueImpl hands over its Element directly. Another CefValue implementation is read
        // through its interface, and a type that an Element can't hold is refused before the list
        // is touched.
        if (impl) return put(index, impl->element());
        Element e;
        e.type = value->GetType();
        e.b = value->GetBool();
        e.i = value->GetInt();
        e.s = value->GetString();
        if (e.type != VTYPE_NULL && e.type != VTYPE_BOOL && e.type != VTYPE_INT && e.type != VTYPE_STRING) return false;
        return put(index, e);
    }
    bool SetNull(size_t index) override { return put(index, Element()); }
    bool SetBool(size_t index, bool value) override
    {
        Element e;
        e.type = VTYPE_BOOL;
        e.b = value;
        return put(index, e);
    }
    bool SetInt(size_t index, int value) override
    {
        Element e;
        e.type = VTYPE_INT;
        e.i = value;
        return put(index, e);
    }
    bool SetString(size_t index, const CefString& value) override
    {
        Element e;
        e.type = VTYPE_STRING;
        e.s = value;
        return put(index, e);
    }

    const std::vector<Element>& items() const { return items_; }
    void invalidate()
    {
        // Nothing sets valid_ back, so an invalidated list stays empty for good, also for callers
        // that kept a reference.
        valid_ = false;
        items_.clear();
    }

private:
    bool writable() const { return valid_ && !readOnly_; }
    // The bounds and validity check behind the indexed getters. The pointer leads into items_, so
    // it holds only until the list next changes.
    const Element* at(size_t index) const { return valid_ && index < items_.size() ? &items_[index] : nullptr; }
    // The indexed setters end here. Writing past the end grows the list: with one item, SetInt(3,
    // 7) resizes it to 4, leaves slots 1 and 2 null and puts 7 in slot 3.
    bool put(size_t index, Element e)
    {
        if (!writable()) return false;
        if (index >= items_.size()) items_.resize(index + 1);
        items_[index] = std::move(e);
        return true;
    }
    std::vector<Element> items_;
    bool readOnly_;
    bool valid_ = true;
    IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class ProcessMessageImpl : public CefProcessMessage
{
public:
    ProcessMessageImpl(CefString name, CefRefPtr<ListValueImpl> args, bool readOnly)
        : name_(std::move(name)), args_(std::move(args)), readOnly_(readOnly)
    {
    }
    bool IsValid() override { return valid_; }
    bool IsReadOnly() override { return readOnly_; }
    CefRefPtr<CefProcessMessage> Copy() override
    {
        CefRefPtr<CefListValue> copy = args_->Copy();
        // The cast relies on ListValueImpl::Copy returning its own class. The new message has its
        // own list and is writable, so a received message can be copied and then changed.
        return new ProcessMessageImpl(valid_ ? name_ : CefString(), static_cast<ListValueImpl*>(copy.get()), false);
    }
    CefString GetName() override { return valid_ ? name_ : CefString(); }
    // Hands out the message's own list, not a copy: edits to it show in the message, and
    // invalidating the message empties it.
    CefRefPtr<CefListValue> GetArgumentList() override { return args_.get(); }
    void invalidate()
    {
        valid_ = false;
        args_->invalidate();
    }
    ListValueImpl* list() const { return args_.get(); }

private:
    CefString name_;
    CefRefPtr<ListValueImpl> args_;
    bool readOnly_;
    bool valid_ = true;
    IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

class CommandLineImpl : public CefCommandLine
{
public:
    void InitFromArgv(int argc, const char* const* argv) override
    {
        argv_.clear();
        // A null entry becomes an empty string, so positions still match argv.
        for (int i = 0; i < argc; ++i) argv_.push_back(argv[i] ? argv[i] : "");
    }
    CefString GetProgram() override { return argv_.empty() ? CefString() : CefString(argv_[0]); }
    bool HasSwitch(const CefString& name) override
    {
        std::string value;
        return find(name.ToString(), value);
    }
    CefString GetSwitchValue(const CefString& name) override
    {
        std::string value;
        // A missing switch leaves value empty, the same as a switch without a value; HasSwitch
        // tells the two apart.
        find(name.ToString(), value);
        return value;
    }
    void AppendSwitch(const CefString& name) override { argv_.push_back("--" + name.ToString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override
    {
        argv_.push_back("--" + name.ToString() + "=" + value.ToString());
    }
    void GetArgv(std::vector<CefString>& argv) override
    {
        argv.clear();
        for (const auto& a : argv_) argv.emplace_back(a);
    }

private:
    // Takes the first match after the program and stops at a bare "--". The name ends at the first
    // "=", so "--path=a=b" has the name "path" and the value "a=b".
    bool find(const std::string& name, std::string& value) const
    {
        for (size_t i = 1; i < argv_.size(); ++i) {
            const std::string& a = argv_[i];
            if (a == "--") break;
            if (a.compare(0, 2, "--") != 0) continue;
            std::string body = a.substr(2);
            auto eq = body.find('=');
            if (body.substr(0, eq) != name) continue;
            value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
            return true;
        }
        return false;
    }
    std::vector<std::string> argv_;
    IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

} // namespace

CefRefPtr<CefValue> CefValue::Create()
{
    return new ValueImpl();
}

CefRefPtr<CefListValue> CefListValue::Create()
{
    return new ListValueImpl();
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name)
{
    return new ProcessMessageImpl(name, new ListValueImpl(), false);
}

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine()
{
    return new CommandLineImpl();
}

namespace ulmora::cef_runtime {

CefRefPtr<CefProcessMessage> MessageFromWire(const std::string& name, const std::vector<wire::Value>& values)
{
    std::vector<Element> items;
    items.reserve(values.size());
    for (const auto& v : values) {
        Element e;
        switch (v.type) {
        // Null keeps the Element's default type but is still added below, so later arguments keep
        // their index.
        case wire::Value::Null: break;
        case wire::Value::Bool: e.type = VTYPE_BOOL, e.b = v.boolValue; break;
        case wire::Value::Int: e.type = VTYPE_INT, e.i = v.intValue; break;
        case wire::Value::String: e.type = VTYPE_STRING, e.s = CefString(v.stringValue); break;
        }
        items.push_back(std::move(e));
    }
    // Both the list and the message are read-only; a receiver that wants to change them has to
    // work on a Copy.
    return new ProcessMessageImpl(name, new ListValueImpl(std::move(items), true), true);
}

void MessageToWire(CefRefPtr<CefProcessMessage> message, std::string& name, std::vector<wire::Value>& values)
{
    name = message->GetName().ToString();
    // Old contents of the output are dropped. An invalidated message then yields an empty name and
    // no values, as its list reports size 0.
    values.clear();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    size_t n = args ? args->GetSize() : 0;
    for (size_t i = 0; i < n; ++i) {
        switch (args->GetType(i)) {
        case VTYPE_BOOL: values.push_back(wire::Value::OfBool(args->GetBool(i))); break;
        case VTYPE_INT: values.push_back(wire::Value::OfInt(args->GetInt(i))); break;
        case VTYPE_STRING: values.push_back(wire::Value::OfString(args->GetString(i).ToString())); break;
        // Null, and types with no case above, go out as null rather than being skipped, which
        // keeps the arguments after them in position.
        default: values.push_back(wire::Value::OfNull()); break;
        }
    }
}

void InvalidateMessage(CefRefPtr<CefProcessMessage> message)
{
    // The cast gives null for a null message or one of another class, and both are then left
    // alone.
    if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get())) impl->invalidate();
}

CefRefPtr<CefCommandLine> CommandLineFromArgs(int argc, const char* const* argv)
{
    auto line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(argc, argv);
    return line;
}

} // namespace ulmora::cef_runtime
