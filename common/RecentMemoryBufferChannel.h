#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <deque>
#include <string>

namespace ulmora::service_library {

// Keeps the newest formatted log lines in memory.
class RecentMemoryBufferChannel : public Poco::Channel
{
public:
    static constexpr size_t maxLines = 49;

    void log(const Poco::Message& message) override;
    // The buffer, oldest line first, every line followed by "\n".
    std::string getContents();

protected:
    ~RecentMemoryBufferChannel() override = default;

private:
    std::deque<std::string> lines_;
};

} // namespace ulmora::service_library
