// The preferences object, each measurement beside its floor in one run; the counter "vs_floor" is
// the ratio of the two.
// - The first Singleton<Preferences>::Instance() and the getters of the 40 members of the page
//   settings data, in one snapshot of the files as the page data reads them, in a fresh process
//   whose configuration files exist (written seconds before), beside one parse of both files with
//   the same library (JsonSerializer) in another fresh process.
//   Both are timed inside their process, from the first call to the last; the processes alternate.
// - A cached getter of a text beside copying a plain text member under a mutex.
// The benchmark starts itself again with a scratch home and shared users' folder, so that neither it
// nor its child processes touch the user's own files; the logger's console output goes to /dev/null.
#include "bench/BenchSupport.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/Preferences.h"

#include <Poco/File.h>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using ulmora::fundamentals::JsonSerializer;
using ulmora::fundamentals::Singleton;
using ulmora::preferences::Preferences;
using ulmora::bench::Clock;
using ulmora::bench::StartQuietLogger;
using Location = Preferences::NotificationLocation;
namespace constants = ulmora::fundamentals::constants;

const char* const childSwitch = "--preferences-child=";
const char* const scratchVariable = "ULMORA_BENCH_PREFERENCES_SCRATCH";

// What the page settings data reads, in its order.
void readPageSettings(const Preferences& preferences)
{
    benchmark::DoNotOptimize(preferences.language().code());
    benchmark::DoNotOptimize(preferences.problemReportsDisallowed());
    benchmark::DoNotOptimize(preferences.publicBetasEnabled());
    benchmark::DoNotOptimize(preferences.preferredGameLanguage().code());
    benchmark::DoNotOptimize(preferences.libraryPath());
    benchmark::DoNotOptimize(preferences.keepLoggedIn());
    benchmark::DoNotOptimize(preferences.startingPage());
    benchmark::DoNotOptimize(preferences.featureAutoUpdateGames());
    benchmark::DoNotOptimize(preferences.featureCloudSaves());
    benchmark::DoNotOptimize(preferences.featureAchievements());
    benchmark::DoNotOptimize(preferences.featureGameTimeTracking());
    benchmark::DoNotOptimize(preferences.featureOverlay());
    benchmark::DoNotOptimize(preferences.createShortcutOnDesktop());
    benchmark::DoNotOptimize(preferences.limitBandwidth());
    benchmark::DoNotOptimize(preferences.bandwidthLimitValue());
    benchmark::DoNotOptimize(preferences.bandwidthLimitScheduleStop());
    benchmark::DoNotOptimize(preferences.bandwidthLimitScheduleStart());
    benchmark::DoNotOptimize(preferences.pauseDownloadsWhenPlaying());
    benchmark::DoNotOptimize(preferences.scheduleBandwidthLimit());
    benchmark::DoNotOptimize(preferences.notifSoundVolume());
    benchmark::DoNotOptimize(preferences.desktopNotificationsPosition());
    benchmark::DoNotOptimize(preferences.overlayNotificationsPosition());
    benchmark::DoNotOptimize(preferences.extrasDirectoryPath());
    benchmark::DoNotOptimize(preferences.runAtStartup());
    using Getter = bool (Preferences::*)(Location) const;
    for (const Getter getter :
         {&Preferences::notifChatMessage, &Preferences::notifFriendInvite, &Preferences::notifGameInvite,
          &Preferences::notifFriendOnline, &Preferences::notifFriendStartsGame, &Preferences::notifDownloadStatus,
          &Preferences::notifDiscounts, &Preferences::notifForumReply, &Preferences::notifSoundChatMessage,
          &Preferences::notifSoundFriendInvite, &Preferences::notifSoundGameInvite,
          &Preferences::notifSoundFriendOnline, &Preferences::notifSoundFriendStartsGame,
          &Preferences::notifSoundDownloadStatus, &Preferences::notifSoundDiscounts,
          &Preferences::notifSoundForumReply}) {
        benchmark::DoNotOptimize((preferences.*getter)(Location::Desktop));
        benchmark::DoNotOptimize((preferences.*getter)(Location::Overlay));
    }
}

