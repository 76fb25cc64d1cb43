// A bundle's web-cache manifest of 10k entries reloaded and one key read, as every new page
// context does, beside the floor: POCO's JSON parser reading the same file into an object. Both
// read the file from disk each time and run in turns. Counters "reload_us", "floor_us" and
// "vs_floor".
#include "bench/BenchSupport.h"
#include "website_data/internals/WebCacheResources.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using ulmora::bench::Clock;
using ulmora::bench::Seconds;

constexpr int kEntries = 10000;

// The bundle folder with a manifest: an avatar among resources named as the client names them.
std::string writeManifest(const std::string& root)
{
    const std::string folder = root + "/user-1234";
    Poco::File(folder).createDirectories();
    std::ofstream out(folder + "/resources.json");
    out << "{\n  \"avatar/large\" : \"images\\/avatar-large.png\"";
    for (int i = 0; i < kEntries - 1; ++i)
        out << ",\n  \"store/item-" << i << "\\\\thumbnail\" : \"images\\/store\\/item-" << i << " thumb.png\"";
    out << "\n}\n";
    return folder;
}

Poco::JSON::Object::Ptr pocoParse(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

void BM_WebCacheReloadAndOneValueAgainstPocoParse(benchmark::State& state)
{
    static ulmora::bench::ScratchFolder scratch("bench-web-cache");
    ulmora::bench::StartQuietLogger("bench_web_cache", scratch.path() + "/bench.log");
    const std::string folder = writeManifest(scratch.path());
    ulmora::website_data::WebCacheResources resources(
        scratch.path(), "1234", [](const std::string& root, const std::string& bundle) { return root + "/user-" + bundle; });
    const std::string expected = "file://" + folder + "/images/avatar-large.png";
    constexpr int block = 5;
    double reloadSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            resources.reload();
            if (resources.value("avatar/large") != expected || resources.size() != kEntries) {
                state.SkipWithError("the manifest did not read as written");
                return;
            }
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            auto object = pocoParse(folder + "/resources.json");
            if (object->size() != kEntries) {
                state.SkipWithError("POCO did not read the manifest");
                return;
            }
        }
        const auto t2 = Clock::now();
        reloadSeconds += Seconds(t1 - t0);
        floorSeconds += Seconds(t2 - t1);
    }
    ulmora::bench::ReportVsFloor(state, "reload", reloadSeconds, floorSeconds,
                                 static_cast<double>(state.iterations()) * block, ulmora::bench::PerItem::Microseconds);
}

BENCHMARK(BM_WebCacheReloadAndOneValueAgainstPocoParse)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("min", ulmora::bench::Minimum)
    ->ReportAggregatesOnly(true);

} // namespace
