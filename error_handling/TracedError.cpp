#include "error_handling/TracedError.h"

#include <Poco/Exception.h>

#include <execinfo.h>

#include <cstdlib>
#include <mutex>

namespace ulmora::error_handling {

namespace {

const std::string& endOfStackTraceMarker()
{
    static const std::string marker = "-----";
    return marker;
}

std::mutex& stackTraceMessageGuard()
{
    static std::mutex guard;
    return guard;
}

std::string describeCause(const std::exception& cause)
{
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&cause))
        return poco->message() + " (" + poco->what() + ")";
    return cause.what();
}

// Keeps the constructor's own frame on the stack: without it record() becomes a tail call and
// the frames to skip would swallow the caller's frame.
inline void keepFrame()
{
    asm volatile("" ::: "memory");
}

} // namespace

// Constructors and what() are noexcept: a failure inside them (an allocation) ends the process.

TracedError::TracedError() noexcept
{
    record();
    keepFrame();
}

TracedError::TracedError(const std::string& message) noexcept : message_(message)
{
    record();
    keepFrame();
}

TracedError::TracedError(const std::string& message, const std::exception& cause) noexcept
    : message_(message), rootCause_(describeCause(cause))
{
    record();
    keepFrame();
}

TracedError::TracedError(const TracedError& other) noexcept
    : std::exception(other), message_(other.message_), rootCause_(other.rootCause_)
{
    record();
    keepFrame();
}

TracedError::~TracedError() = default;

__attribute__((noinline)) void TracedError::record() noexcept
{
    const int count = backtrace(frames_, maxFrames);
    frameCount_ = static_cast<uint16_t>(count > 0 ? count : 0);
    // Skip this function and the constructor that called it, and any frame a wrapper of backtrace
    // adds before them (a sanitizer's interceptor): the constructor's frame is our return address.
    framesToSkip_ = 2;
    for (int i = 0; i < frameCount_; ++i) {
        if (frames_[i] == __builtin_return_address(0)) {
            framesToSkip_ = static_cast<uint16_t>(i + 1);
            break;
        }
    }
}

const char* TracedError::what() const noexcept
{
    if (stackText_.empty() && frameCount_ > framesToSkip_) {
        if (char** symbols = backtrace_symbols(frames_, frameCount_)) {
            for (int i = framesToSkip_; i < frameCount_; ++i) {
                stackText_ += symbols[i] ? symbols[i] : "??";
                stackText_ += '\n';
            }
            std::free(symbols);
        }
    }

    std::lock_guard<std::mutex> lock(stackTraceMessageGuard());
    if (composed_.empty()) {
        composed_ = "Error Message: " + message_;
        if (!rootCause_.empty()) composed_ += "\nRoot Exception: " + rootCause_;
        composed_ += "\n\t\tStack Trace\n" + stackText_ + "\t\t" + endOfStackTraceMarker() + "\n";
    }
    return composed_.c_str();
}

const std::string& TracedError::message() const noexcept
{
    return message_;
}

} // namespace ulmora::error_handling
