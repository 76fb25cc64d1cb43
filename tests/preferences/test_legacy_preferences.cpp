// The settings of the earlier layout in the shared configuration file, the per-product automatic
// updates of "ProductsSettings.json", and the update channel.

#include "common/ApplicationEnvironment.h"
#include "fundamentals/internals/ProductId.h"
#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/EnvironmentPreferences.h"
#include "preferences/internals/LegacyPreferences.h"
#include "preferences/internals/Preferences.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using ulmora::fundamentals::ProductId;
namespace legacy = ulmora::preferences::legacy_preferences;
namespace test = ulmora::test;

// Gives the path of a file directly in the application support root, where the product settings
// and the environment file are looked for.
std::string RootFile(const std::string& name)
{
    return ApplicationEnvironment::GetApplicationSupportRootPath() + "/" + name;
}

class LegacyPreferences : public ::testing::Test
{
protected:
    void SetUp() override { StartLog("legacy_preferences"); }
};

TEST_F(LegacyPreferences, EveryLegacySettingIsAMemberOfTheSharedFile)
{
    Put(SharedFile(), R"({"previewBuildsEnabled" : true, "window.x" : -1, "unknown" : {"kept" : [1]}})");
    EXPECT_EQ(legacy::previewBuildsIncluded.read(legacy::previewBuildsEnabledKey, 0), 1u);
    // The stored -1 and 4294967295 have the same 32 bits, and the unsigned setting returns the
    // latter. The default of 0 would show that the member was not found.
    EXPECT_EQ(legacy::windowX.read(legacy::windowXKey, 0), 4294967295u);
    EXPECT_EQ(legacy::downloadsPath.read(legacy::downloadsPathKey, "none"), "none");
    EXPECT_TRUE(legacy::launchParams.read(legacy::launchParamsKey, {"default"}).empty())
        << "a list that is not stored reads as empty once the file can be read";

    // The writes go to the file that was just read, so the checks below cover the new members as
    // well as the survival of "unknown", which no setting here knows.
    legacy::libraryPath.write(legacy::libraryPathKey, "/Volumes/Games");
    legacy::manuallyManageDownloadFolders.write(legacy::manuallyManagedDownloadFoldersKey, "yes");
    legacy::launchParams.write(legacy::launchParamsKey, {"-a", "-b"});
    // The largest unsigned value is stored as the signed number with the same bits, hence the -1
    // expected below.
    legacy::downloadSpeedLimit.write(legacy::downloadSpeedLimitKey, 4294967295u);
    EXPECT_EQ(Member(SharedFile(), "libraryPath"), "\"/Volumes/Games\"");
    EXPECT_EQ(Member(SharedFile(), "manuallyManageDownloadFolders"), "\"yes\"");
    EXPECT_EQ(Member(SharedFile(), "launchParams"), R"(["-a","-b"])");
    EXPECT_EQ(Member(SharedFile(), "downloadSpeedLimit"), "-1");
    EXPECT_EQ(Member(SharedFile(), "unknown"), R"({"kept":[1]})");

    // A kept value does not follow later changes of the file.
    Put(SharedFile(), R"({"previewBuildsEnabled" : false})");
    // The setting already read true at the start of the test, so it still gives 1 although the
    // file now says false.
    EXPECT_EQ(legacy::previewBuildsIncluded.read(legacy::previewBuildsEnabledKey, 0), 1u);
}

TEST_F(LegacyPreferences, AutomaticUpdatesAreOnUnlessTheProductsAutoUpdateReadsAsOne)
{
    const ProductId product("1207658924");
    // No content below has a member for this product, so its updates must stay on in each case,
    // also when the first product's are off.
    const ProductId other("1495134320");
    EXPECT_TRUE(legacy::autoUpdateEnabledForProduct(product)) << "no file";
    struct Case
    {
        std::string content;
        bool product;
    };
    // Updates go off when autoUpdate is present and does not convert to 1. 1.5 is cut to 1 and "
    // +1 day" gives its leading 1, so both leave them on, while "10" gives 10. 4294967297 is 2^32
    // + 1 and would become 1 if cut to 32 bits, yet it must read as off. A missing autoUpdate, a
    // product that is no object, a top-level array and text that does not parse leave updates on.
    const std::vector<Case> cases = {
        {R"({"1207658924" : {"autoUpdate" : 1, "other" : 0}})", true},
        {R"({"1207658924" : {"autoUpdate" : 0}})", false},
        {R"({"1207658924" : {"autoUpdate" : 2}})", false},
        {R"({"1207658924" : {"autoUpdate" : -1}})", false},
        {R"({"1207658924" : {"autoUpdate" : 4294967297}})", false},
        {R"({"1207658924" : {"autoUpdate" : 1.5}})", true},
        {R"({"1207658924" : {"autoUpdate" : true}})", true},
        {R"({"1207658924" : {"autoUpdate" : false}})", false},
        {R"({"1207658924" : {"autoUpdate" : "1"}})", true},
        {R"({"1207658924" : {"autoUpdate" : " +1 day"}})", true},
        {R"({"1207658924" : {"autoUpdate" : "10"}})", false},
        {R"({"1207658924" : {"autoUpdate" : "on"}})", false},
        {R"({"1207658924" : {"autoUpdate" : null}})", false},
        {R"({"1207658924" : {"autoUpdate" : [1]}})", false},
        {R"({"1207658924" : {}})", true},
        {R"({"1207658924" : 0})", true},
        {R"([{"1207658924" : {"autoUpdate" : 0}}])", true},
        {R"({"1207658924" : {"autoUpdate" : 0})", true},
        {"", true},
    };
    for (const auto& c : cases) {
        Put(RootFile("ProductsSettings.json"), c.content);
        // The expected answer changes between cases within one process, so the function must read
        // the file again on each call.
        EXPECT_EQ(legacy::autoUpdateEnabledForProduct(product), c.product) << c.content;
        EXPECT_TRUE(legacy::autoUpdateEnabledForProduct(other)) << c.content;
    }
}

