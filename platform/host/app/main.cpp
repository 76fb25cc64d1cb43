// ulmora-host: plays the client's browser process for one render process. Reads commands (see
// ScriptRunner, or run it with --help) from a file or standard input, sends them to the renderer
// and prints, in order, one line per thing the renderer sends; ends with "exit N", N being the
// renderer's exit status.

#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/host/Script.h"

namespace {

std::string defaultRenderer(const char* argv0)
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
    // The build folder's renderer (the bundle is <build>/KELVO Ulmora.app/Contents/MacOS), else one
    // beside the host.
    std::string dir = self.substr(0, self.rfind('/'));
    std::string beside = dir + "/ulmora-renderer";
    std::string build = dir;
    for (int i = 0; i < 3 && build.rfind('/') != std::string::npos; ++i) build = build.substr(0, build.rfind('/'));
    std::string built = build + "/renderer/ulmora-renderer";
    return access(built.c_str(), X_OK) == 0 ? built : beside;
}

const char kUsage[] =
    "usage: ulmora-host [--help] [--renderer=PATH] [--commands=FILE] [--output=FILE] [-- RENDERER-SWITCHES...]\n";

// A switch the host does not know: named, then the usage.
int usage(const std::string& option)
{
    std::fprintf(stderr, "ulmora-host: unknown option '%s'; ulmora-host --help lists the options and commands\n",
                 option.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

int help()
{
    std::fputs(kUsage, stdout);
    std::fputs("\n"
               "Starts the renderer (--renderer, else the build's) as a render process, with the switches\n"
               "after \"--\", sends it the commands of --commands (else of standard input) and prints what\n"
               "it sends to --output (else to standard output). Exits with the renderer's exit status (1\n"
               "when it had to be killed), 2 when it cannot start.\n"
               "\n",
               stdout);
    std::fputs(ulmora::host::CommandLanguage(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string renderer = defaultRenderer(argv[0]);
    std::string commands, output;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            for (++i; i < argc; ++i) extra.push_back(argv[i]);
            break;
        }
        if (a == "--help") return help();
        if (a.rfind("--renderer=", 0) == 0) renderer = a.substr(11);
        else if (a.rfind("--commands=", 0) == 0) commands = a.substr(11);
        else if (a.rfind("--output=", 0) == 0) output = a.substr(9);
        else return usage(a);
    }

    std::ofstream outFile;
    if (!output.empty()) {
        outFile.open(output, std::ios::binary | std::ios::trunc);
        if (!outFile) {
            std::fprintf(stderr, "ulmora-host: cannot write %s\n", output.c_str());
            return 2;
        }
    }
    std::ostream& out = output.empty() ? std::cout : outFile;
    std::ifstream commandFile;
    if (!commands.empty()) {
        commandFile.open(commands, std::ios::binary);
        if (!commandFile) {
            std::fprintf(stderr, "ulmora-host: cannot read %s\n", commands.c_str());
            return 2;
        }
    }
    std::istream& in = commands.empty() ? std::cin : commandFile;

    ulmora::host::Host host;
    std::string error;
    if (!host.Start(renderer, extra, &error)) {
        std::fprintf(stderr, "ulmora-host: %s\n", error.c_str());
        return 2;
    }
    // Prints what the renderer sends as it arrives, until the renderer's end closes.
    std::thread printer([&] {
        while (auto e = host.NextEvent(24 * 3600 * 1000)) out << ulmora::host::Describe(*e) << '\n' << std::flush;
    });
    ulmora::host::ScriptRunner runner(host);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        if (!runner.RunLine(line, ++number)) break;
    }
    int status = host.Quit(runner.quitCode());
    printer.join();
    out << "exit " << status << '\n' << std::flush;
    return status < 0 ? 1 : status;
}
