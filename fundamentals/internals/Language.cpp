/*
 * Maps between a language's one-byte value, its codes and its names through a single table. The
 * value is the index of the table row: rowOf goes from value to row for the getters, and valueOf
 * goes back from a row found by code or name. A Language holds only the value, so the text it
 * returns lives in the table. Further functions test a language against the fixed client lists or
 * a given set.
 */
#include "fundamentals/internals/Language.h"

#include "common/Logger.h"
#include "fundamentals/internals/StringAlgorithms.h"

#include <Poco/String.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ulmora::fundamentals::language {

namespace {

using service_library::Logger;

// Being constexpr, this lets the arrays below be initialised at compile time, so static
// initialisers in other files can read them in any order.
constexpr Language lang(uint8_t value) { return Language(static_cast<KelvoLanguage>(value)); }

const LanguageDetail& rowOf(KelvoLanguage value)
{
    const uint8_t row = toWeak(value);
    // Only values below languageCount may index the table; the rest are stopped here.
    if (row >= languageCount)
        throw std::logic_error("The KelvoLanguage value " + std::to_string(row) +
                               " marks an unrecognised language and has no row in the language table.");
    return allLanguageDetails()[row];
}

// Older English names, in the byte order of the names.
const std::map<std::string, KelvoLanguage>& legacyLanguageNames()
{
    static const std::map<std::string, KelvoLanguage> names = [] {
        std::map<std::string, KelvoLanguage> m;
        m.emplace("Brazilian", KelvoLanguage{58});
        m.emplace("Brazilian-Portuguese", KelvoLanguage{58});
        m.emplace("Chinese", KelvoLanguage{82});
        m.emplace("Malayan", KelvoLanguage{45});
        return m;
    }();
    return names;
}

// The first row whose English name matches, ignoring case.
const LanguageDetail* findByEnglishName(const std::string& name)
{
    const auto& table = allLanguageDetails();
    const auto found = std::find_if(table.begin(), table.end(), [&](const LanguageDetail& row) {
        return string_algorithms::matchCaseInsensitive(row.englishName(), name);
    });
    return found == table.end() ? nullptr : &*found;
}

// Takes the distance from the first row, so row must be a reference into the table itself, not a
// copy. The element at index 15 gives 15.
KelvoLanguage valueOf(const LanguageDetail& row)
{
    return static_cast<KelvoLanguage>(&row - allLanguageDetails().data());
}

// Makes two full passes, so a standard code in a late row beats the same text as a legacy code in
// an early one. Within a pass the first matching row wins.
KelvoLanguage fromCode(const std::string& code)
{
    const auto& table = allLanguageDetails();
    for (const auto& row : table)
        if (string_algorithms::matchCaseInsensitive(row.standardCode(), code)) return valueOf(row);

    Logger::Debug("Could not find language code '{}' in standard codes. Falling back to legacy.", code);
    for (const auto& row : table)
        for (const auto& legacy : row.legacyCodes())
            if (string_algorithms::matchCaseInsensitive(legacy, code)) return valueOf(row);

    throw UnknownLanguageError(code);
}

} // namespace

UnknownLanguageError::UnknownLanguageError(const std::string& code)
    : TracedError("The language code '" + code + "' is not known.")
{
}

const Language Language::NeutralLanguage = lang(neutralLanguageValue);

// Language has no default constructor, so a list shorter than the declared 12 does not compile.
// The first seven entries are repeated in fullySupportedClientLanguages, and the two must be kept
// in step by hand.
const std::array<Language, 12> supportedClientLanguages = {
    lang(15), // English
    lang(23), // French
    lang(11), // German
    lang(61), // Russian
    lang(58), // Portuguese (Brazilian)
    lang(81), // Chinese (Simplified)
    lang(56), // Polish
    lang(16), // Spanish
    lang(17), // Latin American Spanish
    lang(59), // Portuguese
    lang(33), // Italian
    lang(34), // Japanese
};

const std::array<Language, 7> fullySupportedClientLanguages = {
    lang(15), // English
    lang(23), // French
    lang(11), // German
    lang(61), // Russian
    lang(58), // Portuguese (Brazilian)
    lang(81), // Chinese (Simplified)
    lang(56), // Polish
};

Language::Language(const std::string& code) : value_(fromCode(code)) {}

// The getters return references into the table row, and each throws std::logic_error through rowOf
// for a value that has no row.
const std::string& Language::code() const { return rowOf(value_).standardCode(); }
const std::string& Language::englishName() const { return rowOf(value_).englishName(); }
const std::wstring& Language::nativeName() const { return rowOf(value_).nativeName(); }
const std::vector<std::string>& Language::legacyCodes() const { return rowOf(value_).legacyCodes(); }

Language Language::FromEnglishName(const std::string& name)
{
    if (const auto* row = findByEnglishName(name)) return Language(valueOf(*row));
    throw error_handling::TracedError("The supplied name, " + name + ", was not found");
}

Language Language::FromEnglishNameGeneration1(const std::string& name)
{
    // The neutral spellings are tested first, so no table row can claim them. The English name
    // ignores case, while the two legacy codes must match exactly.
    if (Poco::icompare(name, neutralEnglishName) == 0) return NeutralLanguage;
    if (name == neutralLegacyCodeGen1) return NeutralLanguage;
    if (name == neutralLegacyCode) return NeutralLanguage;
    if (const auto* row = findByEnglishName(name)) return Language(valueOf(*row));
    // A walk instead of a map lookup, because the map's own ordering distinguishes case.
    for (const auto& [legacyName, value] : legacyLanguageNames())
        if (string_algorithms::matchCaseInsensitive(legacyName, name)) return Language(value);
    return NeutralLanguage;
}

std::ostream& operator<<(std::ostream& out, const Language& language)
{
    return out << "(name=" << language.englishName() << ", code=" << language.code()
               << ", legacy=(" << string_algorithms::join(language.legacyCodes(), ", ") << "))";
}

bool isFullySupportedClientLanguage(const Language& language)
{
    return std::find(fullySupportedClientLanguages.begin(), fullySupportedClientLanguages.end(), language) !=
           fullySupportedClientLanguages.end();
}

bool isSupportedClientLanguage(const Language& language)
{
    return std::find(supportedClientLanguages.begin(), supportedClientLanguages.end(), language) !=
           supportedClientLanguages.end();
}

// Compares with the one marker value and needs no table row, so it can be asked of a value for
// which the getters throw.
bool isKnownKelvoLanguage(const Language& language)
{
    return static_cast<uint8_t>(language.value()) != unrecognisedLanguageValue;
}

// Neutral in the set stands for every language; an empty set contains none.
bool containsLanguageOrNeutral(const std::set<Language>& languages, const Language& language)
{
    return languages.count(language) > 0 || languages.count(Language::NeutralLanguage) > 0;
}

} // namespace ulmora::fundamentals::language
