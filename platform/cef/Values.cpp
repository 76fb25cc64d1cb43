#include "platform/cef/Values.h"

#include <utility>

namespace ulmora::cef_runtime {
namespace {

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
        invalid_ = false;
        return true;
    }
    Element e_;
    bool invalid_;
    IMPLEMENT_REFCOUNTING(ValueImpl);
};

class ListValueImpl : public CefListValue
{
public:
    explicit ListValueImpl(std::vector<Element> items = {}, bool readOnly = false)
        : items_(std::move(items)), readOnly_(readOnly)
    {
    }
    bool IsValid() override { return valid_; }
    bool IsReadOnly() override { return readOnly_; }
    CefRefPtr<CefListValue> Copy() override { return new ListValueImpl(valid_ ? items_ : std::vector<Element>()); }
    bool SetSize(size_t size) override
    {
        if (!writable()) return false;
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

    void invalidate()
    {
        valid_ = false;
        items_.clear();
    }

private:
    bool writable() const { return valid_ && !readOnly_; }
    const Element* at(size_t index) const { return valid_ && index < items_.size() ? &items_[index] : nullptr; }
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

} // namespace

CefRefPtr<CefListValue> MakeList(std::vector<Element> items, bool readOnly)
{
    return new ListValueImpl(std::move(items), readOnly);
}

void InvalidateList(CefRefPtr<CefListValue> list)
{
    if (auto* impl = dynamic_cast<ListValueImpl*>(list.get())) impl->invalidate();
}

} // namespace ulmora::cef_runtime

using ulmora::cef_runtime::ListValueImpl;
using ulmora::cef_runtime::ValueImpl;

CefRefPtr<CefValue> CefValue::Create()
{
    return new ValueImpl();
}

CefRefPtr<CefListValue> CefListValue::Create()
{
    return new ListValueImpl();
}
