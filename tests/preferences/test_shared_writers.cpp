// Other users' processes on the shared files: one that holds a file's update lock, writers that
// rewrite the shared configuration file in place while others read it, and rewrites that a reader
// meets half done.

#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/Preferences.h"
#include "preferences/internals/SelfUpdatePreferences.h"
#include "preferences/internals/StoragePolicy.h"
#include "preferences/internals/osx/PreferenceImpl.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using Clock = std::chrono::steady_clock;
namespace test = ulmora::test;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Uids that no account has, one for each user a test plays.
std::vector<uid_t> UnusedUids(std::size_t count)
{
    std::vector<uid_t> uids;
    for (uid_t uid = 40001; uids.size() < count; ++uid)
        if (!::getpwuid(uid) && !::getgrgid(uid)) uids.push_back(uid);
    return uids;
}

// In a child: becomes the user uid (and group uid) for good. False when the system refuses.
bool BecomeUser(uid_t uid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// The shared application-support folder as the client installs it: every user may add to it, and
// it belongs to another account than the users who write in it.
void MakeSharedFolderSticky()
{
    const std::string folder = SharedFolder();
    Poco::File(folder).createDirectories();
    for (const std::string& path : {folder, Poco::Path(folder).parent().toString()})
        ASSERT_EQ(::chmod(path.c_str(), 01777), 0) << path;
}

void WaitFor(const std::string& path)
{
    while (!Exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A writer and a getter of the same group, on one of the files that other users' processes share.
struct LockedFileCase
{
    const char* name;
    std::function<std::string()> file;
    std::function<void(Preferences&, int)> write;
    std::function<void(const Preferences&)> get;
};

const LockedFileCase lockedFileCases[] = {
    {"shared configuration", [] { return SharedFile(); },
     [](Preferences& preferences, int n) { preferences.setLibraryPath("/Volumes/Library " + std::to_string(n)); },
     [](const Preferences& preferences) { preferences.storagePath(); }},
    {"self-update records", [] { return self_update_preferences::GetJsonPath(); },
     [](Preferences& preferences, int n) {
         SelfUpdateTimestamp stamp;
         stamp.timestamp = static_cast<std::uint64_t>(n);
         preferences.setLastUpdateCheckTimestamp(stamp);
     },
     [](const Preferences& preferences) { preferences.updateFilesForComponent("client"); }},
};

TEST(SharedWriters, AnotherUserHoldingTheUpdateLockDelaysAWriteBrieflyAndNoGetter)
{
    if (!test::IsRoot()) GTEST_SKIP() << "needs root to hold the lock as another user";
    StartLog("shared_writers_lock");
    for (const LockedFileCase& entry : lockedFileCases) {
        SCOPED_TRACE(entry.name);
        Preferences preferences;
        entry.write(preferences, 1);  // the file and its lock file, 0666
        const std::string lockFile = entry.file() + ".lock";
        ASSERT_TRUE(Exists(lockFile));
        test::RunningChild holder = test::StartInChild(
            [&lockFile] {
                const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
                if (::write(STDOUT_FILENO, "locked\n", 7) != 7) return 1;
                for (;;) ::pause();
            },
            true);
        ASSERT_TRUE(holder.waitForOutput());

        std::atomic<bool> written{false};
        double writeSeconds = 0;
        std::thread writer([&] {
            const auto start = Clock::now();
            entry.write(preferences, 2);
            writeSeconds = SecondsSince(start);
            written = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer waits for the lock by now
        const auto start = Clock::now();
        entry.get(preferences);
        const double getterSeconds = SecondsSince(start);
        const bool getterBeforeWrite = !written;
        writer.join();
        holder.kill();

        // The write waited about a second (it was ten), then went ahead without the lock.
        EXPECT_LT(writeSeconds, 5.0);
        EXPECT_EQ(Count(Logs(), "Could not lock '" + lockFile + "'"), 1u);
        // The getter took neither the other process's lock nor the writer's wait.
        EXPECT_TRUE(getterBeforeWrite) << "the getter took " << getterSeconds << " s, the write " << writeSeconds
                                       << " s";
    }
    EXPECT_EQ(Member(SharedFile(), "libraryPath"), "\"/Volumes/Library 2\"");
    EXPECT_EQ(Member(self_update_preferences::GetJsonPath(), "lastUpdateCheckTimestamp"), "2");
}

// Four users write their own members into the shared configuration file, which is the first
// writer's: the others rewrite it in place. Two more users read every member over and over, each
// read of a member in one snapshot of the file.
TEST(SharedWriters, FourUsersWritingTheSharedFileInPlaceLoseNoMemberAndReadersNeverMissOne)
{
    if (!test::IsRoot()) GTEST_SKIP() << "needs root to play other users";
    constexpr int writers = 4;
    constexpr int readers = 2;
    constexpr int keysEach = 50;
    MakeSharedFolderSticky();
    const std::vector<uid_t> uids = UnusedUids(writers + readers);
    const std::string signals = test::ScratchDir("signals");
    const std::string go = signals + "/go";
    const std::string done = signals + "/done";
    const auto key = [](int writer, int n) { return "user" + std::to_string(writer) + "." + std::to_string(n); };
    // Long values: a file of several pages, each rewrite a long one.
    const auto value = [](int n) { return std::string(200, 'a' + n % 26); };

    // Every child is forked by this thread before any other thread runs.
    std::vector<test::RunningChild> children;
    for (int reader = 0; reader < readers; ++reader) {
        children.push_back(test::StartInChild([&, uid = uids[writers + reader]] {
            test::ChildChecks checks;
            if (!BecomeUser(uid)) return 2;
            WaitFor(go);
            std::set<std::string> present;
            int reads = 0, lost = 0, empty = 0;
            std::string firstLost;
            while (!Exists(done)) {
                struct stat info {};
                if (::stat(SharedFile().c_str(), &info) == 0 && info.st_size == 0) ++empty;
                const preference_file::Snapshot snapshot;
                for (int writer = 0; writer < writers; ++writer) {
                    for (int n = 0; n < keysEach; ++n) {
                        Poco::Dynamic::Var member;
                        if (preference_file::readMember(SharedFile(), key(writer, n), member)) {
                            present.insert(key(writer, n));
                        } else if (present.count(key(writer, n))) {
                            if (lost++ == 0) firstLost = key(writer, n);
                        }
                    }
                }
                ++reads;
            }
            checks.check(reads > 0, "no read");
            checks.check(lost == 0, std::to_string(lost) + " members read as absent once present, first " +
                                        firstLost + ", in " + std::to_string(reads) + " reads");
            checks.check(empty == 0, "the file was seen empty " + std::to_string(empty) + " times");
            return checks.finish();
        }));
    }
    for (int writer = 0; writer < writers; ++writer) {
        children.push_back(test::StartInChild([&, writer, uid = uids[writer]] {
            if (!BecomeUser(uid)) return 2;
            WaitFor(go);
            // The first writer creates the file; the others start once it is there.
            if (writer > 0) WaitFor(SharedFile());
            for (int n = 0; n < keysEach; ++n)
                PreferenceFile<std::string, SystemStoragePolicy>().write(key(writer, n), value(n));
            return 0;
        }));
    }
    test::WriteFile(go, "");
    for (std::size_t child = readers; child < children.size(); ++child) {
        const test::ChildResult result = children[child].wait();
        EXPECT_EQ(result.exitCode, 0) << "writer " << child - readers << ": " << result.output;
    }
    test::WriteFile(done, "");
    for (int reader = 0; reader < readers; ++reader) {
        const test::ChildResult result = children[reader].wait();
        EXPECT_EQ(result.exitCode, 0) << "reader " << reader << ": " << result.output;
    }

    struct stat info {};
    ASSERT_EQ(::stat(SharedFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uids[0]) << "the others rewrote the first writer's file in place";
    std::string missing;
    for (int writer = 0; writer < writers; ++writer)
        for (int n = 0; n < keysEach; ++n)
            if (Member(SharedFile(), key(writer, n)) != "\"" + value(n) + "\"") missing += key(writer, n) + " ";
    EXPECT_EQ(missing, "");
}

// A reader of each store meets the file in the middle of a rewrite (cut short, as one whose new
// bytes have not all landed) that completes a moment later: it reads the member, and the file is
// not taken for damaged.
struct HalfWrittenCase
{
    const char* name;
    std::function<std::string()> file;
    const char* content;
    std::function<bool()> read;  // whether the member was found
};

const HalfWrittenCase halfWrittenCases[] = {
    {"configuration file", [] { return SharedFile(); }, "{\n     \"libraryPath\" : \"/Volumes/Games\"\n}",
     [] {
         std::string path;
         return PreferenceFile<std::string, SystemStoragePolicy>().read("libraryPath", path) &&
                path == "/Volumes/Games";
     }},
    {"platform store", [] { return SharedFile(); }, "{\"username\":\"someone\"}",
     [] {
         std::string name;
         return UserSettingsHelper::GetValue("UserSettings", "username", name) && name == "someone";
     }},
    {"self-update records", [] { return self_update_preferences::GetJsonPath(); },
     "{\n     \"clientFiles\" : [\n          \"a\"\n     ]\n}",
     [] {
         UpdateFiles files;
         return self_update_preferences::GetUpdateFiles("SelfUpdateSettings", "client", files) &&
                files.files == std::vector<std::string>{"a"};
     }},
};

TEST(SharedWriters, AReaderMeetingARewriteHalfDoneReadsItOnceItLands)
{
    StartLog("shared_writers_half_written");
    for (const HalfWrittenCase& entry : halfWrittenCases) {
        SCOPED_TRACE(entry.name);
        const std::string whole = entry.content;
        Put(entry.file(), whole.substr(0, whole.size() / 2));
        std::thread rewriter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // In place, as a rewrite of another user's file lands: never shorter meanwhile.
            const int fd = ::open(entry.file().c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
            ::close(fd);
        });
        const bool found = entry.read();
        rewriter.join();
        EXPECT_TRUE(found);
    }
    // Content that stays cut short is damaged, read once more by the store's own read and logged.
    Put(SharedFile(), "{\"libraryPath\" : \"/Vol");
    using Store = PreferenceFile<std::string, SystemStoragePolicy>;
    std::string path;
    EXPECT_FALSE(Store().read("libraryPath", path));
    EXPECT_FALSE(Store().read("libraryPath", path));
    EXPECT_EQ(Count(Logs(), "Failed to parse following JSON from file '" + SharedFile() + "'"), 2u);
}

} // namespace