// The update channel of a fresh process (the preview settings keep what they read), with the
// environment file, the shared file and what the process did before it.
struct ChannelCase
{
    std::string name;
    std::string environment;  // "" for no file
    std::string shared;       // "" for no file
    std::function<void()> before;
    std::string channel;
    bool warned;
};

TEST_F(LegacyPreferences, TheUpdateChannelIsTheEnvironmentsOrFollowsThePreviewSettings)
{
    using ulmora::fundamentals::Singleton;
    // The instance is looked up when the function is called, which happens inside the child
    // through the case's before step.
    const auto preferences = [] { return &Singleton<Preferences, std::mutex>::Instance(); };
    // A text channel wins over the preview settings, even an empty one. A number or null is warned
    // about and then treated like a missing channel: with previewBuildsEnabled true, the channel 3
    // ends as "preview". A missing member or an environment that does not parse falls through
    // without a warning.
    const std::vector<ChannelCase> cases = {
        {"no files", "", "", {}, "master", false},
        {"a channel", R"({"updateChannel" : "beta"})", R"({"previewBuildsEnabled" : true})", {}, "beta", false},
        {"an empty channel", R"({"updateChannel" : ""})", "", {}, "", false},
        {"a number", R"({"updateChannel" : 3})", R"({"previewBuildsEnabled" : true})", {}, "preview", true},
        {"null", R"({"updateChannel" : null})", "", {}, "master", true},
        {"no channel, preview on", R"({"loggingLevel" : 7})", R"({"previewBuildsEnabled" : true})", {}, "preview",
         false},
        {"no channel, preview off", R"({"loggingLevel" : 7})", R"({"previewBuildsEnabled" : false})", {}, "master",
         false},
        {"environment that does not parse", "{\"updateChannel\" : ", R"({"previewBuildsEnabled" : 1})", {},
         "preview", false},
        // The shared setting kept false from an earlier write, the legacy copy reading the file's 1.
        {"legacy value set", "", R"({"previewBuildsEnabled" : 1})",
         [preferences] {
             // The order matters: this call fixes the shared setting at false, and the Put after
             // it leaves 1 in the file for the legacy copy. One of the two being on is enough for
             // "preview".
             preferences()->setPublicBetasEnabled(false);
             Put(SharedFile(), R"({"previewBuildsEnabled" : 1})");
         },
         "preview", false},
        {"both kept off", "", R"({"previewBuildsEnabled" : false})",
         [preferences] {
             // Both settings must read while the file still says false. The results are dropped;
             // the reads serve to fix the values, so the later 1 in the file changes neither and
             // the channel stays "master".
             preferences()->publicBetasEnabled();
             legacy::previewBuildsIncluded.read(legacy::previewBuildsEnabledKey, 0);
             Put(SharedFile(), R"({"previewBuildsEnabled" : 1})");
         },
         "master", false},
    };
    const std::string environmentFile = RootFile("environment.json");
    // The child's exit code carries the number of warnings, so the channel name comes back through
    // this file.
    const std::string answer = test::ScratchDir("channel") + "/answer";
    for (const auto& c : cases) {
        // An empty text in a case means no file, so what the previous case left has to go first.
        // Removing a missing file fails harmlessly.
        std::remove(environmentFile.c_str());
        std::remove(SharedFile().c_str());
        if (!c.environment.empty()) Put(environmentFile, c.environment);
        if (!c.shared.empty()) Put(SharedFile(), c.shared);
        const auto result = test::RunInChild([&c, &environmentFile, &answer] {
            const std::string warning = "Could not read update channel information from '" + environmentFile + "'.";
            if (c.before) c.before();
            // Matching lines may already be in the log, so the count is taken after the before
            // step and subtracted. The exit code is then the number of warnings from this one
            // call, and a warning logged twice would fail the case too.
            const size_t before = Messages(warning).size();
            test::WriteFile(answer, environment_preferences::GetUpdateChannel());
            return static_cast<int>(Messages(warning).size() - before);
        });
        EXPECT_EQ(test::ReadFile(answer), c.channel) << c.name;
        EXPECT_EQ(result.exitCode, c.warned ? 1 : 0) << c.name << result.output;
    }
}

} // namespace
