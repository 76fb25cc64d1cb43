/*
 * Pins down the results of a set of free string functions, mostly with tables whose rows hold the
 * inputs and the expected outcome. One loop per table runs the rows and prints the inputs when a
 * row fails, so a new case usually needs just one more row. Functions that edit their argument are
 * checked on both the returned flag and the changed text. Bytes outside ASCII are written as
 * escapes, which keeps the tests independent of the source file's encoding. Failures are checked
 * through the error type the functions throw, whose own message format is tested last.
 */
#include "fundamentals/internals/StringAlgorithms.h"
#include "tests/support/TestSupport.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace sa = ulmora::fundamentals::string_algorithms;
using ulmora::error_handling::TracedError;
using ulmora::fundamentals::StringError;

namespace {

// A row for the functions that compare two strings. The name is there for the failure message, as
// a std::function can't tell which function it holds.
struct TestCase
{
    const char* name;
    std::function<bool(const std::string&, const std::string&)> test;
    std::string text;
    std::string argument;
    bool expected;
};

TEST(StringAlgorithms, PrefixSuffixContainmentAndCaseFreeMatch)
{
    // The prefix and suffix tests ignore case while contains respects it: "Main.HTML" starts with
    // "main", yet "Abc" does not contain "abc". An empty argument matches, and an argument longer
    // than the text does not.
    const std::vector<TestCase> cases = {
        {"startsWith", sa::startsWith, "Main.HTML", "main", true},
        {"startsWith", sa::startsWith, "main", "Main.HTML", false},
        {"startsWith", sa::startsWith, "abc", "", true},
        {"startsWith", sa::startsWith, "abc", "b", false},
        {"endsWith", sa::endsWith, "x/main.html", "MAIN.HTML", true},
        {"endsWith", sa::endsWith, "a", "ab", false},
        {"endsWith", sa::endsWith, "", "", true},
        {"endsWith", sa::endsWith, "abc", "ab", false},
        {"contains", sa::contains, "anything", "", true},
        {"contains", sa::contains, "Abc", "abc", false},
        {"contains", sa::contains, "xAbcx", "Abc", true},
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "EN-us", "en-US", true},
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "en", "en-us", false},
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "", "", true},
        // Bytes outside ASCII compare as they are, whatever the C library's locale would fold.
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "ABC\xC9", "abc\xC9", true},
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "\xC9", "\xE9", false},
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "\xC3\x89", "\xC3\xA9", false},
        // '@' and '`' sit next to the letters; they must not fold into them.
        {"matchCaseInsensitive", sa::matchCaseInsensitive, "@[", "`{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.test(c.text, c.argument), c.expected) << c.name << "('" << c.text << "', '" << c.argument << "')";
    }
}

TEST(StringAlgorithms, ReplacementsTable)
{
    using Replace = bool (*)(std::string&, const std::string&, const std::string&);
    // The operation edits text in place and returns whether it replaced something; the rows check
    // both.
    struct Case
    {
        const char* name;
        Replace operation;
        std::string text, from, to, expectedText;
        bool expectedResult;
    };
    // Two rows fix how replaceAll scans. "aaa" with "a" to "aa" gives six letters, so inserted
    // text is not searched again, which would go on forever. "aaa" with "aa" to "b" gives "ba", so
    // matches run from the left without overlap. With an empty search text, replace inserts at the
    // front and replaceLast at the end, while replaceAll changes nothing and returns false.
    const std::vector<Case> cases = {
        {"replace", sa::replace, "abcabc", "b", "x", "axcabc", true},
        {"replaceLast", sa::replaceLast, "abcabc", "b", "x", "abcaxc", true},
        {"replaceAll", sa::replaceAll, "abcabc", "b", "x", "axcaxc", true},
        {"replace", sa::replace, "abc", "z", "x", "abc", false},
        {"replaceLast", sa::replaceLast, "abc", "z", "x", "abc", false},
        {"replaceAll", sa::replaceAll, "abc", "z", "x", "abc", false},
        {"replace", sa::replace, "abc", "B", "x", "abc", false},
        {"replaceAll", sa::replaceAll, "aaa", "a", "aa", "aaaaaa", true},
        {"replaceAll", sa::replaceAll, "aaa", "aa", "b", "ba", true},
        {"replaceAll", sa::replaceAll, "aaa", "", "b", "aaa", false},
        {"replaceAll", sa::replaceAll, "a.b.c", ".", "", "abc", true},
        {"replace", sa::replace, "abc", "", "x", "xabc", true},
        {"replaceLast", sa::replaceLast, "abc", "", "x", "abcx", true},
        {"replace", sa::replace, "", "", "x", "x", true},
    };
    for (const auto& c : cases) {
        // A copy, because the operation changes its argument and the row must still be intact for
        // the messages.
        std::string text = c.text;
        EXPECT_EQ(c.operation(text, c.from, c.to), c.expectedResult) << c.name << " on " << c.text;
        EXPECT_EQ(text, c.expectedText) << c.name << " on " << c.text << " from '" << c.from << "' to '" << c.to << "'";
    }
}

