// Strings, typed lists, process messages and the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "include/cef_command_line.h"
#include "include/cef_process_message.h"
#include "platform/cef/ProcessMessage.h"

namespace {

// Pushes tables of inputs through the CEF string conversions, list and binary values, process
// messages and switch parsing, and compares the results with what each row expects. String rows
// are also wrapped in ASCII of growing length, since a conversion can be right for a short text
// and wrong at some offset. The message size test has no fixed answers: it builds the packet, asks
// whether that fits, and wants the same answer from the check on the message. The tests share no
// state, so a row or a test can be added alone.
TEST(CefStrings, Utf8ToUtf16AndBack)
{
    // Rows with a NUL inside give an explicit length, since a string built from a bare literal
    // stops at the first NUL. The literal after \xFF is split because b is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case
    {
        std::string utf8;
        std::u16string utf16;
        std::string back;  // UTF-8 after the round trip
        // False rows still expect output: U+FFFD stands where bytes can't be decoded, so back
        // differs from utf8 there.
        bool wellFormed;
    } cases[] = {
        {"plain", u"plain", "plain", true},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3), true},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {"a\xFF" "b", u"a\uFFFDb", "a\xEF\xBF\xBD" "b", false},
        {"\xC3", u"\uFFFD", "\xEF\xBF\xBD", false},
        {"\xE2\x82", u"\uFFFD", "\xEF\xBF\xBD", false},                     // truncated sequence: one U+FFFD
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // encoded surrogate
        {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD", false},   // overlong
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"\xE2\x80\xA8\xE2\x80\xA9", u"\u2028\u2029", "\xE2\x80\xA8\xE2\x80\xA9", true},
    };
    // Each case also between ASCII runs of every length around the word and the vector the
    // conversions take at once.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Walks the fixed array and not the vector, because push_back may reallocate and invalidate
    // iterators. With 11 rows and runs of 1 to 33 it adds 363 cases. The trailing run matters for
    // cut sequences: the 'a' after \xC3 must survive and not be taken as a continuation byte.
    for (const auto& c : cases) {
        for (size_t run = 1; run <= 33; ++run) {
            const std::string ascii(run, 'a');
            const std::u16string ascii16(run, u'a');
            all.push_back({ascii + c.utf8 + ascii, ascii16 + c.utf16 + ascii16, ascii + c.back + ascii, c.wellFormed});
        }
    }
    // Long runs of two-, three- and four-byte characters, alone and between ASCII runs.
    std::string other8;
    std::u16string other16;
    for (int k = 0; k < 12; ++k) {
        // Each pass adds 2 + 3 + 4 = 9 bytes and 1 + 1 + 2 = 4 UTF-16 units, so twelve passes make
        // 108 bytes and 48 units.
        other8 += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        other16 += u"\u00E9\u20AC\U0001F600";
    }
    // Run 0 puts the two long runs back to back; the others make the conversion change between
    // ASCII and multi-byte text several times in one string.
    for (const size_t run : {0, 5, 16, 33}) {
        const std::string ascii(run, 'a');
        const std::u16string ascii16(run, u'a');
        all.push_back({ascii + other8 + ascii + other8, ascii16 + other16 + ascii16 + other16,
                       ascii + other8 + ascii + other8, true});
    }
    for (const auto& c : all) {
        cef_string_utf16_t out = {nullptr, 0, nullptr};
        // Malformed input returns 0 but still fills out, so the checks below apply to those rows
        // as well.
        EXPECT_EQ(cef_string_utf8_to_utf16(c.utf8.data(), c.utf8.size(), &out), c.wellFormed ? 1 : 0);
        // Built from pointer and length, so the row with an inner NUL is compared whole.
        EXPECT_EQ(std::u16string(out.str, out.length), c.utf16);
        cef_string_utf8_t back = {nullptr, 0, nullptr};
        cef_string_utf16_to_utf8(out.str, out.length, &back);
        EXPECT_EQ(std::string(back.str, back.length), c.back);
        // The conversions put their buffers in these plain structs, which free nothing by
        // themselves; without both clears each pass would leak.
        cef_string_utf16_clear(&out);
        cef_string_utf8_clear(&back);
        EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16);
        EXPECT_EQ(CefString(c.utf8).ToString(), c.back);
    }
    EXPECT_EQ(CefString(std::u16string(u"\xD800x")).ToString(), "\xEF\xBF\xBDx") << "lone surrogate";
    for (size_t run = 0; run <= 33; ++run) {
        const std::u16string ascii(run, u'a');
        const std::string ascii8(run, 'a');
        // Neither surrogate can pair here: the low one comes first and the high one ends the text.
        // At run 0 the input is just DC00 D800, the wrong order, and must give two U+FFFD, not one
        // character.
        EXPECT_EQ(CefString(ascii + u"\xDC00" + ascii + u"\xD800").ToString(),
                  ascii8 + "\xEF\xBF\xBD" + ascii8 + "\xEF\xBF\xBD")
            << "lone surrogates after " << run;
        // A valid pair starts at each offset from 0 to 33, so a conversion that works in blocks
        // must not split its halves.
        EXPECT_EQ(CefString(ascii + u"\U0001F600").ToString(), ascii8 + "\xF0\x9F\x98\x80") << "pair after " << run;
    }
}

