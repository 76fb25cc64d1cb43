// Strings, typed lists, process messages and the command line.
#include <gtest/gtest.h>

#include <iterator>

#include "include/cef_command_line.h"
#include "include/cef_process_message.h"

namespace {

TEST(CefStrings, Utf8ToUtf16AndBack)
{
    struct Case
    {
        std::string utf8;
        std::u16string utf16;
        std::string back;  // UTF-8 after the round trip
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
    };
    for (const auto& c : cases) {
        cef_string_utf16_t out = {nullptr, 0, nullptr};
        EXPECT_EQ(cef_string_utf8_to_utf16(c.utf8.data(), c.utf8.size(), &out), c.wellFormed ? 1 : 0);
        EXPECT_EQ(std::u16string(out.str, out.length), c.utf16);
        cef_string_utf8_t back = {nullptr, 0, nullptr};
        cef_string_utf16_to_utf8(out.str, out.length, &back);
        EXPECT_EQ(std::string(back.str, back.length), c.back);
        cef_string_utf16_clear(&out);
        cef_string_utf8_clear(&back);
        EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16);
        EXPECT_EQ(CefString(c.utf8).ToString(), c.back);
    }
    EXPECT_EQ(CefString(std::u16string(u"\xD800x")).ToString(), "\xEF\xBF\xBDx") << "lone surrogate";
}

TEST(CefStrings, ComparisonIsExact)
{
    struct Case
    {
        std::u16string a, b;
        int sign;
    } cases[] = {{u"", u"", 0}, {u"a", u"a", 0}, {u"a", u"b", -1}, {u"ab", u"a", 1},
                 {u"A", u"a", -1}, {std::u16string(u"a\0", 2), u"a", 1}, {u"\uFFFF", u"\U00010000", 1}};
    for (const auto& c : cases) {
        CefString a(c.a), b(c.b);
        int r = cef_string_utf16_cmp(a.GetStruct(), b.GetStruct());
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(a == b, c.sign == 0);
    }
    EXPECT_TRUE(CefString("x") == std::string("x"));
    EXPECT_TRUE(CefString("x") != "y");
}

TEST(CefListValue, GrowsOnSetAndReadsMissingOrMistypedAsEmpty)
{
    auto list = CefListValue::Create();
    EXPECT_TRUE(list->SetString(3, "three"));
    ASSERT_EQ(list->GetSize(), 4u);
    EXPECT_EQ(list->GetType(0), VTYPE_NULL);
    EXPECT_EQ(list->GetType(3), VTYPE_STRING);
    EXPECT_EQ(list->GetType(9), VTYPE_INVALID);
    list->SetInt(0, -4);
    list->SetBool(1, true);
    struct Read
    {
        size_t index;
        std::string text;
        int number;
        bool flag;
    } reads[] = {{0, "", -4, false}, {1, "", 0, true}, {2, "", 0, false}, {3, "three", 0, false}, {8, "", 0, false}};
    for (const auto& r : reads) {
        EXPECT_EQ(list->GetString(r.index).ToString(), r.text) << r.index;
        EXPECT_EQ(list->GetInt(r.index), r.number) << r.index;
        EXPECT_EQ(list->GetBool(r.index), r.flag) << r.index;
    }
    auto value = list->GetValue(3);
    EXPECT_EQ(value->GetType(), VTYPE_STRING);
    value->SetInt(1);
    EXPECT_EQ(list->GetString(3).ToString(), "three") << "GetValue gives a copy";
    EXPECT_EQ(list->GetValue(7)->GetType(), VTYPE_INVALID);
    EXPECT_TRUE(list->SetValue(5, value));
    EXPECT_EQ(list->GetInt(5), 1);

    auto message = CefProcessMessage::Create("name");
    EXPECT_EQ(message->GetName().ToString(), "name");
    EXPECT_FALSE(message->IsReadOnly());
    message->GetArgumentList()->SetString(0, "kept");
    auto copy = message->Copy();
    message->GetArgumentList()->SetString(0, "changed");
    EXPECT_EQ(copy->GetArgumentList()->GetString(0).ToString(), "kept");
}

TEST(CefCommandLine, SwitchesAndValues)
{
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
        EXPECT_EQ(line->HasSwitch(c.name), c.present) << c.name;
        EXPECT_EQ(line->GetSwitchValue(c.name).ToString(), c.value) << c.name;
    }
    line->AppendSwitchWithValue("type", "renderer");
    EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer") << "an appended switch comes last";
}

} // namespace
