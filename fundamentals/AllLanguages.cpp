#include "fundamentals/AllLanguages.h"

#include "fundamentals/internals/StaticInitialisation.h"
#include "fundamentals/internals/StringAlgorithms.h"

namespace ulmora::fundamentals::language {

const std::string neutralEnglishName ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "Neutral";
const std::wstring neutralNativeName ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = L"Neutral";
const std::string neutralLegacyCodeGen1 ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "en";
const std::string neutralLegacyCode ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "*";
const std::string neutralStandardCode ULMORA_INIT_PRIORITY(ULMORA_INIT_NEUTRAL_LANGUAGE) = "en-ZZ";

LanguageDetail::LanguageDetail(const std::string& englishName, const std::wstring& nativeName,
                               const std::string& standardCode, const std::vector<std::string>& legacyCodes)
    : englishName_(englishName), nativeName_(nativeName), standardCode_(standardCode), legacyCodes_(legacyCodes)
{
}

std::ostream& operator<<(std::ostream& out, const LanguageDetail& detail)
{
    out << detail.englishName() << " -- " << string_algorithms::toString(detail.nativeName()) << " -- "
        << detail.standardCode();
    const auto& legacy = detail.legacyCodes();
    for (std::size_t i = 0; i < legacy.size(); ++i)
        out << (i == 0 ? " -- " : ", ") << legacy[i];
    return out;
}

} // namespace ulmora::fundamentals::language
