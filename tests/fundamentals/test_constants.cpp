/*
 * Pins constants whose values other parts of the system depend on: folder paths, channel and
 * callback names, identifiers and deployment values. Paths are recomputed here from the HOME and
 * ULMORA_SHARED_USERS_DIR variables and compared with the constants, so both variables must be set
 * before the program starts. Two constants are copied during static initialisation, and the copies
 * are checked later to show that the values were ready by then. The last test runs the deployment
 * script through CMake with good and bad definitions, then inspects the exit code, the output and
 * the generated header.
 */
#include "fundamentals/internals/Constants.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace constants = ulmora::fundamentals::constants;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Read by a static initialiser of this program, before main: the constants are ready whatever
// the link order.
const std::string userConfigurationBeforeMain = constants::userConfigurationFilePath;
const std::string downloadsBeforeMain = constants::defaultUlmoraDownloadsPath;

// getenv returns null for an unset variable, and a std::string must not be built from null. Unset
// and empty therefore look the same to callers, which assert that the result is not empty where it
// matters.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Cuts the compiled-in path of this source at the last "/tests/fundamentals/", so
// "/src/app/tests/fundamentals/test_constants.cpp" gives "/src/app". If that part is not found,
// the whole path comes back, so moving this source to another folder breaks the script lookup
// below.
std::string sourceRoot()
{
    const std::string file = __FILE__;
    return file.substr(0, file.rfind("/tests/fundamentals/"));
}

// The cmake that built this test, found on PATH like a shell would.
std::string cmakeProgram()
{
    std::string path = env("PATH");
    for (std::size_t start = 0; start <= path.size();) {
        // The last entry has no colon after it, so find returns npos and min clips it to the
        // length. For "/a:/b" the entries are [0,2) and [3,5); start then becomes 6 and the loop
        // ends.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/cmake";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "cmake";
}

// True for an empty text as well, so the callers check the length separately.
bool allOf(const std::string& text, const char* set)
{
    return text.find_first_not_of(set) == std::string::npos;
}

} // namespace

TEST(Constants, FoldersAndPathsAreComposedFromTheApplicationFolders)
{
    const std::string home = env("HOME");
    const std::string shared = env("ULMORA_SHARED_USERS_DIR");
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(shared.empty());
    const std::string root = shared + "/Kelvohaus/Ulmora";
    const std::string userRoot = home + "/Library/Application Support/Kelvohaus/Ulmora";

    // Holds pointers to the constants beside the expected text, so the loop compares the constants
    // themselves and not copies made for the table.
    const std::vector<std::pair<const std::string*, std::string>> cases = {
        {&constants::rootPath, root},
        {&constants::userRootPath, userRoot},
        {&constants::globalConfigurationFilePath, root + "/config.json"},
        {&constants::userConfigurationFilePath, userRoot + "/Configuration/config.json"},
        {&constants::defaultSupportPath, root + "/Support"},
        {&constants::defaultStoragePath, root + "/Storage"},
        {&constants::defaultLibraryPath, "/Applications"},
        {&constants::defaultScreenshotsPath, home + "/Documents/KELVO Ulmora/Screenshots"},
        {&constants::defaultUlmoraDownloadsPath, home + "/Downloads"},
        {&constants::ulmoraChangelogBasePath, root + "/changelogs"},
    };
    for (const auto& [constant, expected] : cases) EXPECT_EQ(*constant, expected);

    // These copies were taken before main. Had the constants not been initialised by then, the
    // copies would differ even though the checks above pass.
    EXPECT_EQ(userConfigurationBeforeMain, userRoot + "/Configuration/config.json");
    EXPECT_EQ(downloadsBeforeMain, home + "/Downloads");
    EXPECT_THAT(constants::defaultUlmoraDownloadsPath, Not(HasSubstr("//")));
}

