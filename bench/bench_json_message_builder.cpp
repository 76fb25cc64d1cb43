// The page settings object (40 members: texts, flags, two unsigned numbers, a null and sixteen
// objects of two flags) built and written with the JSON message builder, beside the same object
// built as a POCO JSON object and written with POCO's Stringifier, compact. The floor is POCO;
// the "Write" pairs measure writing an object built once. The "SettingsData" pair builds the
// object from the preferences of a signed-in user (see SignedInUser.h) and writes it with the
// builder, beside POCO writing the same object; the two alternate, and "vs_floor" is their ratio.
#include "bench/BenchSupport.h"
#include "bench/SignedInUser.h"
#include "frontend_communication/SettingsData.h"
#include "web/internals/JsonMessageBuilder.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <benchmark/benchmark.h>

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ulmora::web::JsonMessageBuilder;

// The four tables feed both fillBuilder and pocoObject, so the two sides get the same names and
// values. The sizes add up to 8 texts + 13 flags + 2 numbers + 1 null + 16 notification objects =
// 40, the figure the "members" counters state as a literal; a new row means changing that literal
// too. The install path holds quotes, which a JSON writer has to escape, and a two-byte UTF-8
// character.
const std::vector<std::pair<std::string, std::string>> texts = {
    {"languageCode", "en-US"},
    {"preferredGameLanguageCode", "fr-FR"},
    {"defaultInstallPath", "/Users/Shared/Kelvohaus/Ulmora/Games/Caf\xC3\xA9 \"Library\""},
    {"startingPage", "library"},
    {"bandwidthLimitScheduleStop", "06:00"},
    {"bandwidthLimitScheduleStart", "22:30"},
    {"desktopNotificationsPosition", "bottomRight"},
    {"overlayNotificationsPosition", "topLeft"},
};
const std::vector<std::pair<std::string, bool>> flags = {
    {"sendBugReports", true},         {"publicBetaEnabled", false},         {"keepLoggedIn", true},
    {"featureAutoUpdateGames", true}, {"featureCloudSaves", true},          {"featureAchievements", true},
    {"featureGameTimeTracking", true}, {"featureOverlay", false},           {"createShortcutOnDesktop", true},
    {"limitBandwidth", false},        {"pauseDownloadsWhenPlaying", true},  {"scheduleBandwidthLimit", false},
    {"launchOnStartup", true},
};
const std::vector<std::pair<std::string, unsigned long long>> numbers = {
    {"bandwidthLimitValue", 2048},
    {"notifSoundVolume", 75},
};
const std::vector<std::string> notifications = {
    "notifChatMessage",         "notifFriendInvite",          "notifGameInvite",          "notifFriendOnline",
    "notifFriendStartsGame",    "notifDownloadStatus",        "notifDiscounts",           "notifForumReply",
    "notifSoundChatMessage",    "notifSoundFriendInvite",     "notifSoundGameInvite",     "notifSoundFriendOnline",
    "notifSoundFriendStartsGame", "notifSoundDownloadStatus", "notifSoundDiscounts",      "notifSoundForumReply",
};

// Has to stay in step with pocoObject, member for member, or the pairs no longer compare equal
// work.
void fillBuilder(JsonMessageBuilder::JsonObject& object)
{
    for (const auto& [name, value] : texts) object.addStringProperty(name, value);
    for (const auto& [name, value] : flags) object.addBoolProperty(name, value);
    for (const auto& [name, value] : numbers) object.addNumericUnsignedProperty(name, value);
    object.addNullableStringProperty("extrasPath", Poco::Optional<std::string>());
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        // Held by reference, so the two flags land in the child inside the object. The index picks
        // their values: 0 gives both true, 1 both false, 2 desktop alone, 3 overlay alone.
        auto& flagsOf = object.addObject(notifications[i]);
        flagsOf.addBoolProperty("desktop", i % 2 == 0);
        flagsOf.addBoolProperty("overlay", i % 3 == 0);
    }
}

