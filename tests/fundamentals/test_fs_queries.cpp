/*
 * Checks the file_system calls that answer questions and read: existence, size, contents, names,
 * mount points, variables in paths, and the first file of a zip archive. Many tests run a table of
 * inputs with their expected results. Size and content queries must leave the caller's variable
 * alone when they fail, so it is given a marker value such as 99 or "kept" beforehand. The zip
 * tests build a sound archive with MakeZip, change chosen bytes of it, and then look at the
 * result, the stream and the log together.
 */
#include "tests/fundamentals/test_fs_support.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/ZipArchives.h"

#include <cstdio>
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
    // All three calls follow links: a link to a file answers like the file, and a dangling one
    // like nothing at all.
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
    // Each function names itself in its line, so the three empty-path calls can be told apart in
    // one log.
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
    // 99 is the size of nothing here, so a value that was not written is easy to see.
    unsigned long long size = 99;
    EXPECT_TRUE(file_system::getFileSize(dir + "/f", size));
    EXPECT_EQ(size, 5u);
    size = 99;
    EXPECT_FALSE(file_system::getFileSize(dir, size));
    EXPECT_FALSE(file_system::getFileSize(dir + "/missing", size));
    EXPECT_FALSE(file_system::getFileSize("", size));
    // The folder, the missing file and the empty path have all failed by now without writing to
    // the variable.
    EXPECT_EQ(size, 99u);
    EXPECT_NE(Logs().find("Failed getting file " + dir + " size: it either doesn't exist or is not a regular file"),
              std::string::npos);
    EXPECT_NE(Logs().find("Empty path passed to GetFileSize function"), std::string::npos);
}

TEST(FsContents, WholeFileUpToTheLimit)
{
    StartLog();
    const std::string dir = ScratchDir("contents");
    // The explicit length keeps the zero byte in the middle, which a read ending at the first zero
    // would cut off.
    WriteFile(dir + "/f", std::string("a\0b", 3));
    // The old text must be replaced, not added to.
    std::string contents = "old";
    EXPECT_TRUE(file_system::getFileContents(dir + "/f", contents));
    EXPECT_EQ(contents, std::string("a\0b", 3));
    WriteFile(dir + "/empty", "");
    // An empty file is a success that empties the string, unlike a failure, which leaves it as it
    // was.
    EXPECT_TRUE(file_system::getFileContents(dir + "/empty", contents));
    EXPECT_EQ(contents, "");

    // Sparse files: no disk space needed.
    const std::string atLimit = dir + "/at-limit", overLimit = dir + "/over-limit";
    WriteFile(atLimit, "");
    WriteFile(overLimit, "");
    // The limit is inclusive: 262144000 bytes, 250 MiB, are still read, and one byte more is
    // refused.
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
    // Files under /proc report a size of 0, so a reader that relied on the reported size would
    // return nothing.
    EXPECT_NE(contents.find("\nPid:\t"), std::string::npos) << contents;
}