TEST(Constants, NamesSharedWithOtherComponents)
{
    const std::vector<std::pair<const char*, const char*>> channels = {
        {constants::log_channels::fileSystemChannel, "FileSystem"},
        {constants::log_channels::timerChannel, "Timer"},
        {constants::log_channels::cloudSyncChannel, "CloudSync"},
        {constants::log_channels::configurationFileChannel, "ConfigurationFile"},
        {constants::log_channels::productFilesDownloaderChannel, "ProductFilesDownloader"},
        {constants::log_channels::filteredFilesChannel, "FilteredFiles"},
        {constants::log_channels::productLockerChannel, "ProductLocker"},
    };
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    for (const auto& [channel, name] : channels) EXPECT_STREQ(channel, name);

    EXPECT_EQ(constants::renderer::registerCallbackWithNative, "registerCallbackWithNative");
    EXPECT_EQ(constants::renderer::sendToClient, "sendToClient");
    EXPECT_EQ(constants::renderer::ulmoraLog, "ulmoralog");
    EXPECT_EQ(constants::renderer::onDomReady, "OnDomReady");
    EXPECT_EQ(constants::operatingSystemString, "osx");
    EXPECT_STREQ(constants::clientIdentifier->UTF8String(), "com.kelvo.ulmora");
    EXPECT_EQ(constants::clientServiceExecutable, "com.kelvo.ulmora.ClientService");
    EXPECT_EQ(constants::clientServiceName, constants::clientServiceExecutable);
    EXPECT_EQ(constants::clientServiceIdentifier->UTF8String(), constants::clientServiceExecutable);
    EXPECT_TRUE(constants::applicationName == L"KELVO Ulmora");
    EXPECT_EQ(constants::defaultUpdateChannel, "master");
    EXPECT_EQ(constants::previewUpdateChannel, "preview");
    EXPECT_EQ(constants::default_preferences::defaultStartingPage, "store");
    EXPECT_EQ(constants::default_preferences::defaultDesktopNotificationsPosition, "top_right");
    EXPECT_TRUE(constants::clientETagsDbFilenameSuffix.empty());
    EXPECT_EQ(constants::defaultLastErrorAt.time_since_epoch().count(), 0);
}

TEST(Constants, ComponentFilesFilenamePutsTheThirdPartSecond)
{
    // The order is first, third, second argument, which is easy to get wrong because all three are
    // plain strings.
    EXPECT_EQ(constants::self_update::componentFilesFilename("a", "b", "c"), "a/c/b/files-osx.json");
    // Empty parts keep their separators, hence three slashes.
    EXPECT_EQ(constants::self_update::componentFilesFilename("", "", ""), "///files-osx.json");
    // Braces in an argument are plain text: they come out unchanged and do not shift where the
    // other two parts go.
    EXPECT_EQ(constants::self_update::componentFilesFilename("{}", "b", "c"), "{}/c/b/files-osx.json");
}

TEST(Constants, DeploymentValuesHaveTheirFormat)
{
    // Empty unless the build was configured with values; then in their documented form.
    const auto& endpoint = constants::environment::selfUpdateEndpoint;
    // Excluding slash, colon and space rules out a scheme, a port and a path. An empty value
    // passes too.
    EXPECT_EQ(endpoint.find_first_of("/: "), std::string::npos) << "a bare host name";
    const auto& id = constants::environment::clientId;
    EXPECT_TRUE(id.empty() || (id.size() == 17 && allOf(id, "0123456789")));
    const auto& secret = constants::environment::clientSecret;
    EXPECT_TRUE(secret.empty() || (secret.size() == 64 && allOf(secret, "0123456789abcdef")));

    const auto& reporter = constants::problemReporterEndpoint;
    const std::string scheme = "https://", path = "/problem.php";
    // The fixed parts take 8 and 12 characters, so at least 21 are needed for a host of one
    // character. Stopping here also keeps the unsigned subtractions below from wrapping around.
    ASSERT_GT(reporter.size(), scheme.size() + path.size());
    EXPECT_EQ(reporter.substr(0, scheme.size()), scheme);
    EXPECT_EQ(reporter.substr(reporter.size() - path.size()), path);
    // What remains between scheme and path: a reporter of 29 characters leaves 29 - 8 - 12 = 9 for
    // the host.
    const std::string host = reporter.substr(scheme.size(), reporter.size() - scheme.size() - path.size());
    EXPECT_EQ(host.find_first_of("/: "), std::string::npos) << host;
}

