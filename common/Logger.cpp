#include "common/Logger.h"

#include "common/ApplicationEnvironment.h"
#include "common/EnvironmentSettings.h"
#include "common/LogFileChannel.h"
#include "common/RecentMemoryBufferChannel.h"
#include "posix/FileDescriptor.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Environment.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/SplitterChannel.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <streambuf>
#include <thread>
#include <type_traits>

namespace ulmora::service_library {

namespace {

Poco::AutoPtr<Poco::FormattingChannel> formatted(const Poco::Channel::Ptr& channel)
{
    return new Poco::FormattingChannel(lineFormatter(), channel);
}

// Gathers what is written until the stream is flushed and hands it to standard error in one write.
class StandardErrorBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        pending_.append(data, static_cast<std::size_t>(size));
        return size;
    }
    // A line that standard error does not take is dropped; the stream stays good for the next.
    int sync() override
    {
        (void)posix::writeAll(STDERR_FILENO, pending_.data(), pending_.size());
        pending_.clear();
        if (pending_.capacity() > keptCapacity) pending_.shrink_to_fit();
        return 0;
    }

private:
    static constexpr std::size_t keptCapacity = 64 * 1024;
    std::string pending_;
};

struct StandardErrorStream
{
    StandardErrorBuffer buffer;
    std::ostream stream{&buffer};
};

// POCO's console channel on standard error, where it ends each line with std::endl: every line
// reaches standard error in one write, whole, with no other output inside it.
class StandardErrorChannel : private StandardErrorStream, public Poco::ConsoleChannel
{
public:
    StandardErrorChannel() : Poco::ConsoleChannel(StandardErrorStream::stream) {}
};

// The file output of the current splitter, reached by Logger::Flush from any thread at any time,
// also while the exit handlers run or the log file is being switched: constant-initialised and
// never destroyed. It holds one reference to the channel, released only when a switch replaces it.
struct FileOutput
{
    std::mutex mutex;
    LogFileChannel* channel = nullptr;
};
static_assert(std::is_trivially_destructible_v<FileOutput>);
FileOutput fileOutput;

void replaceFileOutput(Poco::AutoPtr<LogFileChannel>& channel)
{
    LogFileChannel* const next = channel.duplicate();
    LogFileChannel* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(fileOutput.mutex);
        previous = fileOutput.channel;
        fileOutput.channel = next;
    }
    // With the old splitter gone this is the last reference: the old file is written out and closed.
    if (previous) previous->release();
}

// Every user's processes append to the shared logs: read and write for all, no execute bits.
constexpr mode_t logFileMode = 0666;

// Where this user's lines go when the log file cannot be used: a file of the same name in the logs
// folder of the user's own application-support folder.
std::string ownLogFilePath(const std::string& logFilePath)
{
    const auto slash = logFilePath.rfind('/');
    return ApplicationEnvironment::GetApplicationSupportUserRootPath() + "/Logs/" +
           (slash == std::string::npos ? logFilePath : logFilePath.substr(slash + 1));
}

void createLogFolder(LogFileChannel& file, const std::string& logFilePath)
{
    try {
        file.createFolder();
    } catch (const Poco::Exception& e) {
        std::cerr << "Could not create directory for log at " << logFilePath << ". " << e.what() << " "
                  << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Could not create directory for log at " << logFilePath << ". " << e.what() << "\n";
    } catch (...) {
        std::cerr << "Could not create directory for log at " << logFilePath << ".\n";
    }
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

// Run among the last exit handlers: what the file holds is written out, and so is every line
// logged after this.
Logger::~Logger()
{
    std::lock_guard<std::mutex> lock(fileOutput.mutex);
    if (fileOutput.channel) {
        try {
            fileOutput.channel->writeThrough();
        } catch (...) {
            ReportFailure(std::current_exception());
        }
    }
}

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

    Poco::AutoPtr<LogFileChannel> file(new LogFileChannel(logFilePath, ownLogFilePath(logFilePath)));
    createLogFolder(*file, logFilePath);

    // Console, file and memory share one line format, so a line is formatted once and handed to
    // each in that order.
    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    splitter->addChannel(new StandardErrorChannel);
    splitter->addChannel(file);
    splitter->addChannel(self.memoryChannel_);
    Poco::Logger::root().setChannel(formatted(splitter));
    replaceFileOutput(file);

    if (EnvironmentSettings::IsProduction())
        Info("Log started. Application version: {} ({}).", version, build);
    else
        Info("Log started. Application version: {} Development ({}).", version, build);
    Info("Operating system: {} {} ({})", Poco::Environment::osDisplayName(), Poco::Environment::osVersion(),
         Poco::Environment::osArchitecture());

    if (!file->setMode(logFileMode)) Warning("Unable to set permissions for file {}", logFilePath);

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
        std::lock_guard<std::mutex> lock(fileOutput.mutex);
        if (fileOutput.channel) fileOutput.channel->flush();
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

namespace {

// Counts the forks this process has made, in the children: a thread's message below is made
// again in a child, with the child's process id.
std::atomic<unsigned> forks{0};

// A message that POCO made on this thread, with the thread's and the process's fields, for each
// line to copy: POCO asks the system for the process id for every message it makes. Never
// destroyed (the logger writes while the exit handlers run); its source and text are empty.
const Poco::Message& threadMessage()
{
    static const int counting = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
    (void)counting;
    alignas(Poco::Message) thread_local unsigned char storage[sizeof(Poco::Message)];
    thread_local unsigned madeAt = 0;  // forks + 1 when made
    auto* message = reinterpret_cast<Poco::Message*>(storage);
    const unsigned now = forks.load(std::memory_order_relaxed) + 1;
    if (madeAt != now) {
        if (madeAt != 0) message->~Message();
        new (storage) Poco::Message();
        madeAt = now;
    }
    return *message;
}

} // namespace

void Logger::Emit(const std::string& loggerName, int priority, std::string&& text)
{
    Poco::Logger& logger = Poco::Logger::get(loggerName);
    if (logger.getLevel() < priority) return;
    Poco::Channel::Ptr channel = logger.getChannel();
    if (!channel) return;
    Poco::Message message(threadMessage(), text);
    message.setSource(loggerName);
    message.setPriority(static_cast<Poco::Message::Priority>(priority));
    message.setTime(Poco::Timestamp());
    channel->log(message);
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