// Contents are read through the same walk as the JSON files: a stranger's link in a folder that
// other users may write is not followed; the folder owner's and the user's own links are. Existence
// is judged as the read reaches the file, a refused link counting as a file that cannot be read.
TEST(FsContents, ALinkPlantedInASharedFolderIsNotRead)
{
    StartLog();
    const std::string victim = ScratchDir("victim");
    Chmod(victim, 0700);
    WriteFile(victim + "/secret", "secret");
    const std::string shared = ScratchDir("planted-reads");  // writable by everybody
    // The folder gets an owner who is neither the stranger nor the user running the test, so the
    // three kinds of link owner can be told apart.
    ASSERT_EQ(::chown(shared.c_str(), folderOwnerUid, folderOwnerUid), 0);
    ASSERT_TRUE(LinkAs(strangerUid, (victim + "/secret"), (shared + "/file")));
    ASSERT_TRUE(LinkAs(strangerUid, victim, (shared + "/folder")));
    ASSERT_TRUE(LinkAs(folderOwnerUid, (victim + "/secret"), (shared + "/owners")));
    ASSERT_EQ(::symlink((victim + "/secret").c_str(), (shared + "/own").c_str()), 0);
    const std::string own = ScratchDir("own-reads");
    // Others cannot write here, so even a link owned by the stranger is followed: the folder's
    // mode counts as well as the link's owner.
    Chmod(own, 0755);
    ASSERT_TRUE(LinkAs(strangerUid, (victim + "/secret"), (own + "/file")));  // only its owner writes there

    // The refused link is once the last element of the path and once a folder on the way.
    for (const std::string& path : {shared + "/file", shared + "/folder/secret"}) {
        std::string contents = "kept";
        unsigned long long size = 7;
        EXPECT_TRUE(file_system::fileExists(path)) << path;
        EXPECT_FALSE(file_system::getFileContents(path, contents)) << path;
        EXPECT_FALSE(file_system::getFilePartialContents(path, 0, 3, contents)) << path;
        EXPECT_FALSE(file_system::getFileSize(path, size)) << path;
        EXPECT_EQ(contents, "kept") << path;
        EXPECT_EQ(size, 7u) << path;
    }
    EXPECT_NE(Logs().find("not following the link '" + shared + "/file'"), std::string::npos);
    for (const std::string& path : {shared + "/owners", shared + "/own", own + "/file"}) {
        std::string contents;
        unsigned long long size = 0;
        EXPECT_TRUE(file_system::fileExists(path)) << path;
        EXPECT_TRUE(file_system::getFileContents(path, contents)) << path;
        EXPECT_EQ(contents, "secret") << path;
        // Offset 1 and length 3 of "secret" give "ecr", so the partial read goes through the
        // accepted link too.
        EXPECT_TRUE(file_system::getFilePartialContents(path, 1, 3, contents)) << path;
        EXPECT_EQ(contents, "ecr") << path;
        EXPECT_TRUE(file_system::getFileSize(path, size)) << path;
        EXPECT_EQ(size, 6u) << path;
    }
}

TEST(FsContents, PartialContentsArePaddedWithZeros)
{
    StartLog();
    const std::string path = ScratchDir("partial") + "/f";
    std::string data;
    for (int i = 0; i < 50; ++i) data += static_cast<char>('A' + i % 26);
    WriteFile(path, data);
    std::string contents;
    // Of the 50 bytes, 40 lie behind offset 10; the other 60 of the 100 asked for are zeros. The
    // result always has the requested length on success, so a caller cannot see from it where the
    // file ended.
    EXPECT_TRUE(file_system::getFilePartialContents(path, 10, 100, contents));
    EXPECT_EQ(contents, data.substr(10) + std::string(60, '\0'));
    // An offset beyond the end is still a success and gives nothing but padding.
    EXPECT_TRUE(file_system::getFilePartialContents(path, 500, 4, contents));
    EXPECT_EQ(contents, std::string(4, '\0'));
    EXPECT_FALSE(file_system::getFilePartialContents(path + ".missing", 0, 4, contents));

    // A length beyond the limit is refused before anything is allocated.
    contents = "kept";
    // The length asked for is compared with the limit, not the file's 50 bytes, since the padding
    // would have to be allocated too.
    EXPECT_FALSE(file_system::getFilePartialContents(path, 0, 1ULL << 62, contents));
    EXPECT_EQ(contents, "kept");
    EXPECT_NE(Logs().find("is larger than the allowed limit 262144000."), std::string::npos) << Logs();
}

