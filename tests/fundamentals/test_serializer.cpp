// Versioned storage of JSON documents.

#include "common/Logger.h"
#include "fundamentals/internals/Serializer.h"
#include "tests/support/TestLogger.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Poco::JSON::Object;
using ulmora::fundamentals::ISerializable;
using ulmora::fundamentals::Serializer;
using ulmora::service_library::Logger;
namespace test = ulmora::test;

// Compared with the exact list expected, this shows up any temporary file a store has left behind.
std::vector<std::string> Entries(const std::string& folder)
{
    return test::ListFolder(folder);
}

// Records what the serializer hands it.
class Record : public ISerializable
{
public:
    void WriteToJson(Poco::SharedPtr<Object>& object) override
    {
        // Has to be taken before the first set, or the object would no longer be empty.
        emptyOnWrite = object->size() == 0;
        // The record writes its own version number; on reading, the serializer takes it from the
        // document and passes it as the second argument below.
        object->set("version", 2);
        object->set("name", name);
    }
    // Counts calls so that tests can prove it was not reached. A missing name keeps the present
    // one, and the returned flag becomes the result of the whole read.
    bool ReadFromJson(Poco::SharedPtr<Object>& object, unsigned int version) override
    {
        ++reads;
        seenVersion = version;
        if (object->has("name")) name = object->getValue<std::string>("name");
        return accept;
    }

    std::string name = "a/b";
    bool accept = true;
    bool emptyOnWrite = false;
    int reads = 0;
    unsigned int seenVersion = 0;
};

class SerializerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::StartTestLogger();
        dir_ = test::ScratchDir("store");
    }
    static std::string Logs() { return Logger::GetRecentLogs(); }
    std::string dir_;
};

TEST_F(SerializerTest, StoresIntoANewFolderLeavingOnlyTheTarget)
{
    // Two levels that do not exist yet, both to be created by the store.
    const std::string folder = dir_ + "/new/deeper";
    Record record;
    ASSERT_TRUE(Serializer::Serialize(&record, folder + "/selfupdate.json"));
    EXPECT_TRUE(record.emptyOnWrite);
    EXPECT_EQ(test::ReadFile(folder + "/selfupdate.json"),
              "{\n     \"name\" : \"a\\/b\",\n     \"version\" : 2\n}");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"selfupdate.json"});

    Record back;
    // The default name equals the stored one, so without clearing it the comparison below would
    // pass even if nothing were read.
    back.name.clear();
    ASSERT_TRUE(Serializer::Deserialize(&back, folder + "/selfupdate.json"));
    EXPECT_EQ(back.name, "a/b");
    EXPECT_EQ(back.seenVersion, 2u);
}

TEST_F(SerializerTest, ReplacingKeepsTheTargetsModeAndAFailedStoreKeepsTheTarget)
{
    const std::string target = dir_ + "/config.json";
    test::WriteFile(target, "{\"old\" : 1}");
    // A mode that a newly created file would not usually get, so a replacement that forgot to copy
    // it is noticed.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    Poco::SharedPtr<Object> object = new Object(false);
    object->set("new", 1);
    ASSERT_TRUE(Serializer::Serialize(object, target));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask covers the set-id and sticky bits besides the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The size limit and the signal setting apply to a whole process, so a child takes them on and
    // the tests after this one are not affected.
    const auto result = test::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The document takes 18 bytes and only 8 fit. With SIGXFSZ ignored, write fails with an
        // error instead of the signal ending the process. The child returns 0 when the store
        // reports that failure.
        const rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return Serializer::Serialize(object, target) ? 1 : 0;
    });
    EXPECT_EQ(result.exitCode, 0) << "a store that cannot be written reports failure\n" << result.output;
    // The earlier content must be complete, so a short write may not have reached the target
    // itself.
    EXPECT_EQ(test::ReadFile(target), "{\n     \"new\" : 1\n}");
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"config.json"});
}

// Renaming over a file needs write permission for the folder, not for the file, so a store by
// replacement alone would get past mode 0444. The target's own permission has to be respected too.
TEST_F(SerializerTest, ATargetThatMayNotBeWrittenIsNotReplaced)
{
    const std::string folder = test::ScratchDir("nobody");
    const auto result = test::RunInChild(
        [&] {
            const std::string target = folder + "/locked.json";
            // Written inside the child, so the file belongs to the user the child runs as.
            test::WriteFile(target, "kept");
            ::chmod(target.c_str(), 0444);
            Poco::SharedPtr<Object> object = new Object(false);
            // Findings are gathered as text and printed, because the parent sees just the child's
            // exit code and output.
            std::string failures;
            if (Serializer::Serialize(object, target)) failures += "the store succeeded\n";
            if (test::ReadFile(target) != "kept") failures += "the target changed\n";
            if (Entries(folder) != std::vector<std::string>{"locked.json"}) failures += "a temporary file was left\n";
            std::fputs(failures.c_str(), stdout);
            return failures.empty() ? 0 : 1;
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Exception during JSON serialization to file " + folder + "/locked.json"),
              std::string::npos)
        << result.output;
}

// In a sticky folder, another user may not rename over or delete a file that is not his, even one
// he may write. The store must still succeed there and leave no second file behind.
TEST_F(SerializerTest, AWritableTargetOfAnotherOwnerInAStickyFolderIsStored)
{
    const std::string folder = test::ScratchDir("sticky");
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string target = folder + "/config.json";
    test::WriteFile(target, "old");
    // Set apart from the creation, since the umask would take write permission away from others.
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    const auto result = test::RunInChild(
        [&] {
            Poco::SharedPtr<Object> object = new Object(false);
            object->set("new", 1);
            // Here 0 means the store succeeded, the reverse of the size limit test.
            return Serializer::Serialize(object, target) ? 0 : 1;
        },
        true);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ReadFile(target), "{\n     \"new\" : 1\n}");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"config.json"});
}

