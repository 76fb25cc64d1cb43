// The JSON-file store of the per-user and the shared configuration file: layout, members kept,
// damaged and unreadable files, removal, conversions, modes and planted links.

#include "error_handling/TracedError.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/StoragePolicy.h"
#include "tests/preferences/PreferencesTestSupport.h"
#include "tests/support/OtherUsers.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ulmora::test::prefs;
using ulmora::error_handling::TracedError;
using ulmora::preferences::LocalStoragePolicy;
using ulmora::preferences::PreferenceFile;
using ulmora::preferences::SystemStoragePolicy;
using ulmora::preferences::valueText;
namespace test = ulmora::test;

// T is the C++ type that the stored member is converted to and from, while the policy selects the
// file. Tests freely use a new temporary store for each call, so what they check has to come from
// the file and not from a store object.
template <typename T>
using UserStore = PreferenceFile<T, LocalStoragePolicy>;
template <typename T>
using SharedStore = PreferenceFile<T, SystemStoragePolicy>;

// Start of the log line written when content is replaced as damaged. Counting this prefix alone
// finds a fallback for whichever file it names; appending a path and the closing reason narrows it
// to one file.
const char* const fallbackLine = "Falling back to default content of the file '";

// The message of the TracedError that the call throws; empty when it throws none.
std::string ErrorOf(const std::function<void()>& call)
{
    // Only TracedError is turned into text. Another exception type passes through and fails the
    // calling test, so a wrong kind of error cannot look like an expected message.
    try {
        call();
    } catch (const TracedError& error) {
        return error.message();
    }
    return {};
}

class PreferenceFileTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLog("preference_file"); }
};

TEST_F(PreferenceFileTest, AWriteToAMissingFileCreatesItWithTheOneMemberAndAReadCreatesNothing)
{
    UserStore<bool> store;
    // Starts as the opposite of the value written below, so the last check proves that read()
    // assigned it. With false here, a read that left the variable alone would pass too.
    bool value = true;
    EXPECT_FALSE(store.read("keepLoggedIn", value));
    EXPECT_FALSE(Exists(UserFile())) << "a read never creates the file";

    EXPECT_TRUE(store.write("keepLoggedIn", false));
    // Fixes the exact layout: five spaces of indentation, a space on both sides of the colon and
    // no newline after the last brace.
    EXPECT_EQ(test::ReadFile(UserFile()), "{\n     \"keepLoggedIn\" : false\n}");
    // The count is one although a read came first, so the failed read must not log a creation
    // either.
    EXPECT_EQ(Count(Logs(), "Creating configuration file '" + UserFile() + "', because it doesn't exists."), 1u);
    ASSERT_TRUE(store.read("keepLoggedIn", value));
    EXPECT_FALSE(value);
}

TEST_F(PreferenceFileTest, WritesKeepEveryOtherMemberInTheFileLayout)
{
    // The members are out of order, keepLoggedIn holds text instead of a bool, and "window.x"
    // stands beside a "window" object that has its own "x". The writes must replace the first by
    // type and keep the other two apart.
    Put(UserFile(), R"({"zeta":{"x":[1,2]},"Alpha":"A","window":{"x":3},"keepLoggedIn":"yes","window.x":"left"})");
    UserStore<bool>().write("keepLoggedIn", true);
    UserStore<int>().write("window.x", -5);
    UserStore<unsigned int>().write("bandwidthLimitValue", 1048576u);
    UserStore<std::string>().write("startingPage", "store/\xC3\xA9");

    // Members are sorted by byte value, not by time of writing: "Alpha" leads because capitals
    // sort before small letters, and "window" precedes "window.x" because it is its prefix. Nested
    // objects and arrays indent by five more spaces per level.
    EXPECT_EQ(test::ReadFile(UserFile()), "{\n"
                                          "     \"Alpha\" : \"A\",\n"
                                          "     \"bandwidthLimitValue\" : 1048576,\n"
                                          "     \"keepLoggedIn\" : true,\n"
                                          "     \"startingPage\" : \"store\\/\\u00E9\",\n"
                                          "     \"window\" : {\n"
                                          "          \"x\" : 3\n"
                                          "     },\n"
                                          "     \"window.x\" : -5,\n"
                                          "     \"zeta\" : {\n"
                                          "          \"x\" : [\n"
                                          "               1,\n"
                                          "               2\n"
                                          "          ]\n"
                                          "     }\n"
                                          "}");
    std::string page;
    ASSERT_TRUE(UserStore<std::string>().read("startingPage", page));
    EXPECT_EQ(page, "store/\xC3\xA9");
    EXPECT_EQ(Count(Logs(), fallbackLine), 0u);
}