TEST(FsExpand, EnvironmentTokens)
{
    StartLog();
    // HOME has to be set for this test, because a string cannot be built from a null pointer.
    const std::string home = std::getenv("HOME");
    ::setenv("FS_TEST_EMPTY", "", 1);
    ::unsetenv("HOMEDIR");
    // A variable that is unset or empty leaves its token as written. The longest name counts, so
    // $HOMEDIR is not read as $HOME followed by "DIR". A dollar sign before a slash and an
    // unclosed brace are plain text.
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
    // The line gives the name and then the token as it was written, with or without braces, and
    // appears once per token.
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
    // The parent keeps its closing slash. For "/a/b/c/" the name is empty while the parent is
    // still "/a/b/", so parent and name do not always add up to the path. The extension is what
    // follows the last dot, "gz" for "a.tar.gz".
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
    // The name depends on the machine, so the test asks only that there is one and that paths
    // below the folder share it.
    const std::string name = file_system::determineDeviceName(dir);
    EXPECT_FALSE(name.empty());
    // None of the three last elements exists, so the search climbs until it reaches the scratch
    // folder.
    EXPECT_EQ(file_system::determineDeviceName(dir + "/missing/deeper/file"), name);
    EXPECT_EQ(file_system::determineDeviceName("/"), "/");
    // The result is the mount point that holds the path, here /proc.
    EXPECT_EQ(file_system::determineDeviceName("/proc/self"), "/proc");
    EXPECT_THROW(file_system::determineDeviceName(""), file_system::DirectoryError);
    // The climb finds no existing folder in a relative path like this one, and the error quotes
    // the path as it was given.
    EXPECT_EQ(ThrownMessage<file_system::DirectoryError>(
                  [] { file_system::determineDeviceName("no-such-folder-here/x"); }),
              "Failed performing an operation upon the directory 'no-such-folder-here/x'.\n"
              "Specific Reason: Provided directory is invalid");
}

TEST(FsZip, FirstFileInNameOrderSkippingFolders)
{
    const std::string dir = ScratchDir("zip");
    for (const auto form : {ZipForm::Plain, ZipForm::Zip64, ZipForm::Streamed}) {
        // The entries are stored as c.txt, b.txt, a/. In name order a/ comes first but is a
        // folder, so b.txt is the one extracted, whichever form the archive has.
        MakeZip(dir + "/a.zip", {{"c.txt", "third"}, {"b.txt", "second"}, {"a/", ""}}, form);
        std::ostringstream out;
        EXPECT_TRUE(file_system::uncompressFileToStream(dir + "/a.zip", out)) << static_cast<int>(form);
        EXPECT_EQ(out.str(), "second");
    }

    // An archive can be sound and still hold no file to extract; that gives false just like a
    // missing archive.
    MakeZip(dir + "/folders.zip", {{"x/", ""}, {"y/", ""}});
    std::ostringstream none;
    EXPECT_FALSE(file_system::uncompressFileToStream(dir + "/folders.zip", none));
    EXPECT_FALSE(file_system::uncompressFileToStream(dir + "/missing.zip", none));
}

TEST(FsZip, DamagedArchiveIsLoggedAndFalse)
{
    StartLog();
    const std::string path = ScratchDir("zip-bad") + "/bad.zip";
    // The signature of a local file header opens the file, so the first four bytes look right and
    // the failure comes from what follows.
    WriteFile(path, "PK\x03\x04 this is no archive");
    std::ostringstream out;
    EXPECT_FALSE(file_system::uncompressFileToStream(path, out));
    EXPECT_NE(Logs().find("Exception while extracting zip archive '" + path + "'."), std::string::npos) << Logs();
}

