#pragma once

// For benchmarks of what reads the client's files: the program runs itself twice in a home and a
// shared users' folder of its own, which it removes afterwards. The first run signs a user in as
// the client does (every default written, then the user, and an avatar among the resources of the
// user's web cache); the second, once the files have settled, measures. The paths of the client's
// files are fixed before main, so each run is a new program.

#include "bench/BenchSupport.h"
#include "common/ApplicationEnvironment.h"
#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/Preferences.h"
#include "website_data/internals/WebCacheResources.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace ulmora::bench {

inline const std::string signedInUsername = "player-one";

inline void signInUser()
{
    auto& preferences = fundamentals::Singleton<preferences::Preferences, std::mutex>::Instance();
    preferences.initialize();
    preferences.setUserId("48213377");
    preferences.setUsername(signedInUsername);
    preferences.setStartingPage("library");
    preferences.setLimitBandwidth(true);

    const std::filesystem::path bundle = website_data::webCachePathForUserData(
        ApplicationEnvironment::GetWebcachePath(), website_data::usernameWebCacheEncode(signedInUsername));
    std::filesystem::create_directories(bundle);
    std::string manifest = "{\n     \"avatar/large\" : \"avatars\\\\large.png\"";
    for (int i = 0; i < 20; ++i) {
        manifest += ",\n     \"badge/" + std::to_string(i) + "\" : \"badges/" + std::to_string(i) + ".png\"";
    }
    std::ofstream(bundle / "resources.json") << manifest << "\n}\n";
}

// In the program's first process: runs both stages and returns the exit code of the measuring one.
// In the preparing one: signs the user in and returns 0. In the measuring one: returns -1, and the
// program goes on to measure.
inline int RunWithSignedInUser(char* argv[])
{
    const char* stage = std::getenv("ULMORA_BENCH_STAGE");
    if (stage && std::string(stage) == "measure") return -1;
    if (stage) {
        signInUser();
        return 0;
    }
    const ScratchFolder scratch("ulmora-bench");
    const std::filesystem::path root = scratch.path();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "shared");
    int code = 1;
    for (const char* next : {"prepare", "measure"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", (root / "home").c_str(), 1);
            setenv("ULMORA_SHARED_USERS_DIR", (root / "shared").c_str(), 1);
            setenv("ULMORA_BENCH_STAGE", next, 1);
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0) {
        }
        code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (code != 0) break;
        // The client writes its files long before a page opens; the preferences parse a file that
        // changed in the last two seconds on every read.
        sleep(3);
    }
    return code;
}

// The main of such a benchmark program; `beforeMeasuring` runs in the measuring process first.
inline int BenchmarkMain(int argc, char* argv[], void (*beforeMeasuring)() = nullptr)
{
    const int code = RunWithSignedInUser(argv);
    if (code >= 0) return code;
    if (beforeMeasuring) beforeMeasuring();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ulmora::bench
