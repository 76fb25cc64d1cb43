/*
 * Checks the folders the application uses and how it finds its own executable and bundle. Most
 * tests start another process that runs one of the child routines below, then compare the paths it
 * prints. That allows a different HOME for each run, and lets a copy of this program report on the
 * place it was copied to. The copies are made from /proc/self/exe, so the tests need Linux.
 */
#include "common/ApplicationEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>

using namespace ulmora::test;
using ::testing::EndsWith;

namespace {

// Prints every folder, one "name=value" a line; run with a chosen HOME.
ULMORA_TEST_CHILD(PrintFolders)
{
    // The names must consist of ASCII letters only, or foldersWithHome drops the line. It returns
    // all the folders printed here and the test compares the whole map, so a new entry needs its
    // counterpart in `expected`.
    const std::vector<std::pair<const char*, std::function<std::string()>>> folders = {
        {"KelvoSupportRoot", ApplicationEnvironment::GetKelvoSupportRootPath},
        {"ApplicationSupportRoot", ApplicationEnvironment::GetApplicationSupportRootPath},
        {"Webcache", ApplicationEnvironment::GetWebcachePath},
        {"IconCache", ApplicationEnvironment::GetIconCachePath},
        {"CrashDump", ApplicationEnvironment::GetCrashDumpPath},
        {"Temp", ApplicationEnvironment::GetTempPath},
        {"Logs", ApplicationEnvironment::GetLogsPath},
        {"Redistributable", ApplicationEnvironment::GetRedistributablePackagePath},
        {"GlobalSupport", ApplicationEnvironment::GetGlobalSupportPackagePath},
        {"GlobalRedistributable", ApplicationEnvironment::GetGlobalRedistributablePackagePath},
        {"KelvoSupportUserRoot", ApplicationEnvironment::GetKelvoSupportUserRootPath},
        {"ApplicationSupportUserRoot", ApplicationEnvironment::GetApplicationSupportUserRootPath},
        {"UserDataRoot", ApplicationEnvironment::GetUserDataRootPath},
        {"appDataLocal", ApplicationEnvironment::appDataLocal},
        {"home", ApplicationEnvironment::homePath},
        {"documents", ApplicationEnvironment::documentsPath},
        {"libraryAppSupport", ApplicationEnvironment::libraryAppSupportPath},
    };
    for (const auto& [name, get] : folders) std::cout << name << "=" << get() << "\n";
}

// Prints the bundle, resources and executable paths of the program it runs in.
ULMORA_TEST_CHILD(PrintBundle)
{
    // An empty path still prints its label, giving "executable=" and a line end, which the test of
    // the overlong path looks for.
    std::cout << "bundle=" << ApplicationEnvironment::GetExecutableDirectoryPath() << "\n"
              << "resources=" << ApplicationEnvironment::GetResourceDirectoryPath() << "\n"
              << "executable=" << ApplicationEnvironment::GetExecutablePath() << "\n";
}

std::map<std::string, std::string> foldersWithHome(const std::string& home)
{
    const auto result = RunTestChild("PrintFolders", {"HOME=" + home});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a map.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> folders;
    for (const auto& line : SplitLines(result.output)) {
        // Keeps a line only if everything before its first "=" is letters, so other output of the
        // child is passed over. In "home=/tmp/h" the first other character is the "=" at 4, so it
        // is kept; in "a b=c" it is the space at 1, while the "=" is at 3.
        const auto eq = line.find('=');
        if (eq != std::string::npos && line.find_first_not_of(
                                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == eq)
            folders[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return folders;
}

} // namespace

TEST(ApplicationEnvironment, EveryFolderWithAndWithoutTrailingSlashInHome)
{
    // The variable must be set before the tests run, as a std::string can't be made from a null
    // pointer.
    const std::string shared = std::getenv("ULMORA_SHARED_USERS_DIR");
    const std::string root = shared + "/Kelvohaus/Ulmora";
    const std::map<std::string, std::string> expected = {
        {"KelvoSupportRoot", shared + "/Kelvohaus"},
        {"ApplicationSupportRoot", root},
        {"Webcache", root + "/WebCache"},
        {"IconCache", root + "/IconsCache"},
        {"CrashDump", root + "/CrashDumps"},
        {"Temp", root + "/Temp"},
        {"Logs", root + "/Logs"},
        {"Redistributable", root + "/redists"},
        {"GlobalSupport", root},
        {"GlobalRedistributable", root + "/redists"},
        {"KelvoSupportUserRoot", "/tmp/h/Library/Application Support/Kelvohaus"},
        {"ApplicationSupportUserRoot", "/tmp/h/Library/Application Support/Kelvohaus/Ulmora"},
        {"UserDataRoot", "/tmp/h/Documents/KELVO Ulmora"},
        {"appDataLocal", "/tmp/h/Library/Application Support"},
        {"home", "/tmp/h"},
        {"documents", "/tmp/h/Documents"},
        {"libraryAppSupport", "/tmp/h/Library/Application Support"},
    };
    // Both spellings must give the same map: simply joining "/tmp/h/" and "/Library" would leave a
    // double slash.
    for (const std::string home : {"/tmp/h", "/tmp/h/"}) {
        const auto folders = foldersWithHome(home);
        EXPECT_EQ(folders, expected) << "HOME=" << home;
        for (const auto& [name, path] : folders) EXPECT_NE(path.back(), '/') << name;
    }
    // The shared root does not depend on HOME.
    EXPECT_EQ(foldersWithHome("/elsewhere")["ApplicationSupportRoot"], root);
}

TEST(ApplicationEnvironment, ExecutableAndBundlePaths)
{
    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is left free for the one added
    // below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string exe(self);
    EXPECT_EQ(ApplicationEnvironment::GetExecutablePath(), exe);
    // Outside an application bundle the bundle is the executable's folder.
    EXPECT_EQ(ApplicationEnvironment::GetExecutableDirectoryPath(), exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(ApplicationEnvironment::GetResourceDirectoryPath(), exe.substr(0, exe.rfind('/')));
}

TEST(ApplicationEnvironment, BundlePathNamesTheAppFolder)
{
    // A copy of this program inside X.app/Contents/MacOS reports X.app as its bundle.
    const std::string bundle = ScratchDir("Probe.app");
    // Creates the inner folders, which cp doesn't do by itself.
    ScratchDir("Probe.app/Contents/MacOS");
    const std::string exe = bundle + "/Contents/MacOS/probe";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // The length is passed along because `self` has no terminator here.
    ASSERT_EQ(RunProgram({"/bin/cp", std::string(self, static_cast<size_t>(n)), exe}).exitCode, 0);
    const auto result = RunProgram({exe, ChildSwitch("PrintBundle")});
    EXPECT_THAT(result.output, ::testing::HasSubstr("bundle=" + bundle + "\n"));
    EXPECT_THAT(result.output, ::testing::HasSubstr("resources=" + bundle + "/Contents/Resources\n"));
}

TEST(ApplicationEnvironment, ExecutablePathThatDoesNotFitTheBufferIsEmpty)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // 1023 characters still fit the 1024-byte buffer with its terminator; 1024 do not.
    for (const size_t length : {size_t{1023}, size_t{1024}}) {
        // Folders of at most 200 characters down to "<folder>/prog" of exactly that length.
        std::string relative = "long" + std::to_string(length);
        // The length of what surrounds `relative` in the final path: the scratch folder's prefix
        // and "/prog". If the prefix has 9 characters, this is 14.
        const size_t fixed = ScratchDir(relative).size() - relative.size() + std::string("/prog").size();
        while (fixed + relative.size() < length) {
            // With 14 fixed characters and "long1023", 1001 are left. Four folders of 200, each
            // with its slash, bring that down to 197, and a last one of 196 and its slash fill the
            // path exactly.
            const size_t left = length - fixed - relative.size();
            size_t part = std::min<size_t>(200, left - 1);
            // With 202 left, a folder of 200 would leave 1, room for a slash alone. Taking 199
            // leaves 2, which "/d" fills.
            if (left - part - 1 == 1) --part;  // never leave room for only an empty folder name
            relative += "/" + std::string(part, 'd');
        }
        const std::string exe = ScratchDir(relative) + "/prog";
        ASSERT_EQ(exe.size(), length);
        ASSERT_EQ(exe.size(), length);
        ASSERT_EQ(RunProgram({"/bin/cp", std::string(self, static_cast<size_t>(n)), exe}).exitCode, 0);
        const auto result = RunProgram({exe, ChildSwitch("PrintBundle")});
        // The line end is part of the text looked for, so at 1024 only an empty path matches, not
        // one that was cut off.
        EXPECT_THAT(result.output, ::testing::HasSubstr("executable=" + (length < 1024 ? exe : "") + "\n"))
            << length;
    }
}

TEST(ApplicationEnvironment, UnsupportedLookUpsThrow)
{
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
        {ApplicationEnvironment::gamesPath, "The games directory path look-up is not supported on this platform."},
        {ApplicationEnvironment::appDataRoaming,
         "The application data roaming directory path look-up is not supported on this platform."},
        {ApplicationEnvironment::appDataLocalLow,
         "The application data local low directory path look-up is not supported on this platform."},
    };
    // The whole message is compared, so each look-up must throw std::logic_error with its own
    // wording.
    for (const auto& [call, text] : cases) EXPECT_EQ(ThrownMessage<std::logic_error>(call), text);
}
