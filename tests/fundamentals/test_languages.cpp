/*
 * Pins down the language table, the lookups by code and by English name, and the lists of client
 * languages. A language's number is also its row's index in the table, so the tests write plain
 * numbers and turn them into values with lang and back with valueOf. The LanguageTable tests read
 * rows directly and the LanguageValues tests work on finished values and names. The LanguageLookup
 * tests build a Language from a code and also count log lines, which is why they run on a fixture
 * that starts the logger. Value 85 is the border case: the conversions accept it, yet the table
 * ends at index 84.
 */
#include "common/Logger.h"
#include "fundamentals/AllLanguages.h"
#include "fundamentals/KelvoLanguages.h"
#include "fundamentals/internals/Language.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace ulmora::fundamentals::language;
using ulmora::error_handling::TracedError;
using ulmora::service_library::Logger;
using ulmora::test::ThrownMessage;
using ::testing::HasSubstr;

namespace {

// The cast checks no range, so tests can also build values that have no row, such as 85 or 200.
Language lang(int value)
{
    return Language(static_cast<KelvoLanguage>(value));
}

int valueOf(const Language& language)
{
    return static_cast<int>(language.value());
}

std::string upper(std::string text)
{
    // Going through unsigned char matters for bytes above 0x7F: where char is signed they would be
    // negative, and std::toupper is undefined for such arguments.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

template <typename T>
std::string streamed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// How often the legacy fall-back was logged for a code.
int fallbackLines(const std::string& code)
{
    // The quotes around the code belong to the searched text, so a line about 'en-US' is not
    // counted for 'en'.
    const std::string needle = "Could not find language code '" + code + "' in standard codes. Falling back to legacy.";
    int count = 0;
    // Only the end of a line is compared, so whatever the logger puts before the message does not
    // matter. The size test has to come first: for a line shorter than the needle the unsigned
    // subtraction would wrap around and compare would throw std::out_of_range.
    for (const auto& line : ulmora::test::SplitLines(Logger::GetRecentLogs()))
        if (line.size() >= needle.size() && line.compare(line.size() - needle.size(), needle.size(), needle) == 0)
            ++count;
    return count;
}

class LanguageLookup : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, because fallbackLines reads its lines back from the
    // logger.
    void SetUp() override
    {
        ulmora::test::StartTestLogger();
    }
};

} // namespace

TEST(LanguageTable, RowsHoldTheirNamesAndCodesCharacterForCharacter)
{
    const auto& table = allLanguageDetails();
    // An ASSERT, not an EXPECT, since the rows below index the table up to 84 and a shorter table
    // would be read past its end.
    ASSERT_EQ(table.size(), 85u);
    // Both calls must give the same object rather than a copy.
    EXPECT_EQ(&table, &allLanguageDetails());

    struct Row {
        int value;
        std::string english;
        std::wstring native;
        std::string code;
        std::vector<std::string> legacy;
    };
    // The Macedonian and Russian names start with the Latin letters U+004D and U+0050, followed by
    // Cyrillic ones. The escapes make this visible; a Cyrillic look-alike in the first place would
    // be a different string and fail the comparison.
    const std::vector<Row> rows = {
        {0, "Afrikaans", L"Afrikaans", "af-ZA", {}},
        {2, "Azeri", L"Azərbaycan\u00ADılı", "az-AZ", {}},
        {4, "Bengali", L"বাংলা", "bn-BD", {"bn_BD"}},
        {5, "Bulgarian", L"български", "bg-BG", {"bg", "bl"}},
        {13, "Greek", L"ελληνικά", "el-GR", {"gk", "el-GK"}},
        {15, "English", L"English", "en-US", {"en"}},
        {17, "Latin American Spanish", L"Español (AL)", "es-MX", {"es_mx"}},
        {42, "Latin", L"latine", "la", {}},
        {45, "Malayalam", L"മലയാളം", "ml-IN", {"ml"}},
        {46, "Maori", L"Reo Māori", "mi-NZ", {}},
        {47, "Macedonian", L"\u004D\u0430\u043A\u0435\u0434\u043E\u043D\u0441\u043A\u0438 \u0458\u0430\u0437\u0438\u043A",
         "mk-MK", {}},
        {61, "Russian", L"\u0050\u0443\u0441\u0441\u043A\u0438\u0439", "ru-RU", {"ru"}},
        {76, "Ukrainian", L"\u0423\u043A\u0440\u0430\u0457\u043D\u044C\u0441\u043A\u0430", "uk-UA", {"uk"}},
        {81, "Chinese (Simplified)", L"中文(简体)", "zh-Hans", {"zh_Hans", "zh", "cn"}},
        {82, "Chinese (Traditional)", L"中文(繁體)", "zh-Hant", {"zh_Hant"}},
        {83, "isiZulu", L"isiZulu", "zu-ZA", {}},
        {84, "Neutral", L"Neutral", "en-ZZ", {"*"}},
    };
    for (const auto& row : rows) {
        const auto& detail = table[static_cast<std::size_t>(row.value)];
        EXPECT_EQ(detail.englishName(), row.english) << row.value;
        EXPECT_TRUE(detail.nativeName() == row.native) << row.value;
        EXPECT_EQ(detail.standardCode(), row.code) << row.value;
        EXPECT_EQ(detail.legacyCodes(), row.legacy) << row.value;
    }
    // Ten letters, the soft hyphen and three more letters make 14.
    EXPECT_EQ(table[2].nativeName().size(), 14u); // the soft hyphen is one code point
}