TEST(FsZip, EntriesNamedOutsideTheArchiveAreRefused)
{
    StartLog();
    const std::string dir = ScratchDir("zip-names");
    // Each patched name is as long as the one it replaces, so the lengths and offsets stored in
    // the archive stay valid and the name is all that can be objected to.
    for (const auto& [written, patched] : {std::pair<std::string, std::string>{"xx/evil.txt", "../evil.txt"},
                                           {"Xabs.txt", "/abs.txt"},
                                           {"a/xx/b.txt", "a/../b.txt"}}) {
        // Length and first letter give each case a file of its own: 11x.zip, 8X.zip and 10a.zip.
        const std::string path = dir + "/" + std::to_string(written.size()) + written[0] + ".zip";
        MakeZip(path, {{written, "payload"}});
        // The name is stored in the local header and in the central directory; both are changed so
        // that they still agree.
        PatchAll(path, written, patched);
        std::ostringstream out;
        EXPECT_FALSE(file_system::uncompressFileToStream(path, out)) << patched;
        // The refusal comes before any output, so the stream is still empty.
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
    MakeZip(path, {{"big.txt", data}});
    // Declared uncompressed size 70000 (0x00011170) becomes 100 (0x64) in both headers.
    PatchAll(path, std::string("\x70\x11\x01\x00", 4), std::string("\x64\x00\x00\x00", 4));
    std::ostringstream out;
    // The result is false although the first 100 bytes have already been written, so a caller must
    // not use the stream's contents after a failure.
    EXPECT_FALSE(file_system::uncompressFileToStream(path, out));
    EXPECT_EQ(out.str(), data.substr(0, 100));
    EXPECT_NE(Logs().find("Entry 'big.txt' of zip archive '" + path + "' holds more than the 100 bytes it declares."),
              std::string::npos)
        << Logs();
}

// An end of central directory record: entries, directory size and offset.
std::string endRecord(unsigned entries, std::uint32_t size, std::uint32_t offset)
{
    // The record takes 22 bytes: 4 of signature, 4 of disk numbers, the entry count twice at 2
    // each, 4 of size, 4 of offset and 2 for an empty comment. The count appears twice, for this
    // disk and for the whole archive.
    return std::string("PK\x05\x06", 4) + std::string(4, '\0') + LittleEndian(entries, 2) + LittleEndian(entries, 2) +
           LittleEndian(size, 4) + LittleEndian(offset, 4) + std::string(2, '\0');
}

// Every failure to read an archive says so in a line that names the archive.
TEST(FsZip, DamagedArchivesGiveFalseAndALogLineNeverAnException)
{
    StartLog();
    const std::string dir = ScratchDir("zip-damaged");
    MakeZip(dir + "/sound.zip", {{"a/", ""}, {"a/b.txt", "the payload of the entry"}});
    const std::string sound = ReadFile(dir + "/sound.zip");
    // The end record is the last part of the archive, so the search runs from the back.
    const size_t end = sound.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // Despite its name this holds the end record alone; the central directory stays in the part
    // before "end".
    const std::string directory = sound.substr(end);
    // The checksum of the one entry changed in its local header and in the directory.
    MakeZip(dir + "/checked.zip", {{"c.txt", "the payload of the entry"}});
    std::string wrongChecksum = ReadFile(dir + "/checked.zip");
    // The checksum starts at byte 14 of a local header, and the first header is at the start of
    // the file.
    wrongChecksum[14] = static_cast<char>(wrongChecksum[14] ^ 0x55);
    const size_t central = wrongChecksum.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // In the directory's header the checksum starts at byte 16. The same change in both places
    // keeps them equal, so the mismatch shows only against the data itself.
    wrongChecksum[central + 16] = static_cast<char>(wrongChecksum[central + 16] ^ 0x55);

    // Each case breaks one claim that the reader might rely on. For example,
    // "entry-without-directory" promises one directory entry of 46 bytes in a file that is only 22
    // bytes long.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"zip64-record-of-an-impossible-size", std::string("PK\x06\x06", 4) + std::string(8, '\x06')},
        {"zip64-record-of-1GiB", std::string("PK\x06\x06", 4) + LittleEndian(1u << 30, 8) + std::string(44, '\0')},
        {"garbage", "this is no archive at all"},
        {"empty", ""},
        {"entry-without-directory", endRecord(1, 46, 0)},
        {"directory-beyond-the-end", sound.substr(0, end) + endRecord(2, 0x10000, 0x7FFFFFF0)},
        {"more-entries-than-the-directory-holds", sound.substr(0, end) + endRecord(0xFFFF, 100, 0)},
        {"wrong-checksum", wrongChecksum},
        {"zip64-locator-pointing-nowhere", sound.substr(0, end) + std::string("PK\x06\x07", 4) +
                                               std::string(4, '\0') + LittleEndian(1ULL << 40, 8) +
                                               LittleEndian(1, 4) + directory},
    };
    // Every cut of a sound archive.
    for (size_t length = 0; length < sound.size(); ++length)
        cases.emplace_back("cut-" + std::to_string(length), sound.substr(0, length));
    // The cuts run from 0 bytes to one less than the full length, so none of them is the sound
    // archive.
    for (const auto& [name, bytes] : cases) {
        const std::string path = dir + "/" + name + ".zip";
        WriteFile(path, bytes);
        std::ostringstream out;
        // Starting from true, a call that throws fails the next check as well and cannot pass for
        // a refusal.
        bool extracted = true;
        EXPECT_NO_THROW(extracted = file_system::uncompressFileToStream(path, out)) << name;
        EXPECT_FALSE(extracted) << name;
        // Every case has its own path, so a line logged for an earlier archive cannot satisfy this
        // search.
        EXPECT_NE(Logs().find("zip archive '" + path + "'"), std::string::npos) << name << "\n" << Logs();
    }
    // Every changed byte: whatever the archive then says, the call returns, and a failure is logged.
    for (size_t at = 0; at < sound.size(); ++at) {
        std::string bytes = sound;
        // Flipping all eight bits makes sure that the byte differs from what it was.
        bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
        const std::string path = dir + "/changed-" + std::to_string(at) + ".zip";
        WriteFile(path, bytes);
        std::ostringstream out;
        bool extracted = false;
        EXPECT_NO_THROW(extracted = file_system::uncompressFileToStream(path, out)) << at;
        // Some bytes, such as those of a time stamp, do not matter for reading, so success is
        // allowed here and only a failure has to be logged.
        if (!extracted) {
            EXPECT_NE(Logs().find("zip archive '" + path + "'"), std::string::npos) << at;
        }
    }
}