TEST(CefStrings, ComparisonIsExact)
{
    struct Case
    {
        std::u16string a, b;
        // Order goes by UTF-16 units, not code points: U+10000 is stored as D800 DC00, and FFFF is
        // greater than D800, so the last row gives 1. Letter case counts, and a trailing NUL makes
        // the longer string greater.
        int sign;
    } cases[] = {{u"", u"", 0}, {u"a", u"a", 0}, {u"a", u"b", -1}, {u"ab", u"a", 1},
                 {u"A", u"a", -1}, {std::u16string(u"a\0", 2), u"a", 1}, {u"\uFFFF", u"\U00010000", 1}};
    for (const auto& c : cases) {
        CefString a(c.a), b(c.b);
        int r = cef_string_utf16_cmp(a.GetStruct(), b.GetStruct());
        // Reduces the result to its sign, since its size carries no meaning: 5 becomes 1 and -32
        // becomes -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(a == b, c.sign == 0);
    }
    EXPECT_TRUE(CefString("x") == std::string("x"));
    EXPECT_TRUE(CefString("x") != "y");
}

std::string bytesOf(CefRefPtr<CefBinaryValue> binary)
{
    if (!binary) return "<none>";
    std::string bytes(binary->GetSize(), '\0');
    // Shrinks to the count GetData reports, so a short copy shows as a shorter string and not as
    // trailing NULs.
    bytes.resize(binary->GetData(bytes.data(), bytes.size(), 0));
    return bytes;
}

