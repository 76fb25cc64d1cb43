#pragma once

#include <string>

namespace ulmora::preferences {

// A store of values of type T under text keys; a typed setting passes every operation to one.
template <typename T>
class IPreference
{
public:
    virtual ~IPreference() = default;
    // Stores the value under the key. True when it was stored; a store that reports failures by
    // log lines gives false, one that reports them by exceptions throws.
    virtual bool write(const std::string& key, const T& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // True when the key was found; value then holds the stored value.
    virtual bool read(const std::string& key, T& value) const = 0;
};

} // namespace ulmora::preferences
