#include "tests/fundamentals/test_fs_support.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <fstream>
#include <sstream>

using namespace ulmora::test;
using namespace ulmora::test::fs;

namespace {

TEST(FsExists, FilesFoldersLinksAndUrls)
{
    StartLog();
    const std::string dir = ScratchDir("exists");
    WriteFile(dir + "/file", "x");
    ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
    struct Case
    {
        std::string path;
        bool file, folder, either;
    };
    const Case cases[] = {
        {dir + "/file", true, false, true},
        {"file://" + dir + "/file", true, false, false},  // only fileExists takes URLs
        {dir, false, true, true},
        {dir + "/link", true, false, true},
        {dir + "/dangling", false, false, false},
        {dir + "/missing", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_system::fileExists(c.path), c.file) << c.path;
        EXPECT_EQ(file_system::directoryExists(c.path), c.folder) << c.path;
        EXPECT_EQ(file_system::fileOrDirectoryExists(c.path), c.either) << c.path;
    }
    EXPECT_FALSE(file_system::fileExists(""));
    EXPECT_FALSE(file_system::directoryExists(""));
    EXPECT_FALSE(file_system::fileOrDirectoryExists(""));
    const std::string logs = Logs();
    for (const char* line : {"Empty path passed to fileExists function", "Empty path passed to directoryExists function",
                             "Empty path passed to fileOrDirectoryExists function"})
        EXPECT_NE(logs.find(line), std::string::npos) << line;
}

TEST(FsSize, RegularFilesOnly)
{
    StartLog();
    const std::string dir = ScratchDir("size");
    WriteFile(dir + "/f", "12345");
    unsigned long long size = 99;
    EXPECT_TRUE(file_system::getFileSize(dir + "/f", size));
    EXPECT_EQ(size, 5u);
    size = 99;
    EXPECT_FALSE(file_system::getFileSize(dir, size));
    EXPECT_FALSE(file_system::getFileSize(dir + "/missing", size));
    EXPECT_FALSE(file_system::getFileSize("", size));
    EXPECT_EQ(size, 99u);
    EXPECT_NE(Logs().find("Failed getting file " + dir + " size: it either doesn't exist or is not a regular file"),
              std::string::npos);
    EXPECT_NE(Logs().find("Empty path passed to GetFileSize function"), std::string::npos);
}

TEST(FsContents, WholeFileUpToTheLimit)
{
    StartLog();
    const std::string dir = ScratchDir("contents");
    WriteFile(dir + "/f", std::string("a\0b", 3));
    std::string contents = "old";
    EXPECT_TRUE(file_system::getFileContents(dir + "/f", contents));
    EXPECT_EQ(contents, std::string("a\0b", 3));
    WriteFile(dir + "/empty", "");
    EXPECT_TRUE(file_system::getFileContents(dir + "/empty", contents));
    EXPECT_EQ(contents, "");

    // Sparse files: no disk space needed.
    const std::string atLimit = dir + "/at-limit", overLimit = dir + "/over-limit";
    WriteFile(atLimit, "");
    WriteFile(overLimit, "");
    ASSERT_EQ(::truncate(atLimit.c_str(), 262144000), 0);
    ASSERT_EQ(::truncate(overLimit.c_str(), 262144001), 0);
    contents = "kept";
    EXPECT_FALSE(file_system::getFileContents(overLimit, contents));
    EXPECT_EQ(contents, "kept");
    EXPECT_NE(Logs().find("Failed to get file '" + overLimit +
                          "' contents, as the file is larger than the allowed limit 262144000."),
              std::string::npos);
    EXPECT_TRUE(file_system::getFileContents(atLimit, contents));
    EXPECT_EQ(contents.size(), 262144000u);
    contents = "kept";
    EXPECT_FALSE(file_system::getFileContents(dir + "/missing", contents));
    EXPECT_EQ(contents, "kept");

    // Files whose size is not known before they are read are read to their end.
    EXPECT_TRUE(file_system::getFileContents("/proc/self/status", contents));
    EXPECT_NE(contents.find("\nPid:\t"), std::string::npos) << contents;
}

TEST(FsContents, PartialContentsArePaddedWithZeros)
{
    StartLog();
    const std::string path = ScratchDir("partial") + "/f";
    std::string data;
    for (int i = 0; i < 50; ++i) data += static_cast<char>('A' + i % 26);
    WriteFile(path, data);
    std::string contents;
    EXPECT_TRUE(file_system::getFilePartialContents(path, 10, 100, contents));
    EXPECT_EQ(contents, data.substr(10) + std::string(60, '\0'));
    EXPECT_TRUE(file_system::getFilePartialContents(path, 500, 4, contents));
    EXPECT_EQ(contents, std::string(4, '\0'));
    EXPECT_FALSE(file_system::getFilePartialContents(path + ".missing", 0, 4, contents));

    // A length beyond the limit is refused before anything is allocated.
    contents = "kept";
    EXPECT_FALSE(file_system::getFilePartialContents(path, 0, 1ULL << 62, contents));
    EXPECT_EQ(contents, "kept");
    EXPECT_NE(Logs().find("is larger than the allowed limit 262144000."), std::string::npos) << Logs();
}

TEST(FsExpand, EnvironmentTokens)
{
    StartLog();
    const std::string home = std::getenv("HOME");
    ::setenv("FS_TEST_EMPTY", "", 1);
    ::unsetenv("HOMEDIR");
    const std::pair<std::string, std::string> cases[] = {
        {"$HOME/Downloads/", home + "/Downloads/"},
        {"${HOME}/x", home + "/x"},
        {"$HOME/$HOMEDIR", home + "/$HOMEDIR"},
        {"${FS_TEST_EMPTY}/a", "${FS_TEST_EMPTY}/a"},
        {"$/a ${HOME", "$/a ${HOME"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [pattern, expected] : cases) EXPECT_EQ(file_system::expandPath(pattern), expected) << pattern;
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "The supplied path pattern, HOMEDIR ($HOMEDIR), did not expand to an environment variable."),
              1u);
    EXPECT_EQ(Count(logs, "The supplied path pattern, FS_TEST_EMPTY (${FS_TEST_EMPTY}), did not expand"), 1u);
}

