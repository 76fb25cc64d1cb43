// Entry of ulmora-renderer, the sub-process executable the client's browser process starts through
// the framework: render processes, the GPU process and the framework's other sub-processes.

#include "browser/renderer_client_app.h"
#include "common/Logger.h"
#include "fundamentals/internals/UlmoraClientLogger.h"
#include "fundamentals/internals/Utilities.h"
#include "operating_system/internals/ProcessDetectorCommon.h"
#include "preferences/internals/EnvironmentPreferences.h"

#include "include/cef_app.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

namespace {

using ulmora::service_library::Logger;

constexpr std::chrono::nanoseconds clientPollPeriod(3000000000LL);

// Ends the process with code 0 once the main client application no longer runs. The render thread
// may be anywhere at that moment, so no static destructor runs; the log file output is written out
// first so that no line already logged is lost.
void startUlmoraClientMonitor()
{
    std::thread monitor;
    try {
        monitor = std::thread([] {
            while (ulmora::fundamentals::utilities::CheckIfUlmoraClientIsRunning()) {
                std::this_thread::sleep_for(clientPollPeriod);
            }
            Logger::Flush();
            std::_Exit(0);
        });
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "thread constructor failed");
    }
    monitor.detach();
}

} // namespace

int main(int argc, char* argv[])
{
    CefMainArgs mainArgs(argc, argv);
    const int processId = ulmora::operating_system::currentProcessId();
    try {
        startUlmoraClientMonitor();
        const ulmora::fundamentals::LoggerConfig config =
            ulmora::preferences::environment_preferences::GetLoggerConfig();
        ulmora::fundamentals::StartUlmoraClientLogger("client_renderer", "ClientHelper.log", config);
        Logger::Info("Initial logs enabled for Renderer process, will switch to own log file after initialization.");

        scoped_refptr<ulmora::browser::RendererClientApp> application(new ulmora::browser::RendererClientApp());
        const int exitCode = CefExecuteProcess(mainArgs, application, nullptr);
        Logger::Info("Renderer process ID {} shutting down.", processId);
        return exitCode;
    } catch (const std::exception& exception) {
        Logger::Fatal("Error during renderer execution of process ID {}. {}", processId, exception.what());
        Logger::Flush();
        throw;
    }
}
