// Typed settings over the JSON-file store, each beside its floor, interleaved in one loop so that
// both halves meet the same machine load; the counter "vs_floor" is the ratio of the two.
// - One Setting::write of a changed value into a configuration file of 60 members (read of the old
//   value, the write under the file's update lock, the change line in the log), beside one parse
//   and one atomic write of a file of the same content with the same library (JsonSerializer); once
//   for a file of this user alone, once for one that every user may write, as the shared
//   configuration file (whose read of the old value confirms recent content by a second read).
// - A cached Setting::read beside reading a plain member, both under a mutex as the preferences
//   object holds its group's mutex.
// The store's file lies in a scratch folder named by a storage policy of this benchmark; standard
// error (the logger's console output) goes to /dev/null while it runs.
#include "bench/BenchSupport.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/Setting.h"
#include "preferences/internals/StoragePolicy.h"

#include <Poco/JSON/Object.h>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <mutex>
#include <string>

namespace {

using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;
using namespace ulmora::preferences;
using ulmora::bench::Clock;
using ulmora::bench::Seconds;

// Removed after the run.
const ulmora::bench::ScratchFolder scratch("ulmora-bench-preferences");

const std::string& folder()
{
    return scratch.path();
}

class BenchStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override { return folder() + "/config.json"; }
};

class BenchSharedStoragePolicy : public StoragePolicy
{
public:
    std::string storage() const override { return folder() + "/shared.json"; }
};

template <typename T, typename Policy = BenchStoragePolicy>
using BenchSetting = Setting<T, AlwaysCachePolicy, Policy, PreferenceFile<T, Policy>>;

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
        ulmora::bench::StartQuietLogger("bench", folder() + "/bench.log");
        return true;
    }();
    (void)started;
}

template <typename Policy>
void BM_SettingWriteVsParseAndAtomicWrite(benchmark::State& state)
{
    quietStartedLogger();
    const std::string floorPath = folder() + "/floor.json";
    const std::string path = Policy().storage();
    JsonSerializer::writeToFile(configuration(), path);
    JsonSerializer::writeToFile(configuration(), floorPath);
    if (path == BenchSharedStoragePolicy().storage()) ::chmod(path.c_str(), 0666);
    BenchSetting<unsigned int, Policy> setting;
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
        writeSeconds += Seconds(t1 - t0);
        floorSeconds += Seconds(t2 - t1);
    }
    ulmora::bench::ReportVsFloor(state, "write", writeSeconds, floorSeconds, static_cast<double>(state.iterations()),
                                 ulmora::bench::PerItem::Microseconds);
}

void BM_CachedReadVsPlainMemberUnderMutex(benchmark::State& state)
{
    quietStartedLogger();
    BenchSetting<std::string> setting;
    setting.write("startingPage", "previous_session");
    const std::string fallback = "store";
    std::mutex mutex;
    ulmora::bench::ReadVsPlainMemberUnderMutex(
        state, "read",
        [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            return setting.read("startingPage", fallback);
        },
        "previous_session");
}

BENCHMARK_TEMPLATE(BM_SettingWriteVsParseAndAtomicWrite, BenchStoragePolicy)->UseRealTime()->MinTime(2.0);
BENCHMARK_TEMPLATE(BM_SettingWriteVsParseAndAtomicWrite, BenchSharedStoragePolicy)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CachedReadVsPlainMemberUnderMutex)->UseRealTime()->MinTime(1.0);

} // namespace
