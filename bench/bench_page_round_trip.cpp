// The page's text path through the renderer, beside floors that do the same work without it.
//
// Round trip: the host sends "sendToJS" with a text, the page's registered callback hands it back
// with sendToClient, the host reads the "messageClient"; the floor is a bare socket-pair ping-pong
// of the same frames (the same bytes and framing) with a peer process that only echoes. Both run
// in alternating blocks in one process, pinned alike (the host here, the peer on another CPU).
// Counters: "vs_floor" (time of a round trip against the floor's) and the cost per byte of each.
//
// Oversized text: the peak resident size of a renderer whose page sends a text that no message
// can carry, against one whose page builds the same text and keeps it ("vs_floor").
#include "bench/BenchSupport.h"
#include "bench/BareEcho.h"
#include "bench/Placement.h"
#include "bench/RendererEnvironment.h"
#include "bench/SignedInUser.h"
#include "platform/host/Host.h"

#include <benchmark/benchmark.h>

#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace wire = ulmora::cef_runtime::wire;
using ulmora::bench::Clock;
using ulmora::bench::Seconds;

const std::string mainUrl = "file:///app/main.html";

using ulmora::bench::receive;
using ulmora::bench::startBareEcho;

std::vector<wire::Value> bridgeArgs(const std::string& kind, const std::string& text)
{
    return {wire::Value::OfInt(1), wire::Value::OfString(kind), wire::Value::OfString(text)};
}

// A text of the size that is not all ASCII: a two-byte character every 64 bytes.
std::string pageText(size_t bytes)
{
    std::string text(bytes, 'a');
    for (size_t i = 63; i + 1 < bytes; i += 64) {
        text[i - 1] = '\xC3';
        text[i] = '\xA9';
    }
    return text;
}

void BM_PageRoundTripAgainstBarePingPong(benchmark::State& state)
{
    ulmora::bench::environment();
    const auto bytes = static_cast<size_t>(state.range(0));
    ulmora::bench::Placement placement(ulmora::bench::Layout::SeparateCpus);
    int fd = -1;
    const pid_t peer = startBareEcho(fd);
    ulmora::host::Host host;
    if (peer < 0 || !host.Start(ULMORA_RENDERER_PROGRAM)) {
        state.SkipWithError("cannot start the peers");
        return;
    }
    placement.DriveFromHere();
    wire::Channel bare(fd);
    host.CreateBrowser(1);
    host.CreateContext(1, 1, true, mainUrl, "registerCallbackWithNative(function (t) { sendToClient(t); });");
    host.Sync();
    host.TakeEvents();

    const std::string text = pageText(bytes);
    wire::Packet ping(wire::Command::ProcessMessage, 1, 0, 0, {"sendToJS"}, {}, bridgeArgs("sendToJS", text));
    wire::Packet pong;
    const int block = static_cast<int>(std::clamp<size_t>((8u << 20) / bytes, 2, 200));
    double pageSeconds = 0, floorSeconds = 0;
    long long trips = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            if (!bare.Send(ping) || !receive(bare, pong)) {
                state.SkipWithError("bare echo failed");
                break;
            }
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            host.Send(ping);  // the floor's frame, as SendProcessMessage would make it
            auto event = host.NextEvent(10000);
            if (!event || event->name != "messageClient" || event->args.size() != 3 ||
                event->args[2].stringValue.size() != bytes) {
                state.SkipWithError("round trip lost");
                break;
            }
        }
        const auto t2 = Clock::now();
        floorSeconds += Seconds(t1 - t0);
        pageSeconds += Seconds(t2 - t1);
        trips += block;
    }
    host.Quit(0);
    close(fd);
    waitpid(peer, nullptr, 0);
    ulmora::bench::ReportVsFloor(state, "round_trip", pageSeconds, floorSeconds, static_cast<double>(trips),
                                 ulmora::bench::PerItem::Microseconds);
    state.counters["ns_per_byte"] = 1e9 * pageSeconds / static_cast<double>(trips) / static_cast<double>(bytes);
    state.counters["floor_ns_per_byte"] = 1e9 * floorSeconds / static_cast<double>(trips) / static_cast<double>(bytes);
}

BENCHMARK(BM_PageRoundTripAgainstBarePingPong)
    ->Arg(32)
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(8 << 20)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("min", ulmora::bench::Minimum)
    ->ReportAggregatesOnly(true);

// The peak of a renderer whose page builds a text of the size (as one flat string) and then runs
// `then` with it as `text`.
long rendererPeak(size_t megabytes, const std::string& then)
{
    ulmora::host::Host host;
    if (!host.Start(ULMORA_RENDERER_PROGRAM)) return -1;
    host.CreateBrowser(1);
    host.CreateContext(1, 1, true, mainUrl,
                       "var text = 'x'.repeat(" + std::to_string(megabytes << 20) + "); text.charCodeAt(7);" + then +
                           " sendToClient('done');");
    auto event = host.NextEvent(60000);
    const long peak = event ? ulmora::bench::StatusKilobytes(host.pid(), "VmHWM:") : -1;
    host.Quit(0);
    return peak;
}

void BM_OversizedSendPeakAgainstThePagesText(benchmark::State& state)
{
    ulmora::bench::environment();
    const auto megabytes = static_cast<size_t>(state.range(0));
    long sending = 0, holding = 0;
    for (auto _ : state) {
        holding = rendererPeak(megabytes, "text.length;");
        sending = rendererPeak(megabytes, "sendToClient(text);");
        if (holding <= 0 || sending <= 0) {
            state.SkipWithError("a renderer failed");
            break;
        }
    }
    state.counters["peak_mb"] = static_cast<double>(sending) / 1024;
    state.counters["floor_peak_mb"] = static_cast<double>(holding) / 1024;
    state.counters["vs_floor"] =
        holding > 0 && sending > 0 ? static_cast<double>(sending) / static_cast<double>(holding) : 0;
}
BENCHMARK(BM_OversizedSendPeakAgainstThePagesText)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", ulmora::bench::Minimum)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char* argv[])
{
    return ulmora::bench::BenchmarkMain(argc, argv);
}
