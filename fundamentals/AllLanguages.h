#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ulmora::fundamentals::language {

// One row of the language table: names, the code the client stores and exchanges, and the older
// codes still accepted when reading. Rows compare by their standard code only.
class LanguageDetail
{
public:
    LanguageDetail(std::string englishName, std::wstring nativeName, std::string standardCode,
                   std::vector<std::string> legacyCodes);

    const std::string& englishName() const { return englishName_; }
    const std::wstring& nativeName() const { return nativeName_; }
    const std::string& standardCode() const { return standardCode_; }
    const std::vector<std::string>& legacyCodes() const { return legacyCodes_; }

    bool operator==(const LanguageDetail& other) const { return standardCode_ == other.standardCode_; }
    bool operator!=(const LanguageDetail& other) const { return !(*this == other); }
    bool operator<(const LanguageDetail& other) const { return standardCode_ < other.standardCode_; }

private:
    std::string englishName_;
    std::wstring nativeName_;
    std::string standardCode_;
    std::vector<std::string> legacyCodes_;
};

// "English -- English -- en-US -- en": names, standard code, then the legacy codes joined by ", ".
std::ostream& operator<<(std::ostream& out, const LanguageDetail& detail);

// The neutral entry; built before any other static object of the system that reads it.
extern const std::string neutralEnglishName;
extern const std::wstring neutralNativeName;
extern const std::string neutralLegacyCodeGen1;
extern const std::string neutralLegacyCode;
extern const std::string neutralStandardCode;

} // namespace ulmora::fundamentals::language
