/*
 * Measures a scope by handing a ScopeExecutor an action that reports the time elapsed since
 * construction.
 */
#include "fundamentals/internals/ScopeTimer.h"

#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"

#include <chrono>
#include <cstdint>

namespace ulmora::fundamentals {

using constants::log_channels::timerChannel;

// The clock is read while the action is being created, before the start message is logged, so
// logging that message counts towards the measured time.
ScopeTimer::ScopeTimer(const std::string& name)
    : executor_(name,
                [start = std::chrono::steady_clock::now(), this] {
                    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start);
                    // Integer division drops the remainder: 1999999 nanoseconds are logged as 1
                    // millisecond.
                    const int64_t milliseconds = static_cast<int64_t>(elapsed.count()) / 1000000;
                    service_library::Logger::ChannelInfo(timerChannel, "{} took {} milliseconds",
                                                         executor_.name_, milliseconds);
                })
{
    service_library::Logger::ChannelInfo(timerChannel, "{} started...", executor_.name_);
}

} // namespace ulmora::fundamentals
