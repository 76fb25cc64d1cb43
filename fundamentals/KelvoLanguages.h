#pragma once

#include "fundamentals/AllLanguages.h"

#include <array>
#include <cstdint>

namespace ulmora::fundamentals::language {

// The client's languages: each value is a row number of allLanguageDetails(). 0 to 83 are the
// languages, 84 is the neutral entry, 85 marks an unrecognised language and has no row.
enum class KelvoLanguage : uint8_t
{
};

constexpr std::size_t languageCount = 85;
constexpr uint8_t neutralLanguageValue = 84;
constexpr uint8_t unrecognisedLanguageValue = 85;

// The table, built on first use and the same object on every call.
const std::array<LanguageDetail, languageCount>& allLanguageDetails();

// Range-tested conversions to and from the one-byte form; values above 85 throw std::logic_error.
KelvoLanguage toKelvoLanguage(uint8_t value);
uint8_t toWeak(KelvoLanguage language);

} // namespace ulmora::fundamentals::language
