/*
 * Keeps a product identifier as text and derives its number only on request. Hashing tries the
 * number first and falls back to the text when the conversion throws.
 */
#include "fundamentals/internals/ProductId.h"

#include "common/Logger.h"
#include "fundamentals/internals/StaticInitialisation.h"

#include <exception>
#include <stdexcept>

namespace ulmora::fundamentals {

const ProductId ProductId::Empty ULMORA_INIT_PRIORITY(ULMORA_INIT_EMPTY_PRODUCT_ID);

ProductId::ProductId(const std::string& text) : text_(text) {}

ProductId::ProductId(const unsigned long long& number) : text_(std::to_string(number)) {}

// Assigning an equal text leaves the stored string untouched.
ProductId& ProductId::operator=(const std::string& text)
{
    if (text_ != text) text_ = text;
    return *this;
}

unsigned long long ProductId::asNumber() const
{
    // Turns both failures of std::stoull, no digits and out of range, into one exception type that
    // names the text.
    try {
        return std::stoull(text_, nullptr, 10);
    } catch (const std::exception& error) {
        throw std::logic_error("Failed to convert '" + text_ + "' to a number: " + error.what());
    }
}

std::ostream& operator<<(std::ostream& stream, const ProductId& id)
{
    return stream << id.str();
}

} // namespace ulmora::fundamentals

namespace std {

// Equal identifiers have equal texts and so equal hashes; "7" and "07" share a hash yet stay
// unequal.
std::size_t hash<ulmora::fundamentals::ProductId>::operator()(const ulmora::fundamentals::ProductId& id) const
{
    try {
        return static_cast<std::size_t>(id.asNumber());
    } catch (const std::exception& error) {
        ulmora::service_library::Logger::Warning("Failed to hash numeric product ID, hashing as a string instead. {}",
                                                 error.what());
        return std::hash<std::string>()(id.str());
    }
}

} // namespace std
