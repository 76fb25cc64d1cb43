/*
 * Runs extractWebcacheForOfflineGame on real folders and checks its result, the files it leaves on
 * disk and the lines it logs. A Layout holds the web-cache root and the game folder; a test puts
 * an archive into the game folder, often changed byte by byte with PatchAll, and then extracts.
 * StartTestLogger comes before the extraction, since the log checks read the logger's memory
 * buffer. Where a resource limit or the memory peak matters, the extraction runs in a forked
 * child, which prints its own log lines for the parent to search.
 */
#include "website_data/internals/WebCacheResources.h"

#include "common/Logger.h"
#include "fundamentals/internals/FileSystem.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchives.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

using ulmora::fundamentals::ProductId;
using ulmora::service_library::Logger;
using namespace ulmora::test;
namespace website_data = ulmora::website_data;

// Layout::bundle ends in the same "42", so the two must change together.
const ProductId product("42");

std::string Logs() { return Logger::GetRecentLogs(); }

// An empty part is found at position 0 and so passes, which the table of damaged archives relies
// on. On failure the whole log is printed.
#define EXPECT_LOGGED(part) EXPECT_NE(Logs().find(part), std::string::npos) << "missing: " << (part) << "\n" << Logs()

// A web-cache root and a game folder of one test.
struct Layout {
    // Only the game folder is created. The root and the bundle stay absent, so a test can tell
    // whether the extraction made them.
    explicit Layout(const std::string& name)
        : base(ScratchDir(name)), root(base + "/WebCache"), game(base + "/game"), bundle(root + "/42")
    {
        Poco::File(game).createDirectories();
    }
    bool extract() const { return website_data::extractWebcacheForOfflineGame(root, game, product); }
    // The name matters to the search: "webcache" in either case with a .zip ending is found, while
    // webcache.txt is passed over.
    std::string archive(const std::string& name = "offline_webcache.zip") const { return game + "/" + name; }

    // Members are initialised in this order: root and game are built from base, and bundle from
    // root.
    std::string base, root, game, bundle;
};

// lstat looks at the entry itself, so a link to a regular file gives false, as does a missing
// path.
bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsRealFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// No temporary file of the extraction (a hidden file beside its target) is left in the folder.
void ExpectNoTemporaries(const std::string& folder)
{
    // ListFolder gives an empty list for a folder it cannot read, so a missing folder passes too.
    // Archive entries checked this way must not have names that start with a dot.
    for (const auto& name : ListFolder(folder)) EXPECT_NE(name[0], '.') << name;
}

TEST(WebCacheExtraction, NoArchivesFound)
{
    StartTestLogger();
    const Layout layout("no-archives");
    WriteFile(layout.game + "/webcache.txt", "not an archive");
    EXPECT_FALSE(layout.extract());
    EXPECT_LOGGED("[Warning][ (0)] [TID ");
    EXPECT_LOGGED("No web-cache files found at path '" + layout.game + "' for product '42'");
    // Finding nothing leaves no trace: not even the web-cache root is created.
    EXPECT_FALSE(Poco::File(layout.root).exists());
}