TEST_F(SerializerTest, RefusesMissingFilesAndFolders)
{
    for (const std::string& path : {dir_, dir_ + "/absent.json"}) {
        Poco::SharedPtr<Object> object = new Object(false);
        // A second reference shows that a refused read leaves the caller's object in place.
        Poco::SharedPtr<Object> kept = object;
        EXPECT_FALSE(Serializer::Deserialize(object, path));
        EXPECT_EQ(object.get(), kept.get());
        Record record;
        EXPECT_FALSE(Serializer::Deserialize(&record, path));
        // The path is refused before the record is asked for anything.
        EXPECT_EQ(record.reads, 0);
        EXPECT_NE(Logs().find("[Error]"), std::string::npos);
        EXPECT_NE(Logs().find("File does not exist or directory path was passed to Serializer::Deserialize ('" +
                              path + "')"),
                  std::string::npos);
    }
}

TEST_F(SerializerTest, HandsTheFormatVersionToTheReader)
{
    struct Case
    {
        const char* content;
        unsigned int version;
    };
    // A document without a version counts as version 1, and so does an empty file. A number given
    // as a string is converted.
    const std::vector<Case> cases = {{"", 1}, {"{}", 1}, {"{\"version\" : 3}", 3}, {"{\"version\" : \"4\"}", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir_ + "/versioned.json";
        test::WriteFile(path, c.content);
        Record record;
        EXPECT_TRUE(Serializer::Deserialize(&record, path));
        EXPECT_EQ(record.seenVersion, c.version);

        Record fromText;
        // Empty text is left out for the buffer form, as JsonSerializer refuses an empty buffer.
        if (*c.content) {
            EXPECT_TRUE(Serializer::DeserializeFromBuffer(&fromText, c.content));
            EXPECT_EQ(fromText.seenVersion, c.version);
        }
    }

    // A version that does not convert to an unsigned number raises a Poco::Exception instead of
    // returning false, so callers of this form have to expect both. It is converted before the
    // record is called, hence no reads.
    for (const char* bad : {"{\"version\" : -1}", "{\"version\" : \"x\"}", "{\"version\" : {}}"}) {
        Record record;
        EXPECT_THROW(Serializer::DeserializeFromBuffer(&record, bad), Poco::Exception) << bad;
        EXPECT_EQ(record.reads, 0);
    }

    Record refusing;
    refusing.accept = false;
    // The record's own refusal is passed on as the result, after exactly one call.
    EXPECT_FALSE(Serializer::DeserializeFromBuffer(&refusing, "{}"));
    EXPECT_EQ(refusing.reads, 1);
    Record neverCalled;
    // A top-level array is an ordinary failure, reported by false and not by an exception.
    EXPECT_FALSE(Serializer::DeserializeFromBuffer(&neverCalled, "[]"));
    EXPECT_EQ(neverCalled.reads, 0);
}

TEST_F(SerializerTest, BufferFormsReadUpToTheFirstNul)
{
    // Eleven bytes of JSON, the NUL and eight more make 20; the length is given so that the string
    // holds them all. JsonReader refuses a NUL after a document, so the text must be cut before it
    // is parsed.
    const std::string text("{\"a\" : [1]}\0trailing", 20);
    Poco::SharedPtr<Object> object;
    ASSERT_TRUE(Serializer::DeserializeFromBuffer(object, text));
    EXPECT_EQ(object->getArray("a")->size(), 1u);

    Poco::SharedPtr<Poco::JSON::Array> array;
    ASSERT_TRUE(Serializer::DeserializeFromBuffer(array, std::string("[1, 2]\0x", 8)));
    EXPECT_EQ(array->size(), 2u);

    std::string written;
    ASSERT_TRUE(Serializer::SerializeToBuffer(object, written));
    EXPECT_EQ(written, "{\n     \"a\" : [\n          1\n     ]\n}");
}

// The serializer's temporary file has a name nobody can plant beforehand, and the folders it
// creates are never made through a stranger's link in a folder that other users may write.
TEST_F(SerializerTest, PlantedLinksInAFolderOthersMayChangeAreNeverWrittenThrough)
{
    const std::string own = test::ScratchDir("own");
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    const std::string victim = own + "/victim.json";
    test::WriteFile(victim, "victim");
    const std::string shared = dir_;  // writable by everybody
    // A store that used this fixed name for its temporary file would overwrite the victim through
    // the link.
    ASSERT_TRUE(test::LinkAs(test::strangerUid, victim, (shared + "/selfupdate.json.temporary")));
    // A link to a folder, standing where the second store below would have to create or enter one.
    ASSERT_TRUE(test::LinkAs(test::strangerUid, own, (shared + "/Kelvohaus")));

    Poco::SharedPtr<Object> object = new Object(false);
    object->set("new", 1);
    // The planted file link must not stop the store either; it is simply not used.
    ASSERT_TRUE(Serializer::Serialize(object, shared + "/selfupdate.json"));
    EXPECT_EQ(test::ReadFile(shared + "/selfupdate.json"), "{\n     \"new\" : 1\n}");
    EXPECT_EQ(test::ReadFile(victim), "victim");

    // Going through the linked folder would create a subfolder in the private one, so the store is
    // refused, and the listing below shows that nothing was added there.
    EXPECT_FALSE(Serializer::Serialize(object, shared + "/Kelvohaus/Ulmora/selfupdate.json"));
    EXPECT_EQ(Entries(own), std::vector<std::string>{"victim.json"});
}

} // namespace