TEST_F(PreferenceFileTest, AnEmptyFileIsAnEmptyObject)
{
    // Zero bytes are not valid JSON, yet they must not count as damage: the write starts from an
    // empty object and logs no fallback.
    Put(UserFile(), "");
    UserStore<std::string>().write("username", "ann");
    EXPECT_EQ(test::ReadFile(UserFile()), "{\n     \"username\" : \"ann\"\n}");
    EXPECT_EQ(Count(Logs(), fallbackLine), 0u);
}

TEST_F(PreferenceFileTest, ContentThatIsNoObjectIsReplacedByTheOneMember)
{
    // The first text is an object cut off in the middle; the other three are valid JSON whose top
    // level is an array, a number or a string. Both kinds are treated as damage, since a member
    // can be stored only in an object.
    for (const std::string content : {"{\"username\" : \"ann\", ", "[1, 2]", "12", "\"text\""}) {
        SCOPED_TRACE(content);
        Put(UserFile(), content);
        // The log grows over the rounds of the loop, so the count is taken anew in each one and
        // compared with one more after the write.
        const size_t before = Count(Logs(), fallbackLine + UserFile() + "', because we cannot handle what's in there.");
        UserStore<bool>().write("keepLoggedIn", true);
        EXPECT_EQ(test::ReadFile(UserFile()), "{\n     \"keepLoggedIn\" : true\n}");
        EXPECT_EQ(Count(Logs(), fallbackLine + UserFile() + "', because we cannot handle what's in there."),
                  before + 1);
        // The same name is checked in each round, so the copy of the previous round must have been
        // replaced by the newest content.
        EXPECT_EQ(test::ReadFile(UserFile() + ".damaged"), content) << "the replaced content is kept beside the file";
    }
}

