/*
 * Decides from the command line what this process does: without a type switch it returns -1 and
 * the caller goes on as the browser process, a renderer is served here until Serve returns, and
 * other types end with 0.
 */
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
    if (!line->HasSwitch("type")) return -1;
    std::string type = line->GetSwitchValue("type").ToString();
    if (application) application->OnBeforeCommandLineProcessing(type, line);
    if (type != "renderer") return 0;
    const std::optional<long> fd = ulmora::cef_runtime::IntegerSwitch(line, "ulmora-host-fd");
    // F_GETFD fails on a number that is no open descriptor; the range is tested first so that the
    // cast to int keeps the value.
    if (!fd || *fd < 0 || *fd > INT_MAX || fcntl(static_cast<int>(*fd), F_GETFD) < 0) {
        ulmora::cef_runtime::ReportError("no host connection (--ulmora-host-fd)");
        return 1;
    }
    RenderProcess process(application, line);
    process.Start();
    int code = process.Serve(static_cast<int>(*fd));
    close(static_cast<int>(*fd));
    return code;
}
