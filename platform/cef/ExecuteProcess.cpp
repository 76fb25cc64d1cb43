#include "include/cef_app.h"

#include <climits>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/cef/CommandLine.h"
#include "platform/cef/RenderProcess.h"

using ulmora::cef_runtime::RenderProcess;

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info)
{
    (void)windows_sandbox_info;
    CefRefPtr<CefCommandLine> line = ulmora::cef_runtime::CommandLineFromArgs(args.argc, args.argv);
    if (!line->HasSwitch("type")) {
        // The browser process, which this framework does not play: a renderer started by hand says so.
        ulmora::cef_runtime::ReportError(
            "started without --type, as the browser process, which this framework does not provide; "
            "run it under ulmora-host (ulmora-host --renderer=PATH), which starts it with --type=renderer");
        return -1;
    }
    std::string type = line->GetSwitchValue("type").ToString();
    if (application) application->OnBeforeCommandLineProcessing(type, line);
    if (type != "renderer") return 0;
    const std::string given = line->GetSwitchValue("ulmora-host-fd").ToString();
    const std::optional<long> fd = ulmora::cef_runtime::IntegerSwitch(line, "ulmora-host-fd");
    std::string problem;
    if (!line->HasSwitch("ulmora-host-fd")) {
        problem = "--ulmora-host-fd is missing";
    } else if (!fd || *fd < 0 || *fd > INT_MAX) {
        problem = "--ulmora-host-fd=" + given + " is no descriptor number";
    } else if (fcntl(static_cast<int>(*fd), F_GETFD) < 0) {
        problem = "descriptor " + given + " of --ulmora-host-fd is not open";
    }
    if (!problem.empty()) {
        ulmora::cef_runtime::ReportError("no host connection: " + problem +
                                         "; a render process is started by ulmora-host, which passes its end of "
                                         "the connection as --ulmora-host-fd");
        return 1;
    }
    RenderProcess process(application, line);
    process.Start();
    int code = process.Serve(static_cast<int>(*fd));
    close(static_cast<int>(*fd));
    return code;
}
