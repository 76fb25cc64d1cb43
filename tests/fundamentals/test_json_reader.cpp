// The JSON reader against POCO's parser: the same values and the same refusals, except that every
// integer is read exactly and a few faults of POCO's are not repeated.

#include "posix/JsonReader.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "tests/fundamentals/JsonComparison.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Poco::JSON::Object;
using ulmora::fundamentals::JsonSerializer;
using namespace ulmora::test::json;
namespace json_reader = ulmora::service_library::json_reader;
namespace test = ulmora::test;

// Puts the opening piece, the inner text and the closing piece together, repeating the outer two
// equally often. A piece with two brackets must be passed already mirrored: open "[{" needs close
// "}]", and each level then counts as two containers. An empty closing piece gives a text that
// breaks off while everything is still open.
std::string Nested(const std::string& open, const std::string& inner, const std::string& close, std::size_t levels)
{
    std::string text;
    for (std::size_t k = 0; k < levels; ++k) text += open;
    text += inner;
    for (std::size_t k = 0; k < levels; ++k) text += close;
    return text;
}

struct Case
{
    std::string text;
    std::string expected;
    bool asPoco = true;  // false: POCO's parser gives something else, a fault of its own
};

// Runs each text through both parsers and goes on after a mismatch, so one run reports all
// differing rows. A row marked as differing from POCO is held to that too: should POCO come to
// give the expected result, the row fails until its flag is changed.
void Check(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        // Some texts hold a million brackets, so failure messages show only the first 80 bytes.
        const std::string shown = Shown(c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text);
        EXPECT_EQ(ByReader(c.text), c.expected) << shown;
        if (c.asPoco) {
            EXPECT_EQ(ByPoco(c.text), c.expected) << "POCO differs on " << shown;
        } else {
            EXPECT_NE(ByPoco(c.text), c.expected) << "POCO agrees on " << shown;
        }
    }
}

// Integers without fraction or exponent stay signed up to 2^63 - 1, become unsigned up to 2^64 - 1
// and beyond that turn into the nearest double. 9007199254740993 is 2^53 + 1, the first whole
// number a double cannot hold, so a detour through a double would show here as ...992.
TEST(JsonReader, ReadsEveryIntegerExactlyAndOtherNumbersAsPocoDoes)
{
    // The sign of zero survives only in doubles: "-0" is the integer 0, "-0.0" keeps its sign. An
    // exponent makes a double even of digits that would fit 64 bits. Overflow is refused while
    // underflow gives a zero with the sign kept. The two values near 2.47e-324 lie just above and
    // just below half the smallest subnormal, so one rounds up to it and the other down to zero.
    // "0.0001e400" shows that the final magnitude counts, here 1e396.
    Check({
        {"-9223372036854775803", "I-9223372036854775803", false},
        {"-9007199254740993", "I-9007199254740993", false},
        {"-999999999999999999", "I-999999999999999999", false},
        {"-9223372036854775808", "I-9223372036854775808"},
        {"-9223372036854775809", "D-0x1p+63", false},
        {"9007199254740993", "I9007199254740993"},
        {"9223372036854775807", "I9223372036854775807"},
        {"9223372036854775808", "U9223372036854775808"},
        {"18446744073709551615", "U18446744073709551615"},
        {"18446744073709551616", "D0x1p+64", false},
        {"36893488147419103233", "D0x1p+65", false},
        {"123456789012345678901234567890", "D0x1.8ee90ff6c373ep+96", false},
        {"-123456789012345678901234567890", "D-0x1.8ee90ff6c373ep+96", false},
        {"1" + std::string(400, '0'), refused},
        {"0", "I0"},
        {"-0", "I0"},
        {"-0.0", "D-0x0p+0"},
        {"1E2", "D0x1.9p+6"},
        {"1e+2", "D0x1.9p+6"},
        {"1e-2", "D0x1.47ae147ae147bp-7"},
        {"0.1", "D0x1.999999999999ap-4"},
        {"12345678901234567890e0", "D0x1.56a95319d63e1p+63"},
        {"1e0000000000000000000001", "D0x1.4p+3"},
        {"0.0000000000000000000000000000000000001e37", "D0x1p+0"},
        {"1.7976931348623157e308", "D0x1.fffffffffffffp+1023"},
        {"1.7976931348623159e308", refused},
        {"1e400", refused},
        {"-1e400", refused},
        {"0.0001e400", refused},
        {"1e-400", "D0x0p+0"},
        {"-1e-400", "D-0x0p+0"},
        {"0." + std::string(400, '0') + "1", "D0x0p+0"},
        {"2.4703282292062328e-324", "D0x0.0000000000001p-1022"},
        {"2.4703282292062327e-324", "D0x0p+0"},
        {"1e99999999999999999999", refused},
        {"1e-99999999999999999999", "D0x0p+0"},
        {"01", refused},
        {"-01", refused},
        {"00", refused},
        {"+1", refused},
        {".5", refused},
        {"1.", refused},
        {"1.e2", refused},
        {"1e", refused},
        {"1e+", refused},
        {"-", refused},
        {"- 1", refused},
        {"0x10", refused},
        {"NaN", refused},
        {"Infinity", refused},
        {"[1.5e]", refused},
    });
}

