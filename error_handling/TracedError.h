#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ulmora::error_handling {

// Base of the system's exceptions: a message, an optional root-cause text and the call stack at
// construction, all three printed by what().
class TracedError : public std::exception
{
public:
    static constexpr int maxFrames = 128;

    TracedError() noexcept;
    explicit TracedError(const std::string& message) noexcept;
    TracedError(const std::string& message, const std::exception& cause) noexcept;
    TracedError(const TracedError& other) noexcept;
    TracedError& operator=(const TracedError&) = delete;
    ~TracedError() override;

    // "Error Message: ...", the root cause when there is one, then the stack. The text lives in the
    // error object itself and stays valid as long as the object does.
    const char* what() const noexcept override;
    const std::string& message() const noexcept;

private:
    void record() noexcept;

    std::string message_;
    std::string rootCause_;
    mutable std::string stackText_;
    mutable std::string composed_;
    void* frames_[maxFrames];
    uint16_t frameCount_ = 0;
    uint16_t framesToSkip_ = 2;
};

class UserErrorNotification : public TracedError
{
public:
    explicit UserErrorNotification(const std::string& message) noexcept : TracedError(message) {}
    UserErrorNotification(const std::string& message, const std::exception& cause) noexcept
        : TracedError(message, cause)
    {
    }
};

class NonRecoverableErrorNotification : public UserErrorNotification
{
public:
    using UserErrorNotification::UserErrorNotification;
};

class RecoverableErrorNotification : public UserErrorNotification
{
public:
    using UserErrorNotification::UserErrorNotification;

private:
    [[maybe_unused]] bool recovered_ = false;
};

} // namespace ulmora::error_handling
