// Files created whole: they appear with all their text and never take the place of an entry that
// stands at their path.

#include "fundamentals/internals/FileReplacement.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

namespace file_replacement = ulmora::fundamentals::file_replacement;
namespace test = ulmora::test;

// What lstat finds at a path, taken before and after a creation so that the two can be compared
// field by field.
struct Entry
{
    mode_t type = 0;  // 0 when nothing stands at the path
    mode_t mode = 0;
    std::string content;  // of a file; the target of a link
};

Entry EntryAt(const std::string& path)
{
    Entry entry;
    struct stat info {};
    // A dangling link counts as an entry because lstat does not follow it. On failure the zero
    // defaults are returned, and type 0 then stands for an empty place.
    if (::lstat(path.c_str(), &info) != 0) return entry;
    entry.type = info.st_mode & S_IFMT;
    entry.mode = info.st_mode & 07777;
    if (S_ISREG(info.st_mode)) entry.content = test::ReadFile(path);
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        // The target comes without a terminating zero, so the string is built from the returned
        // length.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length > 0) entry.content.assign(target, static_cast<std::size_t>(length));
    }
    return entry;
}

TEST(FileCreation, ANewFileAppearsWholeWithItsModeAndNothingThatStandsThereIsReplaced)
{
    const std::string dir = test::ScratchDir("creation");
    // With a mask of 022 a requested 0666 becomes 0644, while the exact mode must still give 0666.
    // The mask belongs to the whole process and is put back after the loop.
    const mode_t mask = ::umask(022);
    struct Case
    {
        const char* name;
        void (*plant)(const std::string& path);  // what stands at the path first; null for nothing
        bool exactMode;
    };
    const std::vector<Case> cases = {
        {"nothing", nullptr, false},
        {"nothing, the mode exactly", nullptr, true},
        {"a file", [](const std::string& path) { test::WriteFile(path, "{}"); }, false},
        {"an empty file", [](const std::string& path) { test::WriteFile(path, ""); }, false},
        {"a link to nothing", [](const std::string& path) { ASSERT_EQ(::symlink("missing", path.c_str()), 0); }, false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The case's index in the vector names its file, 0.json to 4.json, so no case meets the
        // entry of another.
        const std::string path = dir + "/" + std::to_string(&entry - cases.data()) + ".json";
        if (entry.plant) entry.plant(path);
        const Entry before = EntryAt(path);
        const bool created = file_replacement::createFile(path, "{\"a\" : 1}", 0666, entry.exactMode);
        const Entry after = EntryAt(path);
        if (!entry.plant) {
            EXPECT_TRUE(created);
            EXPECT_EQ(after.type, static_cast<mode_t>(S_IFREG));
            EXPECT_EQ(after.content, "{\"a\" : 1}");
            EXPECT_EQ(after.mode, entry.exactMode ? 0666u : 0644u);
        } else {
            EXPECT_FALSE(created);
            EXPECT_EQ(after.type, before.type);
            EXPECT_EQ(after.content, before.content);
        }
    }
    ::umask(mask);
    // Every case ends with one entry at its path, whether created or planted, so any surplus is a
    // leftover.
    EXPECT_EQ(test::ListFolder(dir).size(), cases.size()) << "a temporary file was left behind";
}

} // namespace