TEST(JsonReader, ReadsStringsAndTheirEscapesAsPocoDoes)
{
    // Raw bytes below 0x20 must be escaped, whereas 0x7f may stand as it is. Multibyte text has to
    // be well-formed UTF-8: overlong forms such as c0 80, encoded surrogates such as ed a0 80,
    // code points above U+10FFFF such as f4 90 80 80 and sequences cut short are refused, in
    // member names as in values. The text with a raw NUL is built with its length, as the literal
    // alone would end at that byte.
    Check({
        {R"("")", R"("")"},
        {R"("plain text")", R"("plain text")"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\x22\x5c/\x08\x0c\x0a\x0d\x09")"},
        {R"("a\u0000b")", R"("a\x00b")"},
        {R"("\u00e9\u00C9\u20ac")", R"("\xc3\xa9\xc3\x89\xe2\x82\xac")"},
        {R"("\ud83d\ude00")", R"("\xf0\x9f\x98\x80")"},
        {R"("\uDBFF\uDFFF\uD800\uDC00")", R"("\xf4\x8f\xbf\xbf\xf0\x90\x80\x80")"},
        {R"("\uFFFF\uFFFE")", R"("\xef\xbf\xbf\xef\xbf\xbe")"},
        {R"("\ud83d")", refused},
        {R"("\ud83dx")", refused},
        {R"("\ud83d\u0041")", refused},
        {R"("\uD800\uDBFF")", refused},
        {R"("\ude00")", refused},
        {R"("\u12")", refused},
        {R"("\u12g4")", refused},
        {R"("\U0041")", refused},
        {R"("\x41")", refused},
        {R"("\')", refused},
        {"\"\\", refused},
        {"\"abc", refused},
        {"\"a\x01\"", refused},
        {"\"a\x1f\"", refused},
        {"\"a\tb\"", refused},
        {"\"a\nb\"", refused},
        {std::string("\"a\0b\"", 5), refused},
        {"\"a\x7f\"", "\"a\\x7f\""},
        {"\"\xc2\x80\xdf\xbf\"", "\"\\xc2\\x80\\xdf\\xbf\""},
        {"\"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\"",
         "\"\\xe0\\xa0\\x80\\xed\\x9f\\xbf\\xee\\x80\\x80\\xef\\xbf\\xbf\""},
        {"\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"", "\"\\xf0\\x90\\x80\\x80\\xf4\\x8f\\xbf\\xbf\""},
        {"\"\xe9\"", refused},
        {"\"\x80\"", refused},
        {"\"\xc0\x80\"", refused},
        {"\"\xc1\xbf\"", refused},
        {"\"\xc2\"", refused},
        {"\"\xc3\x28\"", refused},
        {"\"\xe0\x9f\xbf\"", refused},
        {"\"\xe1\x80\"", refused},
        {"\"\xed\xa0\x80\"", refused},
        {"\"\xf0\x8f\xbf\xbf\"", refused},
        {"\"\xf4\x90\x80\x80\"", refused},
        {"\"\xf5\x80\x80\x80\"", refused},
        {"\"\xff\"", refused},
        {"{\"\xc3\xa9\":1}", "{\"\\xc3\\xa9\":I1}"},
        {"{\"\xe9\":1}", refused},
        {R"({"\ud83d":1})", refused},
    });
}

// A repeated member name keeps the last value, whatever type the earlier ones had, and members are
// shown in byte order, so "B" stands before "a". Scalars are accepted at the top level; limiting a
// file to an object is left to the callers of the parser.
TEST(JsonReader, ReadsContainersLiteralsAndWhiteSpaceAsPocoDoes)
{
    // White space means space, tab, line feed and carriage return only; vertical tab, form feed,
    // the no-break space and a byte order mark are refused. Empty text is refused here too,
    // although JsonSerializer takes an empty file for an empty object.
    Check({
        {"{}", "{}"},
        {"[]", "[]"},
        {R"({"b":1,"a":[true,false,null],"B":{"":"x"}})", R"({"B":{"":"x"},"a":[true,false,null],"b":I1})"},
        {R"({"a":1,"a":{"b":2},"a":[3]})", R"({"a":[I3]})"},
        {R"([{"a":[]},[{}],"s",1.5,-2])", R"([{"a":[]},[{}],"s",D0x1.8p+0,I-2])"},
        {" \t\n\r{ \"a\" \t:\n1 \r, \"b\" : [ 1 , 2 ] } \r\n\t ", R"({"a":I1,"b":[I1,I2]})"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {R"("top")", R"("top")"},
        {" 7 ", "I7"},
        {"", refused},
        {" \n\t\r", refused},
        {"\v{}", refused},
        {"\f{}", refused},
        {"{}\v", refused},
        {"\xc2\xa0{}", refused},
        {"\xef\xbb\xbf{}", refused},
        {std::string("\0{}", 3), refused},
        {std::string("{}\0", 3), refused},
        {"[1]x", refused},
        {"{}}", refused},
        {"[[1]]]", refused},
        {"{} {}", refused},
        {"1 2", refused},
        {"truex", refused},
        {"tru", refused},
        {"True", refused},
        {"nulL", refused},
        {"[1,]", refused},
        {R"({"a":1,})", refused},
        {"[1 2]", refused},
        {R"({"a" 1})", refused},
        {R"({"a",1})", refused},
        {R"({"a"})", refused},
        {R"({"a":})", refused},
        {R"({"a":1 "b":2})", refused},
        {"{1:2}", refused},
        {"{a:2}", refused},
        {"{'a':2}", refused},
        {R"(["a":1])", refused},
        {"{,}", refused},
        {"[,]", refused},
        {"[,1]", refused},
        {"[1,,2]", refused},
        {"[", refused},
        {"{", refused},
        {R"({"a":)", refused},
        {"[1,", refused},
        {"]", refused},
        {"/*c*/{}", refused},
        {"{}//c", refused},
        {"[1 /*c*/]", refused},
        {"#{}", refused},
    });
}

TEST(JsonReader, RefusesNestingBeyondPocosDepthWithoutExhaustingTheStack)
{
    // Taken from the reader so that the rows follow its limit; the test of the messages below
    // still spells out 128 and has to change with it.
    const std::size_t depth = json_reader::maximumDepth;
    // Arrays and objects share one count, so half as many pairs reach the same limit. An inner
    // "{}" is itself a container, which makes depth levels around it one too many. The million
    // unclosed brackets require the check on the way in, before the text is known to be
    // incomplete.
    Check({
        {Nested("[", "", "]", depth), Nested("[", "", "]", depth)},
        {Nested("{\"a\":", "1", "}", depth), Nested("{\"a\":", "I1", "}", depth)},
        {Nested("[{\"a\":", "1", "}]", depth / 2), Nested("[{\"a\":", "I1", "}]", depth / 2)},
        {Nested("[", "", "]", depth + 1), refused},
        {Nested("{\"a\":", "1", "}", depth + 1), refused},
        {Nested("{\"a\":", "{}", "}", depth), refused},
        {Nested("[", "", "", 1000000), refused},
        {Nested("[", "", "]", 1000000), refused},
    });
}

// Faults of POCO's parser beyond the integers, which the reader does not repeat.
TEST(JsonReader, NeitherTruncatesKeysAtNulNorIgnoresTextAfterAByteFF)
{
    // Cutting names at the NUL would turn both members into "a" and leave one of them. Byte FF is
    // refused after a finished value like any other excess text, even with nothing behind it.
    Check({
        {R"({"a\u0000b":1,"a\u0000c":2})", R"({"a\x00b":I1,"a\x00c":I2})", false},
        {"{}\xff", refused, false},
        {"{}\xff junk", refused, false},
        {"[1] \xff\xff", refused, false},
    });
}

TEST(JsonReader, NamesTheFaultAndWhereItIs)
{
    // Only a JSONException is turned into text. Another exception type escapes and fails the test,
    // and a document wrongly accepted shows up as "parsed".
    const auto message = [](const std::string& text) {
        try {
            json_reader::parse(text);
        } catch (const Poco::JSON::JSONException& error) {
            return error.message();
        }
        return std::string("parsed");
    };
    // Lines and columns count from 1. On the third line two spaces, the three bytes of the name
    // and another space come first, so the 2 stands in column 7.
    EXPECT_EQ(message("{\n  \"a\": 1,\n  \"b\" 2\n}"),
              "unexpected byte '2', expected ':' after the member name at line 3, column 7");
    // A text that ends too early is reported one column past its last byte: three bytes, column 4.
    EXPECT_EQ(message("[1,"), "unexpected end of text, expected a value at line 1, column 4");
    EXPECT_EQ(message("[\"a\x01\"]"), "unescaped control character 0x01 in a string at line 1, column 4");
    EXPECT_EQ(message("{} x"), "excess text after the JSON value at line 1, column 4");
    // An out-of-range number is reported where it begins, not at the digit that makes it too
    // large.
    EXPECT_EQ(message("[1e999]"), "number beyond the range of a double at line 1, column 2");
    // The bracket that opens level 129 is the one reported, hence column 129.
    EXPECT_EQ(message(Nested("[", "", "]", 129)), "containers nested deeper than 128 levels at line 1, column 129");
}

// Mutations of a few documents: whatever POCO accepts the reader accepts with the same values, and
// whatever it refuses the reader refuses. Long runs of digits are compared by acceptance only, as
// POCO rounds, clamps, wraps or refuses them; bytes FF are left out (see above).
TEST(JsonReader, AgreesWithPocoOnMutatedDocuments)
{
    const std::vector<std::string> seeds = {
        R"({"name":"Zo\u00EB\/x","list":[1,2.5,-3e2,true,false,null],"nested":{"a":{},"b":[]}})",
        "{\n     \"path\" : \"\\/Users\\/Shared\",\n     \"count\" : 1007,\n     \"flag\" : false\n}",
        R"([{"k":"\ud83d\ude00\n\t"},"\u0000",-0.0,12345,"é€😀"])",
    };
    // Mostly bytes that mean something to a JSON parser, with a few control characters and pieces
    // of UTF-8, so that edits often land on the edge between valid and invalid.
    std::string alphabet = "{}[]\":,.-+eE0123456789\\/ubfnrt \t\n\rax\x01\x7f\x80\xc3\xa9\xed\xf0";
    // Appended by itself because a NUL inside the literal would end it early.
    alphabet += '\0';
    // A fixed seed repeats the same documents on each run with the same standard library; the
    // distribution's mapping may differ between libraries.
    std::mt19937 random(20240611);
    const auto pick = [&random](std::size_t size) {
        // The size must not be 0, since size - 1 would then wrap to the largest std::size_t and
        // the index would lie outside the text.
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    int accepted = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
            const std::size_t at = pick(text.size());
            switch (pick(4)) {
            case 0: text.erase(at, 1); break;
            case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
            case 2: text[at] = alphabet[pick(alphabet.size())]; break;
            // Doubles up to seven bytes in place, fewer near the end of the text, where substr
            // stops. A length of 0 leaves the text as it was.
            default: text.insert(at, text.substr(at, pick(8))); break;
            }
            // Erasing may remove the last byte, and the next edit needs at least one position to
            // pick from.
            if (text.empty()) text = "{";
        }
        std::string ours = ByReader(text);
        std::string poco = ByPoco(text);
        if (HoldsLongDigitRun(text)) {
            ours = ours == refused ? refused : "accepted";
            poco = poco == refused ? refused : "accepted";
            // Skipped because the reader may rightly accept such a text. Past this line POCO has
            // accepted it, so the comparison below demands that the reader accept it as well.
            if (poco == refused) continue;  // POCO refuses some integers beyond 64 bits
        }
        ASSERT_EQ(ours, poco) << Shown(text);
        accepted += ours != refused;
    }
    // Two parsers that refused everything would agree on every round, so a minimum of accepted
    // documents is required for the agreement to mean something.
    EXPECT_GT(accepted, 1000);
}

class JsonReaderFileTest : public ::testing::Test
{
protected:
    void SetUp() override { test::StartTestLogger(); }
};

// A time stamp of 2^63 + 4097 is stored as the signed number with the same bits.
TEST_F(JsonReaderFileTest, ReadsLargeSignedNumbersOfAFileBackExactly)
{
    const std::string path = test::ScratchDir("json_reader") + "/numbers.json";
    Object::Ptr written = new Object(false);
    // This is -2^63 + 5. Doubles of that size lie 1024 apart, so reading it through one would give
    // -2^63.
    written->set("low", Poco::Int64(-9223372036854775803));
    written->set("stamp", static_cast<Poco::Int64>(Poco::UInt64(9223372036854775808ULL) + 4097));
    ASSERT_TRUE(JsonSerializer::writeToFile(written, path));
    EXPECT_EQ(test::ReadFile(path),
              "{\n     \"low\" : -9223372036854775803,\n     \"stamp\" : -9223372036854771711\n}");

    Object::Ptr read;
    ASSERT_TRUE(JsonSerializer::readFromFile(read, path));
    EXPECT_EQ(read->getValue<Poco::Int64>("low"), -9223372036854775803);
    // Casting back restores the unsigned stamp: the file holds -2^63 + 4097, and adding 2^64 gives
    // 2^63 + 4097.
    EXPECT_EQ(static_cast<Poco::UInt64>(read->getValue<Poco::Int64>("stamp")), 9223372036854775808ULL + 4097);
}

} // namespace
