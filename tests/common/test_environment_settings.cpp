/*
 * Checks how the environment file in the application support folder becomes a type, a name, a
 * production flag and an update flag, and what is logged on the way. The table test writes one
 * variant of the file at a time, lets a child process load it by starting the logger, and matches
 * the child's printed summary and log lines here. The other tests cover a second write after the
 * first read, a file the process may not open, and a type value outside the known ones. Since the
 * settings are read once, the tests that query them in their own process need one where nothing
 * has read them yet.
 */
#include "common/ApplicationEnvironment.h"
#include "common/EnvironmentSettings.h"
#include "common/Logger.h"
#include "tests/common/LoggerTestSupport.h"
#include "tests/support/TestLogger.h"

#include <Poco/File.h>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ulmora::service_library::EnvironmentSettings;
using ulmora::service_library::Logger;
using Type = EnvironmentSettings::EnvironmentType;
using namespace ulmora::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string environmentFile()
{
    return ApplicationEnvironment::GetApplicationSupportRootPath() + "/environment.json";
}

void writeEnvironment(const std::string& content)
{
    Poco::File(ApplicationEnvironment::GetApplicationSupportRootPath()).createDirectories();
    WriteFile(environmentFile(), content);
}

// The environment is read once per process: every case runs in a child of its own, which starts
// the logger (the first reader) and reports what it saw.
std::string readInChild()
{
    const auto result = RunInChild([] {
        // Must come before the logger starts: its console lines go to standard error and would
        // otherwise mix with the printed lines that the caller counts.
        StderrCapture quiet("/dev/null");
        StartTestLogger({}, 6);
        // The summary is printed first because the caller addresses the lines by index. The cast
        // prints the type as a digit.
        std::cout << "type=" << static_cast<int>(EnvironmentSettings::GetEnvironment())
                  << " name=" << EnvironmentSettings::GetEnvironmentName()
                  << " production=" << EnvironmentSettings::IsProduction()
                  << " updates=" << EnvironmentSettings::IsSelfUpdateEnabled() << "\n"
                  << Logger::GetRecentLogs();
        return 0;
    });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

} // namespace

TEST(EnvironmentSettings, CasesOfTheEnvironmentFile)
{
    struct Case {
        const char* content;  // nullptr: no file
        // The sixth character has to be the type digit; the header check at the end of the loop
        // reads it.
        const char* summary;
        // The '*' stands for the thread id, which differs from run to run.
        const char* logLine;  // nullptr: nothing but the header lines
    };
    // An empty type silently means the default, while "Production" with a capital is unknown and
    // gets a warning. A failure part way keeps what was already read: with "updatesEnabled" null
    // the type stays 2 although an error is logged.
    const std::vector<Case> cases = {
        {nullptr, "type=3 name=prod production=1 updates=1", nullptr},
        {R"({"environmentType": ""})", "type=3 name=prod production=1 updates=1", nullptr},
        {R"({"environmentType": "production", "other": 1})", "type=3 name=prod production=1 updates=1", nullptr},
        {R"({"environmentType": "Production"})", "type=3 name=prod production=1 updates=1",
         "[Warning][ (0)] [TID *]: Unknown environment type: Production. Using default instead (code: 3)."},
        {R"({"environmentType": "test"})", "type=0 name=test production=0 updates=1", nullptr},
        {R"({"environmentType": "development", "updatesEnabled": false})",
         "type=1 name=dev production=0 updates=0", nullptr},
        {R"({"environmentType": "preproduction"})", "type=2 name=preprod production=0 updates=1", nullptr},
        {R"(["environmentType", "test"])", "type=3 name=prod production=1 updates=1",
         "[Error][ (0)] [TID *]: Failed to initialise environment settings Exception: "},
        {"this is not json", "type=3 name=prod production=1 updates=1",
         "[Error][ (0)] [TID *]: Failed to initialise environment settings Exception: "},
        {R"({"environmentType": "preproduction", "updatesEnabled": null})",
         "type=2 name=preprod production=0 updates=1",
         "[Error][ (0)] [TID *]: Failed to initialise environment settings Exception: "},
        {R"({"environmentType": null})", "type=3 name=prod production=1 updates=1",
         "[Error][ (0)] [TID *]: Failed to initialise environment settings Exception: "},
    };
    for (const auto& c : cases) {
        // Clears the file of the case before, so that null content really means no file. Poco's
        // remove throws on a missing path, hence the test for existence.
        if (Poco::File(environmentFile()).exists()) Poco::File(environmentFile()).remove();
        if (c.content) writeEnvironment(c.content);
        const std::string out = readInChild();
        EXPECT_THAT(out, HasSubstr(c.summary)) << (c.content ? c.content : "(no file)");
        const auto lines = SplitLines(out);
        // Summary, the environment's own line if any, then the two header lines.
        ASSERT_EQ(lines.size(), c.logLine ? 4u : 3u) << out;
        if (c.logLine) {
            const std::string expected = c.logLine;
            // Splits the expectation at the thread id: "[TID *]: Unknown" is matched as "[TID "
            // and "]: Unknown", each on its own. Exception texts end after "Exception: ", so the
            // parser's wording stays open.
            const auto star = expected.find('*');
            EXPECT_THAT(lines[1], HasSubstr(expected.substr(0, star))) << out;
            EXPECT_THAT(lines[1], HasSubstr(expected.substr(star + 1))) << out;
        }
        EXPECT_THAT(lines[c.logLine ? 2 : 1], HasSubstr(c.summary[5] == '3' ? "Application version: 1.0.0.0 ("
                                                                             : "Application version: 1.0.0.0 Development ("));
    }
}

