#pragma once

#include "fundamentals/internals/ScopeExecutor.h"

#include <string>

namespace ulmora::fundamentals {

// Logs on the "Timer" channel when the enclosing scope starts and, when it ends (also by an
// exception), how many whole milliseconds it took. The action refers to the timer itself, so a
// timer is neither copied nor moved.
class ScopeTimer
{
public:
    explicit ScopeTimer(const std::string& name);

    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;
    ScopeTimer(ScopeTimer&&) = delete;
    ScopeTimer& operator=(ScopeTimer&&) = delete;

private:
    ScopeExecutor executor_;
};

} // namespace ulmora::fundamentals