TEST(LanguageTable, NoNameOrCodeOccursTwice)
{
    // Names are folded to upper case first because FromEnglishName ignores case too; two names
    // differing only in case would make that lookup ambiguous.
    std::set<std::string> englishNames;
    std::set<std::string> codes; // standard and legacy codes together, compared ignoring case
    std::size_t codeCount = 0;
    for (const auto& row : allLanguageDetails()) {
        EXPECT_TRUE(englishNames.insert(upper(row.englishName())).second) << row.englishName();
        // This insert is not tested on the spot. A standard code that is already present leaves
        // the set smaller than codeCount, which the last check catches. Separators do count:
        // "bn-BD" and "bn_BD" in one row are two different codes.
        codes.insert(upper(row.standardCode()));
        ++codeCount;
        for (const auto& legacy : row.legacyCodes()) {
            EXPECT_TRUE(codes.insert(upper(legacy)).second) << legacy;
            ++codeCount;
        }
    }
    EXPECT_EQ(codes.size(), codeCount);
}

TEST(LanguageTable, NeutralConstantsAndRow)
{
    EXPECT_EQ(neutralEnglishName, "Neutral");
    EXPECT_TRUE(neutralNativeName == L"Neutral");
    EXPECT_EQ(neutralStandardCode, "en-ZZ");
    EXPECT_EQ(neutralLegacyCode, "*");
    // This code is not among the legacy codes of the neutral row, because "en" belongs to English
    // there. Language("en") therefore gives 15, while FromEnglishNameGeneration1("en") gives 84.
    EXPECT_EQ(neutralLegacyCodeGen1, "en");
    const auto& neutral = allLanguageDetails()[84];
    EXPECT_EQ(neutral.legacyCodes(), std::vector<std::string>{neutralLegacyCode});
}

TEST(LanguageTable, ConversionsTestTheRange)
{
    EXPECT_EQ(static_cast<int>(toKelvoLanguage(0)), 0);
    // 85 is the last number accepted, one past the last row; 86 is the first one refused.
    EXPECT_EQ(static_cast<int>(toKelvoLanguage(85)), 85);
    EXPECT_EQ(toWeak(static_cast<KelvoLanguage>(85)), 85);
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { toKelvoLanguage(86); }),
              "Unrecognised KelvoLanguage, 86, to enumeration mapping.");
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { toKelvoLanguage(255); }),
              "Unrecognised KelvoLanguage, 255, to enumeration mapping.");
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { toWeak(static_cast<KelvoLanguage>(200)); }),
              "Unrecognised conversion of the strong enumeration type KelvoLanguage(200) to its weak type mapping.");
}

TEST(LanguageTable, RowsCompareByStandardCodeAndStreamTheirCodes)
{
    const LanguageDetail a("A", L"a", "xx-XX", {});
    const LanguageDetail b("B", L"b", "xx-XX", {"x"});
    const LanguageDetail c("A", L"a", "xx-YY", {});
    // Only the standard code takes part: a and b differ in both names and in their legacy codes
    // and are still equal.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    EXPECT_FALSE(LanguageDetail("A", L"a", "xx-xx", {}) == a); // codes compare byte for byte

    const auto& table = allLanguageDetails();
    // The fields are joined by " -- " and the legacy codes by ", ". A row without legacy codes,
    // such as row 0, ends after its standard code with no dangling separator.
    EXPECT_EQ(streamed(table[5]), "Bulgarian -- български -- bg-BG -- bg, bl");
    EXPECT_EQ(streamed(table[0]), "Afrikaans -- Afrikaans -- af-ZA");
    EXPECT_EQ(streamed(table[15]), "English -- English -- en-US -- en");
}

