/*
 * Checks that the logger's channels and level come from environment.json in the application
 * support root folder. Tests write that file, or run without it, call GetLoggerConfig, and compare
 * the result and the warnings in the logger's recent lines with what the content should give.
 * Channels and level fall back separately, to an empty list and to 6, and each has its own
 * warning. The fixture starts the test logger before a test, because the warning checks search its
 * buffer.
 */
#include "preferences/internals/EnvironmentPreferences.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Poco/File.h>

namespace {

using namespace ulmora;
using preferences::environment_preferences::DeleteEnvironmentJson;
using preferences::environment_preferences::GetLoggerConfig;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

// Both texts stop at the opening quote; the checks append the file's path and "'." to match the
// whole message.
const char* const channelWarning = "Could not read logging channel information from '";
const char* const levelWarning = "Could not read logging level information from '";

std::string environmentFile()
{
    return ApplicationEnvironment::GetApplicationSupportRootPath() + "/environment.json";
}

// The folder is created first, since the application support root need not exist when a test
// begins.
void writeEnvironment(const std::string& content)
{
    Poco::File(ApplicationEnvironment::GetApplicationSupportRootPath()).createDirectories();
    test::WriteFile(environmentFile(), content);
}

class EnvironmentPreferences : public testing::Test
{
protected:
    void SetUp() override
    {
        test::StartTestLogger();
    }
    static std::string logs() { return service_library::Logger::GetRecentLogs(); }
};

TEST_F(EnvironmentPreferences, WithoutFileGivesDefaultsSilently)
{
    const auto config = GetLoggerConfig();
    EXPECT_TRUE(config.channels.empty());
    EXPECT_EQ(config.level, 6);
    EXPECT_THAT(logs(), Not(HasSubstr("Could not read")));
}

struct Case
{
    const char* name;
    const char* content;
    std::vector<std::string> channels;
    int level;
    bool channelWarned;
    bool levelWarned;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failure then shows the JSON text.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.content;
}

class EnvironmentContent : public EnvironmentPreferences, public testing::WithParamInterface<Case>
{
};

TEST_P(EnvironmentContent, ReadsChannelsAndLevel)
{
    const Case& c = GetParam();
    writeEnvironment(c.content);
    const auto config = GetLoggerConfig();
    EXPECT_THAT(config.channels, ElementsAreArray(c.channels));
    EXPECT_EQ(config.level, c.level);
    const std::string text = logs();
    // Comparing "found" with the flag also fails when a warning appears that the case does not
    // expect.
    EXPECT_EQ(text.find(channelWarning + environmentFile() + "'.") != std::string::npos, c.channelWarned) << text;
    EXPECT_EQ(text.find(levelWarning + environmentFile() + "'.") != std::string::npos, c.levelWarned) << text;
}

// 4294967296 is 2^32, too large for 32 bits, so the level falls back to 6 with a warning, while
// 100 fits and is kept. The text "7" gives 7, true gives 1 and 5.9 gives 5. Names must be unique
// and free of spaces, as they become test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentContent,
    testing::Values(
        Case{"Both", R"({"loggingChannels":["JsDebug","Timer"],"loggingLevel":7})", {"JsDebug", "Timer"}, 7, false, false},
        // Elements read before a non-text element stay.
        Case{"NonTextChannelStopsTheList", R"({"loggingChannels":["JsDebug",5,"Timer"],"loggingLevel":"7"})",
             {"JsDebug"}, 7, true, false},
        Case{"ChannelsNotAnArray", R"({"loggingChannels":"JsDebug"})", {}, 6, true, false},
        Case{"LevelOutsidePriorities", R"({"loggingLevel":100})", {}, 100, false, false},
        Case{"LevelNull", R"({"loggingLevel":null})", {}, 6, false, true},
        Case{"LevelNotANumber", R"({"loggingLevel":"verbose"})", {}, 6, false, true},
        Case{"LevelOutOfRange", R"({"loggingLevel":4294967296})", {}, 6, false, true},
        Case{"LevelBoolean", R"({"loggingLevel":true})", {}, 1, false, false},
        Case{"LevelFloatTruncated", R"({"loggingLevel":5.9})", {}, 5, false, false},
        Case{"OtherKeysOnly", R"({"environmentType":"test"})", {}, 6, false, false},
        Case{"DoesNotParse", R"({"loggingChannels":["JsDebug"],)", {}, 6, false, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(EnvironmentPreferences, ReadsTheFileAgainOnEveryCall)
{
    writeEnvironment(R"({"loggingLevel":3})");
    EXPECT_EQ(GetLoggerConfig().level, 3);
    // The second content must win: a result kept from the first read would still give 3.
    writeEnvironment(R"({"loggingLevel":7,"loggingChannels":["FileSystem"]})");
    const auto config = GetLoggerConfig();
    EXPECT_EQ(config.level, 7);
    EXPECT_THAT(config.channels, ElementsAreArray({"FileSystem"}));
}

TEST_F(EnvironmentPreferences, DeleteRemovesTheFileAndAcceptsAMissingOne)
{
    writeEnvironment(R"({"loggingLevel":3})");
    DeleteEnvironmentJson();
    EXPECT_FALSE(fundamentals::file_system::fileExists(environmentFile()));
    // The file is already gone here, so this call covers the missing file.
    EXPECT_NO_THROW(DeleteEnvironmentJson());
    EXPECT_EQ(GetLoggerConfig().level, 6);
}

} // namespace