// A file that exists but cannot be read is not damaged: the write fails and the file stays whole.
TEST_F(PreferenceFileTest, AFileThatCannotBeReadIsNeverRewritten)
{
    Put(SharedFile(), "{\"libraryPath\" : \"\\/Games\"}");
    // Mode 0600 shuts out users other than the owner. The folder is opened to everyone next, so
    // the child's write cannot fail merely because it may not create files there; the unreadable
    // file has to be the cause.
    ASSERT_EQ(::chmod(SharedFile().c_str(), 0600), 0);
    ASSERT_EQ(::chmod(SharedFolder().c_str(), 0777), 0);
    // The checks run in a child process because they need rights other than those of this test.
    // ChildChecks gathers the outcomes, finish() turns them into the exit code, and the output is
    // printed if that code is not 0.
    const auto result = test::RunInChild(
        [] {
            // The child starts a log of its own, so the fallback count below is about the child's
            // lines.
            StartLog("unreadable");
            ChildChecks checks;
            bool value = false;
            checks.check(!SharedStore<bool>().read("previewBuildsEnabled", value), "read an unreadable file");
            checks.check(ErrorOf([] { SharedStore<bool>().write("previewBuildsEnabled", true); }) ==
                             "Failed to write preference 'previewBuildsEnabled' with value 'true'.",
                         "the write did not fail with its error");
            checks.check(Count(Logs(), fallbackLine) == 0, "an unreadable file was taken for a damaged one");
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(SharedFile()), "{\"libraryPath\" : \"\\/Games\"}");
    EXPECT_EQ(Mode(SharedFile()), 0600u);
}

TEST_F(PreferenceFileTest, ChangesThatRunOutOfSpaceFailAndKeepTheOldFile)
{
    // The old content is 20 bytes, well under the first limit below. What fails is therefore the
    // new content and not the size of the existing file.
    Put(UserFile(), "{\"username\" : \"ann\"}");
    const auto result = test::RunInChild([] {
        StartLog("space");
        ChildChecks checks;
        ::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 64 bytes, while the value alone has 100 digits, so
        // writing the new content must fail. By default the kernel would end the process with
        // SIGXFSZ; with the signal ignored, write() returns an error that the store can report.
        // Limits last for the life of a process, hence the child.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        checks.check(ErrorOf([] { UserStore<std::string>().write("userId", std::string(100, '7')); }) ==
                         "Failed to write preference 'userId' with value '" + std::string(100, '7') + "'.",
                     "the write did not fail with its error");
        // Removing the single member leaves a shorter text that would fit into 64 bytes. With a
        // limit of 0 even one byte is refused, so the removal fails as well.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        checks.check(ErrorOf([] { UserStore<std::string>().remove("username"); }) ==
                         "Failed to remove preference 'username' from the preference file.",
                     "the removal did not fail with its error");
        return checks.finish();
    });
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(UserFile()), "{\"username\" : \"ann\"}");
    // The lock file stays after use, but no partly written helper file may be left beside it after
    // the two failures.
    EXPECT_EQ(test::ListFolder(Poco::Path(UserFile()).parent().toString()),
              (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(PreferenceFileTest, RemovalErasesOnlyAMemberThatIsThere)
{
    UserStore<bool> store;
    // With no file to read, the removal reports a read failure rather than a missing member, and
    // it does not create the file.
    EXPECT_EQ(ErrorOf([&] { store.remove("extrasPath"); }), "Failed to read from the preference file.");
    EXPECT_FALSE(Exists(UserFile()));

    const std::string content = "{\"extrasPath\" : \"\\/x\", \"other\" : [1]}";
    Put(UserFile(), content);
    // The content is on one line, unlike the store's own layout, so comparing it byte for byte
    // shows that a failed removal does not even rewrite the file. The successful removal below
    // does bring it into that layout.
    EXPECT_EQ(ErrorOf([&] { store.remove("missing"); }), "The preference 'missing' does not exist to remove.");
    EXPECT_EQ(test::ReadFile(UserFile()), content);

    EXPECT_EQ(ErrorOf([&] { store.remove("extrasPath"); }), "");
    EXPECT_EQ(test::ReadFile(UserFile()), "{\n     \"other\" : [\n          1\n     ]\n}");
}

// Stored members read through stores of each type: POCO's conversions, never a number cut down to
// another valid value of a smaller type.
TEST_F(PreferenceFileTest, StoredMembersConvertOrThrow)
{
    struct Case
    {
        // Raw JSON text placed behind "value", so a JSON string carries its own quotes: "\"12\""
        // is the text 12, "12" the number.
        const char* stored;
        std::function<std::string()> read;
        // The value as text, or the word "throws" or "absent" for the two ways of getting no
        // value.
        const char* expected;
    };
    // The argument supplies a type and nothing else: as(0u) reads an unsigned int, as(0L) a long.
    // The value read into starts from zero or empty, whatever the example was, and valueText()
    // gives results of different types one form to compare.
    const auto as = [](auto example) {
        return [example] {
            decltype(example) value{};
            try {
                if (!UserStore<decltype(example)>().read("value", value)) return std::string("absent");
            } catch (const Poco::Exception&) {
                return std::string("throws");
            }
            return valueText(value);
        };
    };
    // The numbers sit on the edges of the types. 2147483648 is one above the largest int, while
    // -2147483648 is the smallest and fits. 4294967297 is 2^32 + 1 and would become 1 if cut to 32
    // bits. 4294967296 has 32 zero low bits, but as a bool it must still be true.
    // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit long.
    const std::vector<Case> cases = {
        {"\"12\"", as(0u), "12"},
        {"\"abc\"", as(0), "throws"},
        {"2147483648", as(0), "throws"},
        {"-2147483648", as(0), "-2147483648"},
        {"4294967295", as(0u), "4294967295"},
        {"4294967297", as(0u), "throws"},
        {"-1", as(0u), "throws"},
        {"\"4294967297\"", as(0u), "throws"},
        {"9223372036854775807", as(0L), "9223372036854775807"},
        {"18446744073709551615", as(0L), "throws"},
        {"0", as(true), "false"},
        {"4294967296", as(false), "true"},
        {"null", as(std::string()), "throws"},
        {"null", as(0), "throws"},
        {"12", as(std::string()), "12"},
        {"true", as(std::string()), "true"},
    };
    for (const auto& c : cases) {
        Put(UserFile(), std::string("{\"value\" : ") + c.stored + "}");
        EXPECT_EQ(c.read(), c.expected) << c.stored;
    }
}

TEST_F(PreferenceFileTest, ADottedKeyIsOneTopLevelMember)
{
    // A lookup that took the dot as a path would find 3 here. The read must report nothing, and
    // once the top-level member "window.x" exists, its 7 is returned and not the nested 3.
    Put(UserFile(), "{\"window\" : {\"x\" : 3}}");
    int x = 0;
    EXPECT_FALSE(UserStore<int>().read("window.x", x));
    Put(UserFile(), "{\"window\" : {\"x\" : 3}, \"window.x\" : 7}");
    ASSERT_TRUE(UserStore<int>().read("window.x", x));
    EXPECT_EQ(x, 7);
}

// Every user's processes write the shared file: read and write for all, never execute bits.
TEST_F(PreferenceFileTest, TheSharedFileAndItsLockFileAreOpenToEveryUser)
{
    ::umask(022);
    // Under the umask 022 set above, a file created with 0666 ends up as 0644. The shared file and
    // its lock file must reach 0666 all the same, so their mode cannot be left to creation alone.
    SharedStore<bool>().write("previewBuildsEnabled", false);
    EXPECT_EQ(Mode(SharedFile()), 0666u);
    EXPECT_EQ(Mode(SharedFile() + ".lock"), 0666u);
    UserStore<bool>().write("keepLoggedIn", true);
    EXPECT_EQ(Mode(UserFile()), 0644u) << "the per-user file keeps the usual mode";

    // The two starting modes test both directions: 0644 lacks write bits that must be added, 0777
    // has execute bits that must go. A write to an existing file ends at 0666 in both cases.
    for (const mode_t before : {0644u, 0777u}) {
        ASSERT_EQ(::chmod(SharedFile().c_str(), before), 0);
        SharedStore<std::string>().write("libraryPath", "/Applications");
        EXPECT_EQ(Mode(SharedFile()), 0666u) << std::oct << before;
    }
}

// In a folder other users may write, a stranger's link in place of the file or of its lock file is
// never followed, removed or replaced: the write fails, naming the link, and nothing changes.
TEST_F(PreferenceFileTest, PlantedLinksInTheSharedFolderAreNeverFollowed)
{
    const std::string victim = test::ScratchDir("victim") + "/secret";
    const std::string lockVictim = test::ScratchDir("victim") + "/other";
    test::WriteFile(victim, "{\"secret\" : 1}");
    test::WriteFile(lockVictim, "other");
    // Mode 0600 makes a followed link visible even if the content survives, because the store
    // gives the shared file and its lock file mode 0666. That is why content and mode are both
    // compared afterwards.
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(lockVictim.c_str(), 0600), 0);
    Poco::File(SharedFolder()).createDirectories();
    ASSERT_EQ(::chmod(SharedFolder().c_str(), 0777), 0);
    ASSERT_TRUE(test::LinkAs(test::strangerUid, victim, SharedFile()));
    ASSERT_TRUE(test::LinkAs(test::strangerUid, lockVictim, SharedFile() + ".lock"));

    EXPECT_EQ(ErrorOf([] { SharedStore<bool>().write("previewBuildsEnabled", true); }),
              "Failed to write preference 'previewBuildsEnabled' with value 'true'.");

    EXPECT_EQ(test::ReadFile(victim), "{\"secret\" : 1}");
    EXPECT_EQ(Mode(victim), 0600u);
    EXPECT_EQ(test::ReadFile(lockVictim), "other");
    EXPECT_EQ(Mode(lockVictim), 0600u);
    struct stat info {};
    // lstat() describes the link itself; stat() would follow it and describe the target.
    ASSERT_EQ(::lstat(SharedFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_GE(Count(Logs(), "not following the link '" + SharedFile() + "'"), 1u);
    EXPECT_EQ(Count(Logs(), "Could not open the lock file '" + SharedFile() + ".lock'"), 1u);
}

// A link planted above the file: neither the lock file nor anything else is created or changed
// in the folder it leads to.
TEST_F(PreferenceFileTest, ALinkPlantedAboveTheSharedFileIsNeverFollowed)
{
    const std::string victim = test::ScratchDir("victim-folder");
    ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
    test::WriteFile(victim + "/config.json", "{\"secret\" : 1}");
    ASSERT_EQ(::chmod((victim + "/config.json").c_str(), 0600), 0);
    // Cutting at the last slash gives the folder's path without a trailing slash, so it can name
    // the link itself. The second cut gives the folder above, where the link is placed.
    const std::string folder = SharedFile().substr(0, SharedFile().rfind('/'));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    // Only the parent is created. If the folder itself existed, the link could not take its name.
    Poco::File(parent).createDirectories();
    ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
    ASSERT_TRUE(test::LinkAs(test::strangerUid, victim, folder));

    EXPECT_NE(ErrorOf([] { SharedStore<bool>().write("previewBuildsEnabled", true); }), "");
    // The list also rules out a config.json.lock: taking the lock comes before the write, so the
    // link has to be refused before the lock file is created.
    EXPECT_EQ(test::ListFolder(victim), std::vector<std::string>{"config.json"});
    EXPECT_EQ(test::ReadFile(victim + "/config.json"), "{\"secret\" : 1}");
    EXPECT_EQ(Mode(victim + "/config.json"), 0600u);
}

// Another user of the sticky folder meets the stranger's link as refused too.
TEST_F(PreferenceFileTest, APlantedLinkThatCannotBeRemovedFailsTheWrite)
{
    const std::string victim = test::ScratchDir("victim") + "/writable";
    test::WriteFile(victim, "{\"mine\" : 1}");
    // The target may be written by everyone, so its own permissions would not stop a write through
    // the link. Its unchanged content shows that the link was refused.
    ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
    Poco::File(SharedFolder()).createDirectories();
    // The sticky bit lets an entry be removed or renamed only by its owner, the folder's owner or
    // root. The child can therefore not clear the stranger's link out of the way, and the write
    // has to fail.
    ASSERT_EQ(::chmod(SharedFolder().c_str(), 01777), 0);
    ASSERT_TRUE(test::LinkAs(test::strangerUid, victim, SharedFile()));
    const auto result = test::RunInChild(
        [] {
            StartLog("sticky");
            ChildChecks checks;
            checks.check(ErrorOf([] { SharedStore<bool>().write("previewBuildsEnabled", true); }) ==
                             "Failed to write preference 'previewBuildsEnabled' with value 'true'.",
                         "the write through a planted link did not fail");
            return checks.finish();
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(victim), "{\"mine\" : 1}");
}

TEST_F(PreferenceFileTest, TheUsersOwnLinkToHisFileIsFollowed)
{
    const std::string real = test::ScratchDir("dotfiles") + "/config.json";
    test::WriteFile(real, "{}");
    Poco::File(Poco::Path(UserFile()).parent()).createDirectories();
    // With 0755 only the owner can create entries in the folder, so a link found there is the
    // user's own. This is the contrast to the shared folder with 0777 above.
    ASSERT_EQ(::chmod(Poco::Path(UserFile()).parent().toString().c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), UserFile().c_str()), 0);
    UserStore<bool>().write("keepLoggedIn", true);
    EXPECT_EQ(test::ReadFile(real), "{\n     \"keepLoggedIn\" : true\n}");
    struct stat info {};
    ASSERT_EQ(::lstat(UserFile().c_str(), &info), 0);
    // The new content must arrive in the target while the link stays a link; renaming a new file
    // over the path would have replaced it.
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

} // namespace

namespace {

// A file that has not changed for a while is parsed once and kept; every change after that is seen:
// one in place of the same size, a replacement by rename, a removal.
TEST_F(PreferenceFileTest, AKeptParseOfAnUnchangedFileNeverHidesAChange)
{
    const auto read = [] {
        std::string value = "<none>";
        UserStore<std::string>().read("startingPage", value);
        return value;
    };
    Put(UserFile(), R"({"startingPage" : "store"})");
    // Lets the file become old enough for its parse to be kept. Without the wait the checks below
    // could pass without a kept parse being involved.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(read(), "store");
    EXPECT_EQ(read(), "store");

    // "store", "other" and "third" have five letters each, so the file size never gives the change
    // away.
    Put(UserFile(), R"({"startingPage" : "other"})");
    EXPECT_EQ(read(), "other") << "a change in place that keeps the size";
    const std::string replacement = UserFile() + ".new";
    test::WriteFile(replacement, R"({"startingPage" : "third"})");
    ASSERT_EQ(::rename(replacement.c_str(), UserFile().c_str()), 0);
    EXPECT_EQ(read(), "third");
    ASSERT_EQ(::unlink(UserFile().c_str()), 0);
    EXPECT_EQ(read(), "<none>");
}

// Within a snapshot each file is looked at once: what others change meanwhile is seen after it,
// what this thread writes at once; a file that does not parse is read and logged once.
TEST_F(PreferenceFileTest, ASnapshotSeesEachFileAsItsFirstReadFoundIt)
{
    namespace preference_file = ulmora::preferences::preference_file;
    const auto read = [](const std::string& key) {
        std::string value = "<none>";
        UserStore<std::string>().read(key, value);
        return value;
    };
    {
        const preference_file::Snapshot snapshot;
        EXPECT_EQ(read("startingPage"), "<none>");
        // Put() goes around the store and so plays the part of another writer.
        Put(UserFile(), R"({"startingPage" : "store", "username" : "ann"})");
        EXPECT_EQ(read("username"), "<none>") << "a file missing at the first read stays missing";
    }
    {
        const preference_file::Snapshot snapshot;
        EXPECT_EQ(read("startingPage"), "store");
        Put(UserFile(), R"({"startingPage" : "other", "username" : "bob"})");
        {
            // A nested snapshot joins the outer one: it neither looks at the file again nor drops
            // the held content when its block ends.
            const preference_file::Snapshot inner;
            EXPECT_EQ(read("username"), "ann") << "another writer's change waits for the next snapshot";
        }
        EXPECT_EQ(read("username"), "ann") << "the outermost snapshot holds the file";
        // The write works on what is on disk, not on the held content. It therefore keeps "bob"
        // from the other writer, and the snapshot shows that together with the new member.
        UserStore<std::string>().write("language", "de-DE");
        EXPECT_EQ(read("username"), "bob") << "a write of this thread is seen at once";
        EXPECT_EQ(read("language"), "de-DE");
    }
    Put(UserFile(), "{\"username\" : ");
    const std::string parseError = "Failed to parse following JSON from file '" + UserFile();
    const std::size_t failures = Count(Logs(), parseError);
    {
        const preference_file::Snapshot snapshot;
        EXPECT_EQ(read("username"), "<none>");
        EXPECT_EQ(read("startingPage"), "<none>");
        Put(UserFile(), R"({"username" : "cid"})");
        EXPECT_EQ(read("username"), "<none>") << "a file that did not parse stays so";
        // Three reads inside the snapshot cost one parse attempt: the failure is held like a
        // result, even after the file has been repaired.
        EXPECT_EQ(Count(Logs(), parseError), failures + 1);
        UserStore<std::string>().write("language", "de-DE");
        EXPECT_EQ(read("username"), "cid") << "a write of this thread is seen at once";
    }
    Put(UserFile(), "{\"username\" : ");
    {
        const preference_file::Snapshot snapshot;
        EXPECT_EQ(read("username"), "<none>");
    }
    EXPECT_EQ(read("username"), "<none>");
    EXPECT_EQ(read("username"), "<none>");
    // Counted from the baseline: one failure in the snapshot above, one in the second snapshot and
    // one for each of the two reads outside make four. The write of "language" adds none, as the
    // file was whole again by then.
    EXPECT_EQ(Count(Logs(), parseError), failures + 4) << "outside a snapshot every read tries again";
    Put(UserFile(), R"({"username" : "dan"})");
    EXPECT_EQ(read("username"), "dan") << "after the snapshot";
}

} // namespace