TEST(FsNames, FileNameParentAndExtension)
{
    struct Case
    {
        std::string path, name, parent, extension;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b/", "txt"},
        {"/a/b/c/", "", "/a/b/", ""},
        {"c.txt", "c.txt", "", "txt"},
        {"a.tar.gz", "a.tar.gz", "", "gz"},
        {"/a/noext", "noext", "/a/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_system::getFilenameFromPath(c.path), c.name) << c.path;
        EXPECT_EQ(file_system::getParentDirectoryFromPath(c.path), c.parent) << c.path;
        EXPECT_EQ(file_system::getFileExtension(c.path), c.extension) << c.path;
    }
}

TEST(FsVolume, MissingPathsUseTheirNearestExistingFolder)
{
    const std::string dir = ScratchDir("volume");
    const std::string name = file_system::determineDeviceName(dir);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(file_system::determineDeviceName(dir + "/missing/deeper/file"), name);
    EXPECT_EQ(file_system::determineDeviceName("/"), "/");
    EXPECT_EQ(file_system::determineDeviceName("/proc/self"), "/proc");
    EXPECT_THROW(file_system::determineDeviceName(""), file_system::DirectoryError);
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>(
                  [] { file_system::determineDeviceName("no-such-folder-here/x"); }),
              "Failed performing an operation upon the directory 'no-such-folder-here/x'.\n"
              "Specific Reason: Provided directory is invalid");
}

// Builds an archive of the given entries (a name ending in "/" is a folder).
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::ofstream out(path, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    for (const auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            compress.addDirectory(Poco::Path(name, Poco::Path::PATH_UNIX), Poco::DateTime());
        } else {
            std::istringstream in(data);
            compress.addFile(in, Poco::DateTime(), Poco::Path(name, Poco::Path::PATH_UNIX));
        }
    }
    compress.close();
}

// Rewrites bytes of the archive in place (names and sizes of both headers of an entry).
void patchAll(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = ReadFile(path);
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
        bytes.replace(at, from.size(), to);
    WriteFile(path, bytes);
}

TEST(FsZip, FirstFileInNameOrderSkippingFolders)
{
    const std::string dir = ScratchDir("zip");
    makeZip(dir + "/a.zip", {{"c.txt", "third"}, {"b.txt", "second"}, {"a/", ""}});
    std::ostringstream out;
    EXPECT_TRUE(file_system::uncompressFileToStream(dir + "/a.zip", out));
    EXPECT_EQ(out.str(), "second");

    makeZip(dir + "/folders.zip", {{"x/", ""}, {"y/", ""}});
    std::ostringstream none;
    EXPECT_FALSE(file_system::uncompressFileToStream(dir + "/folders.zip", none));
    EXPECT_FALSE(file_system::uncompressFileToStream(dir + "/missing.zip", none));
}

TEST(FsZip, DamagedArchiveIsLoggedAndFalse)
{
    StartLog();
    const std::string path = ScratchDir("zip-bad") + "/bad.zip";
    WriteFile(path, "PK\x03\x04 this is no archive");
    std::ostringstream out;
    EXPECT_FALSE(file_system::uncompressFileToStream(path, out));
    EXPECT_NE(Logs().find("Exception while extracting zip archive '" + path + "'."), std::string::npos) << Logs();
}

TEST(FsZip, EntriesNamedOutsideTheArchiveAreRefused)
{
    StartLog();
    const std::string dir = ScratchDir("zip-names");
    for (const auto& [written, patched] : {std::pair<std::string, std::string>{"xx/evil.txt", "../evil.txt"},
                                           {"Xabs.txt", "/abs.txt"},
                                           {"a/xx/b.txt", "a/../b.txt"}}) {
        const std::string path = dir + "/" + std::to_string(written.size()) + written[0] + ".zip";
        makeZip(path, {{written, "payload"}});
        patchAll(path, written, patched);
        std::ostringstream out;
        EXPECT_FALSE(file_system::uncompressFileToStream(path, out)) << patched;
        EXPECT_EQ(out.str(), "") << patched;
        EXPECT_NE(Logs().find("Refusing entry '" + patched + "' of zip archive '" + path +
                              "': its name is absolute or contains '..'."),
                  std::string::npos)
            << Logs();
    }
}

// An entry whose data inflates beyond the size its header declares yields no more than that size.
TEST(FsZip, InflatingStopsAtTheDeclaredSize)
{
    StartLog();
    const std::string path = ScratchDir("zip-size") + "/big.zip";
    const std::string data(70000, 'z');
    makeZip(path, {{"big.txt", data}});
    // Declared uncompressed size 70000 (0x00011170) becomes 100 (0x64) in both headers.
    patchAll(path, std::string("\x70\x11\x01\x00", 4), std::string("\x64\x00\x00\x00", 4));
    std::ostringstream out;
    EXPECT_FALSE(file_system::uncompressFileToStream(path, out));
    EXPECT_EQ(out.str(), data.substr(0, 100));
    EXPECT_NE(Logs().find("Entry 'big.txt' of zip archive '" + path + "' holds more than the 100 bytes it declares."),
              std::string::npos)
        << Logs();
}

} // namespace
