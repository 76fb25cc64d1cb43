#pragma once

#include "error_handling/TracedError.h"
#include "fundamentals/KelvoLanguages.h"

#include <array>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace ulmora::fundamentals::language {

// A stored language code that no row of the language table holds.
class UnknownLanguageError : public error_handling::TracedError
{
public:
    explicit UnknownLanguageError(const std::string& code);
};

// One language of the client: a row of the language table.
class Language
{
public:
    constexpr explicit Language(KelvoLanguage value) noexcept : value_(value) {}
    // The language of a stored code: standard codes first, then legacy codes, ignoring case.
    // Throws UnknownLanguageError when no row holds the code.
    explicit Language(const std::string& code);

    static const Language NeutralLanguage;

    // The row's values. The value that marks an unrecognised language has no row: std::logic_error.
    const std::string& code() const;
    const std::string& englishName() const;
    const std::wstring& nativeName() const;
    const std::vector<std::string>& legacyCodes() const;

    constexpr KelvoLanguage value() const noexcept { return value_; }

    // The language whose English name matches, ignoring case; TracedError when none does.
    static Language FromEnglishName(const std::string& name);
    // A name written by older versions of the client; falls back to Neutral, never fails.
    static Language FromEnglishNameGeneration1(const std::string& name);

    constexpr bool operator==(const Language& other) const noexcept { return byte() == other.byte(); }
    constexpr bool operator!=(const Language& other) const noexcept { return byte() != other.byte(); }
    constexpr bool operator<(const Language& other) const noexcept { return byte() < other.byte(); }

private:
    constexpr uint8_t byte() const noexcept { return static_cast<uint8_t>(value_); }

    KelvoLanguage value_;
};

// "(name=English, code=en-US, legacy=(en))"
std::ostream& operator<<(std::ostream& out, const Language& language);

// The interface languages of the client, and the first seven of them that are fully supported.
extern const std::array<Language, 12> supportedClientLanguages;
extern const std::array<Language, 7> fullySupportedClientLanguages;

bool isFullySupportedClientLanguage(const Language& language);
bool isSupportedClientLanguage(const Language& language);
bool isKnownKelvoLanguage(const Language& language);
bool containsLanguageOrNeutral(const std::set<Language>& languages, const Language& language);

} // namespace ulmora::fundamentals::language
