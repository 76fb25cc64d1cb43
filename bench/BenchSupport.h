#pragma once

// What the benchmarks share: a scratch folder of their own, a logger whose console output goes
// nowhere, and the counters of a measurement taken in turns with its floor.

#include "common/Logger.h"

#include <Poco/File.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ulmora::bench {

// <TMPDIR>/<name>-<pid>, created with the object and removed with everything in it when the object
// goes; a global one lasts the whole run.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& name)
        : path_(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name + "-" +
                std::to_string(::getpid()))
    {
        Poco::File(path_).createDirectories();
    }
    ~ScratchFolder() { Poco::File(path_).remove(true); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Standard error (the logger's console output) to /dev/null, then the logger started into the file.
inline void StartQuietLogger(const std::string& name, const std::string& logFile)
{
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
    service_library::Logger::Start(name, logFile, "1.0.0.0", "2026-01-01 00:00", {}, 6);
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

enum class PerItem { Microseconds, Nanoseconds };

// The counters of a measurement taken in turns with its floor: "<name>_us" (or "_ns") and
// "floor_us" (or "_ns"), each the time per item, and "vs_floor", the ratio of the two.
inline void ReportVsFloor(benchmark::State& state, const std::string& name, double seconds, double floorSeconds,
                          double items, PerItem unit)
{
    const bool micro = unit == PerItem::Microseconds;
    const double scale = micro ? 1e6 : 1e9;
    const std::string suffix = micro ? "_us" : "_ns";
    state.counters[name + suffix] = scale * seconds / items;
    state.counters["floor" + suffix] = scale * floorSeconds / items;
    state.counters["vs_floor"] = seconds / floorSeconds;
}

// A text read by `read` in blocks of 1000, beside the floor: copying the plain text under a mutex,
// as a cached member is held. Counters "<name>_ns", "floor_ns" and "vs_floor".
template <typename Read>
void ReadVsPlainMemberUnderMutex(benchmark::State& state, const std::string& name, Read read,
                                 const std::string& plain)
{
    std::mutex mutex;
    constexpr int block = 1000;
    double readSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            std::string value = read();
            benchmark::DoNotOptimize(value);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            const std::lock_guard<std::mutex> lock(mutex);
            std::string value = plain;
            benchmark::DoNotOptimize(value);
        }
        const auto t2 = Clock::now();
        readSeconds += Seconds(t1 - t0);
        floorSeconds += Seconds(t2 - t1);
    }
    ReportVsFloor(state, name, readSeconds, floorSeconds, static_cast<double>(state.iterations()) * block,
                  PerItem::Nanoseconds);
}

// The smallest of the repetitions' values, for ComputeStatistics("min", Minimum).
inline double Minimum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// A size in KiB that /proc/<pid>/status gives under the field ("VmRSS:", "VmHWM:"); -1 without it.
inline long StatusKilobytes(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

} // namespace ulmora::bench
