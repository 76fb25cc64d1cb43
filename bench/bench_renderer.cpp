// The render process through the host, with a signed-in user (see SignedInUser.h): from process
// start to the first main-frame context ready, beside programs that link the same libraries (the
// page's round trips are in bench_page_round_trip).
#include "bench/RendererEnvironment.h"
#include "bench/SignedInUser.h"
#include "platform/host/Host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ulmora::bench::environment;
using ulmora::bench::spawn;

const std::string mainUrl = "file:///app/main.html";
const std::string readyPage = "sendToClient('ready');";

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Milliseconds from the start of the program to its end.
double runToEnd(const std::vector<std::string>& argv)
{
    const auto start = Clock::now();
    const pid_t pid = spawn(argv);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return milliseconds(Clock::now() - start);
}

// Milliseconds until a main frame's page, created in browser B, has sent its first message.
double untilReady(ulmora::host::Host& host, int browser, Clock::time_point start)
{
    host.CreateBrowser(browser);
    host.CreateContext(browser, 1, true, mainUrl, readyPage);
    auto event = host.NextEvent(10000);
    if (!event || event->name != "messageClient") return -1;
    return milliseconds(Clock::now() - start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Process start to the first main-frame context ready (page scripts, the initial data of the
// signed-in user with an avatar, page functions, and the page's first message at the host), beside
// the floor: a program linked with the same libraries that starts the script engine (a context
// group and a first global context) and ends. The renderer's share beyond the floor is broken down
// by the same run: the program alone, the engine's start, the renderer until it serves the host
// (static set-up, logger, environment file, monitor, framework) and a second main-frame context of
// the warm process (what any context costs). Medians; each iteration runs every case once.
void BM_RendererStartUpAgainstEngineFloor(benchmark::State& state)
{
    environment();
    const std::string renderer = ULMORA_RENDERER_PROGRAM;
    const std::string baseline = ULMORA_STARTUP_BASELINE_PROGRAM;
    std::vector<double> trivial, engine, serving, ready, second;
    for (auto _ : state) {
        trivial.push_back(runToEnd({baseline}));
        engine.push_back(runToEnd({baseline, "--engine"}));
        {
            ulmora::host::Host host;
            const auto start = Clock::now();
            if (!host.Start(renderer) || !host.Sync()) {
                state.SkipWithError("cannot start the renderer");
                break;
            }
            serving.push_back(milliseconds(Clock::now() - start));
            host.Quit(0);
        }
        ulmora::host::Host host;
        const auto start = Clock::now();
        if (!host.Start(renderer)) {
            state.SkipWithError("cannot start the renderer");
            break;
        }
        ready.push_back(untilReady(host, 1, start));
        second.push_back(untilReady(host, 2, Clock::now()));
        host.Quit(0);
        if (trivial.back() < 0 || engine.back() < 0 || ready.back() < 0 || second.back() < 0) {
            state.SkipWithError("a run failed");
            break;
        }
    }
    const double floor = median(engine);
    state.counters["ready_ms"] = median(ready);
    state.counters["engine_floor_ms"] = floor;
    state.counters["vs_engine_floor"] = median(ready) / floor;
    state.counters["program_ms"] = median(trivial);
    state.counters["engine_start_ms"] = floor - median(trivial);
    state.counters["serving_ms"] = median(serving);
    state.counters["warm_context_ms"] = median(second);
}
BENCHMARK(BM_RendererStartUpAgainstEngineFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

} // namespace

int main(int argc, char* argv[])
{
    return ulmora::bench::BenchmarkMain(argc, argv);
}
