/*
 * Checks the path helpers that join, shorten, compare, clean and split paths, mostly by running
 * tables of inputs against expected strings written with forward slashes. The operators on
 * Poco::Path come from the tested namespace through the using-declarations, so the comparisons
 * here follow its rules. Case folding depends on whether the root file system tells case apart;
 * one answer is tested in this process and the other in a child process started with an
 * environment variable.
 */
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "tests/support/TestSupport.h"

#include "error_handling/TracedError.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pa = ulmora::fundamentals::path_algorithms;
using pa::operator+;
using pa::operator==;
using pa::operator!=;

namespace {

// The base counts as a folder even when its last part looks like a file, so "x.txt" stays in the
// result. A leading slash on the part does not restart at the root, a trailing one is kept, and
// "." and ".." are resolved: "/a/./b/../c" plus "d" gives "/a/c/d".
TEST(PathAlgorithms, AppendPathJoinsBaseAsFolder)
{
    struct Case
    {
        std::string base, part, expected;
    };
    const std::vector<Case> cases = {
        {"/a/b", "c/d.txt", "/a/b/c/d.txt"},
        {"/a/b/x.txt", "c", "/a/b/x.txt/c"},
        {"/a/b", "/c", "/a/b/c"},
        {"/a/b/", "c", "/a/b/c"},
        {"/a/b", "c/", "/a/b/c/"},
        {"/a/b", "./c", "/a/b/c"},
        {"/a/./b/../c", "d", "/a/c/d"},
        {"a", "b", "a/b"},
        {"/Users/Shared/Kelvohaus/Ulmora", "config.json", "/Users/Shared/Kelvohaus/Ulmora/config.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pa::appendPath(c.base, c.part), c.expected) << c.base << " + " << c.part;
    }
    EXPECT_EQ(pa::appendPath("/a", "literal.txt"), "/a/literal.txt");
    EXPECT_EQ(pa::appendPath("/root", "Configuration", std::string("config.json")), "/root/Configuration/config.json");
    EXPECT_EQ(pa::appendPath("/root", "/x/", std::string("/y")), "/root/x/y");
    // Poco parses the "b" of "/a/b" as a file name; the operator must still keep it as a folder.
    EXPECT_EQ((Poco::Path("/a/b") + "c/d").toString(), "/a/b/c/d");
}

TEST(PathAlgorithms, AppendPathExpandsLeadingTilde)
{
    const std::string home = Poco::Path::home();  // ends with "/"
    // The home path already ends in a slash, so "Library/x" is added without one.
    EXPECT_EQ(pa::appendPath("~/Library", "x"), home + "Library/x");
}

// Leading folders are dropped while they are equal, with case counting, so "/A" and "/a" share
// nothing but the root. What remains of the base is ignored and never turned into "..": "/a/b" and
// "/a/c/x.txt" give "c/x.txt".
TEST(PathAlgorithms, RelativePathDropsSharedLeadingFolders)
{
    struct Case
    {
        std::string base, path, expected;
    };
    const std::vector<Case> cases = {
        {"/Users/x/src", "/Users/x/src/dir/f.txt", "dir/f.txt"},
        {"/A", "/a/f.txt", "a/f.txt"},
        {"/a/b/", "/a/b/", ""},
        {"/a/b", "/a/c/x.txt", "c/x.txt"},
        {"/a/b", "/a/b/f.txt", "f.txt"},
        {"/a/b", "/a/b", ""},      // the path names the base folder itself
        {"/a/b/c", "/a/b", ""},
        {"/", "/a/f.txt", "a/f.txt"},
        {"/x/y", "/a/f.txt", "a/f.txt"},
    };
    for (const auto& c : cases) {
        const Poco::Path result = pa::relativePath(c.base, c.path);
        // The result is relative even if no folder is shared.
        EXPECT_FALSE(result.isAbsolute()) << c.base << " | " << c.path;
        EXPECT_EQ(result.toString(), c.expected) << c.base << " | " << c.path;
    }
}

TEST(PathAlgorithms, SeparatorsBecomeSlashes)
{
    // Each backslash becomes one slash and repeats are not merged, so the two in the middle give
    // "//".
    EXPECT_EQ(pa::toUnixSeperator("a\\b\\\\c/d"), "a/b//c/d");
    EXPECT_EQ(pa::normalizePath("a\\b\\\\c/d"), "a/b//c/d");
    EXPECT_EQ(pa::normalizePath(""), "");
}

TEST(PathAlgorithms, EqualityIgnoresCaseTrailingSlashAndRelativeForm)
{
    EXPECT_TRUE(Poco::Path("/Users/X/File") == Poco::Path("/users/x/file/"));
    // A relative path is completed with the working directory before comparing.
    EXPECT_TRUE(Poco::Path("file.txt") == Poco::Path(Poco::Path::current() + "FILE.txt"));
    EXPECT_TRUE(Poco::Path("/a/./b/../c") == Poco::Path("/a/c"));
    // Whole names are compared; a common beginning is not enough.
    EXPECT_FALSE(Poco::Path("/a/b") == Poco::Path("/a/bc"));
    EXPECT_TRUE(Poco::Path("/a/b") != Poco::Path("/a/c"));
    EXPECT_FALSE(Poco::Path("/a/b") != Poco::Path("/A/B/"));
}

TEST(PathAlgorithms, ReplaceIllegalFilenameCharacters)
{
    struct Case
    {
        std::string name, replacement, expected;
    };
    // Each illegal character is replaced separately, so nine of them give nine dashes. The
    // replacement is a pattern, not plain text: "$&" inserts the matched character and "$$" a
    // single dollar sign.
    const std::vector<Case> cases = {
        {"a:b*c", "_", "a_b_c"},
        {"<>|?\\*/:\"", "-", "---------"},
        {"a:b", "", "ab"},
        {"a:b", "[$&]", "a[:]b"},
        {"a:b", "$$", "a$b"},
        {"plain name.txt", "_", "plain name.txt"},
        {"", "_", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pa::replaceIllegalFilenameCharacters(c.name, c.replacement), c.expected) << c.name;
    }
}

TEST(PathAlgorithms, SplitFilePathNameAtLastSeparator)
{
    using Split = std::pair<std::string, std::string>;
    // The separator itself lands in neither half. "/c.txt" therefore gives an empty folder rather
    // than "/", and a path ending in a slash gives an empty file name.
    EXPECT_EQ(pa::splitFilePathName("/a/b/c.txt"), (Split{"/a/b", "c.txt"}));
    EXPECT_EQ(pa::splitFilePathName("/c.txt"), (Split{"", "c.txt"}));
    EXPECT_EQ(pa::splitFilePathName("/a/b/"), (Split{"/a/b", ""}));
    EXPECT_EQ(pa::splitFilePathName("a\\b.txt"), (Split{"a", "b.txt"}));
    EXPECT_EQ(ulmora::test::ThrownMessage<ulmora::error_handling::TracedError>(
                  [] { pa::splitFilePathName("name.txt"); }),
              "Cannot strip file-name path, name.txt, without directory separators.");
}

TEST(PathAlgorithms, NormalizeCaseKeepsCaseOnCaseSensitiveRoot)
{
    // The next expectation holds only on such a root, so the test stops here on any other.
    ASSERT_TRUE(ulmora::fundamentals::file_system::isCaseSensitive()) << "Linux roots tell case apart";
    EXPECT_EQ(pa::normalizeCase("/Users/X"), "/Users/X");
}

// Run by the test below, in a process that sees a case-insensitive root.
ULMORA_TEST_CHILD(NormalizeCaseOnInsensitiveRoot)
{
    const char* probe = std::getenv("ULMORA_CASE_SENSITIVE_PROBE");
    // Stops the child if it was started without the variable, since the checks below would then
    // describe the wrong kind of root.
    ASSERT_TRUE(probe != nullptr && std::string(probe) == "0");
    ASSERT_FALSE(ulmora::fundamentals::file_system::isCaseSensitive());
    EXPECT_EQ(pa::normalizeCase("/Users/X"), "/users/x");
    // Folding reaches beyond ASCII: the UTF-8 bytes C3 89 (É) become C3 A9 (é).
    EXPECT_EQ(pa::normalizeCase("/\xC3\x89t\xC3\xA9"), "/\xC3\xA9t\xC3\xA9");
}

TEST(PathAlgorithms, NormalizeCaseLowersOnCaseInsensitiveRoot)
{
    // The name must equal the one given to ULMORA_TEST_CHILD above. The child's output is shown on
    // failure because its own checks report there.
    const auto result = ulmora::test::RunTestChild("NormalizeCaseOnInsensitiveRoot", {"ULMORA_CASE_SENSITIVE_PROBE=0"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