TEST(CefListValue, GrowsOnSetAndReadsEachTypeAsTheFrameworkDoes)
{
    auto list = CefListValue::Create();
    // Setting index 6 of an empty list grows it to 7 entries. Skipped entries read as VTYPE_NULL,
    // while an index past the end is VTYPE_INVALID.
    EXPECT_TRUE(list->SetString(6, "six"));
    ASSERT_EQ(list->GetSize(), 7u);
    EXPECT_EQ(list->GetType(0), VTYPE_NULL);
    EXPECT_EQ(list->GetType(9), VTYPE_INVALID);
    list->SetInt(0, -4);
    list->SetBool(1, true);
    list->SetDouble(3, 2.5);
    list->SetDouble(4, -0.0);
    const char raw[] = {'\0', '\xFF', 'b'};
    EXPECT_TRUE(list->SetBinary(5, CefBinaryValue::Create(raw, sizeof raw)));
    EXPECT_FALSE(list->SetBinary(7, nullptr));
    // Only GetDouble converts: an int reads as its value; every other mistyped read is empty.
    struct Read
    {
        size_t index;
        CefValueType type;
        std::string text;
        int number;
        // -0.0 == 0.0 holds, so this column can't show the sign at index 4; the signbit check
        // after the loop does.
        double real;
        bool flag;
        std::string bytes;
    } reads[] = {
        {0, VTYPE_INT, "", -4, -4.0, false, "<none>"},
        {1, VTYPE_BOOL, "", 0, 0.0, true, "<none>"},
        {2, VTYPE_NULL, "", 0, 0.0, false, "<none>"},
        {3, VTYPE_DOUBLE, "", 0, 2.5, false, "<none>"},
        {4, VTYPE_DOUBLE, "", 0, -0.0, false, "<none>"},
        {5, VTYPE_BINARY, "", 0, 0.0, false, std::string(raw, sizeof raw)},
        {6, VTYPE_STRING, "six", 0, 0.0, false, "<none>"},
        {8, VTYPE_INVALID, "", 0, 0.0, false, "<none>"},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(list->GetType(r.index), r.type) << r.index;
        EXPECT_EQ(list->GetString(r.index).ToString(), r.text) << r.index;
        EXPECT_EQ(list->GetInt(r.index), r.number) << r.index;
        EXPECT_EQ(list->GetDouble(r.index), r.real) << r.index;
        EXPECT_EQ(list->GetBool(r.index), r.flag) << r.index;
        EXPECT_EQ(bytesOf(list->GetBinary(r.index)), r.bytes) << r.index;
        // Even for index 8, past the end, GetValue returns an object, of type VTYPE_INVALID, and
        // not null.
        auto value = list->GetValue(r.index);
        EXPECT_EQ(value->GetType(), r.type) << r.index;
        EXPECT_EQ(value->GetString().ToString(), r.text) << r.index;
        EXPECT_EQ(value->GetInt(), r.number) << r.index;
        EXPECT_EQ(value->GetDouble(), r.real) << r.index;
        EXPECT_EQ(bytesOf(value->GetBinary()), r.bytes) << r.index;
    }
    EXPECT_TRUE(std::signbit(list->GetDouble(4))) << "-0 stays -0";
    char part[2] = {};
    // Offset 2 leaves one of the three bytes, so one is copied though the buffer holds two. Offset
    // 3 is the end and copies none.
    EXPECT_EQ(list->GetBinary(5)->GetData(part, sizeof part, 2), 1u);
    EXPECT_EQ(part[0], 'b');
    EXPECT_EQ(list->GetBinary(5)->GetData(part, sizeof part, 3), 0u);
    EXPECT_FALSE(CefBinaryValue::Create(raw, 0));

    auto value = list->GetValue(3);
    value->SetInt(1);
    EXPECT_EQ(list->GetDouble(3), 2.5) << "GetValue gives a copy";
    // Index 10 takes a double, then a binary, then an int, so each write must replace the former
    // type along with the value.
    for (size_t from : {3, 5, 0}) {
        EXPECT_TRUE(list->SetValue(10, list->GetValue(from)));
        EXPECT_EQ(list->GetType(10), list->GetType(from));
        EXPECT_EQ(list->GetDouble(10), list->GetDouble(from));
        EXPECT_EQ(bytesOf(list->GetBinary(10)), bytesOf(list->GetBinary(from)));
    }
    EXPECT_FALSE(list->SetValue(11, list->GetValue(99))) << "an invalid value is not set";

    auto message = CefProcessMessage::Create("name");
    EXPECT_EQ(message->GetName().ToString(), "name");
    EXPECT_FALSE(message->IsReadOnly());
    message->GetArgumentList()->SetString(0, "kept");
    message->GetArgumentList()->SetDouble(1, 0.5);
    auto copy = message->Copy();
    message->GetArgumentList()->SetString(0, "changed");
    EXPECT_EQ(copy->GetArgumentList()->GetString(0).ToString(), "kept");
    EXPECT_EQ(copy->GetArgumentList()->GetDouble(1), 0.5);
}