TEST(StringAlgorithms, SplitDropsEmptyPiecesAndJoinPutsSeparatorsBetween)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(sa::split(",a,,b,", ','), (Pieces{"a", "b"}));
    EXPECT_EQ(sa::split("", ','), Pieces{});
    EXPECT_EQ(sa::split(",,,", ','), Pieces{});
    EXPECT_EQ(sa::split("abc", ','), Pieces{"abc"});
    // An empty separator set cuts nowhere, so the text comes back as one piece.
    EXPECT_EQ(sa::split("abc", std::string()), Pieces{"abc"});
    // A string argument is a set of single separators, not one long separator: the text is cut at
    // each space and each semicolon, and the empty pieces between neighbours drop out.
    EXPECT_EQ(sa::split("a b;c ;; d", " ;"), (Pieces{"a", "b", "c", "d"}));

    EXPECT_EQ(sa::join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(sa::join({}, ", "), "");
    EXPECT_EQ(sa::join({"only"}, ", "), "only");
    // Unlike split, join keeps empty pieces: two of them still get one separator. Splitting a
    // joined text therefore does not give back empty pieces.
    EXPECT_EQ(sa::join({"", ""}, "-"), "-");
    const Pieces parts{"x", "y", "z"};
    EXPECT_EQ(sa::join(parts.begin() + 1, parts.end(), "/"), "y/z");
}

TEST(StringAlgorithms, TrimRemovesWhiteSpaceAtTheEndsOnly)
{
    EXPECT_EQ(sa::trim(" \t\n x \r\n\t\v\f"), "x");
    EXPECT_EQ(sa::ltrim("  a b  "), "a b  ");
    EXPECT_EQ(sa::rtrim("  a b  "), "  a b");
    // Text of nothing but white space must end up empty, with the scans from both ends not running
    // past each other.
    EXPECT_EQ(sa::trim(" \t \n"), "");
    // UTF-8 continuation bytes are not white space.
    EXPECT_EQ(sa::trim(" \xC2\xA0 "), "\xC2\xA0");
}

TEST(StringAlgorithms, ObfuscateKeepsBothEndsByLength)
{
    struct Case
    {
        std::size_t length;
        std::size_t keptAtEachEnd;
    };
    // The lengths sit on both sides of each step: 4 to 7 keep one character per end, 8 to 15 two,
    // 16 to 31 four, and so on up to 32 from length 128. At each step the two ends together show
    // half of the text, and less than half in between.
    const std::vector<Case> cases = {{4, 1},  {7, 1},   {8, 2},   {15, 2},  {16, 4},  {20, 4},  {31, 4},
                                     {32, 8}, {63, 8},  {64, 16}, {127, 16}, {128, 32}, {500, 32}};
    for (const auto& c : cases) {
        std::string text;
        // Runs through the alphabet so that neighbouring characters differ and a piece cut one
        // place off would show. Length 8 gives "abcdefgh", expected as "ab...gh".
        for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        const std::string expected = text.substr(0, c.keptAtEachEnd) + "..." + text.substr(c.length - c.keptAtEachEnd);
        EXPECT_EQ(sa::obfuscate(text), expected) << "length " << c.length;
    }
    EXPECT_EQ(sa::obfuscate(""), "...");
    // Below four characters nothing of the text is shown, so an empty text and "abc" look alike.
    EXPECT_EQ(sa::obfuscate("abc"), "...");
    EXPECT_EQ(sa::obfuscate("abcd"), "a...d");
}

TEST(StringAlgorithms, RandomCharactersAreCapitalLettersDrawnAfresh)
{
    const std::string five = sa::randomCharacters(5);
    ASSERT_EQ(five.size(), 5u);
    // Long enough that letters outside the range would very likely turn up, and that two
    // independent draws practically can't agree.
    const std::string many = sa::randomCharacters(255);
    ASSERT_EQ(many.size(), 255u);
    for (char c : five + many) EXPECT_TRUE(c >= 'A' && c <= 'Z') << c;
    // Each call seeds its own engine; two long draws agreeing would mean a fixed seed.
    EXPECT_NE(sa::randomCharacters(255), many);

    // The error is a plain TracedError.
    EXPECT_EQ((ulmora::test::ThrownMessage<TracedError, StringError>([] { sa::randomCharacters(0); })),
              "Cannot generate zero random characters.");
}

