// Two processes using the preferences object on the same files at once, one writing per-user
// settings (whose name and id also go into the shared file), one the system-wide group, while a
// third process reads both files.

#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/Preferences.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using ulmora::fundamentals::Singleton;
using Location = Preferences::NotificationLocation;
namespace test = ulmora::test;

// An even count matters to the final checks: the last round is 59, and 59 % 2 == 0 is false, so
// the parity-driven flags must end as "false". An odd count would leave them "true".
constexpr int rounds = 60;

// Each round overwrites the same members with values derived from the round number, so the end
// state shows whether the last write survived.
void WritePerUser(Preferences& preferences, int round)
{
    const std::string n = std::to_string(round);
    preferences.setUsername("user " + n);
    preferences.setUserId("id " + n);
    preferences.setKeepLoggedIn(round % 2 == 0);
    preferences.setBandwidthLimitValue(static_cast<unsigned int>(round));
    preferences.setNotifChatMessage(Location::Overlay, round % 2 == 0);
}

// Shares the file it writes with the name and id from WritePerUser, which is where one writer
// could drop the other's members.
void WriteSystemWide(Preferences& preferences, int round)
{
    const std::string n = std::to_string(round);
    preferences.setLibraryPath("/Volumes/Library " + n);
    preferences.setStoragePath("/Volumes/Storage " + n);
    preferences.setSupportPath("/Volumes/Support " + n);
    preferences.setPublicBetasEnabled(round % 2 == 0);
}

TEST(PreferencesProcesses, TwoProcessesWritingAtOnceLoseNoMemberAndReadersAlwaysFindWholeFiles)
{
    StartLog("preferences_processes");
    const std::string go = test::ScratchDir("start") + "/go";
    // Both writers are forked by this thread before any other runs: a fork beside a thread that
    // allocates can leave the child with the allocator's lock held for ever.
    const auto writer = [&go](void (*write)(Preferences&, int)) {
        // The child polls for the go file, so neither writer gets a head start while the other is
        // still being forked.
        return test::StartInChild([&go, write] {
            while (!Exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Created after the fork, so each child builds its own object and the two meet only
            // through the files.
            auto& preferences = Singleton<Preferences, std::mutex>::Instance();
            for (int round = 0; round < rounds; ++round) write(preferences, round);
            return 0;
        });
    };
    test::RunningChild perUserWriter = writer(&WritePerUser);
    test::RunningChild systemWideWriter = writer(&WriteSystemWide);
    // Counts the writers still working. Each waiting thread lowers it only after storing its
    // child's result.
    std::atomic<int> running{2};
    test::ChildResult perUser, systemWide;
    std::thread first([&] {
        perUser = perUserWriter.wait();
        --running;
    });
    std::thread second([&] {
        systemWide = systemWideWriter.wait();
        --running;
    });
    // Creating the file releases both children. It comes after the waiting threads start, so the
    // read loop overlaps the writing.
    test::WriteFile(go, "");
    int reads = 0, torn = 0;
    while (running > 0) {
        for (const std::string& file : {UserFile(), SharedFile()}) {
            // Until a writer's first store the file may be absent, which is not a torn read.
            if (!Exists(file)) continue;
            ++reads;
            if (!ParseFile(file)) ++torn;
        }
    }
    first.join();
    second.join();
    // Checked after both joins: the results are complete by then, and an early return cannot
    // destroy a joinable thread.
    ASSERT_EQ(perUser.exitCode, 0) << perUser.output;
    ASSERT_EQ(systemWide.exitCode, 0) << systemWide.output;
    // Without at least one read, zero torn files would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";

    const std::string last = std::to_string(rounds - 1);
    EXPECT_EQ(Member(UserFile(), "username"), "\"user " + last + "\"");
    EXPECT_EQ(Member(UserFile(), "userId"), "\"id " + last + "\"");
    EXPECT_EQ(Member(UserFile(), "bandwidthLimitValue"), last);
    EXPECT_EQ(Member(UserFile(), "keepLoggedIn"), "false");
    EXPECT_EQ(Member(UserFile(), "notifChatMessage_overlay"), "false");
    // Written by the per-user child into the file the other child was rewriting. Finding these
    // members beside the three paths, all from round 59, shows that neither writer put back an
    // outdated copy.
    EXPECT_EQ(Member(SharedFile(), "username"), "\"user " + last + "\"");
    EXPECT_EQ(Member(SharedFile(), "userId"), "\"id " + last + "\"");
    EXPECT_EQ(Member(SharedFile(), "libraryPath"), "\"/Volumes/Library " + last + "\"");
    EXPECT_EQ(Member(SharedFile(), "storagePath"), "\"/Volumes/Storage " + last + "\"");
    EXPECT_EQ(Member(SharedFile(), "supportPath"), "\"/Volumes/Support " + last + "\"");
    EXPECT_EQ(Member(SharedFile(), "previewBuildsEnabled"), "false");
}

} // namespace
