// Process-message round trips between the host and a render process, against a bare socket-pair
// ping-pong with the same framing. The host benchmark reports its rate relative to the bare one
// ("vs_bare") when both run in the same invocation.
//
// Where the scheduler puts the processes decides most of a round trip's cost (a wake-up on the
// same CPU is a context switch, one on another CPU may have to wake that CPU first), so both paths
// get the same placement: the driving thread on one CPU, every peer process on another
// ("separate_cpus"), or all on one ("one_cpu").
#include <benchmark/benchmark.h>

#include <chrono>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/cef/wire/Wire.h"
#include "platform/host/Host.h"
#include "bench/BareEcho.h"
#include "bench/Placement.h"

namespace {

namespace wire = ulmora::cef_runtime::wire;
using ulmora::bench::Layout;
using ulmora::bench::Placement;

double g_bareRate = 0;

wire::Packet echoPacket()
{
    wire::Packet p;
    p.command = wire::Command::ProcessMessage;
    p.browser = 1;
    p.texts = {"echo"};
    p.values = {wire::Value::OfInt(42), wire::Value::OfString("payload of a typical bridge message"),
                wire::Value::OfBool(true)};
    return p;
}

double rate(const benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

using ulmora::bench::receive;
using ulmora::bench::startBareEcho;

void BM_BareSocketPairPingPong(benchmark::State& state)
{
    Placement placement(Layout::SeparateCpus);
    int fd = -1;
    const pid_t pid = startBareEcho(fd);
    if (pid < 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    placement.DriveFromHere();
    wire::Channel channel(fd);
    const wire::Packet ping = echoPacket();
    wire::Packet pong;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!channel.Send(ping) || !receive(channel, pong)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    g_bareRate = rate(state, start);
    close(fd);
    waitpid(pid, nullptr, 0);
    state.counters["round_trips_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HostRendererRoundTrip(benchmark::State& state)
{
    Placement placement(Layout::SeparateCpus);
    ulmora::host::Host host;
    if (!host.Start(ULMORA_TEST_RENDERER_PROGRAM)) {
        state.SkipWithError("cannot start the test renderer");
        return;
    }
    placement.DriveFromHere();
    host.CreateBrowser(1);
    host.Sync();
    host.TakeEvents();
    const wire::Packet ping = echoPacket();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!host.SendProcessMessage(1, "echo", ping.values) || !host.NextEvent(5000)) {
            state.SkipWithError("no echo");
            break;
        }
    }
    double hostRate = rate(state, start);
    if (g_bareRate > 0) state.counters["vs_bare"] = hostRate / g_bareRate;
    host.Quit(0);
    state.counters["round_trips_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Both kinds in alternating blocks, so that a change of machine load hits both alike; reports the
// host's rate as a fraction of the bare rate ("vs_bare").
void BM_InterleavedComparison(benchmark::State& state, Layout layout)
{
    Placement placement(layout);
    int fd = -1;
    const pid_t pid = startBareEcho(fd);
    if (pid < 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    wire::Channel bare(fd);
    ulmora::host::Host host;
    if (!host.Start(ULMORA_TEST_RENDERER_PROGRAM)) {
        state.SkipWithError("cannot start the test renderer");
        close(fd);
        waitpid(pid, nullptr, 0);
        return;
    }
    placement.DriveFromHere();
    host.CreateBrowser(1);
    host.Sync();
    host.TakeEvents();
    const wire::Packet ping = echoPacket();
    wire::Packet pong;
    const int block = 200;
    double bareSeconds = 0, hostSeconds = 0;
    long long trips = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool failed = false;
        for (int i = 0; i < block && !failed; ++i)
            if (!bare.Send(ping) || !receive(bare, pong)) {
                state.SkipWithError("bare echo failed");
                failed = true;
            }
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < block && !failed; ++i) {
            if (!host.SendProcessMessage(1, "echo", ping.values) || !host.NextEvent(5000)) {
                state.SkipWithError("no echo");
                failed = true;
            }
        }
        if (failed) break;
        auto t2 = std::chrono::steady_clock::now();
        bareSeconds += std::chrono::duration<double>(t1 - t0).count();
        hostSeconds += std::chrono::duration<double>(t2 - t1).count();
        trips += block;
    }
    host.Quit(0);
    close(fd);
    waitpid(pid, nullptr, 0);
    if (bareSeconds > 0 && hostSeconds > 0) {
        state.counters["bare_per_second"] = static_cast<double>(trips) / bareSeconds;
        state.counters["host_per_second"] = static_cast<double>(trips) / hostSeconds;
        state.counters["vs_bare"] = bareSeconds / hostSeconds;
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_InterleavedComparison, separate_cpus, Layout::SeparateCpus)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_InterleavedComparison, one_cpu, Layout::OneCpu)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareSocketPairPingPong)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HostRendererRoundTrip)->UseRealTime()->MinTime(1.0);
