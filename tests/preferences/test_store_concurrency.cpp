// Writers of one file at the same time, in two processes and in two threads: no change is lost and
// a reader always finds a whole file.

#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/PreferenceImpl.h"
#include "preferences/internals/StoragePolicy.h"
#include "tests/preferences/PreferencesTestSupport.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace ulmora::preferences;
using namespace ulmora::test::prefs;
using Poco::JSON::Object;
namespace test = ulmora::test;

using FileStore = PreferenceFile<bool, SystemStoragePolicy>;
using PlatformStore = PreferenceImpl<std::string, legacy_preferences::UserStoragePolicy>;

// Writes count keys "<prefix>.<n>" into the shared file, through the file store or the platform store.
bool WriteKeys(bool fileStore, const std::string& prefix, int count)
{
    for (int n = 0; n < count; ++n) {
        const std::string key = prefix + "." + std::to_string(n);
        if (fileStore) {
            FileStore().write(key, true);
        } else if (!PlatformStore().write(key, std::to_string(n))) {
            return false;
        }
    }
    return true;
}

Object::Ptr Parse(const std::string& text)
{
    if (text.empty()) return new Object(false);
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
    return parser.parse(text).extract<Object::Ptr>();
}

// The keys of both writers that are missing from the shared file.
std::string MissingKeys(int count)
{
    const Object::Ptr object = Parse(test::ReadFile(SharedFile()));
    std::string missing;
    for (int n = 0; n < count; ++n) {
        for (const std::string prefix : {"file", "platform"}) {
            const std::string key = prefix + "." + std::to_string(n);
            if (!object->has(key)) missing += key + " ";
        }
    }
    return missing;
}

// Runs both writers at once while this thread reads the file over and over; the number of reads
// that did not find a whole JSON object.
int WhileReading(const std::function<void()>& first, const std::function<void()>& second)
{
    std::atomic<int> running{2};
    std::thread a([&] {
        first();
        --running;
    });
    std::thread b([&] {
        second();
        --running;
    });
    int torn = 0;
    while (running > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!Exists(SharedFile())) continue;
        try {
            Parse(test::ReadFile(SharedFile()));
        } catch (const Poco::Exception&) {
            ++torn;
        }
    }
    a.join();
    b.join();
    return torn;
}

TEST(StoreConcurrency, TwoProcessesWritingTheSharedFileAtOnceLoseNoKey)
{
    constexpr int count = 500;
    Poco::File(SharedFolder()).createDirectories();
    const std::string go = test::ScratchDir("start") + "/go";
    // Each child waits for the go file, so both start writing together. Both are forked by this
    // thread before any other runs: a fork beside a thread that allocates can leave the child with
    // the allocator's lock held for ever.
    const auto child = [&go](bool fileStore) {
        return test::StartInChild([&go, fileStore] {
            while (!Exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return WriteKeys(fileStore, fileStore ? "file" : "platform", count) ? 0 : 1;
        });
    };
    test::RunningChild fileWriter = child(true);
    test::RunningChild platformWriter = child(false);
    test::WriteFile(go, "");
    test::ChildResult files, platform;
    const int torn = WhileReading([&] { files = fileWriter.wait(); }, [&] { platform = platformWriter.wait(); });
    EXPECT_EQ(files.exitCode, 0) << files.output;
    EXPECT_EQ(platform.exitCode, 0) << platform.output;
    EXPECT_EQ(torn, 0) << "a reader met a file that was not whole";
    EXPECT_EQ(MissingKeys(count), "");
}

TEST(StoreConcurrency, TwoThreadsWritingTheSharedFileThroughBothStoresLoseNoKey)
{
    constexpr int count = 200;
    bool filesOk = false, platformOk = false;
    const int torn = WhileReading([&] { filesOk = WriteKeys(true, "file", count); },
                                  [&] { platformOk = WriteKeys(false, "platform", count); });
    EXPECT_TRUE(filesOk);
    EXPECT_TRUE(platformOk);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(MissingKeys(count), "");
}

} // namespace