TEST(StringAlgorithms, CaseChangesReadUtf8)
{
    EXPECT_EQ(sa::toUpper("abc-Xyz"), "ABC-XYZ");
    EXPECT_EQ(sa::toLower("/Users/X/File"), "/users/x/file");
    // The second byte changes from A9 to 89, which a conversion working byte by byte on ASCII
    // letters would leave alone.
    EXPECT_EQ(sa::toUpper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été -> ÉTÉ
    EXPECT_EQ(sa::toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(sa::toLower(""), "");
}

TEST(StringAlgorithms, WideTextConversionsRoundTrip)
{
    const std::string narrow = "a\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, euro sign, a code point beyond 16 bits
    const std::wstring wide = sa::toWString(narrow);
    // Eight bytes of UTF-8 (1 + 3 + 4) become three wide characters. The last one, 0x1F600, needs
    // a wchar_t of more than 16 bits.
    EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0x20AC), wchar_t(0x1F600)}));
    EXPECT_EQ(sa::toString(wide), narrow);
    const wchar_t* pointer = wide.c_str();
    EXPECT_EQ(sa::toString(pointer), narrow);
    EXPECT_EQ(sa::toString(std::wstring()), "");
    // The cast selects the wide pointer overload; a bare nullptr could stand for several pointer
    // types.
    EXPECT_THROW(sa::toString(static_cast<const wchar_t*>(nullptr)), StringError);
}

TEST(StringAlgorithms, ToStringOfValues)
{
    EXPECT_EQ(sa::toString(true), "true");
    EXPECT_EQ(sa::toString(false), "false");
    EXPECT_EQ(sa::toString(std::string("text")), "text");
    // The elements are joined with one space, and an empty list gives an empty string.
    EXPECT_EQ(sa::toString(std::vector<std::string>{"a", "b", "c"}), "a b c");
    EXPECT_EQ(sa::toString(std::vector<std::string>{}), "");

    static constexpr macos::NSString identifier("com.example.x");
    const macos::NSString* pointer = &identifier;
    EXPECT_EQ(sa::toString(pointer), "com.example.x");
    EXPECT_EQ(ulmora::test::ThrownMessage<StringError>(
                  [] { sa::toString(static_cast<const macos::NSString*>(nullptr)); }),
              "Failed performing an operation upon the string: The supplied source point string is null!");
}

TEST(StringAlgorithms, SteadyTimePointReadsAsWallClockCtime)
{
    using namespace std::chrono;
    // ctime_r ends its text with a newline, which pop_back removes; the buffer must have room for
    // at least 26 bytes.
    const auto wallText = [](std::time_t seconds) {
        char buffer[64];
        std::string text = ctime_r(&seconds, buffer);
        text.pop_back();
        return text;
    };
    // A point an hour ahead on the steady clock is an hour ahead on the wall clock.
    const std::time_t before = std::time(nullptr) + 3600;
    // A steady clock's time points count from an unspecified start, so the function has to relate
    // them to the current wall time. A second may tick over meanwhile, which is why the reading is
    // bracketed by two wall times and either may match.
    const std::string text = sa::toString(steady_clock::now() + hours(1));
    const std::time_t after = std::time(nullptr) + 3600;
    EXPECT_TRUE(text == wallText(before) || text == wallText(after)) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The 26 bytes of ctime's result without the newline and the closing NUL.
    EXPECT_EQ(text.size(), 24u);  // "Www Mmm dd hh:mm:ss yyyy"
}

TEST(StringAlgorithms, StringErrorComposesItsMessageAndCause)
{
    // message() is the fixed introduction followed by the given text; what() puts "Error Message:
    // " in front and may go on after it, hence the starts-with test.
    const StringError plain("bad text");
    EXPECT_EQ(plain.message(), "Failed performing an operation upon the string: bad text");
    EXPECT_EQ(std::string(plain.what()).rfind("Error Message: Failed performing an operation upon the string: bad text", 0), 0u);

    const StringError caused("conversion", Poco::SyntaxException("broken input"));
    // The cause does not change message(); its text turns up in what() alone.
    EXPECT_EQ(caused.message(), "Failed performing an operation upon the string: conversion");
    const std::string what = caused.what();
    EXPECT_EQ(what.rfind("Error Message: Failed performing an operation upon the string: conversion", 0), 0u);
    EXPECT_NE(what.find("broken input"), std::string::npos) << what;
}

} // namespace