// A 32-byte file whose zip64 end record declares 1 GiB of data must not make the reader allocate it.
TEST(FsZip, ADamagedDirectoryCostsNoMoreMemoryThanTheArchive)
{
    const std::string path = ScratchDir("zip-memory") + "/small.zip";
    // The file is 4 + 8 + 20 = 32 bytes long, and the eight bytes after the signature declare a
    // record of 1 << 30 bytes.
    WriteFile(path, std::string("PK\x06\x06", 4) + LittleEndian(1u << 30, 8) + std::string(20, '\0'));
    const auto result = RunInChild([&] {
        // This figure is a peak and never falls, so it is taken before and after the call, in a
        // child that does nothing else.
        const long before = MaximumResidentKiB();
        std::ostringstream out;
        const bool extracted = file_system::uncompressFileToStream(path, out);
        const long grown = MaximumResidentKiB() - before;
        // The printed line reaches the parent as the child's output and explains a failure there.
        std::printf("extracted %d, grown by %ld KiB\n", extracted, grown);
        // 64 * 1024 KiB is 64 MiB: room for ordinary growth, yet far below the declared 1 GiB.
        return !extracted && grown < 64 * 1024 ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A 1 MB archive whose one entry inflates to one byte more than the length limit.
TEST(FsZip, AnEntryBeyondTheLengthLimitIsRefusedBeforeInflating)
{
    StartLog();
    const std::string path = ScratchDir("zip-limit") + "/bomb.zip";
    // The third value makes the entry one byte longer than the limit without a string of that size
    // in the test.
    MakeZip(path, {{"bomb.bin", "", file_system::maximumFileContentsSize + 1}});
    std::ostringstream out;
    EXPECT_FALSE(file_system::uncompressFileToStream(path, out));
    // Nothing has reached the stream, so the refusal rests on the declared size and not on
    // counting the inflated bytes.
    EXPECT_EQ(out.tellp(), 0);
    EXPECT_NE(Logs().find("Refusing entry 'bomb.bin' of zip archive '" + path +
                          "': it inflates to 262144001 bytes, more than the allowed limit 262144000."),
              std::string::npos)
        << Logs();
}

} // namespace