TEST(Constants, BuildConfigurationChecksTheDeploymentValuesWithoutPrintingThem)
{
    const std::string script = sourceRoot() + "/cmake/Deployment.cmake";
    const std::string generated = ulmora::test::ScratchDir("deployment");
    const std::string secret(64, 'a');
    struct Case {
        std::vector<std::string> definitions;
        bool accepted;
        std::string rejectedValue; // must not appear in the output
    };
    // The rejected values sit close to the accepted form: a scheme or port added to a host, a
    // quote that would end a string literal in the generated header, 16 digits instead of 17, 17
    // characters with a letter among them, upper-case hex digits, and 63 digits instead of 64. The
    // reporter host may be left out but not set to nothing.
    const std::vector<Case> cases = {
        {{}, true, ""},
        {{"ULMORA_SELF_UPDATE_ENDPOINT=updates.example.org", "ULMORA_OAUTH_CLIENT_ID=12345678901234567",
          "ULMORA_OAUTH_CLIENT_SECRET=" + secret, "ULMORA_PROBLEM_REPORTER_HOST=reports.example.org"},
         true, ""},
        {{"ULMORA_SELF_UPDATE_ENDPOINT=https://updates.example.org"}, false, ""},
        {{"ULMORA_SELF_UPDATE_ENDPOINT=updates.example.org:443"}, false, ""},
        {{"ULMORA_PROBLEM_REPORTER_HOST=reports.example.org/x\";"}, false, ""},
        {{"ULMORA_PROBLEM_REPORTER_HOST="}, false, ""},
        {{"ULMORA_OAUTH_CLIENT_ID=1234567890123456"}, false, "1234567890123456"},
        {{"ULMORA_OAUTH_CLIENT_ID=1234567890123456x"}, false, "1234567890123456x"},
        {{"ULMORA_OAUTH_CLIENT_SECRET=" + std::string(64, 'A')}, false, std::string(64, 'A')},
        {{"ULMORA_OAUTH_CLIENT_SECRET=" + std::string(63, 'b')}, false, std::string(63, 'b')},
    };
    for (const auto& c : cases) {
        // CMake reads the definitions in order and runs the script when it reaches -P, so each -D
        // has to come before it.
        std::vector<std::string> argv = {cmakeProgram(), "-DULMORA_GENERATED_DIR=" + generated};
        for (const auto& d : c.definitions) argv.push_back("-D" + d);
        argv.push_back("-P");
        argv.push_back(script);
        const auto result = ulmora::test::RunProgram(argv);
        const std::string label = c.definitions.empty() ? "(defaults)" : c.definitions.front();
        EXPECT_EQ(result.exitCode == 0, c.accepted) << label << "\n" << result.output;
        // Each output contains the empty string, so cases without a value to hide must skip this
        // check.
        if (!c.rejectedValue.empty()) {
            EXPECT_THAT(result.output, Not(HasSubstr(c.rejectedValue))) << label;
        }
    }

    // The accepted values reach the generated header.
    const auto last = ulmora::test::RunProgram(
        {cmakeProgram(), "-DULMORA_GENERATED_DIR=" + generated, "-DULMORA_OAUTH_CLIENT_ID=12345678901234567", "-P", script});
    ASSERT_EQ(last.exitCode, 0) << last.output;
    const std::string header = ulmora::test::ReadFile(generated + "/fundamentals/Deployment.h");
    // The second case above used the same id and folder, so this line alone would also match a
    // header left from it. That case had a secret and another reporter host, so the next two
    // checks show that the header was rewritten with the defaults.
    EXPECT_THAT(header, HasSubstr("clientId[] = \"12345678901234567\";"));
    EXPECT_THAT(header, HasSubstr("clientSecret[] = \"\";"));
    EXPECT_THAT(header, HasSubstr("problemReporterHost[] = \"problem-reporter.invalid\";"));
}
