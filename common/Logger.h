#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <fmt/std.h>

#include <cstddef>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ulmora::service_library {

class RecentMemoryBufferChannel;

namespace logger_detail {

// Enumerations log as their integer value, pointers (other than C strings) as hexadecimal addresses.
template <typename T>
decltype(auto) loggable(const T& value)
{
    if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_pointer_v<T> &&
                         !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
        return static_cast<const void*>(value);
    } else {
        return (value);
    }
}

// "[TID <id>]: " of the calling thread.
const std::string& threadPrefix();

} // namespace logger_detail

// The process-wide logging front end: console, size-rotated file and an in-memory buffer of the
// newest lines. Log operations never throw; a failure inside the logger goes to standard error.
// Format texts are literals: anything from outside is only ever an argument.
class Logger
{
public:
    enum Style : int { Printf = 0, Brace = 1 };

    struct LoggerContext
    {
        std::string name;
        bool enabled = true;
        bool operator==(const std::string& other) const { return name == other; }
    };

    static void Start(const std::string& name, const std::string& logFilePath, const std::string& version,
                      const std::string& build, const std::vector<std::string>& channels, int level);
    static void ChangeLogFile(const std::string& name, const std::string& logFilePath, const std::string& version,
                              const std::string& build, const std::vector<std::string>& channels, int level);

    // Writes out what the log file output still holds in memory. Safe from any thread at any time,
    // also while the exit handlers run or another thread switches the log file.
    static void Flush() noexcept;

    static bool IsChannelEnabled(const char* channel);
    static bool IsDebugEnabled();
    static std::string GetRecentLogs();
    static bool GetContext(const std::string& name, LoggerContext& context);

    template <std::size_t N, typename... Args>
    static void Fatal(const char (&text)[N], const Args&... args) { Write(1, text, args...); }
    template <std::size_t N, typename... Args>
    static void Error(const char (&text)[N], const Args&... args) { Write(3, text, args...); }
    template <std::size_t N, typename... Args>
    static void Warning(const char (&text)[N], const Args&... args) { Write(4, text, args...); }
    template <std::size_t N, typename... Args>
    static void Info(const char (&text)[N], const Args&... args) { Write(6, text, args...); }
    template <std::size_t N, typename... Args>
    static void Debug(const char (&text)[N], const Args&... args) { Write(7, text, args...); }

    template <std::size_t N, typename... Args>
    static void ExceptionError(const Poco::Exception& exception, const char (&text)[N], const Args&... args)
    {
        WriteException(3, exception, text, args...);
    }
    template <std::size_t N, typename... Args>
    static void ExceptionWarning(const Poco::Exception& exception, const char (&text)[N], const Args&... args)
    {
        WriteException(4, exception, text, args...);
    }

    template <std::size_t N, typename... Args>
    static void ChannelInfo(const char* channel, const char (&text)[N], const Args&... args)
    {
        try {
            if (!IsChannelEnabled(channel)) return;
            Emit(channel, 6, Format(Brace, text, args...));
        } catch (...) {
            ReportFailure(std::current_exception());
        }
    }

    // The thread prefix followed by the text; with arguments the whole is the format string.
    template <typename... Args>
    static std::string Format(Style style, const char* text, const Args&... args)
    {
        std::string out = logger_detail::threadPrefix();
        if constexpr (sizeof...(Args) == 0) {
            out += text;
        } else if (style == Brace) {
            fmt::vformat_to(std::back_inserter(out), std::string_view(text),
                            fmt::make_format_args(logger_detail::loggable(args)...));
        } else if (style == Printf) {
            out = fmt::sprintf(fmt::string_view(out + text), logger_detail::loggable(args)...);
        } else {
            throw std::logic_error("Unknown format style " + std::to_string(static_cast<int>(style)));
        }
        return out;
    }

    template <typename... Args>
    static std::string Format(Style style, const Poco::Exception& exception, const char* text, const Args&... args)
    {
        std::string out = Format(style, text, args...);
        fmt::format_to(std::back_inserter(out), " Exception: {what} ({message}), code={code}",
                       fmt::arg("what", exception.what()), fmt::arg("message", exception.message()),
                       fmt::arg("code", exception.code()));
        return out;
    }

private:
    Logger();
    ~Logger();
    static Logger& instance();

    template <typename... Args>
    static void Write(int priority, const char* text, const Args&... args) noexcept
    {
        try {
            Emit(instance().name_, priority, Format(Brace, text, args...));
        } catch (...) {
            ReportFailure(std::current_exception());
        }
    }

    template <typename... Args>
    static void WriteException(int priority, const Poco::Exception& exception, const char* text,
                               const Args&... args) noexcept
    {
        try {
            Emit(instance().name_, priority, Format(Brace, exception, text, args...));
        } catch (...) {
            ReportFailure(std::current_exception());
        }
    }

    // Hands the text to the POCO logger of that name when its level lets the priority through.
    static void Emit(const std::string& loggerName, int priority, std::string&& text);
    static void ReportFailure(std::exception_ptr failure) noexcept;

    Poco::AutoPtr<RecentMemoryBufferChannel> memoryChannel_;
    std::string name_;
    std::string logFilePath_;
    bool started_ = false;
    std::vector<LoggerContext> contexts_;
};

} // namespace ulmora::service_library
