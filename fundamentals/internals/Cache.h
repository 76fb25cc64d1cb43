#pragma once

#include "error_handling/TracedError.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace ulmora::fundamentals {

namespace cache_replacement_strategy {

// Least recently used: one time stamp per line, refreshed when the line is written or read.
template <std::size_t Lines>
class Lru
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The line the next entry goes into, which is stamped now: the line after the first one whose
    // successor carries an older stamp, or line 0 when the stamps never decrease.
    std::size_t updateCacheLine()
    {
        std::size_t line = 0;
        for (std::size_t index = 0; index + 1 < Lines; ++index) {
            if (stamps_[index + 1] < stamps_[index]) {
                line = index + 1;
                break;
            }
        }
        stamps_[line] = std::chrono::steady_clock::now();
        return line;
    }

    void touch(std::size_t line) { stamps_[line] = std::chrono::steady_clock::now(); }
    void clear(std::size_t line) { stamps_[line] = TimePoint{}; }

private:
    std::array<TimePoint, Lines> stamps_{};
};

} // namespace cache_replacement_strategy

// A fixed number of lines, each empty or holding one key and its value; every operation takes the
// cache's mutex. The strategy chooses the line each new entry replaces.
template <typename Key, typename Value, std::size_t Lines, typename Strategy>
class Cache
{
public:
    bool find(const Key& key) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lineOf(key) != Lines;
    }

    // The value of the key's line, whose stamp is refreshed; throws TracedError on a miss.
    Value operator[](const Key& key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t line = lineOf(key);
        if (line == Lines) {
            std::ostringstream text;
            text << "Cache miss on key '" << key << "'.";
            throw error_handling::TracedError(text.str());
        }
        strategy_.touch(line);
        return lines_[line]->second;
    }

    // Stores the entry in the line the strategy gives, dropping what it held; returns that line.
    std::size_t insert(const Key& key, const Value& value)
    {
        auto entry = std::make_unique<std::pair<Key, Value>>(key, value);
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t line = strategy_.updateCacheLine();
        lines_[line] = std::move(entry);
        return line;
    }

    // Empties every line holding the key.
    void remove(const Key& key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t line = 0; line < Lines; ++line) {
            if (lines_[line] && lines_[line]->first == key) {
                lines_[line].reset();
                strategy_.clear(line);
            }
        }
    }

private:
    std::size_t lineOf(const Key& key) const
    {
        for (std::size_t line = 0; line < Lines; ++line) {
            if (lines_[line] && lines_[line]->first == key) return line;
        }
        return Lines;
    }

    mutable std::mutex mutex_;
    std::array<std::unique_ptr<std::pair<Key, Value>>, Lines> lines_{};
    Strategy strategy_;
};

} // namespace ulmora::fundamentals
