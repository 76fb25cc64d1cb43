// Typed settings over the JSON-file store, each beside its floor, interleaved in one loop so that
// both halves meet the same machine load; the counter "vs_floor" is the ratio of the two.
// - One Setting::write of a changed value into a configuration file of 60 members (read of the old
//   value, the write under the file's update lock, the change line in the log), beside one parse
//   and one atomic write of a file of the same content with the same library (JsonSerializer).
// - A cached Setting::read beside reading a plain member, both under a mutex as the preferences
//   object holds its group's mutex.
// The store's file lies in a scratch folder named by a storage policy of this benchmark; standard
// error (the logger's console output) goes to /dev/null while it runs.
#include "common/Logger.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;
using namespace ulmora::preferences;
using Clock = std::chrono::steady_clock;

const std::string& folder()
{
    static const std::string path = [] {
        std::string f = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/ulmora-bench-preferences-" + std::to_string(::getpid());
        Poco::File(f).createDirectories();
        return f;
    }();
    return path;
}

class BenchStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override { return folder() + "/config.json"; }
};

template <typename T>
using BenchSetting = Setting<T, AlwaysCachePolicy, BenchStoragePolicy, PreferenceFile<T, BenchStoragePolicy>>;

// 60 members shaped like the per-user settings: switches, texts, numbers, window placement.
Object::Ptr configuration()
{
    Object::Ptr object = new Object(false);
    for (int i = 0; i < 24; ++i) object->set("feature" + std::to_string(i), i % 3 == 0);
    for (int i = 0; i < 16; ++i) object->set("notif" + std::to_string(i) + ".desktop", i % 2 == 0);
    for (int i = 0; i < 10; ++i) object->set("text" + std::to_string(i), "/Users/someone/Downloads/Item " + std::to_string(i));
    for (int i = 0; i < 5; ++i) object->set("number" + std::to_string(i), 1000 * i + 7);
    object->set("window.x", -20);
    object->set("window.y", 40);
    object->set("window.width", 1440);
    object->set("window.height", 800);
    object->set("bandwidthLimitValue", 1048576);
    return object;
}

void quietStartedLogger()
{
    static const bool started = [] {
        const int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, 2);
        ::close(fd);
        ulmora::service_library::Logger::Start("bench", folder() + "/bench.log", "1.0.0.0", "2026-01-01 00:00", {}, 6);
        return true;
    }();
    (void)started;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void BM_SettingWriteVsParseAndAtomicWrite(benchmark::State& state)
{
    quietStartedLogger();
    const std::string floorPath = folder() + "/floor.json";
    JsonSerializer::writeToFile(configuration(), BenchStoragePolicy().storage());
    JsonSerializer::writeToFile(configuration(), floorPath);
    BenchSetting<unsigned int> setting;
    unsigned int value = 1;
    double writeSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        setting.write("bandwidthLimitValue", ++value);
        const auto t1 = Clock::now();
        Object::Ptr document;
        JsonSerializer::readFromFile(document, floorPath);
        document->set("bandwidthLimitValue", value);
        JsonSerializer::writeToFile(document, floorPath);
        const auto t2 = Clock::now();
        writeSeconds += seconds(t1 - t0);
        floorSeconds += seconds(t2 - t1);
    }
    state.counters["write_us"] = 1e6 * writeSeconds / static_cast<double>(state.iterations());
    state.counters["floor_us"] = 1e6 * floorSeconds / static_cast<double>(state.iterations());
    state.counters["vs_floor"] = writeSeconds / floorSeconds;
}

void BM_CachedReadVsPlainMemberUnderMutex(benchmark::State& state)
{
    quietStartedLogger();
    BenchSetting<std::string> setting;
    setting.write("startingPage", "previous_session");
    const std::string fallback = "store";
    const std::string plain = "previous_session";
    std::mutex mutex;
    constexpr int block = 1000;
    double readSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            std::lock_guard<std::mutex> lock(mutex);
            std::string read = setting.read("startingPage", fallback);
            benchmark::DoNotOptimize(read);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            std::lock_guard<std::mutex> lock(mutex);
            std::string read = plain;
            benchmark::DoNotOptimize(read);
        }
        const auto t2 = Clock::now();
        readSeconds += seconds(t1 - t0);
        floorSeconds += seconds(t2 - t1);
    }
    const double reads = static_cast<double>(state.iterations()) * block;
    state.counters["read_ns"] = 1e9 * readSeconds / reads;
    state.counters["floor_ns"] = 1e9 * floorSeconds / reads;
    state.counters["vs_floor"] = readSeconds / floorSeconds;
}

BENCHMARK(BM_SettingWriteVsParseAndAtomicWrite)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CachedReadVsPlainMemberUnderMutex)->UseRealTime()->MinTime(1.0);

// Removes the scratch folder after the run.
struct Cleanup
{
    Cleanup() { folder(); }
    ~Cleanup() { Poco::File(folder()).remove(true); }
} cleanup;

} // namespace
