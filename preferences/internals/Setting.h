#pragma once

#include "common/Logger.h"
#include "preferences/internals/PreferenceValueTypes.h"

#include <string>
#include <vector>

namespace ulmora::preferences {

// Cache policies of a setting: keep the first value found or written for the life of the setting,
// or ask the store on every read.
struct AlwaysCachePolicy
{
};
struct NeverCachePolicy
{
};

namespace setting_detail {

// The line of a write that gave a key its first value.
inline void logCreation(const std::string& key, const std::string& value)
{
    service_library::Logger::Info("Setting value of setting {} to '{}'", key, value);
}

// The line of a write that changed a key's value.
inline void logChange(const std::string& key, const std::string& old, const std::string& value)
{
    service_library::Logger::Info("Changing value of setting {} from '{}' to '{}'", key, old, value);
}

// A value as a setting keeps it. A text that is not valid UTF-8 becomes valid UTF-8 once, here
// (each ill-formed sequence one U+FFFD), so that the cache, every store, the log line and every
// later reader hold the same text.
template <typename T>
const T& keptForm(const T& value)
{
    return value;
}

inline std::string keptForm(const std::string& value)
{
    return fundamentals::string_algorithms::toValidUtf8(value);
}

inline std::vector<std::string> keptForm(const std::vector<std::string>& value)
{
    std::vector<std::string> kept;
    kept.reserve(value.size());
    for (const auto& text : value) kept.push_back(keptForm(text));
    return kept;
}

inline SelfUpdateMountpointSetting keptForm(const SelfUpdateMountpointSetting& value)
{
    return {keptForm(value.channel), keptForm(value.version)};
}

inline UpdateFiles keptForm(const UpdateFiles& value)
{
    return {keptForm(value.files)};
}

inline UpdateSymlinks keptForm(const UpdateSymlinks& value)
{
    UpdateSymlinks kept;
    for (const auto& [link, target] : value.symlinks) kept.symlinks.emplace(keptForm(link), keptForm(target));
    return kept;
}

// Reads the old value from the store, writes the new one and logs the creation or the change. False
// when the store reported that it did not store the value; nothing is logged then.
template <typename T, typename Store>
bool writeAndLog(Store& store, const std::string& key, const T& value)
{
    T old{};
    const bool existed = store.read(key, old);
    if (!store.write(key, value)) return false;
    if (!existed) {
        logCreation(key, valueText(value));
    } else if (!(old == value)) {
        logChange(key, valueText(old), valueText(value));
    }
    return true;
}

} // namespace setting_detail

// One stored preference of type T, kept under a key the owner passes with every call, in a store of
// type Store (an IPreference<T> for the storage policy Policy). Every read gives the default when the
// store has no value; every write that creates or changes a value is logged. A setting takes no
// lock: its owner serialises all calls on it.
template <typename T, typename CachePolicy, typename Policy, typename Store>
class Setting;

// The first value found in the store or written is kept and returned by every later read, without
// asking the store; a miss is not kept.
template <typename T, typename Policy, typename Store>
class Setting<T, AlwaysCachePolicy, Policy, Store>
{
public:
    void write(const std::string& key, const T& given)
    {
        const T value = setting_detail::keptForm(given);
        if (!setting_detail::writeAndLog(store_, key, value)) return;
        cached_ = value;
        valid_ = true;
    }

    T read(const std::string& key, const T& defaultValue) const
    {
        if (valid_) return cached_;
        T value = defaultValue;
        if (store_.read(key, value)) {
            cached_ = value;
            valid_ = true;
        }
        return value;
    }

    // Forgets the kept value; the next read asks the store again.
    void clearCache()
    {
        cached_ = T{};
        valid_ = false;
    }

    Store& store() { return store_; }
    const Store& store() const { return store_; }

private:
    mutable T cached_{};
    mutable bool valid_ = false;
    Store store_;
};

// Every read asks the store and returns what it leaves in the value, the default unless the store
// changed it.
template <typename T, typename Policy, typename Store>
class Setting<T, NeverCachePolicy, Policy, Store>
{
public:
    void write(const std::string& key, const T& value)
    {
        setting_detail::writeAndLog(store_, key, setting_detail::keptForm(value));
    }

    T read(const std::string& key, const T& defaultValue) const
    {
        T value = defaultValue;
        store_.read(key, value);
        return value;
    }

    Store& store() { return store_; }
    const Store& store() const { return store_; }

private:
    Store store_;
};

} // namespace ulmora::preferences
