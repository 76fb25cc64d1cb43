#include "platform/cef/Values.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ulmora::cef_runtime {
namespace {

// Has no setters, so its bytes stay fixed after construction. The string serves as a byte buffer
// and may contain zeros.
class BinaryValueImpl : public CefBinaryValue
{
public:
    explicit BinaryValueImpl(std::string bytes) : bytes_(std::move(bytes)) {}
    bool IsValid() override { return true; }
    CefRefPtr<CefBinaryValue> Copy() override { return new BinaryValueImpl(bytes_); }
    size_t GetSize() override { return bytes_.size(); }
    size_t GetData(void* buffer, size_t size, size_t offset) override
    {
        // The offset test must precede the subtraction, which would otherwise wrap around as
        // unsigned. Reads are cut at the end: with 10 bytes, offset 8 and size 5, 2 bytes are
        // copied and 2 is returned.
        if (!buffer || offset >= bytes_.size()) return 0;
        const size_t n = std::min(size, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    IMPLEMENT_REFCOUNTING(BinaryValueImpl);
};

// The value must not be null; callers check first. Another implementation of the interface is read
// through GetData, and the result is cut to the count it actually delivered.
std::string bytesOf(CefRefPtr<CefBinaryValue> value)
{
    if (auto* impl = dynamic_cast<BinaryValueImpl*>(value.get())) return impl->bytes();
    std::string bytes(value->GetSize(), '\0');
    bytes.resize(value->GetData(bytes.data(), bytes.size(), 0));
    return bytes;
}

// Reads of an element, as the framework reads values: a mistyped or missing element gives false,
// 0, "" or null; only GetDouble converts, an int to its value.
bool boolOf(const Element* e)
{
    return e && e->type == VTYPE_BOOL && e->b;
}

int intOf(const Element* e)
{
    return e && e->type == VTYPE_INT ? e->i : 0;
}

double doubleOf(const Element* e)
{
    if (!e) return 0;
    return e->type == VTYPE_DOUBLE ? e->d : e->type == VTYPE_INT ? e->i : 0;
}

CefString stringOf(const Element* e)
{
    return e && e->type == VTYPE_STRING ? e->s : CefString();
}

CefRefPtr<CefBinaryValue> binaryOf(const Element* e)
{
    return e && e->type == VTYPE_BINARY ? new BinaryValueImpl(e->bytes) : nullptr;
}

// An element of the type with its field set.
template <typename T>
Element typed(CefValueType type, T Element::*field, T value)
{
    // T is deduced from both the member pointer and the argument, so a tag helper whose value type
    // differs from its field does not compile.
    Element e;
    e.type = type;
    e.*field = std::move(value);
    return e;
}

Element ofBool(bool v) { return typed(VTYPE_BOOL, &Element::b, v); }
Element ofInt(int v) { return typed(VTYPE_INT, &Element::i, v); }
Element ofDouble(double v) { return typed(VTYPE_DOUBLE, &Element::d, v); }
Element ofString(const CefString& v) { return typed(VTYPE_STRING, &Element::s, v); }
Element ofBytes(std::string bytes) { return typed(VTYPE_BINARY, &Element::bytes, std::move(bytes)); }

// Holds one element and a flag for the invalid state, which GetType reports as VTYPE_INVALID
// whatever the element says.
class ValueImpl : public CefValue
{
public:
    explicit ValueImpl(Element e = Element(), bool invalid = false) : e_(std::move(e)), invalid_(invalid) {}
    bool IsValid() override { return !invalid_; }
    bool IsReadOnly() override { return false; }
    CefValueType GetType() override { return invalid_ ? VTYPE_INVALID : e_.type; }
    bool GetBool() override { return boolOf(&e_); }
    int GetInt() override { return intOf(&e_); }
    double GetDouble() override { return doubleOf(&e_); }
    CefString GetString() override { return stringOf(&e_); }
    CefRefPtr<CefBinaryValue> GetBinary() override { return binaryOf(&e_); }
    bool SetNull() override { return set(Element()); }
    bool SetBool(bool v) override { return set(ofBool(v)); }
    bool SetInt(int v) override { return set(ofInt(v)); }
    bool SetDouble(double v) override { return set(ofDouble(v)); }
    bool SetString(const CefString& v) override { return set(ofString(v)); }
    // A null binary is refused before set runs, so the earlier content and the invalid flag stay
    // as they were.
    bool SetBinary(CefRefPtr<CefBinaryValue> v) override { return v && set(ofBytes(bytesOf(v))); }
    const Element& element() const { return e_; }

private:
    // Storing anything makes an invalid value valid. The one ListValueImpl::GetValue returns for a
    // missing index can thus be filled, but that does not add it to the list.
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

// The element of any value; false for an invalid one.
bool elementOf(CefRefPtr<CefValue> value, Element& out)
{
    if (!value || !value->IsValid()) return false;
    // The own class hands over its element directly. Others are rebuilt through their public
    // getters, and types without an Element form here, such as lists and dictionaries, give false
    // and leave out unchanged.
    if (auto* impl = dynamic_cast<ValueImpl*>(value.get())) {
        out = impl->element();
        return true;
    }
    switch (value->GetType()) {
    case VTYPE_NULL: out = Element(); return true;
    case VTYPE_BOOL: out = ofBool(value->GetBool()); return true;
    case VTYPE_INT: out = ofInt(value->GetInt()); return true;
    case VTYPE_DOUBLE: out = ofDouble(value->GetDouble()); return true;
    case VTYPE_STRING: out = ofString(value->GetString()); return true;
    case VTYPE_BINARY: {
        CefRefPtr<CefBinaryValue> binary = value->GetBinary();
        if (!binary) return false;
        out = ofBytes(bytesOf(binary));
        return true;
    }
    default: return false;
    }
}

class ListValueImpl : public CefListValue
{
public:
    explicit ListValueImpl(std::vector<Element> items = {}, bool readOnly = false)
        : items_(std::move(items)), readOnly_(readOnly)
    {
    }
    bool IsValid() override { return valid_; }
    bool IsReadOnly() override { return readOnly_; }
    // The copy is writable even if this list is read-only, and copying an invalidated list gives a
    // valid empty one.
    CefRefPtr<CefListValue> Copy() override { return new ListValueImpl(valid_ ? items_ : std::vector<Element>()); }
    bool SetSize(size_t size) override
    {
        if (!writable()) return false;
        // Growing fills the new places with Element(), the null element; shrinking drops the tail.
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
        // A missing index gives an invalid value object, not a null pointer, so callers need to
        // test IsValid.
        return e ? new ValueImpl(*e) : new ValueImpl(Element(), true);
    }
    bool GetBool(size_t index) override { return boolOf(at(index)); }
    int GetInt(size_t index) override { return intOf(at(index)); }
    double GetDouble(size_t index) override { return doubleOf(at(index)); }
    CefString GetString(size_t index) override { return stringOf(at(index)); }
    CefRefPtr<CefBinaryValue> GetBinary(size_t index) override { return binaryOf(at(index)); }
    bool SetValue(size_t index, CefRefPtr<CefValue> value) override
    {
        Element e;
        // The value is read before the list is touched, so an invalid or unsupported one neither
        // overwrites an entry nor grows the list.
        return elementOf(value, e) && put(index, std::move(e));
    }
    bool SetNull(size_t index) override { return put(index, Element()); }
    bool SetBool(size_t index, bool value) override { return put(index, ofBool(value)); }
    bool SetInt(size_t index, int value) override { return put(index, ofInt(value)); }
    bool SetDouble(size_t index, double value) override { return put(index, ofDouble(value)); }
    bool SetString(size_t index, const CefString& value) override { return put(index, ofString(value)); }
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) override
    {
        return value && put(index, ofBytes(bytesOf(value)));
    }

    void invalidate()
    {
        valid_ = false;
        items_.clear();
    }
    const Element* at(size_t index) const { return valid_ && index < items_.size() ? &items_[index] : nullptr; }

private:
    bool writable() const { return valid_ && !readOnly_; }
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

// Ends the list for everyone who kept a reference. A null pointer or a list of another class is
// ignored.
void InvalidateList(CefRefPtr<CefListValue> list)
{
    if (auto* impl = dynamic_cast<ListValueImpl*>(list.get())) impl->invalidate();
}

const Element* ElementAt(CefRefPtr<CefListValue> list, size_t index)
{
    auto* impl = dynamic_cast<ListValueImpl*>(list.get());
    return impl ? impl->at(index) : nullptr;
}

Element ElementFromWire(const wire::Value& v)
{
    switch (v.type) {
    case wire::Value::Null: break;
    case wire::Value::Bool: return ofBool(v.boolValue);
    case wire::Value::Int: return ofInt(v.intValue);
    case wire::Value::Double: return ofDouble(v.doubleValue);
    case wire::Value::String: return ofString(CefString(v.stringValue));
    // Text and binary share stringValue on the wire and differ by the type tag: text is converted
    // to a CefString, while binary bytes are taken unchanged.
    case wire::Value::Binary: return ofBytes(v.stringValue);
    }
    return Element();
}

wire::Value WireValueOf(CefRefPtr<CefListValue> list, size_t index)
{
    if (const Element* e = ElementAt(list, index)) {
        if (e->type == VTYPE_STRING) return wire::Value::OfString(e->s.ToString());
        if (e->type == VTYPE_BINARY) return wire::Value::OfBinary(e->bytes);
    }
    switch (list->GetType(index)) {
    case VTYPE_BOOL: return wire::Value::OfBool(list->GetBool(index));
    case VTYPE_INT: return wire::Value::OfInt(list->GetInt(index));
    case VTYPE_DOUBLE: return wire::Value::OfDouble(list->GetDouble(index));
    case VTYPE_STRING: return wire::Value::OfString(list->GetString(index).ToString());
    case VTYPE_BINARY: {
        CefRefPtr<CefBinaryValue> binary = list->GetBinary(index);
        return wire::Value::OfBinary(binary ? bytesOf(binary) : std::string());
    }
    default: return wire::Value::OfNull();
    }
}

} // namespace ulmora::cef_runtime

using ulmora::cef_runtime::BinaryValueImpl;
using ulmora::cef_runtime::ListValueImpl;
using ulmora::cef_runtime::ValueImpl;

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size)
{
    // Empty input gives null here, though a binary of size 0 can still exist, for instance when an
    // empty one arrives through ElementFromWire.
    if (!data || size == 0) return nullptr;
    return new BinaryValueImpl(std::string(static_cast<const char*>(data), size));
}

CefRefPtr<CefValue> CefValue::Create()
{
    // Starts as a valid null value, unlike the invalid one a list returns for a missing index.
    return new ValueImpl();
}

CefRefPtr<CefListValue> CefListValue::Create()
{
    return new ListValueImpl();
}
