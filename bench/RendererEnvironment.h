#pragma once

// For benchmarks that run the renderer under the host: a stand-in for the main client (so the
// renderer's client monitor lets it live), and the renderer's console output out of the way.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ulmora::bench {

inline pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// A stand-in for the main client (so the renderer's client monitor lets it live), and the
// renderer's console output out of the way. The home and the shared users' folder, with a signed-in
// user, are the benchmark's own (see SignedInUser.h).
class Environment
{
public:
    Environment()
    {
        const auto bundle = std::filesystem::path(std::getenv("HOME")) / "KELVO Ulmora.app" / "Contents";
        std::filesystem::create_directories(bundle / "MacOS");
        std::ofstream(bundle / "Info.plist") << "<plist><dict><key>CFBundleIdentifier</key>"
                                                "<string>com.kelvo.ulmora</string></dict></plist>\n";
        const auto client = bundle / "MacOS" / "client";
        std::filesystem::copy_file("/bin/sleep", client, std::filesystem::copy_options::overwrite_existing);
        client_ = spawn({client.string(), "3600"});

        savedStderr_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~Environment()
    {
        dup2(savedStderr_, 2);
        close(savedStderr_);
        if (client_ > 0) {
            kill(client_, SIGKILL);
            waitpid(client_, nullptr, 0);
        }
    }

private:
    pid_t client_ = -1;
    int savedStderr_ = -1;
};

inline Environment& environment()
{
    static Environment instance;
    return instance;
}

} // namespace ulmora::bench