TEST(WebCacheExtraction, UnpacksTheShallowestArchives)
{
    StartTestLogger();
    const Layout layout("unpack");
    Poco::File(layout.game + "/data/deeper").createDirectories();
    // The game folder itself holds no archive, so the search goes down to data/, takes both
    // matches there and leaves data/deeper alone. The length 6 keeps the zero byte of the image
    // (0x89, P, N, G, 0, 1); without it the string would end after the G.
    MakeZip(layout.game + "/data/site_webcache_1.zip", {{"css/", ""},
                                                        {"css/site.css", "body {}"},
                                                        {"index.html", "<html>new</html>"},
                                                        {"img/deep/a.png", std::string("\x89PNG\0\x01", 6)},
                                                        {"empty.txt", ""}});
    MakeZip(layout.game + "/data/More_WEBCACHE.zip", {{"extra.js", "let x = 1;"}});
    MakeZip(layout.game + "/data/deeper/webcache.zip", {{"never.txt", "below a folder with matches"}});
    Poco::File(layout.bundle).createDirectories();
    // The old page has 41 bytes and the new one 16, so writing over it without truncating would
    // leave a tail of 25 bytes that the comparison below would catch.
    WriteFile(layout.bundle + "/index.html", "<html>old, longer than the new one</html>");

    EXPECT_TRUE(layout.extract()) << Logs();
    EXPECT_TRUE(IsRealFolder(layout.bundle + "/css"));
    EXPECT_EQ(ReadFile(layout.bundle + "/css/site.css"), "body {}");
    EXPECT_EQ(ReadFile(layout.bundle + "/index.html"), "<html>new</html>");
    EXPECT_EQ(ReadFile(layout.bundle + "/img/deep/a.png"), std::string("\x89PNG\0\x01", 6));
    EXPECT_TRUE(IsRegularFile(layout.bundle + "/empty.txt"));
    EXPECT_EQ(ReadFile(layout.bundle + "/extra.js"), "let x = 1;");
    EXPECT_FALSE(Poco::File(layout.bundle + "/never.txt").exists());
    for (const auto& folder : {layout.bundle, layout.bundle + "/css", layout.bundle + "/img/deep"})
        ExpectNoTemporaries(folder);
}

TEST(WebCacheExtraction, EntriesNamedOutsideTheBundleAreSkipped)
{
    StartTestLogger();
    const Layout layout("outside");
    // Names of the same length as the patched ones, so the headers stay consistent.
    MakeZip(layout.archive(), {{"xx/evil.txt", "1"},
                               {"Xabs.txt", "2"},
                               {"a/xx/b.txt", "3"},
                               {"xxXw.txt", "4"},
                               {"xx", "5"},
                               {"good.txt", "kept"}});
    PatchAll(layout.archive(), "xx/evil.txt", "../evil.txt");
    PatchAll(layout.archive(), "Xabs.txt", "/abs.txt");
    PatchAll(layout.archive(), "a/xx/b.txt", "a/../b.txt");
    PatchAll(layout.archive(), "xxXw.txt", "..\\w.txt");
    // This patch has to run last: its pattern also matches the start of "xxXw.txt" after two zero
    // bytes, and the patch for that name would then find nothing. The explicit lengths keep the
    // leading zero bytes.
    PatchAll(layout.archive(), std::string("\0\0xx", 4), std::string("\0\0..", 4));  // the name "xx" ends a header

    // A skipped entry does not fail the archive: the result stays true and the good entry is
    // written.
    EXPECT_TRUE(layout.extract()) << Logs();
    EXPECT_EQ(ReadFile(layout.bundle + "/good.txt"), "kept");
    // The archiver added the folder entries "a/" and "a/xx/" (now "a/../").
    EXPECT_EQ(ListFolder(layout.bundle), (std::vector<std::string>{"a", "good.txt"}));
    // If "../evil.txt" were followed, it would show up here as a second name beside "42".
    EXPECT_EQ(ListFolder(layout.root), std::vector<std::string>{"42"});
    // Two of these are less obvious: "a/../b.txt" would end up inside the bundle and is refused
    // all the same, and a backslash is an ordinary character in a Linux file name, yet "..\w.txt"
    // is treated like "../w.txt".
    for (const std::string name : {"../evil.txt", "/abs.txt", "a/../b.txt", "..\\w.txt", ".."}) {
        EXPECT_LOGGED("Skipping entry '" + name + "' of web-cache file '" + layout.archive() +
                      "': it would be placed outside '" + layout.bundle + "'.");
    }
}

TEST(WebCacheExtraction, InflatingStopsAtTheDeclaredSize)
{
    StartTestLogger();
    const Layout layout("declared");
    MakeZip(layout.archive(), {{"big.txt", std::string(70000, 'z')}});
    // Declared uncompressed size 70000 (0x00011170) becomes 100 in both headers.
    PatchAll(layout.archive(), std::string("\x70\x11\x01\x00", 4), std::string("\x64\x00\x00\x00", 4));
    // The data still inflates to 70000 bytes. The mismatch fails the archive, and no shortened
    // big.txt may stay behind.
    EXPECT_FALSE(layout.extract());
    EXPECT_LOGGED("Failed to unzip file '" + layout.archive() + "' for product 42");
    EXPECT_LOGGED("entry 'big.txt' does not hold the 100 bytes it declares");
    EXPECT_FALSE(Poco::File(layout.bundle + "/big.txt").exists());
    ExpectNoTemporaries(layout.bundle);
}

