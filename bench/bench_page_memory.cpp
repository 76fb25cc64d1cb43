// Resident memory of the renderer with 1 and with 20 page contexts (one main frame in each of as
// many browsers, every page script and the initial data of a signed-in user), beside the floor: a
// program linked with the same libraries that makes as many engine contexts and evaluates the same
// script texts in each (ulmora-startup-baseline --contexts). Each repetition runs both; counters
// "renderer_mb", "floor_mb" and "vs_floor".
#include "bench/BenchSupport.h"
#include "bench/RendererEnvironment.h"
#include "bench/SignedInUser.h"
#include "browser/client_renderer.h"
#include "platform/host/Host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const std::string mainUrl = "file:///app/main.html";

// The texts the renderer evaluates in a new context, as one file for the floor.
std::string writeScripts()
{
    const std::string path = std::string(std::getenv("HOME")) + "/page-scripts";
    std::ofstream out(path, std::ios::binary);
    for (const std::string& script : ulmora::browser::page_scripts::FixedScripts()) out << script << '\0';
    out << ulmora::browser::page_scripts::InitialDataScript(ulmora::browser::page_scripts::ReadInitialData());
    return path;
}

long rendererKilobytes(int contexts)
{
    ulmora::host::Host host;
    if (!host.Start(ULMORA_RENDERER_PROGRAM)) return -1;
    for (int browser = 1; browser <= contexts; ++browser) {
        host.CreateBrowser(browser);
        host.CreateContext(browser, browser, true, mainUrl, "");
    }
    const long kilobytes = host.Sync() ? ulmora::bench::StatusKilobytes(host.pid(), "VmRSS:") : -1;
    host.Quit(0);
    return kilobytes;
}

long floorKilobytes(int contexts, const std::string& scripts)
{
    const std::string command =
        std::string("'") + ULMORA_STARTUP_BASELINE_PROGRAM + "' --contexts " + std::to_string(contexts) + " '" + scripts + "'";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return -1;
    long kilobytes = -1;
    if (std::fscanf(out, "%ld", &kilobytes) != 1) kilobytes = -1;
    return pclose(out) == 0 ? kilobytes : -1;
}

void BM_RendererMemoryAgainstEngineContexts(benchmark::State& state)
{
    ulmora::bench::environment();
    const int contexts = static_cast<int>(state.range(0));
    const std::string scripts = writeScripts();
    long renderer = 0, floor = 0;
    for (auto _ : state) {
        renderer = rendererKilobytes(contexts);
        floor = floorKilobytes(contexts, scripts);
        if (renderer <= 0 || floor <= 0) {
            state.SkipWithError("a program failed");
            return;
        }
    }
    state.counters["renderer_mb"] = static_cast<double>(renderer) / 1024;
    state.counters["floor_mb"] = static_cast<double>(floor) / 1024;
    state.counters["vs_floor"] = static_cast<double>(renderer) / static_cast<double>(floor);
}
BENCHMARK(BM_RendererMemoryAgainstEngineContexts)
    ->Arg(1)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", ulmora::bench::Minimum)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char* argv[])
{
    return ulmora::bench::BenchmarkMain(argc, argv);
}
