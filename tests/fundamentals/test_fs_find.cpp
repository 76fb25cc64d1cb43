/*
 * Checks the search for files by name pattern under a folder: in the folder alone, through the
 * whole tree, or level by level without going below a folder that already has a match. Each test
 * builds a small tree in its own scratch folder and compares the full paths that come back.
 * Results are sorted, or only counted, where several are possible, because the order within a
 * folder is up to the file system. The last argument of findFiles is the maximum number of
 * results, with 0 for no limit.
 */
#include "tests/fundamentals/test_fs_support.h"

#include <algorithm>

using namespace ulmora::test;
using namespace ulmora::test::fs;
using file_system::FindFilesPolicy;

namespace {

// Makes the parent folders first, so "a/b/3.dat" needs no preparation. The path must contain a
// slash, since everything before the last one is taken as the folder.
void makeFile(const std::string& path)
{
    const auto slash = path.rfind('/');
    file_system::createDirectory(path.substr(0, slash));
    WriteFile(path, "x");
}

// Takes the list by value, so it can be sorted in place without touching the caller's.
std::vector<std::string> sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FsFind, NonRecursiveTakesTheFolderItselfIgnoringCase)
{
    const std::string dir = ScratchDir("find-flat");
    for (const char* name : {"a.zip", "B.ZIP", ".hidden.zip", "other.txt", "sub/c.zip"}) makeFile(dir + "/" + name);
    ASSERT_EQ(::mkdir((dir + "/folder.zip").c_str(), 0755), 0);  // folders never match
    // The sort is by byte value: '.' comes before capitals and capitals before small letters,
    // hence .hidden, B, a.
    EXPECT_EQ(sorted(file_system::findFiles(dir, "*.zip", FindFilesPolicy::NonRecursive, 0)),
              (std::vector<std::string>{dir + "/.hidden.zip", dir + "/B.ZIP", dir + "/a.zip"}));
    // A file is taken if one of the patterns fits. "?" stands for exactly one character, so
    // "?.txt" misses other.txt, which the bracket pattern then finds.
    EXPECT_EQ(sorted(file_system::findFiles(dir, std::vector<std::string>{"a.*", "?.txt", "oth[e]r.txt"},
                                            FindFilesPolicy::NonRecursive, 0)),
              (std::vector<std::string>{dir + "/a.zip", dir + "/other.txt"}));
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(file_system::findFiles(dir + "/missing", "*", FindFilesPolicy::Recursive, 0).empty());
}

TEST(FsFind, RecursiveWalksHiddenFoldersAndLinksAndHonoursTheMaximum)
{
    const std::string dir = ScratchDir("find-deep");
    for (const char* name : {"1.dat", "a/2.dat", "a/b/3.dat", ".h/4.dat", "c/5.dat"}) makeFile(dir + "/" + name);
    const std::string outside = ScratchDir("find-outside");
    makeFile(outside + "/6.dat");
    // The target lies outside the searched tree, so its file can be found only by following the
    // link. It is reported under the link's path, not under its real one.
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/linked").c_str()), 0);
    EXPECT_EQ(sorted(file_system::findFiles(dir, "*.dat", FindFilesPolicy::Recursive, 0)),
              (std::vector<std::string>{dir + "/.h/4.dat", dir + "/1.dat", dir + "/a/2.dat", dir + "/a/b/3.dat",
                                        dir + "/c/5.dat", dir + "/linked/6.dat"}));
    // Which two files come first is not fixed, so just the number is checked.
    EXPECT_EQ(file_system::findFiles(dir, "*.dat", FindFilesPolicy::Recursive, 2).size(), 2u);
}

TEST(FsFind, BreadthFirstStopsAtTheShallowestMatches)
{
    const std::string x = ScratchDir("find-bfs");
    for (const char* name : {"a/web_webcache_1.zip", "b/c/webcache.zip", "a/d/webcache.zip", "b/note.txt"})
        makeFile(x + "/" + name);
    // The stop applies to each branch. Folder a has a match, so a/d below it is not searched;
    // folder b has none, so the search goes on to b/c and finds one there.
    EXPECT_EQ(sorted(file_system::findFiles(x, "*webcache*.zip", FindFilesPolicy::BreadthFirst, 0)),
              (std::vector<std::string>{x + "/a/web_webcache_1.zip", x + "/b/c/webcache.zip"}));
    EXPECT_EQ(file_system::findFiles(x, "*webcache*.zip", FindFilesPolicy::BreadthFirst, 1).size(), 1u);

    makeFile(x + "/top_webcache.zip");
    // A match in the start folder itself ends the search at once, which hides the deeper ones
    // found before.
    EXPECT_EQ(file_system::findFiles(x, "*webcache*.zip", FindFilesPolicy::BreadthFirst, 0),
              (std::vector<std::string>{x + "/top_webcache.zip"}));
}

TEST(FsFind, BreadthFirstSkipsLinksToRootAndVisitsAFolderOnce)
{
    StartLog();
    const std::string x = ScratchDir("find-links");
    makeFile(x + "/real/deep/hit.zip");
    // Following this link would search the whole machine.
    ASSERT_EQ(::symlink("/", (x + "/root").c_str()), 0);
    ASSERT_EQ(::symlink((x + "/real").c_str(), (x + "/again1").c_str()), 0);
    ASSERT_EQ(::symlink((x + "/real").c_str(), (x + "/again2").c_str()), 0);
    const auto found = file_system::findFiles(x, "hit.zip", FindFilesPolicy::BreadthFirst, 0);
    // The same folder can be reached as real, again1 and again2, but it yields one hit. Which of
    // the three paths is reported depends on the order of the entries, so the path is not checked.
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(Count(Logs(), "Choosing not follow a symlink because it pointed to root."), 1u) << Logs();
}

TEST(FsFind, FindFileGivesTheFirstMatchOrNothing)
{
    const std::string dir = ScratchDir("find-one");
    makeFile(dir + "/sub/only.cfg");
    // The last argument chooses whether subfolders are searched. No match is reported as an empty
    // string.
    EXPECT_EQ(file_system::findFile(dir, "*.cfg", false), "");
    EXPECT_EQ(file_system::findFile(dir, "*.cfg", true), dir + "/sub/only.cfg");
    makeFile(dir + "/sub/second.cfg");
    const std::string first = file_system::findFile(dir, std::vector<std::string>{"*.cfg"}, true);
    EXPECT_TRUE(first == dir + "/sub/only.cfg" || first == dir + "/sub/second.cfg") << first;
    EXPECT_EQ(file_system::findFile(dir, "*.none", true), "");
}

} // namespace