Poco::JSON::Object::Ptr pocoObject()
{
    // With false, POCO does not keep the insertion order and writes the members sorted by name.
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(false);
    for (const auto& [name, value] : texts) object->set(name, value);
    for (const auto& [name, value] : flags) object->set(name, value);
    for (const auto& [name, value] : numbers) object->set(name, value);
    // An empty Var is written as null, the counterpart of the empty Optional in fillBuilder.
    object->set("extrasPath", Poco::Dynamic::Var());
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        // A new object for each name: set stores the shared pointer, so a reused one would leave
        // all 16 names showing the last flags.
        Poco::JSON::Object::Ptr flagsOf = new Poco::JSON::Object(false);
        flagsOf->set("desktop", i % 2 == 0);
        flagsOf->set("overlay", i % 3 == 0);
        object->set(notifications[i], flagsOf);
    }
    return object;
}

std::string pocoText(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream out;
    // Indent 0 with step -1 puts the text on one line, without the cost of line breaks and
    // padding.
    Poco::JSON::Stringifier::stringify(object, out, 0, -1);
    return out.str();
}

void BM_BuilderBuildAndWrite(benchmark::State& state)
{
    std::size_t size = 0;
    for (auto _ : state) {
        // Constructed inside the loop, so that allocating and freeing the members counts as part
        // of the build.
        JsonMessageBuilder::JsonObject object;
        fillBuilder(object);
        const std::string text = object.toString();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["members"] = 40;
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_PocoBuildAndStringify(benchmark::State& state)
{
    std::size_t size = 0;
    for (auto _ : state) {
        // The temporary object lives until pocoText returns and is freed within the same
        // iteration, as the builder's object is.
        const std::string text = pocoText(pocoObject());
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["members"] = 40;
    state.counters["bytes"] = static_cast<double>(size);
}

void BM_BuilderWrite(benchmark::State& state)
{
    JsonMessageBuilder::JsonObject object;
    // Filled before the loop, so the timing covers toString alone.
    fillBuilder(object);
    for (auto _ : state) {
        const std::string text = object.toString();
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_PocoStringify(benchmark::State& state)
{
    const Poco::JSON::Object::Ptr object = pocoObject();
    for (auto _ : state) {
        const std::string text = pocoText(object);
        benchmark::DoNotOptimize(text.data());
    }
}

using ulmora::bench::Clock;
using ulmora::bench::Seconds;

void BM_SettingsDataBuiltAndWrittenAgainstPocoWriting(benchmark::State& state)
{
    const auto& preferences =
        ulmora::fundamentals::Singleton<ulmora::preferences::Preferences, std::mutex>::Instance();
    JsonMessageBuilder::JsonObject once;
    ulmora::frontend_communication::SettingsData(preferences).fillJson(once);
    // The floor writes what SettingsData produced, parsed back once outside the timing. extract
    // throws if the root is not an object.
    const Poco::JSON::Object::Ptr same =
        Poco::JSON::Parser().parse(once.toString()).extract<Poco::JSON::Object::Ptr>();
    double builtSeconds = 0, floorSeconds = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        JsonMessageBuilder::JsonObject object;
        ulmora::frontend_communication::SettingsData(preferences).fillJson(object);
        const std::string text = object.toString();
        benchmark::DoNotOptimize(text.data());
        // One reading ends the builder's turn and starts POCO's, leaving no gap between them. The
        // object and both texts are destroyed after t2, so their release counts for neither side.
        const auto t1 = Clock::now();
        const std::string floor = pocoText(same);
        benchmark::DoNotOptimize(floor.data());
        const auto t2 = Clock::now();
        builtSeconds += Seconds(t1 - t0);
        floorSeconds += Seconds(t2 - t1);
        bytes = text.size();
    }
    // One object per side and iteration: 0.3 s against 0.1 s over 1000 iterations gives built_us
    // 300, floor_us 100 and vs_floor 3.
    ulmora::bench::ReportVsFloor(state, "built", builtSeconds, floorSeconds, static_cast<double>(state.iterations()),
                                 ulmora::bench::PerItem::Microseconds);
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_BuilderBuildAndWrite);
BENCHMARK(BM_PocoBuildAndStringify);
BENCHMARK(BM_BuilderWrite);
BENCHMARK(BM_PocoStringify);
// The turns are summed from a steady clock, so the run length goes by wall time as well; the two
// seconds cover both turns together.
BENCHMARK(BM_SettingsDataBuiltAndWrittenAgainstPocoWriting)->UseRealTime()->MinTime(2.0);

} // namespace

// The benchmarks run in the measuring child process, which receives the same argv, so command-line
// options still reach the library. The first process just returns that child's exit code.
int main(int argc, char* argv[])
{
    return ulmora::bench::BenchmarkMain(argc, argv);
}
