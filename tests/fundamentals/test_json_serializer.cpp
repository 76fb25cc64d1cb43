// Layout, escaping and reading of JSON files and buffers.

#include "common/Logger.h"
#include "fundamentals/internals/JsonAlgorithms.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "tests/support/TestLogger.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestSupport.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;
using ulmora::service_library::Logger;
namespace json_algorithms = ulmora::fundamentals::json_algorithms;
namespace test = ulmora::test;

class JsonSerializerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::StartTestLogger();
        dir_ = test::ScratchDir("json");
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Tests look for substrings in this text, so other messages logged around the expected one do
    // not matter.
    static std::string Logs() { return Logger::GetRecentLogs(); }

    // A failed write is recorded as a test failure, yet the helper still returns, so the caller's
    // comparison then runs on the empty text.
    static std::string Written(const Object::Ptr& object)
    {
        std::string text;
        EXPECT_TRUE(JsonSerializer::writeToBuffer(object, text));
        return text;
    }

    std::string dir_;
};

// The members are set in an order other than that of their names, so the expected text also shows
// that the output is sorted. Containers are stored as Ptr values, the form in which POCO's
// getObject and getArray find them again.
Object::Ptr Example()
{
    Object::Ptr object = new Object(false);
    object->set("version", 1);
    object->set("name", std::string("Zo\xC3\xAB/x"));
    Array::Ptr list = new Array;
    list->add(1);
    list->add(2);
    object->set("list", list);
    Object::Ptr flags = new Object(false);
    flags->set("a", true);
    object->set("flags", flags);
    object->set("empty", Object::Ptr(new Object(false)));
    return object;
}

// Five spaces for each level, a space on both sides of the colon and no line break after the last
// brace. An empty object still takes two lines. The tests compare whole texts, so a change of a
// single blank in the writer fails here.
const char exampleText[] = "{\n"
                           "     \"empty\" : {\n"
                           "     },\n"
                           "     \"flags\" : {\n"
                           "          \"a\" : true\n"
                           "     },\n"
                           "     \"list\" : [\n"
                           "          1,\n"
                           "          2\n"
                           "     ],\n"
                           "     \"name\" : \"Zo\\u00EB\\/x\",\n"
                           "     \"version\" : 1\n"
                           "}";

TEST_F(JsonSerializerTest, WritesTheFileLayoutByteForByte)
{
    ASSERT_TRUE(JsonSerializer::writeToFile(Example(), path("example.json")));
    EXPECT_EQ(test::ReadFile(path("example.json")), exampleText);
    // The buffer form must give the same bytes as the file form.
    EXPECT_EQ(Written(Example()), exampleText);
}

TEST_F(JsonSerializerTest, WritesEmptyAndNestedContainers)
{
    // The outermost object follows the same rule as a nested one, with the closing brace on a line
    // of its own.
    EXPECT_EQ(Written(new Object(false)), "{\n}");

    Object::Ptr inner = new Object(false);
    inner->set("b", 1);
    Array::Ptr array = new Array;
    array->add(inner);
    // An empty array gets a blank line between its brackets, unlike an empty object, which has
    // none.
    array->add(Array::Ptr(new Array));
    Object::Ptr object = new Object(false);
    object->set("a", array);
    object->set("e", Array::Ptr(new Array));
    // An empty Var is written as null. A null Object::Ptr is a different thing and makes the whole
    // write fail, as AnObjectThatCannotBeWrittenTouchesNothing shows.
    object->set("n", Poco::Dynamic::Var());
    // A char comes out as a string of one character, not as its numeric code.
    object->set("c", 'x');
    object->set("t", false);
    object->set("z", -12);
    EXPECT_EQ(Written(object), "{\n"
                               "     \"a\" : [\n"
                               "          {\n"
                               "               \"b\" : 1\n"
                               "          },\n"
                               "          [\n"
                               "\n"
                               "          ]\n"
                               "     ],\n"
                               "     \"c\" : \"x\",\n"
                               "     \"e\" : [\n"
                               "\n"
                               "     ],\n"
                               "     \"n\" : null,\n"
                               "     \"t\" : false,\n"
                               "     \"z\" : -12\n"
                               "}");
}