TEST_F(LanguageLookup, CodesMatchStandardCodesFirstThenLegacyCodesIgnoringCase)
{
    struct Case {
        std::string code;
        int expected;
        bool legacy; // reached through the legacy codes, after the fall-back line
    };
    // The shape of a code does not tell which pass finds it: "la" is the standard code of row 42
    // and logs nothing, while "EL-gk" is a legacy code of row 13 and logs the fall-back once.
    const std::vector<Case> cases = {
        {"en-US", 15, false}, {"EN-us", 15, false}, {"en-zz", 84, false}, {"ZH-HANT", 82, false},
        {"kok-IN", 40, false}, {"la", 42, false},     {"en", 15, true},     {"EN_gb", 14, true},
        {"ES_MX", 17, true},   {"*", 84, true},       {"cn", 81, true},     {"zh", 81, true},
        {"jp", 34, true},      {"br", 58, true},      {"EL-gk", 13, true},  {"bl", 5, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueOf(Language(c.code)), c.expected) << c.code;
        // The log quotes the code as the caller spelled it, so "EN_gb" is searched for in exactly
        // that spelling.
        EXPECT_EQ(fallbackLines(c.code), c.legacy ? 1 : 0) << c.code;
    }
}

TEST_F(LanguageLookup, EveryRowIsFoundByEachOfItsCodes)
{
    // This can hold only while no code occurs in two rows, which NoNameOrCodeOccursTwice checks;
    // otherwise one of the two rows could not be reached by the shared code.
    const auto& table = allLanguageDetails();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const int value = static_cast<int>(i);
        EXPECT_EQ(valueOf(Language(table[i].standardCode())), value) << table[i].standardCode();
        EXPECT_EQ(valueOf(Language(upper(table[i].standardCode()))), value) << table[i].standardCode();
        for (const auto& legacy : table[i].legacyCodes())
            EXPECT_EQ(valueOf(Language(upper(legacy))), value) << legacy;
    }
}

// A code has to match as a whole: a trailing space or the mere beginning "e" is not enough. An
// underscore is not read as a hyphen either, so "en_US" fails, whereas "EN_gb" is found because
// row 14 lists it as a legacy code.
TEST_F(LanguageLookup, UnknownCodesThrowAfterTheFallbackLine)
{
    // Bytes above 0x7F are never folded: "\xC5n-US" is not "en-US".
    for (const std::string code : {"", "xx", "en-US ", "en_US", "\xC5n-US", "e"}) {
        std::string what;
        EXPECT_EQ(ThrownMessage<UnknownLanguageError>([&] { Language language(code); }, &what),
                  "The language code '" + code + "' is not known.");
        EXPECT_THAT(what, HasSubstr("Error Message: The language code '" + code + "' is not known."));
        // The line is written before the legacy codes are searched, so a lookup that ends in an
        // exception leaves it behind as well.
        EXPECT_EQ(fallbackLines(code), 1) << code;
    }
}

// The whole name must match, ignoring case. "Chinese" fails because the rows carry the script in
// parentheses, and "Brazilian" because the row is named "Portuguese (Brazilian)".
TEST(LanguageValues, StrictEnglishNameLookup)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"English", 15}, {"english", 15}, {"NEUTRAL", 84}, {"chinese (traditional)", 82},
        {"Portuguese (Brazilian)", 58}, {"isixhosa", 80},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(valueOf(Language::FromEnglishName(name)), expected) << name;

    for (const std::string name : {"Chinese", "", "Brazilian"}) {
        // A name is no language code: the error is no UnknownLanguageError.
        EXPECT_EQ((ThrownMessage<TracedError, UnknownLanguageError>(
                      [&] { Language::FromEnglishName(name); })),
                  "The supplied name, " + name + ", was not found");
    }
}

