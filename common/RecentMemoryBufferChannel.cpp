#include "common/RecentMemoryBufferChannel.h"

#include <mutex>

namespace ulmora::service_library {

namespace {
// Constant-initialised: usable by any static initialiser or exit handler that logs.
std::mutex recentMemoryBufferChannelGuard;
} // namespace

void RecentMemoryBufferChannel::log(const Poco::Message& message)
{
    std::lock_guard<std::mutex> lock(recentMemoryBufferChannelGuard);
    lines_.push_back(message.getText());
    while (lines_.size() > maxLines) lines_.pop_front();
}

std::string RecentMemoryBufferChannel::getContents()
{
    std::lock_guard<std::mutex> lock(recentMemoryBufferChannelGuard);
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace ulmora::service_library