TEST(WebCacheExtraction, OneCallInflatesAtMostTheContentLimit)
{
    StartTestLogger();
    const Layout layout("limit");
    // One entry declaring more than the limit is refused before anything is inflated.
    MakeZip(layout.archive("a_webcache.zip"), {{"huge.bin", "small data"}});
    // "small data" is 10 bytes long, so the size 0A 00 00 00 becomes 0x40000000, which is
    // 1073741824 bytes and above the limit of 262144000 (250 MiB).
    PatchAll(layout.archive("a_webcache.zip"), std::string("\x0A\x00\x00\x00", 4), std::string("\x00\x00\x00\x40", 4));
    EXPECT_FALSE(layout.extract());
    EXPECT_LOGGED("Failed to unzip file '" + layout.archive("a_webcache.zip") + "' for product 42");
    EXPECT_LOGGED("entry 'huge.bin' would pass the 262144000 bytes one extraction may inflate");
    EXPECT_FALSE(Poco::File(layout.bundle + "/huge.bin").exists());

    // Entries within the limit each, beyond it together: the entry that would pass it is refused.
    Poco::File(layout.archive("a_webcache.zip")).remove();
    // One part is 136314880 bytes and fits; two make 272629760, which is 10 MiB over the limit.
    const unsigned long long part = 130ULL << 20;
    MakeZip(layout.archive("b_webcache.zip"), {{"one.bin", "", part}, {"two.bin", "", part}});
    EXPECT_FALSE(layout.extract());
    struct stat info {};
    ASSERT_EQ(::stat((layout.bundle + "/one.bin").c_str(), &info), 0);
    // The refusal does not undo earlier entries: one.bin stays, at its full size.
    EXPECT_EQ(static_cast<unsigned long long>(info.st_size), part);
    EXPECT_FALSE(Poco::File(layout.bundle + "/two.bin").exists());
    EXPECT_LOGGED("Failed to unzip file '" + layout.archive("b_webcache.zip") + "' for product 42");
    EXPECT_LOGGED("entry 'two.bin' would pass the 262144000 bytes");
}

TEST(WebCacheExtraction, DamagedArchivesGiveFalseAndALogLine)
{
    StartTestLogger();
    // The smallest end record: a 4-byte signature and 18 zero bytes, which declare an archive of
    // no entries.
    const std::string endRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // The size field that follows the signature reads 0x0606060606060606, and the record breaks
    // off after it.
    const std::string zip64 = std::string("PK\x06\x06", 4) + std::string(8, '\x06');

    std::string noise(5000, '\0');
    unsigned state = 1;
    // The fixed start value gives the same bytes on every run; the first state is 1103527590,
    // whose top byte is 65. Such noise hardly compresses, so the stored data of a.txt stays long
    // enough to hold the range damaged below.
    for (auto& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    const Layout good("damaged-source");
    MakeZip(good.archive(), {{"a.txt", noise}, {"b.txt", "second entry"}});
    const std::string valid = ReadFile(good.archive());
    std::string corrupted = valid;
    for (std::size_t i = 1000; i < 1100; ++i) corrupted[i] = static_cast<char>(~corrupted[i]);  // inside a.txt's data
    std::string duplicate = valid;
    // Both headers of the second entry are renamed at equal length, so only the repeated name is
    // wrong. The search resumes at the place just rewritten, which no longer matches, so the loop
    // moves on.
    for (auto at = duplicate.find("b.txt"); at != std::string::npos; at = duplicate.find("b.txt", at))
        duplicate.replace(at, 5, "a.txt");

    struct Case {
        const char* what;
        std::string bytes;
        // A reason the log must also contain; empty where only the general failure line is
        // expected.
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"zip64 record of a huge size alone", zip64, ""},
        {"zip64 record of a huge size", zip64 + endRecord, ""},
        {"empty file", "", ""},
        {"no archive", "PK\x03\x04 this is no archive", ""},
        {"no archive before an end record", "PK\x03\x04 this is no archive" + endRecord, ""},
        {"cut in half", valid.substr(0, valid.size() / 2), ""},
        {"damaged data", corrupted, "entry 'a.txt' does not hold the 5000 bytes it declares"},
        {"one name twice", duplicate, ""},
    };
    for (const auto& c : cases) {
        // c must stay a reference into the vector for this subtraction to give its index; the
        // folders are then damaged-0 to damaged-7.
        const Layout layout(std::string("damaged-") + std::to_string(&c - cases.data()));
        WriteFile(layout.archive(), c.bytes);
        // Starts as true, so an exception that leaves it unassigned fails the next check as well.
        bool result = true;
        EXPECT_NO_THROW(result = layout.extract()) << c.what;
        EXPECT_FALSE(result) << c.what;
        EXPECT_LOGGED("[Warning][ (0)] [TID ");
        // The path differs from case to case, so a line logged for an earlier case cannot satisfy
        // this check.
        EXPECT_LOGGED("Failed to unzip file '" + layout.archive() + "' for product 42");
        EXPECT_LOGGED(c.logged);
        if (Poco::File(layout.bundle).exists()) ExpectNoTemporaries(layout.bundle);
    }
}

