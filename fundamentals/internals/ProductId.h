#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace ulmora::fundamentals {

// Identifier of a store product, held as text. Any text is accepted; identifiers that are decimal
// numbers also have a numeric view, which their hash prefers.
class ProductId
{
public:
    static const ProductId Empty;

    ProductId() = default;
    explicit ProductId(const std::string& text);
    // The number in decimal, as std::to_string writes it.
    explicit ProductId(const unsigned long long& number);

    ProductId(const ProductId&) = default;
    ProductId& operator=(const ProductId&) = default;
    ~ProductId() = default;

    ProductId& operator=(const std::string& text);

    operator const std::string&() const { return text_; }
    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }

    // The text read as an unsigned decimal number (std::stoull: leading blanks, an optional sign,
    // digits up to the first other character). Throws std::logic_error when it holds no number or
    // one that does not fit.
    unsigned long long asNumber() const;

    friend bool operator==(const ProductId& left, const ProductId& right) { return left.text_ == right.text_; }
    friend bool operator!=(const ProductId& left, const ProductId& right) { return left.text_ != right.text_; }
    // Orders the texts, not the numbers.
    friend bool operator<(const ProductId& left, const ProductId& right) { return left.text_ < right.text_; }

private:
    std::string text_;
};

std::ostream& operator<<(std::ostream& stream, const ProductId& id);

} // namespace ulmora::fundamentals

namespace std {

// The identifier's number when it reads as one, else the hash of its text (with a warning).
template <>
struct hash<ulmora::fundamentals::ProductId>
{
    std::size_t operator()(const ulmora::fundamentals::ProductId& id) const;
};

} // namespace std