// Whether a message fits a frame is known from its UTF-16 lengths, and agrees with the frame that
// would be built, around both limits and for texts of one, two, three and four bytes a character.
TEST(CefProcessMessage, FitsTheWireExactlyWhenItsFrameWould)
{
    namespace wire = ulmora::cef_runtime::wire;
    struct Case
    {
        std::u16string character;
        // A lone surrogate counts 3, because it is written as U+FFFD.
        size_t utf8Bytes;
        int strings;  // texts of the same size in the message
    } cases[] = {{u"x", 1, 1}, {u"\u00E9", 2, 1}, {u"\u2028", 3, 1}, {u"\U0001F600", 4, 1}, {u"\xD800", 3, 1},
                 {u"x", 1, 2}, {u"\u2028", 3, 3}};
    for (const auto& c : cases) {
        // The limit is split among the texts, so it is their sum that comes near it.
        const size_t perText = wire::kMaxPayload / c.strings;
        for (const size_t bytes : {perText - 64, perText - 40, perText - 30, perText, perText + 3}) {
            // Division rounds down: 100 bytes of a three-byte character would give 33 characters,
            // 99 bytes.
            const size_t count = bytes / c.utf8Bytes;
            std::u16string text;
            text.reserve(count * c.character.size());
            for (size_t i = 0; i < count; ++i) text += c.character;
            auto message = CefProcessMessage::Create("messageClient");
            message->GetArgumentList()->SetInt(0, 1);
            for (int i = 0; i < c.strings; ++i) message->GetArgumentList()->SetString(1 + i, CefString(text));
            wire::Packet packet(wire::Command::ProcessMessage, 1);
            std::string name, error, frameError;
            // The name comes back apart from the values and has to join texts before sizing, or
            // the packet would be measured without it.
            ulmora::cef_runtime::MessageToWire(message, name, packet.values);
            packet.texts.push_back(name);
            const bool frameFits = wire::SizeOf(packet).Fits(frameError);
            EXPECT_EQ(ulmora::cef_runtime::MessageFitsWire(message, error), frameFits)
                << c.utf8Bytes << " bytes a character, " << count << " characters, " << error;
            // The two texts may differ, but both must be empty or both filled.
            EXPECT_EQ(error.empty(), frameError.empty()) << error;
        }
    }
    std::string error;
    auto binary = CefProcessMessage::Create("m");
    const std::string bytes(wire::kMaxPayload, 'b');
    binary->GetArgumentList()->SetBinary(0, CefBinaryValue::Create(bytes.data(), bytes.size()));
    EXPECT_FALSE(ulmora::cef_runtime::MessageFitsWire(binary, error));
    // Pins the wording and the number, so a change to either needs a change here.
    EXPECT_NE(error.find("not sent (limit 16777216)"), std::string::npos) << error;
}

TEST(CefCommandLine, SwitchesAndValues)
{
    // The plain arg does not end switch parsing, as -single=one after it is still read; the bare
    // -- does.
    const char* argv[] = {"/bin/prog", "--type=renderer", "--flag", "--empty=", "arg", "-single=one", "-bare",
                          "--type=gpu-process", "-", "--=nameless", "-single", "--", "--after=1", "-late"};
    auto line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(std::size(argv)), argv);
    EXPECT_EQ(line->GetProgram().ToString(), "/bin/prog");
    struct Case
    {
        const char* name;
        bool present;
        const char* value;
    } cases[] = {
        {"type", true, "gpu-process"},  // the last occurrence wins
        {"flag", true, ""},
        {"empty", true, ""},
        {"bare", true, ""},             // one dash names a switch too
        {"single", true, ""},           // "-single" after "-single=one"
        {"typ", false, ""},
        {"", false, ""},                // neither "-" nor "--=nameless" is a switch
        {"after", false, ""},           // nothing after "--" is a switch
        {"late", false, ""},
    };
    for (const auto& c : cases) {
        // Presence is asked separately, because an empty value comes back both for --flag and for
        // a switch that is absent.
        EXPECT_EQ(line->HasSwitch(c.name), c.present) << c.name;
        EXPECT_EQ(line->GetSwitchValue(c.name).ToString(), c.value) << c.name;
    }
    // Takes effect although the parsed line contained --, and overrides gpu-process.
    line->AppendSwitchWithValue("type", "renderer");
    EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer") << "an appended switch comes last";
}

} // namespace