// Unlike the strict lookup, this one answers unknown names with Neutral: "Klingon" and the empty
// name both give 84. It also takes names that no row carries, so "Chinese" becomes 82 and
// "brazilian" 58, although FromEnglishName throws for both.
TEST(LanguageValues, GenerationOneNamesFallBackToNeutral)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"neutral", 84},        {"en", 84},      {"*", 84},       {"EN", 84}, // not exactly "en": falls through
        {"english", 15},        {"French", 23},  {"brazilian", 58}, {"brazilian-portuguese", 58},
        {"Chinese", 82},        {"MALAYAN", 45}, {"Malayalam", 45}, {"Klingon", 84},
        {"", 84},               {"Chinese (Simplified)", 81},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(valueOf(Language::FromEnglishNameGeneration1(name)), expected) << name;
}

TEST(LanguageValues, SupportedLanguagesAndPredicates)
{
    std::vector<int> supported;
    for (const auto& l : supportedClientLanguages) supported.push_back(valueOf(l));
    // The vectors compare element by element, so the order of the list is fixed too. The fully
    // supported languages below are its first seven entries.
    EXPECT_EQ(supported, (std::vector<int>{15, 23, 11, 61, 58, 81, 56, 16, 17, 59, 33, 34}));
    std::vector<int> full;
    for (const auto& l : fullySupportedClientLanguages) full.push_back(valueOf(l));
    EXPECT_EQ(full, (std::vector<int>{15, 23, 11, 61, 58, 81, 56}));

    struct Case {
        int value;
        bool supported, fully, known;
    };
    // Picked at the borders of the lists: 56 closes the fully supported ones, 16 is the first with
    // plain support and 34 the last. Neutral, 84, is known but not supported, and 85 is not even
    // known.
    const std::vector<Case> cases = {
        {15, true, true, true},   {56, true, true, true},   {16, true, false, true}, {34, true, false, true},
        {0, false, false, true},  {84, false, false, true}, {85, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSupportedClientLanguage(lang(c.value)), c.supported) << c.value;
        EXPECT_EQ(isFullySupportedClientLanguage(lang(c.value)), c.fully) << c.value;
        EXPECT_EQ(isKnownKelvoLanguage(lang(c.value)), c.known) << c.value;
    }

    // Neutral in the list stands for every language, so {84} contains 3. Asking for Neutral gets
    // no such treatment: an empty list does not contain it.
    EXPECT_FALSE(containsLanguageOrNeutral({}, lang(15)));
    EXPECT_FALSE(containsLanguageOrNeutral({}, Language::NeutralLanguage));
    EXPECT_TRUE(containsLanguageOrNeutral({lang(84)}, lang(3)));
    EXPECT_TRUE(containsLanguageOrNeutral({lang(3), lang(15)}, lang(15)));
    EXPECT_FALSE(containsLanguageOrNeutral({lang(3), lang(14)}, lang(15)));
}

TEST(LanguageValues, ValuesCompareAndReadTheirRow)
{
    EXPECT_EQ(valueOf(Language::NeutralLanguage), 84);
    // Values are ordered by number without reading a row, so even 200 can be compared.
    EXPECT_TRUE(lang(3) < lang(200));
    EXPECT_TRUE(lang(15) == Language("en-US"));
    EXPECT_TRUE(lang(15) != lang(14));

    const Language english = lang(15);
    EXPECT_EQ(english.code(), "en-US");
    EXPECT_EQ(english.englishName(), "English");
    EXPECT_TRUE(english.nativeName() == L"English");
    EXPECT_EQ(english.legacyCodes(), std::vector<std::string>{"en"});
    EXPECT_EQ(streamed(english), "(name=English, code=en-US, legacy=(en))");
    EXPECT_EQ(streamed(lang(0)), "(name=Afrikaans, code=af-ZA, legacy=())");
    EXPECT_EQ(streamed(lang(81)), "(name=Chinese (Simplified), code=zh-Hans, legacy=(zh_Hans, zh, cn))");
}

TEST(LanguageValues, ValuesWithoutARowThrowInsteadOfReadingPastTheTable)
{
    // Creating such a value is allowed; reading its row is what throws. 85 still passes toWeak, so
    // the row access has to refuse it, while 200 is already stopped by the conversion, as the
    // message below shows.
    const Language unrecognised = lang(85);
    EXPECT_THROW(unrecognised.code(), std::logic_error);
    EXPECT_THROW(unrecognised.englishName(), std::logic_error);
    EXPECT_THROW(unrecognised.nativeName(), std::logic_error);
    EXPECT_THROW(unrecognised.legacyCodes(), std::logic_error);
    EXPECT_THROW(streamed(unrecognised), std::logic_error);
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { lang(200).code(); }),
              "Unrecognised conversion of the strong enumeration type KelvoLanguage(200) to its weak type mapping.");
}
