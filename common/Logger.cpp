#include "common/Logger.h"

#include "common/EnvironmentSettings.h"
#include "common/RecentMemoryBufferChannel.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace ulmora::service_library {

namespace {

constexpr char linePattern[] = "%Y-%m-%d %H:%M:%S.%i [%p][%T (%I)] %t";

Poco::AutoPtr<Poco::FormattingChannel> formatted(const Poco::Channel::Ptr& channel)
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter(linePattern));
    formatter->setProperty("times", "local");
    return new Poco::FormattingChannel(formatter, channel);
}

// A symbolic link where the log file should be is removed, never followed. The file is then
// created here without following links, so the file channel opens that very file; a link that
// cannot be removed makes the open fail instead.
void prepareLogFile(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (unlink(path.c_str()) != 0)
            throw Poco::OpenFileException(path, "a symbolic link stands in place of the log file");
        std::cerr << "Removed a symbolic link that stood in place of the log file " << path << "\n";
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP)
        throw Poco::OpenFileException(path, "a symbolic link stands in place of the log file");
    if (fd >= 0) ::close(fd);
}

// The file channel, checked for a planted link each time it opens the file.
class LogFileChannel : public Poco::FileChannel
{
public:
    explicit LogFileChannel(const std::string& path) : Poco::FileChannel(path) {}

    void open() override
    {
        if (opened_.load(std::memory_order_acquire)) return;
        prepareLogFile(path());
        Poco::FileChannel::open();
        opened_.store(true, std::memory_order_release);
    }

    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Poco::FileChannel::log(message);
    }

    // Closing writes out what the file holds; the next line opens it again.
    void close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Poco::FileChannel::close();
        opened_.store(false, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> opened_{false};
};

// The file output of the current splitter, for Logger::Flush.
Poco::AutoPtr<LogFileChannel>& currentFileChannel()
{
    static Poco::AutoPtr<LogFileChannel> channel;
    return channel;
}

void ensureLogFolder(const std::string& logFilePath)
{
    try {
        const std::string parent = Poco::Path(logFilePath).parent().toString();
        if (parent.empty()) return;
        Poco::File folder(parent);
        if (folder.exists()) {
            if (folder.isDirectory()) return;
            folder.remove(false);
        }
        folder.createDirectories();
    } catch (const Poco::Exception& e) {
        std::cerr << "Could not create directory for log at " << logFilePath << ". " << e.what() << " "
                  << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Could not create directory for log at " << logFilePath << ". " << e.what() << "\n";
    } catch (...) {
        std::cerr << "Could not create directory for log at " << logFilePath << ".\n";
    }
}

// Every user's processes append to the shared log: read and write for all, no execute bits.
bool setLogFilePermissions(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, 0666) == 0;
    ::close(fd);
    return ok;
}

} // namespace

const std::string& logger_detail::threadPrefix()
{
    thread_local const std::string prefix = [] {
        std::ostringstream id;
        id << std::this_thread::get_id();
        return "[TID " + id.str() + "]: ";
    }();
    return prefix;
}

Logger::Logger() : memoryChannel_(new RecentMemoryBufferChannel), name_("Default") {}

Logger::~Logger() = default;

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

namespace {
// Builds the logger before every other process-wide object of the system (they use priorities
// from 1100 on), so it is also destroyed after them.
struct BuildLoggerFirst
{
    BuildLoggerFirst() { Logger::GetRecentLogs(); }
};
const BuildLoggerFirst buildLoggerFirst __attribute__((init_priority(1000)));
} // namespace

void Logger::Start(const std::string& name, const std::string& logFilePath, const std::string& version,
                   const std::string& build, const std::vector<std::string>& channels, int level)
{
    Logger& self = instance();
    if (self.started_) return;
    self.started_ = true;
    self.name_ = name;
    self.logFilePath_ = logFilePath;

    ensureLogFolder(logFilePath);

    Poco::AutoPtr<LogFileChannel> file(new LogFileChannel(logFilePath));
    file->setProperty("flush", "false");
    file->setProperty("rotation", "5 M");
    file->setProperty("purgeCount", "10");

    // Console, file and memory share one line format, so a line is formatted once and handed to
    // each in that order.
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    splitter->addChannel(new Poco::ConsoleChannel);
    splitter->addChannel(file);
    splitter->addChannel(self.memoryChannel_);
    Poco::Logger::root().setChannel(formatted(splitter));
    currentFileChannel() = file;

    if (EnvironmentSettings::IsProduction())
        Info("Log started. Application version: {} ({}).", version, build);
    else
        Info("Log started. Application version: {} Development ({}).", version, build);
    Info("Operating system: {} {} ({})", Poco::Environment::osDisplayName(), Poco::Environment::osVersion(),
         Poco::Environment::osArchitecture());

    if (!setLogFilePermissions(logFilePath)) Warning("Unable to set permissions for file {}", logFilePath);

    self.contexts_.clear();
    for (const auto& channel : channels) self.contexts_.push_back(LoggerContext{channel, true});

    const int clamped = std::clamp(level, 1, 7);
    Poco::Logger::setLevel(name, clamped);
    for (const auto& context : self.contexts_) Poco::Logger::setLevel(context.name, clamped);
}

void Logger::ChangeLogFile(const std::string& name, const std::string& logFilePath, const std::string& version,
                           const std::string& build, const std::vector<std::string>& channels, int level)
{
    Logger& self = instance();
    const std::string oldPath = self.logFilePath_;
    Info("Switching logger from '{}' to log to '{}'.", oldPath, logFilePath);

    std::vector<std::string> names;
    Poco::Logger::names(names);
    for (const auto& loggerName : names)
        if (!loggerName.empty()) Poco::Logger::destroy(loggerName);

    self.started_ = false;
    Start(name, logFilePath, version, build, channels, level);
    Info("Continuing logging after switching log files from '{}' to log to '{}'.", oldPath, logFilePath);
}

void Logger::Flush() noexcept
{
    try {
        if (auto& file = currentFileChannel()) file->close();
    } catch (...) {
        ReportFailure(std::current_exception());
    }
}

bool Logger::GetContext(const std::string& name, LoggerContext& context)
{
    const auto& contexts = instance().contexts_;
    const auto found = std::find(contexts.begin(), contexts.end(), name);
    if (found == contexts.end()) return false;
    context = *found;
    return true;
}

bool Logger::IsChannelEnabled(const char* channel)
{
    LoggerContext scratch;
    return channel != nullptr && GetContext(channel, scratch);
}

bool Logger::IsDebugEnabled()
{
    return Poco::Logger::get(instance().name_).getLevel() > 6;
}

std::string Logger::GetRecentLogs()
{
    Logger& self = instance();
    if (!self.memoryChannel_) throw Poco::NullPointerException();
    return self.memoryChannel_->getContents();
}

void Logger::Emit(const std::string& loggerName, int priority, std::string&& text)
{
    Poco::Logger& logger = Poco::Logger::get(loggerName);
    if (logger.getLevel() < priority) return;
    Poco::Channel::Ptr channel = logger.getChannel();
    if (!channel) return;
    channel->log(Poco::Message(loggerName, std::move(text), static_cast<Poco::Message::Priority>(priority)));
}

void Logger::ReportFailure(std::exception_ptr failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const Poco::Exception& e) {
        std::cerr << "Logger Exception: " << e.what() << "(" << e.message() << "), code " << e.code() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Logger Exception: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "Unknown error occurred in the logger.\n";
    }
}

} // namespace ulmora::service_library
