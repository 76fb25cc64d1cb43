// Logger::Info into the rotating log file, beside a bare POCO file channel with the same pattern
// formatter (the floor) and our own log file channel behind that formatter. Standard error (the
// logger's console output) goes to /dev/null while it runs.
#include "bench/BenchSupport.h"
#include "common/LogFileChannel.h"
#include "common/Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <thread>

namespace {

// Removed after the run.
const ulmora::bench::ScratchFolder scratch("ulmora-bench-logger");

const std::string& folder()
{
    return scratch.path();
}

void BM_LoggerInfo(benchmark::State& state)
{
    using ulmora::service_library::Logger;
    ulmora::bench::StartQuietLogger("bench", folder() + "/Logger.log");
    int i = 0;
    for (auto _ : state) Logger::Info("Processing item {} of the queue '{}'", ++i, "downloads");
    state.SetItemsProcessed(state.iterations());
}

// The same text the logger writes, built the plain way, through the logger's line format.
void writeLines(benchmark::State& state, const Poco::Channel::Ptr& file)
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("%Y-%m-%d %H:%M:%S.%i [%p][%T (%I)] %t"));
    formatter->setProperty("times", "local");
    Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel(formatter, file));
    std::ostringstream id;
    id << std::this_thread::get_id();
    const std::string prefix = "[TID " + id.str() + "]: ";
    int i = 0;
    for (auto _ : state) {
        std::string text = prefix + "Processing item " + std::to_string(++i) + " of the queue 'downloads'";
        channel->log(Poco::Message("bench", text, Poco::Message::PRIO_INFORMATION));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareFileChannel(benchmark::State& state)
{
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel(folder() + "/Bare.log"));
    file->setProperty("flush", "false");
    file->setProperty("rotation", "5 M");
    file->setProperty("purgeCount", "10");
    writeLines(state, file);
}

void BM_LogFileChannel(benchmark::State& state)
{
    Poco::AutoPtr<ulmora::service_library::LogFileChannel> file(
        new ulmora::service_library::LogFileChannel(folder() + "/Channel.log"));
    writeLines(state, file);
}

} // namespace

BENCHMARK(BM_BareFileChannel);
BENCHMARK(BM_LogFileChannel);
BENCHMARK(BM_LoggerInfo);
