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
    if (lines_.size() < maxLines) {
        lines_.push_back(message.getText());
        return;
    }
    // The oldest line makes room for the newest, its memory kept for it.
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    line.assign(message.getText());
    lines_.push_back(std::move(line));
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
