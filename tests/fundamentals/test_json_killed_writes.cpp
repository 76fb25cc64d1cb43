// Writers killed while they write: the file always reads as the old or the new document, and
// the temporary files they leave behind are removed by the next write.

#include "fundamentals/internals/JsonSerializer.h"
#include "tests/support/TestSupport.h"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;
namespace test = ulmora::test;

Object::Ptr Document(const std::string& value, int members)
{
    Object::Ptr object = new Object(false);
    for (int i = 0; i < members; ++i) object->set("key" + std::to_string(i), value);
    return object;
}

std::string TextOf(const Object::Ptr& object)
{
    std::string text;
    JsonSerializer::writeToBuffer(object, text);
    return text;
}

std::string WithoutTrailingSpaces(std::string text)
{
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Tells the test through the child's output that a write starts.
void Mark()
{
    const char mark = 1;
    [[maybe_unused]] const ssize_t written = ::write(1, &mark, 1);
}

// A root file that everybody may write, in a sticky folder that everybody may add to: another
// user's writes can neither replace it nor rename over it, so they rewrite it in place. The
// writer alternates two documents, one longer than the other, and is killed at a random moment;
// each time the file must read as the document being written or the one before it.
TEST(KilledWrites, ARewriteInPlaceLeavesTheOldOrTheNewDocument)
{
    if (!test::IsRoot()) GTEST_SKIP() << "needs root to write as uid 65534 in a child";
    const std::string folder = test::ScratchDir("kills");
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string target = folder + "/config.json";
    const Object::Ptr documents[2] = {Document(std::string(60, 'a'), 40), Document("b", 30)};
    const std::string texts[2] = {TextOf(documents[0]), TextOf(documents[1])};
    ASSERT_GT(texts[0].size(), texts[1].size());
    ASSERT_LE(texts[0].size(), 4096u) << "a page is what one write keeps whole";
    test::WriteFile(target, "");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);

    constexpr int kills = 100;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay(0, 4000);
    int old = 0, fresh = 0, torn = 0;
    for (int round = 0; round < kills; ++round) {
        test::WriteFile(target, texts[1]);  // each kill starts from the same document
        test::RunningChild writer = test::StartInChild(
            [&] {
                for (unsigned n = 0;; ++n) {
                    Mark();
                    JsonSerializer::writeToFile(documents[n % 2], target);
                }
                return 0;
            },
            true);
        ASSERT_TRUE(writer.waitForOutput());
        ::usleep(static_cast<useconds_t>(delay(random)));
        const int started = static_cast<int>(writer.kill().output.size());
        const std::string& inProgress = texts[(started - 1) % 2];
        const std::string& before = texts[started % 2];
        const std::string content = test::ReadFile(target);
        Poco::SharedPtr<Object> parsed;
        const bool parses = JsonSerializer::readFromFile(parsed, target);
        if (parses && WithoutTrailingSpaces(content) == inProgress) {
            ++fresh;
        } else if (parses && WithoutTrailingSpaces(content) == before) {
            ++old;
        } else {
            ++torn;
            ADD_FAILURE() << "kill " << round << " left " << content.size() << " bytes:\n" << content;
        }
    }
    std::printf("%d kills: %d left the old document, %d the new one, %d a torn file\n", kills, old, fresh, torn);
    RecordProperty("old", old);
    RecordProperty("new", fresh);
    RecordProperty("torn", torn);
    EXPECT_EQ(old + fresh, kills);

    // Whatever the killed writers left beside the file goes with the next write of their user, and
    // a rewrite that is not killed leaves the text alone, without padding.
    const auto result = test::RunInChild(
        [&] {
            const bool written = JsonSerializer::writeToFile(documents[0], target) &&
                                 JsonSerializer::writeToFile(documents[1], target);
            return written ? 0 : 1;
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ListFolder(folder), std::vector<std::string>{"config.json"});
    EXPECT_EQ(test::ReadFile(target), texts[1]);
}

std::string TemporaryName(const std::string& target, pid_t pid, const std::string& random)
{
    return "." + target + "." + std::to_string(pid) + "-" + random + ".temporary";
}

pid_t DeadProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Of the temporary files beside a target, the next write removes those of this user that no
// living process writes: named after a process that is gone and not locked by anybody. One named
// after this process may be another thread's write.
TEST(KilledWrites, StaleTemporariesOfTheTargetGoWithItsNextWrite)
{
    const std::string folder = test::ScratchDir("stale");
    const pid_t dead = DeadProcess();
    const std::string stale = TemporaryName("config.json", dead, "0123456789abcdef");
    const std::string ofThisProcess = TemporaryName("config.json", ::getpid(), "00000000000000aa");
    const std::string foreign = TemporaryName("config.json", dead, "fedcba9876543210");
    const std::string otherTarget = TemporaryName("other.json", dead, "0123456789abcdef");
    const std::string lookalike = ".config.json.backup";
    const std::string locked = TemporaryName("config.json", dead, "1111111111111111");
    for (const auto& name : {stale, ofThisProcess, foreign, otherTarget, lookalike, locked})
        test::WriteFile(folder + "/" + name, "left behind");
    ASSERT_EQ(::chown((folder + "/" + foreign).c_str(), 65534, 65534), 0);

    // A living process named in a temporary file, and a living process that holds a lock on one
    // named after a process that is gone (a writer in another process namespace).
    test::RunningChild living = test::StartInChild([&] {
        const int fd = ::open((folder + "/" + locked).c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        Mark();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(living.waitForOutput());
    const std::string alive = TemporaryName("config.json", living.pid(), "2222222222222222");
    test::WriteFile(folder + "/" + alive, "being written");

    ASSERT_TRUE(JsonSerializer::writeToFile(Document("x", 1), folder + "/config.json"));
    living.kill();

    const std::vector<std::string> entries = test::ListFolder(folder);
    const std::set<std::string> left(entries.begin(), entries.end());
    EXPECT_EQ(left, (std::set<std::string>{"config.json", ofThisProcess, foreign, otherTarget, lookalike, locked,
                                            alive}));
}

} // namespace
