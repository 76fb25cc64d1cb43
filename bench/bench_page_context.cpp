// A sub-frame's page context created and released through the renderer application, with every
// page script, the initial data of a signed-in user with an avatar in the web cache, and the
// message router; beside the floor, the framework stand-in creating and releasing a fresh context
// that evaluates the same script texts alone. The two alternate in blocks of contexts within one
// loop; "vs_floor" is their ratio. The user's files lie in folders of the benchmark's own (see
// SignedInUser.h); the logger writes to a file there.
#include "bench/BenchSupport.h"
#include "bench/SignedInUser.h"
#include "browser/client_renderer.h"
#include "browser/renderer_client_app.h"
#include "platform/cef/RenderProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ulmora;
using bench::Clock;

const std::string mainUrl = "file:///app/main.html";
const std::string frameUrl = "file:///app/store/frame.html";

// Evaluates the given texts in every new context, as the render delegate evaluates its scripts.
class ScriptsAlone : public CefApp, public CefRenderProcessHandler
{
public:
    explicit ScriptsAlone(std::vector<std::string> scripts) : scripts_(std::move(scripts)) {}
    scoped_refptr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(scoped_refptr<CefBrowser>, scoped_refptr<CefFrame>,
                          scoped_refptr<CefV8Context> context) override
    {
        for (const std::string& script : scripts_) {
            scoped_refptr<CefV8Value> result;
            scoped_refptr<CefV8Exception> exception;
            context->Eval(script, CefString(), 0, result, exception);
        }
    }

private:
    std::vector<std::string> scripts_;
    IMPLEMENT_REFCOUNTING(ScriptsAlone);
};

// A render process with one browser and its main frame; contexts of sub-frames come and go.
class Process
{
public:
    explicit Process(scoped_refptr<CefApp> app)
    {
        std::vector<const char*> argv = {"renderer", "--type=renderer"};
        auto line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
        process_ = std::make_unique<cef_runtime::RenderProcess>(app, line);
        process_->SetOutgoing([](const cef_runtime::wire::Packet&) { return true; });
        process_->Start();
        process_->CreateBrowser(1);
        process_->CreateContext(1, 1, true, mainUrl, "");
    }

    // Seconds for `count` sub-frame contexts created and released.
    double contexts(int count)
    {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            process_->CreateContext(1, 2, false, frameUrl, "");
            process_->ReleaseContext(1, 2);
        }
        process_->RunPendingTasks();
        return bench::Seconds(Clock::now() - start);
    }

private:
    std::unique_ptr<cef_runtime::RenderProcess> process_;
};

void BM_PageContextAgainstScriptsAlone(benchmark::State& state)
{
    std::vector<std::string> scripts = browser::page_scripts::FixedScripts();
    scripts.push_back(browser::page_scripts::InitialDataScript(browser::page_scripts::ReadInitialData()));
    constexpr int block = 20;
    double pageSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        {
            Process page(new browser::RendererClientApp());
            pageSeconds += page.contexts(block);
        }
        {
            Process alone(new ScriptsAlone(scripts));
            floorSeconds += alone.contexts(block);
        }
    }
    bench::ReportVsFloor(state, "page", pageSeconds, floorSeconds, static_cast<double>(state.iterations()) * block,
                         bench::PerItem::Microseconds);
    // Of the page's share beyond the floor: building the initial data text (preferences, the
    // user's web cache, the JSON), which the floor is handed ready.
    const auto start = Clock::now();
    for (int i = 0; i < block; ++i) {
        std::string text = browser::page_scripts::InitialDataScript(browser::page_scripts::ReadInitialData());
        benchmark::DoNotOptimize(text);
    }
    state.counters["initial_data_us"] = 1e6 * bench::Seconds(Clock::now() - start) / block;
}
BENCHMARK(BM_PageContextAgainstScriptsAlone)->UseRealTime()->MinTime(3.0);

// The logger's console output goes nowhere; its file lies in the benchmark's home.
void startQuietLogger()
{
    bench::StartQuietLogger("client_renderer", std::string(std::getenv("HOME")) + "/ClientHelper.log");
}

} // namespace

int main(int argc, char* argv[])
{
    return bench::BenchmarkMain(argc, argv, startQuietLogger);
}
