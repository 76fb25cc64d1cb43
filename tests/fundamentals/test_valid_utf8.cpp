// Well-formed UTF-8 from any text: the system's own replacement of ill-formed sequences gives what
// the framework's text conversion gives, for one table of inputs.

#include "fundamentals/internals/StringAlgorithms.h"

#include "include/internal/cef_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace string_algorithms = ulmora::fundamentals::string_algorithms;

// The text after UTF-8 -> UTF-16 -> UTF-8 through the framework.
std::string ThroughTheFramework(const std::string& text)
{
    cef_string_utf16_t wide = {nullptr, 0, nullptr};
    cef_string_utf8_to_utf16(text.data(), text.size(), &wide);
    cef_string_utf8_t back = {nullptr, 0, nullptr};
    cef_string_utf16_to_utf8(wide.str, wide.length, &back);
    std::string result(back.str, back.length);
    cef_string_utf16_clear(&wide);
    cef_string_utf8_clear(&back);
    return result;
}

#define R "\xEF\xBF\xBD"  // U+FFFD

TEST(ValidUtf8, EachIllFormedSubpartBecomesOneReplacementAsInTheFramework)
{
    struct Case
    {
        std::string text;
        std::string valid;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF" R, "\xF4\x8F\xBF\xBF" R},   // the last code point, and U+FFFD itself
        {"a\xFF" "b", "a" R "b"},
        {"\x80\xBF", R R},                                // stray continuation bytes
        {"\xFE\xFF\xF5\x80", R R R R},                    // bytes that start nothing
        {"\xC3", R},                                      // cut at the end
        {"\xC3(", R "("},
        {"\xE2\x82", R},                                  // a cut sequence is one subpart
        {"\xE2\x82(", R "("},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98\xC3\xA9", R "\xC3\xA9"},           // the next sequence starts afresh
        {"\xC0\xAF", R R},                                // overlong
        {"\xE0\x80\xAF", R R R},
        {"\xF0\x80\x80\xAF", R R R R},
        {"\xED\xA0\x80", R R R},                          // encoded surrogate
        {"\xF4\x90\x80\x80", R R R R},                    // past U+10FFFF
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(string_algorithms::toValidUtf8(c.text), c.valid);
        EXPECT_EQ(ThroughTheFramework(c.text), c.valid) << "the framework's conversion";
        EXPECT_EQ(string_algorithms::isValidUtf8(c.text), c.text == c.valid);
        EXPECT_TRUE(string_algorithms::isValidUtf8(c.valid));
    }
}

#undef R

} // namespace