// A 98-byte archive whose zip64 end record declares itself and its directory 512 MiB long: refused
// for lying outside the file before anything is allocated for them.
TEST(WebCacheExtraction, ALargeZip64RecordCostsNoMoreMemoryThanTheArchive)
{
    StartTestLogger();
    const Layout layout("zip64-memory");
    const unsigned long long entries = 1ULL << 20;
    const unsigned long long declared = 512ULL << 20;
    // The fields after the signature are the record's own size, two versions, two disk numbers (8
    // bytes together), the entry count twice, and the directory's size and offset. That makes 56
    // bytes; the locator adds 20 and the end record 22.
    const std::string record = std::string("PK\x06\x06", 4) + LittleEndian(declared, 8) + LittleEndian(45, 2) +
                               LittleEndian(45, 2) + LittleEndian(0, 8) + LittleEndian(entries, 8) +
                               LittleEndian(entries, 8) + LittleEndian(declared, 8) + LittleEndian(0, 8);
    // The 12 zero bytes are a disk number and the record's offset, 0, since the record opens the
    // file.
    const std::string locator = std::string("PK\x06\x07", 4) + LittleEndian(0, 12) + LittleEndian(1, 4);
    // Counts, size and offset are all ones, which in the zip format sends a reader to the zip64
    // record for the real values.
    const std::string end = std::string("PK\x05\x06", 4) + LittleEndian(0, 4) + LittleEndian(0xFFFFFFFF, 4) +
                            LittleEndian(0xFFFFFFFFFFFFFFFF, 8) + LittleEndian(0, 2);
    WriteFile(layout.archive(), record + locator + end);
    const auto child = RunInChild([&] {
        StartTestLogger();
        // Read after the logger has started, so its memory is not counted. The value is a
        // high-water mark, so the difference shows only growth beyond the earlier peak.
        const long before = MaximumResidentKiB();
        const bool result = layout.extract();
        const long grown = MaximumResidentKiB() - before;
        std::cout << "result=" << result << " grown by " << grown << " KiB\n" << Logs();
        // Exit code 0 needs both a refused archive and growth below 64 MiB, an eighth of the 512
        // MiB declared.
        return !result && grown < 64 * 1024 ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The child's log buffer is its own memory, so the parent searches the captured output instead
    // of Logs().
    EXPECT_NE(child.output.find("Failed to unzip file '" + layout.archive() + "' for product 42"), std::string::npos)
        << child.output;
}

TEST(WebCacheExtraction, TargetsThatCannotBeWrittenGiveFalse)
{
    StartTestLogger();
    {
        const Layout layout("folder-at-target");
        MakeZip(layout.archive(), {{"index.html", "page"}});
        // A file cannot be renamed over a folder, so the entry cannot take its place.
        Poco::File(layout.bundle + "/index.html").createDirectories();
        EXPECT_FALSE(layout.extract());
        EXPECT_LOGGED("Failed to unzip file '" + layout.archive() + "' for product 42");
        ExpectNoTemporaries(layout.bundle);
    }
    {
        // A full disk: the child may write files of at most 1000 bytes.
        const Layout layout("full-disk");
        MakeZip(layout.archive(), {{"big.txt", std::string(5000, 'b')}});
        // The limit would last for the rest of the process, so it is set in a child; the archive
        // is written before that.
        const auto child = RunInChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // A write past the limit raises SIGXFSZ, which ends a process by default. With the
            // signal ignored the write fails with an error that the extraction can handle.
            rlimit limit{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            StartTestLogger();
            const bool result = layout.extract();
            std::cout << "result=" << result << "\n" << Logs();
            return 0;
        });
        // The child returns 0 whatever the extraction gave, so this only shows that it was not
        // ended by a signal, which would give 128 plus the signal's number.
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_NE(child.output.find("result=0"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("Failed to unzip file '" + layout.archive() + "' for product 42"),
                  std::string::npos)
            << child.output;
        EXPECT_FALSE(Poco::File(layout.bundle + "/big.txt").exists());
        ExpectNoTemporaries(layout.bundle);
    }
}

// The web cache lies in the shared folder, where anyone may plant links: none is written through.
TEST(WebCacheExtraction, PlantedLinksAreNeverFollowed)
{
    StartTestLogger();
    const std::string outside = ScratchDir("victim");
    WriteFile(outside + "/victim.txt", "victim");
    WriteFile(outside + "/hard.txt", "hard-linked victim");

    const Layout layout("links");
    Poco::File(layout.bundle).createDirectories();
    ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), (layout.bundle + "/index.html").c_str()), 0);
    ASSERT_EQ(::link((outside + "/hard.txt").c_str(), (layout.bundle + "/hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (layout.bundle + "/assets").c_str()), 0);
    WriteFile(layout.bundle + "/img", "a file where a folder belongs");
    MakeZip(layout.archive(),
            {{"index.html", "page"}, {"hard.txt", "new"}, {"assets/app.js", "code"}, {"img/a.png", "png"}});

    EXPECT_TRUE(layout.extract()) << Logs();
    EXPECT_EQ(ReadFile(outside + "/victim.txt"), "victim");
    // A hard link shares its content with the victim, so writing into the existing file would
    // change both; hard.txt has to be replaced as a name.
    EXPECT_EQ(ReadFile(outside + "/hard.txt"), "hard-linked victim");
    // Had the "assets" link been followed, app.js would be listed here.
    EXPECT_EQ(ListFolder(outside), (std::vector<std::string>{"hard.txt", "victim.txt"}));
    EXPECT_TRUE(IsRegularFile(layout.bundle + "/index.html"));
    EXPECT_EQ(ReadFile(layout.bundle + "/index.html"), "page");
    EXPECT_EQ(ReadFile(layout.bundle + "/hard.txt"), "new");
    // A link or file standing where the folder of a file belongs is replaced by a real folder.
    EXPECT_TRUE(IsRealFolder(layout.bundle + "/assets"));
    EXPECT_EQ(ReadFile(layout.bundle + "/assets/app.js"), "code");
    EXPECT_TRUE(IsRealFolder(layout.bundle + "/img"));
    EXPECT_EQ(ReadFile(layout.bundle + "/img/a.png"), "png");
    EXPECT_LOGGED("Supplied directory path, " + layout.bundle + "/img/a.png, is in fact a file.");

    // A link further up is refused, and so is a link at the bundle folder itself.
    const Layout deeper("links-deeper");
    Poco::File(deeper.bundle).createDirectories();
    ASSERT_EQ(::symlink(outside.c_str(), (deeper.bundle + "/lib").c_str()), 0);
    MakeZip(deeper.archive(), {{"lib/x/y.js", "code"}});  // with the folder entries "lib/" and "lib/x/"
    EXPECT_FALSE(deeper.extract());
    EXPECT_LOGGED("Error while extracting web-cache file '" + deeper.archive() + "' for product 42: ");
    EXPECT_LOGGED("Failed performing an operation upon the directory '" + deeper.bundle + "/lib/'.");
    EXPECT_LOGGED("'lib' exists and is not a folder");

    const Layout linkedBundle("links-bundle");
    Poco::File(linkedBundle.root).createDirectories();
    ASSERT_EQ(::symlink(outside.c_str(), linkedBundle.bundle.c_str()), 0);
    MakeZip(linkedBundle.archive(), {{"z.txt", "z"}});
    EXPECT_FALSE(linkedBundle.extract());
    EXPECT_LOGGED("Error while extracting web-cache file '" + linkedBundle.archive() + "' for product 42: ");
    EXPECT_LOGGED("Failed performing an operation upon the directory '" + linkedBundle.bundle + "'.");
    EXPECT_LOGGED("'42' exists and is not a folder");
    // Covers both refusals above: a followed link would have added "x" or "z.txt" to this folder.
    EXPECT_EQ(ListFolder(outside), (std::vector<std::string>{"hard.txt", "victim.txt"}));
}

// A file entry whose folders cannot be made (here a planted link stands at one) is skipped, as the
// file layer's folder creation reports it, and the entries after it are still written.
TEST(WebCacheExtraction, AnEntryWhoseFoldersCannotBeMadeIsSkipped)
{
    StartTestLogger();
    const std::string outside = ScratchDir("skipped-victim");
    const Layout layout("skipped");
    Poco::File(layout.bundle).createDirectories();
    ASSERT_EQ(::symlink(outside.c_str(), (layout.bundle + "/lb").c_str()), 0);
    // The archiver adds the folder entries "Qa/" and "Qa/c/"; the file entry is renamed past them,
    // with no folder entries of its own.
    MakeZip(layout.archive(), {{"Qa/c/x.txt", "refused"}, {"m.txt", "after"}});
    // Both names have 10 characters. The folder entries do not contain the full pattern, so they
    // keep their names.
    PatchAll(layout.archive(), "Qa/c/x.txt", "lb/c/x.txt");

    // The result is true although "links-deeper" gave false: there the archive's own folder
    // entries met the link, here only a file entry does.
    EXPECT_TRUE(layout.extract()) << Logs();
    EXPECT_TRUE(IsRealFolder(layout.bundle + "/Qa/c"));
    EXPECT_EQ(ReadFile(layout.bundle + "/m.txt"), "after");
    EXPECT_TRUE(ListFolder(outside).empty());
    EXPECT_LOGGED("Could not create directory for file " + layout.bundle +
                  "/lb/c/x.txt: Error creating directory");
    EXPECT_LOGGED("'lb' exists and is not a folder");
}

// A product whose folder would leave the web-cache root has nothing unpacked, anywhere.
TEST(WebCacheExtraction, AProductOutsideTheRootWritesNothing)
{
    StartTestLogger();
    // Under the root, "../x" and "a/../../x" both lead to x beside it, and an empty id names the
    // root itself.
    for (const std::string id : {"../x", "/x", "a/../../x", ""}) {
        SCOPED_TRACE(id);
        // The lengths 4, 2, 9 and 0 differ, so each id gets its own folder; a new id needs a
        // length not yet used.
        const Layout layout("product-" + std::to_string(id.size()));
        MakeZip(layout.archive(), {{"escaped.txt", "out"}});
        EXPECT_FALSE(website_data::extractWebcacheForOfflineGame(layout.root, layout.game, ProductId(id)));
        EXPECT_LOGGED("Error while extracting web-cache file '" + layout.archive() + "' for product " + id + ": ");
        EXPECT_LOGGED("would not lie inside the web-cache root '" + layout.root + "'.");
        // Neither the web-cache root nor an "x" beside it was made.
        EXPECT_EQ(ListFolder(layout.base), std::vector<std::string>{"game"});
        EXPECT_FALSE(Poco::File("/x").exists());
    }
}

} // namespace
