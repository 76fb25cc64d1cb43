/*
 * Holds the language table and the two conversions between a language value and its one-byte
 * number. The number is also the row index, so the table's order is part of the meaning of every
 * KelvoLanguage: 15 is English because English stands in row 15. Both conversions apply the same
 * upper bound, which lets through one value more than the table has rows. Code that goes from a
 * language to its row therefore has to deal with the unrecognised value before indexing.
 */
#include "fundamentals/KelvoLanguages.h"

#include <stdexcept>
#include <string>

namespace ulmora::fundamentals::language {

// Moving or inserting a row changes what existing numbers mean, and the constants 84 and 85 depend
// on the row count. A missing row does not compile, because LanguageDetail has no default
// constructor to fill the gap. Rows are not sorted by standard code: "bn-BD" (row 4) stands before
// "bg-BG" (row 5), so a lookup by code cannot use a binary search. Standard codes are unique, and
// no legacy code appears in two rows. Being a local static, the table is built once even if
// several threads make the first call together.
const std::array<LanguageDetail, languageCount>& allLanguageDetails()
{
    // Row 84 copies the neutral constants, which are built before any static initialiser runs
    // that could reach this table.
    static const std::array<LanguageDetail, languageCount> table{
        LanguageDetail("Afrikaans", L"Afrikaans", "af-ZA", {}), // 0
        LanguageDetail("Arabic", L"العربية", "ar", {}), // 1
        LanguageDetail("Azeri", L"Azərbaycan\u00ADılı", "az-AZ", {}), // 2
        LanguageDetail("Belarusian", L"Беларускі", "be-BY", {"be"}), // 3
        LanguageDetail("Bengali", L"বাংলা", "bn-BD", {"bn_BD"}), // 4
        LanguageDetail("Bulgarian", L"български", "bg-BG", {"bg", "bl"}), // 5
        LanguageDetail("Bosnian", L"босански", "bs-BA", {}), // 6
        LanguageDetail("Catalan", L"Català", "ca-ES", {"ca"}), // 7
        LanguageDetail("Czech", L"Čeština", "cs-CZ", {"cz"}), // 8
        LanguageDetail("Welsh", L"Cymraeg", "cy-GB", {}), // 9
        LanguageDetail("Danish", L"Dansk", "da-DK", {"da"}), // 10
        LanguageDetail("German", L"Deutsch", "de-DE", {"de"}), // 11
        LanguageDetail("Divehi", L"ދިވެހިބަސް", "dv-MV", {}), // 12
        LanguageDetail("Greek", L"ελληνικά", "el-GR", {"gk", "el-GK"}), // 13
        LanguageDetail("British English", L"British English", "en-GB", {"en_GB"}), // 14
        LanguageDetail("English", L"English", "en-US", {"en"}), // 15
        LanguageDetail("Spanish", L"Español", "es-ES", {"es"}), // 16
        LanguageDetail("Latin American Spanish", L"Español (AL)", "es-MX", {"es_mx"}), // 17
        LanguageDetail("Estonian", L"Eesti", "et-EE", {"et"}), // 18
        LanguageDetail("Basque", L"Euskara", "eu-ES", {}), // 19
        LanguageDetail("Persian", L"فارسى", "fa-IR", {"fa"}), // 20
        LanguageDetail("Finnish", L"Suomi", "fi-FI", {"fi"}), // 21
        LanguageDetail("Faroese", L"Føroyskt", "fo-FO", {}), // 22
        LanguageDetail("French", L"Français", "fr-FR", {"fr"}), // 23
        LanguageDetail("Galician", L"Galego", "gl-ES", {}), // 24
        LanguageDetail("Gujarati", L"ગુજરાતી", "gu-IN", {"gu"}), // 25
        LanguageDetail("Hebrew", L"עברית", "he-IL", {"he"}), // 26
        LanguageDetail("Hindi", L"हिंदी", "hi-IN", {"hi"}), // 27
        LanguageDetail("Croatian", L"Hrvatski", "hr-HR", {}), // 28
        LanguageDetail("Hungarian", L"Magyar", "hu-HU", {"hu"}), // 29
        LanguageDetail("Armenian", L"Հայերեն", "hy-AM", {}), // 30
        LanguageDetail("Indonesian", L"Bahasa Indonesia", "id-ID", {}), // 31
        LanguageDetail("Icelandic", L"Íslenska", "is-IS", {"is"}), // 32
        LanguageDetail("Italian", L"Italiano", "it-IT", {"it"}), // 33
        LanguageDetail("Japanese", L"日本語", "ja-JP", {"jp"}), // 34
        LanguageDetail("Javanese", L"ꦧꦱꦗꦮ", "jv-ID", {"jv"}), // 35
        LanguageDetail("Georgian", L"ქართული", "ka-GE", {}), // 36
        LanguageDetail("Kazakh", L"Қазақ", "kk-KZ", {}), // 37
        LanguageDetail("Kannada", L"ಕನ್ನಡ", "kn-IN", {}), // 38
        LanguageDetail("Korean", L"한국어", "ko-KR", {"ko"}), // 39
        LanguageDetail("Konkani", L"कोंकणी", "kok-IN", {}), // 40
        LanguageDetail("Kyrgyz", L"Кыргыз", "ky-KG", {}), // 41
        LanguageDetail("Latin", L"latine", "la", {}), // 42
        LanguageDetail("Lithuanian", L"Lietuvių", "lt-LT", {}), // 43
        LanguageDetail("Latvian", L"Latviešu", "lv-LV", {}), // 44
        LanguageDetail("Malayalam", L"മലയാളം", "ml-IN", {"ml"}), // 45
        LanguageDetail("Maori", L"Reo Māori", "mi-NZ", {}), // 46
        LanguageDetail("Macedonian", L"Mакедонски јазик", "mk-MK", {}), // 47
        LanguageDetail("Mongolian", L"Монгол хэл", "mn-MN", {}), // 48
        LanguageDetail("Marathi", L"मराठी", "mr-IN", {"mr"}), // 49
        LanguageDetail("Malay", L"Bahasa Malaysia", "ms-MY", {}), // 50
        LanguageDetail("Maltese", L"Malti", "mt-MT", {}), // 51
        LanguageDetail("Norwegian", L"Norsk", "nb-NO", {"no"}), // 52
        LanguageDetail("Dutch", L"Nederlands", "nl-NL", {"nl"}), // 53
        LanguageDetail("Northern Sotho", L"Sesotho sa Leboa", "ns-ZA", {}), // 54
        LanguageDetail("Punjabi", L"ਪੰਜਾਬੀ", "pa-IN", {}), // 55
        LanguageDetail("Polish", L"Polski", "pl-PL", {"pl"}), // 56
        LanguageDetail("Pashto", L"پښتو", "ps-AR", {}), // 57
        LanguageDetail("Portuguese (Brazilian)", L"Português do Brasil", "pt-BR", {"br"}), // 58
        LanguageDetail("Portuguese", L"Português", "pt-PT", {"pt"}), // 59
        LanguageDetail("Romanian", L"Română", "ro-RO", {"ro"}), // 60
        LanguageDetail("Russian", L"Pусский", "ru-RU", {"ru"}), // 61
        LanguageDetail("Sanskrit", L"संस्कृत", "sa-IN", {}), // 62
        LanguageDetail("Slovak", L"Slovenčina", "sk-SK", {"sk"}), // 63
        LanguageDetail("Slovenian", L"Slovenski", "sl-SI", {}), // 64
        LanguageDetail("Albanian", L"Shqipe", "sq-AL", {}), // 65
        LanguageDetail("Serbian", L"Srpski", "sr-SP", {"sb"}), // 66
        LanguageDetail("Swedish", L"Svenska", "sv-SE", {"sv"}), // 67
        LanguageDetail("Kiswahili", L"Kiswahili", "sw-KE", {}), // 68
        LanguageDetail("Tamil", L"தமிழ்", "ta-IN", {"ta_IN"}), // 69
        LanguageDetail("Telugu", L"తెలుగు", "te-IN", {"te"}), // 70
        LanguageDetail("Thai", L"ไทย", "th-TH", {"th"}), // 71
        LanguageDetail("Tagalog", L"Filipino", "tl-PH", {}), // 72
        LanguageDetail("Setswana", L"Setswana", "tn-ZA", {}), // 73
        LanguageDetail("Turkish", L"Türkçe", "tr-TR", {"tr"}), // 74
        LanguageDetail("Tatar", L"Татар", "tt-RU", {}), // 75
        LanguageDetail("Ukrainian", L"Україньска", "uk-UA", {"uk"}), // 76
        LanguageDetail("Urdu", L"اُردو", "ur-PK", {"ur_PK"}), // 77
        LanguageDetail("Uzbek", L"U'zbek", "uz-UZ", {}), // 78
        LanguageDetail("Vietnamese", L"Tiếng Việt", "vi-VN", {"vi"}), // 79
        LanguageDetail("isiXhosa", L"isiXhosa", "xh-ZA", {}), // 80
        LanguageDetail("Chinese (Simplified)", L"中文(简体)", "zh-Hans", {"zh_Hans", "zh", "cn"}), // 81
        LanguageDetail("Chinese (Traditional)", L"中文(繁體)", "zh-Hant", {"zh_Hant"}), // 82
        LanguageDetail("isiZulu", L"isiZulu", "zu-ZA", {}), // 83
        LanguageDetail(neutralEnglishName, neutralNativeName, neutralStandardCode, {neutralLegacyCode}), // 84
    };
    // The reference stays valid until static objects are destroyed at exit, so callers can keep it
    // and need not copy the 85 rows.
    return table;
}

// Turns a raw byte into a language. 15 gives English, 84 the neutral entry and 85 the unrecognised
// marker, while 86 throws. No lookup in the table takes place, so the call does not cause it to be
// built.
KelvoLanguage toKelvoLanguage(uint8_t value)
{
    // One comparison is enough, since an unsigned byte cannot be below 0. The bound is the
    // unrecognised value and not languageCount - 1, so that 85 passes although it has no row.
    // std::to_string promotes the byte to int, so the message shows "86" and not a character.
    if (value > unrecognisedLanguageValue)
        throw std::logic_error("Unrecognised KelvoLanguage, " + std::to_string(value) + ", to enumeration mapping.");
    // The enumeration names no values, but its underlying type is fixed as uint8_t, so it can hold
    // any byte and this cast is well defined.
    return static_cast<KelvoLanguage>(value);
}

// The way back to the byte. The test is repeated because the type itself does not enforce the
// range: a cast elsewhere can put 200 into a KelvoLanguage, and this is where such a value is
// stopped.
uint8_t toWeak(KelvoLanguage language)
{
    // Converted before the test because a scoped enumeration does not compare with an integer.
    const auto value = static_cast<uint8_t>(language);
    // The same bound as in toKelvoLanguage, so each value from 0 to 85 survives the trip in both
    // directions unchanged. Change the two together.
    if (value > unrecognisedLanguageValue)
        throw std::logic_error("Unrecognised conversion of the strong enumeration type KelvoLanguage(" +
                               std::to_string(value) + ") to its weak type mapping.");
    // Can be 85, one past the last row, so test for it before using the result as an index into
    // allLanguageDetails().
    return value;
}

} // namespace ulmora::fundamentals::language