TEST(EnvironmentSettings, IsReadOncePerProcess)
{
    writeEnvironment(R"({"environmentType": "test"})");
    EXPECT_EQ(EnvironmentSettings::GetEnvironment(), Type::Test);
    writeEnvironment(R"({"environmentType": "development", "updatesEnabled": false})");
    // The second file says development without updates, yet both the name and the update flag
    // still come from the first read.
    EXPECT_EQ(EnvironmentSettings::GetEnvironmentName(), "test");
    EXPECT_TRUE(EnvironmentSettings::IsSelfUpdateEnabled());
}

TEST(EnvironmentSettings, UnreadableFileLogsAnErrorAndKeepsDefaults)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to make a file another user cannot read";
    writeEnvironment(R"({"environmentType": "test"})");
    // Only the owner may read the file now, so the child, running as another user, fails to open
    // it and must report production instead of the "test" written there.
    chmod(environmentFile().c_str(), 0600);
    const auto result = RunInChild(
        [] {
            StderrCapture quiet("/dev/null");
            StartTestLogger({}, 6, ScratchDir("nobody-logs") + "/Env.log");
            std::cout << "production=" << EnvironmentSettings::IsProduction() << "\n" << Logger::GetRecentLogs();
            return 0;
        },
        /*dropToNobody=*/true);
    EXPECT_THAT(result.output, HasSubstr("production=1"));
    EXPECT_THAT(result.output, HasSubstr("]: Could not open storage file " + environmentFile() + " for parsing."));
}

TEST(EnvironmentSettings, NameOfAnUnknownEnvironmentValueIsLogged)
{
    StderrCapture quiet("/dev/null");
    StartTestLogger({}, 6);
    // Set after the logger's start, which has already used up the one read of the file, so the 9
    // is still in place when the name is asked for.
    EnvironmentSettings::environment = static_cast<Type>(9);
    EXPECT_EQ(EnvironmentSettings::GetEnvironmentName(), "unknown");
    EXPECT_THAT(Logger::GetRecentLogs(), HasSubstr("[Error][ (0)] "));
    EXPECT_THAT(Logger::GetRecentLogs(), HasSubstr("]: Unknown environment type '9'\n"));
}