// The child processes: each prints its result on standard output.
int runChild(const std::string& mode)
{
    StartQuietLogger("bench", std::string(std::getenv("HOME")) + "/" + mode + ".log");
    if (mode == "setup") {
        Preferences preferences;
        preferences.setupDefaultValues();
        preferences.setUsername("someone");
        preferences.setUserId("48213907713260001");
        preferences.setWindowPos(-20, 40);
        preferences.setWindowSize(1600, 900);
        preferences.setLaunchParams({"--no-sandbox"});
        preferences.setShowedTrayBubble(true);
        return 0;
    }
    const auto start = Clock::now();
    if (mode == "object") {
        const ulmora::preferences::preference_file::Snapshot snapshot;  // as the page data reads them
        readPageSettings(Singleton<Preferences, std::mutex>::Instance());
    } else if (mode == "floor") {
        Poco::JSON::Object::Ptr user, shared;
        if (!JsonSerializer::readFromFile(user, constants::userConfigurationFilePath) ||
            !JsonSerializer::readFromFile(shared, constants::globalConfigurationFilePath))
            return 1;
    } else {
        return 2;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    std::printf("%lld\n", static_cast<long long>(elapsed));
    return 0;
}

// Runs this program in the given child mode, in the scratch folders; the child's result, or -1.
long long child(const std::string& mode)
{
    const std::string self = "/proc/self/exe";
    const std::string argument = childSwitch + mode;
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(argument.c_str()), nullptr};

    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::atoll(text.c_str());
}

// Writes the configuration files once, in a child process, and lets them age past the time in which
// a change could leave a file's times as they were (the store parses such a file on every read).
bool filesWritten()
{
    static const bool written = [] {
        if (child("setup") != 0) return false;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return true;
    }();
    return written;
}

void BM_FirstInstanceAndPageSettingsVsParseOfBothFiles(benchmark::State& state)
{
    if (!filesWritten()) {
        state.SkipWithError("the configuration files could not be written");
        return;
    }
    double objectSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const long long object = child("object");
        const long long floor = child("floor");
        if (object < 0 || floor < 0) {
            state.SkipWithError("a child process failed");
            return;
        }
        objectSeconds += 1e-9 * static_cast<double>(object);
        floorSeconds += 1e-9 * static_cast<double>(floor);
    }
    ulmora::bench::ReportVsFloor(state, "object", objectSeconds, floorSeconds, static_cast<double>(state.iterations()),
                                 ulmora::bench::PerItem::Microseconds);
}

void BM_CachedGetterVsPlainMemberUnderMutex(benchmark::State& state)
{
    if (!filesWritten()) {
        state.SkipWithError("the configuration files could not be written");
        return;
    }
    StartQuietLogger("bench", std::string(std::getenv("HOME")) + "/bench.log");
    Preferences preferences;
    benchmark::DoNotOptimize(preferences.bandwidthLimitScheduleStart());
    ulmora::bench::ReadVsPlainMemberUnderMutex(
        state, "getter", [&] { return preferences.bandwidthLimitScheduleStart(); }, "10:00");
}

BENCHMARK(BM_FirstInstanceAndPageSettingsVsParseOfBothFiles)->UseRealTime()->Iterations(200);
BENCHMARK(BM_CachedGetterVsPlainMemberUnderMutex)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    const char* started = std::getenv(scratchVariable);
    if (!started) {
        // Left by the exec to the program this one becomes, which has the same process id and so
        // the same scratch folder, and removes it.
        const ulmora::bench::ScratchFolder scratch("ulmora-bench-preferences");
        Poco::File(scratch.path() + "/home").createDirectories();
        Poco::File(scratch.path() + "/shared").createDirectories();
        ::setenv(scratchVariable, scratch.path().c_str(), 1);
        ::setenv("HOME", (scratch.path() + "/home").c_str(), 1);
        ::setenv("ULMORA_SHARED_USERS_DIR", (scratch.path() + "/shared").c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    if (argc == 2 && std::strncmp(argv[1], childSwitch, std::strlen(childSwitch)) == 0)
        return runChild(argv[1] + std::strlen(childSwitch));
    const ulmora::bench::ScratchFolder scratch("ulmora-bench-preferences");
    if (scratch.path() != started) {
        std::fprintf(stderr, "%s names %s, not this run's scratch folder\n", scratchVariable, started);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