TEST_F(JsonSerializerTest, EscapesStringsToAscii)
{
    struct Case
    {
        std::string value;
        // Only the part between the quotes; the loop adds the layout around it.
        std::string written;
    };
    const std::vector<Case> cases = {
        {"\xC3\xA9", "\\u00E9"},
        {"\xE2\x82\xAC", "\\u20AC"},
        {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        {"a/b", "a\\/b"},
        {"\"\\", "\\\"\\\\"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"\x01", "\\u0001"},
        {std::string("\0", 1), "\\u0000"},
        {"\x7F", "\\u007F"},
        {"\xFF", "\\u00FF"},
        // Bytes outside a well-formed sequence are escaped one by one, whatever surrounds them.
        {"\xC3\xA9\xA9", "\\u00E9\\u00A9"},
        {"\x80\x80", "\\u0080\\u0080"},
        {"\xC0\x80", "\\u00C0\\u0080"},
        {"\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},
        {"\xE2\x82x", "\\u00E2\\u0082x"},
        {"\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
        {"\xF8\x88\x80\x80\x80", "\\u00F8\\u0088\\u0080\\u0080\\u0080"},
    };
    for (const auto& c : cases) {
        Object::Ptr object = new Object(false);
        object->set("s", c.value);
        // The message names the escaped form, because the raw value may hold bytes that cannot be
        // printed.
        EXPECT_EQ(Written(object), "{\n     \"s\" : \"" + c.written + "\"\n}") << "value " << c.written;
    }

    // Member names go through the same escaping as values.
    Object::Ptr keyed = new Object(false);
    keyed->set("\xC3\xA9/k", 1);
    EXPECT_EQ(Written(keyed), "{\n     \"\\u00E9\\/k\" : 1\n}");
}

TEST_F(JsonSerializerTest, WritesKeysInByteOrder)
{
    Object::Ptr object = new Object(false);
    // Sorting uses the raw bytes, before escaping. The name that starts with byte c3 comes last
    // for that reason; sorted by its escaped form it would start with a backslash, 5c, and stand
    // between "B" (42) and "a" (61).
    for (const char* key : {"b", "\xC3\xA9", "ab", "B", "a"}) object->set(key, 0);
    EXPECT_EQ(Written(object), "{\n"
                               "     \"B\" : 0,\n"
                               "     \"a\" : 0,\n"
                               "     \"ab\" : 0,\n"
                               "     \"b\" : 0,\n"
                               "     \"\\u00E9\" : 0\n"
                               "}");
}

TEST_F(JsonSerializerTest, ReadsBackWhatItWrote)
{
    Object::Ptr object = Example();
    // Covers what the writer has to change, a character outside the basic plane, quotes, a
    // backslash and a line break, all of which the reader must turn back.
    object->set("text", std::string("\xF0\x9F\x98\x80 \"q\" \\ \n"));
    ASSERT_TRUE(JsonSerializer::writeToFile(object, path("round.json")));

    Object::Ptr read;
    ASSERT_TRUE(JsonSerializer::readFromFile(read, path("round.json")));
    EXPECT_EQ(read->getValue<std::string>("name"), "Zo\xC3\xAB/x");
    EXPECT_EQ(read->getValue<std::string>("text"), "\xF0\x9F\x98\x80 \"q\" \\ \n");
    EXPECT_EQ(read->getArray("list")->size(), 2u);
    EXPECT_TRUE(read->getObject("flags")->getValue<bool>("a"));
    // An empty object has to come back as an object, not as null or a missing member.
    EXPECT_EQ(read->getObject("empty")->size(), 0u);
}

// A failure must show before anything is put in place: an existing file keeps its content, a new
// one does not appear and a buffer keeps its text. Writing piece by piece straight into the target
// would break this as soon as the bad member was reached.
TEST_F(JsonSerializerTest, AnObjectThatCannotBeWrittenTouchesNothing)
{
    test::WriteFile(path("kept.json"), "old");
    Object::Ptr nested = new Object(false);
    // A null pointer one level down, so the outer object looks sound until its members are
    // written.
    nested->set("broken", Object::Ptr());

    EXPECT_FALSE(JsonSerializer::writeToFile(nested, path("kept.json")));
    // The null object at the top is refused in the same way and logged with the same message.
    EXPECT_FALSE(JsonSerializer::writeToFile(Object::Ptr(), path("never.json")));
    EXPECT_NE(::access(path("never.json").c_str(), F_OK), 0);
    EXPECT_EQ(test::ReadFile(path("kept.json")), "old");
    EXPECT_NE(Logs().find("Failed to write JSON to file '" + path("kept.json") + "'."), std::string::npos);
    EXPECT_NE(Logs().find("Failed to write JSON to file '" + path("never.json") + "'."), std::string::npos);

    std::string text = "unchanged";
    EXPECT_FALSE(JsonSerializer::writeToBuffer(nested, text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_NE(Logs().find("[Warning]"), std::string::npos);
    EXPECT_NE(Logs().find("Could not serialize JSON object to buffer."), std::string::npos);
}

// Creating folders is the task of Serializer::Serialize, whose own test stores into two missing
// levels; this lower layer reports failure and leaves the disk alone.
TEST_F(JsonSerializerTest, WritingIntoAMissingFolderFails)
{
    const std::string target = path("missing/folder/file.json");
    EXPECT_FALSE(JsonSerializer::writeToFile(Example(), target));
    EXPECT_NE(Logs().find("Failed to write JSON to file '" + target + "'."), std::string::npos);
    EXPECT_NE(::access(path("missing").c_str(), F_OK), 0) << "no folder is created";
}

TEST_F(JsonSerializerTest, ReadsFiles)
{
    struct Case
    {
        const char* name;
        std::string content;
        // Holds for readFromFile and isValidJsonFile alike, which have to agree on each file.
        bool valid;
    };
    // An empty file counts as an empty object, though the parser itself refuses empty text. Valid
    // JSON whose top level is an array or a number is refused, as are comments.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"object", "{\"a\" : 1}", true},
        {"nul", "{\"a\" : \"x\\u0000y\"}", true},
        {"array", "[1, 2]", false},
        {"number", "42", false},
        {"broken", "{\"a\" : ", false},
        {"comment", "{\"a\" : 1 /* note */}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".json");
        test::WriteFile(file, c.content);
        // The caller's pointer starts on a marked object. Success must put a new object in its
        // place rather than fill the old one, and failure must leave the pointer as it was;
        // comparing addresses tells these apart.
        Object::Ptr sentinel = new Object(false);
        sentinel->set("sentinel", 1);
        Object::Ptr read = sentinel;
        EXPECT_EQ(JsonSerializer::readFromFile(read, file), c.valid);
        EXPECT_EQ(json_algorithms::isValidJsonFile(file), c.valid);
        if (c.valid) {
            EXPECT_NE(read.get(), sentinel.get());
            EXPECT_FALSE(read->has("sentinel"));
        } else {
            EXPECT_EQ(read.get(), sentinel.get());
            // A parse failure logs the full content of the file, which matters for what may be
            // read through links, tested further down.
            EXPECT_NE(Logs().find("Failed to parse following JSON from file '" + file + "': " + c.content + "."),
                      std::string::npos);
        }
    }

    Object::Ptr read;
    // Reads files the loop has written, so this part has to stay after it.
    ASSERT_TRUE(JsonSerializer::readFromFile(read, path("nul.json")));
    // The length of 3 keeps the NUL and the y; without it the expected string would be just "x"
    // and would not match.
    EXPECT_EQ(read->getValue<std::string>("a"), std::string("x\0y", 3));
    ASSERT_TRUE(JsonSerializer::readFromFile(read, path("empty.json")));
    EXPECT_EQ(read->size(), 0u);
}

TEST_F(JsonSerializerTest, AFileThatCannotBeReadIsNoEmptyObject)
{
    // An absent file and a folder both fail to be read, in contrast to an empty file, which
    // succeeds. Callers can thus tell missing settings from blank ones.
    for (const std::string& unreadable : {path("absent.json"), dir_}) {
        Object::Ptr read;
        EXPECT_FALSE(JsonSerializer::readFromFile(read, unreadable)) << unreadable;
        EXPECT_TRUE(read.isNull());
        EXPECT_FALSE(json_algorithms::isValidJsonFile(unreadable));
        // This message names the path only, since there is no content to show.
        EXPECT_NE(Logs().find("Failed to read the content of file '" + unreadable +
                              "'. It was expected to contain JSON."),
                  std::string::npos);
    }
}

// A stranger's link in a folder that other users may write may have been planted to make the
// reader read, and on a parse failure log, another file; it is not followed. The user's own links
// are.
TEST_F(JsonSerializerTest, ReadsNoLinkPlantedInAFolderOthersMayChange)
{
    const std::string own = test::ScratchDir("own");
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    test::WriteFile(own + "/private.json", "{\"secret\" : \"s3cr3t\"}");
    const std::string planted = path("config.json");  // in a folder everybody may write
    // What decides is who made the link and where it lies: the target belongs to the user running
    // the test and could be read directly.
    ASSERT_TRUE(test::LinkAs(test::strangerUid, (own + "/private.json"), planted));
    Object::Ptr read;
    EXPECT_FALSE(JsonSerializer::readFromFile(read, planted));
    EXPECT_TRUE(read.isNull());
    // The link is treated as an unreadable file, so the message without content is logged.
    EXPECT_NE(Logs().find("Failed to read the content of file '" + planted + "'. It was expected to contain JSON."),
              std::string::npos);

    // Made by the test's own user in a folder closed to others. The relative target is resolved
    // from the folder of the link, not from the working directory.
    ASSERT_EQ(::symlink("private.json", (own + "/link.json").c_str()), 0);
    ASSERT_TRUE(JsonSerializer::readFromFile(read, own + "/link.json"));
    EXPECT_EQ(read->getValue<std::string>("secret"), "s3cr3t");
}

TEST_F(JsonSerializerTest, ReadsBuffers)
{
    Object::Ptr object;
    // The type of the pointer passed selects which top-level container is accepted. Names come
    // back sorted, although "b" stands first in the text.
    ASSERT_TRUE(JsonSerializer::readFromBuffer(object, "{\"b\" : [true], \"a\" : {}}"));
    EXPECT_EQ(object->getNames(), (std::vector<std::string>{"a", "b"}));

    Array::Ptr array;
    ASSERT_TRUE(JsonSerializer::readFromBuffer(array, "[\"x\", 2]"));
    EXPECT_EQ(array->size(), 2u);

    // Second references to the current objects, so that a failed read that swaps or clears the
    // caller's pointer is noticed.
    Object::Ptr keptObject = object;
    Array::Ptr keptArray = array;
    // Empty text is an error for a buffer, while an empty file is not.
    for (const std::string& text : {std::string(), std::string("[1]"), std::string("{\"a\" : 1 // c\n}")}) {
        EXPECT_FALSE(JsonSerializer::readFromBuffer(object, text)) << text;
        EXPECT_EQ(object.get(), keptObject.get());
        EXPECT_NE(Logs().find("Reading generic JSON buffer failed. Buffer: " + text), std::string::npos);
    }
    EXPECT_FALSE(JsonSerializer::readFromBuffer(array, "{}"));
    EXPECT_EQ(array.get(), keptArray.get());
}

} // namespace
