/*
 * Defines the neutral language's texts, given an early initialisation priority because the
 * language table copies them, and the construction and printing of a table row.
 */
#include "fundamentals/AllLanguages.h"

#include "fundamentals/internals/StaticInitialisation.h"
#include "fundamentals/internals/StringAlgorithms.h"

#include <utility>

namespace ulmora::fundamentals::language {

const std::string neutralEnglishName ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "Neutral";
const std::wstring neutralNativeName ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = L"Neutral";
// Not a legacy code of the neutral row in allLanguageDetails(); there "en" belongs to English, row
// 15.
const std::string neutralLegacyCodeGen1 ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "en";
const std::string neutralLegacyCode ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "*";
const std::string neutralStandardCode ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "en-ZZ";

LanguageDetail::LanguageDetail(std::string englishName, std::wstring nativeName, std::string standardCode,
                               std::vector<std::string> legacyCodes)
    : englishName_(std::move(englishName)), nativeName_(std::move(nativeName)), standardCode_(std::move(standardCode)),
      legacyCodes_(std::move(legacyCodes))
{
}

std::ostream& operator<<(std::ostream& out, const LanguageDetail& detail)
{
    // The native name is wide text and must be converted before it can go to a narrow stream.
    out << detail.englishName() << " -- " << string_algorithms::toString(detail.nativeName()) << " -- "
        << detail.standardCode();
    const auto& legacy = detail.legacyCodes();
    // Row 81 ends in "zh-Hans -- zh_Hans, zh, cn"; a row without legacy codes ends after its
    // standard code.
    for (std::size_t i = 0; i < legacy.size(); ++i)
        out << (i == 0 ? " -- " : ", ") << legacy[i];
    return out;
}

} // namespace ulmora::fundamentals::language
