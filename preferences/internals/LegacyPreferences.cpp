/*
 * Defines the keys and the shared setting objects of the legacy preferences, and decides from a
 * JSON file whether a product updates automatically. Keys and settings are not tied together here:
 * the caller passes the key with the read. The update check uses neither; it walks from the file
 * to the product's object to one member, answers true as soon as a step is missing, and leaves
 * only a member it has found to the conversion helpers.
 */
#include "preferences/internals/LegacyPreferences.h"

#include "common/ApplicationEnvironment.h"
#include "fundamentals/internals/FileSystem.h"
#include "fundamentals/internals/JsonSerializer.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "platform/macos/JSONSerialization.h"

#include <Poco/JSON/Object.h>

#include <cctype>

namespace ulmora::preferences::legacy_preferences {

namespace {

const char* const productsSettingsFileName = "ProductsSettings.json";
const char* const autoUpdateKey = "autoUpdate";

// The object of the member, or null when there is none or it is no object.
Poco::JSON::Object::Ptr objectOf(const Poco::Dynamic::Var& value)
{
    // The type is compared first because extract throws when the held type is not exactly the one
    // asked for. A JSON null or a plain number thus gives a null pointer, not an exception.
    return value.type() == typeid(Poco::JSON::Object::Ptr) ? value.extract<Poco::JSON::Object::Ptr>() : nullptr;
}

// A text's number as the platform reads it: leading white space, a sign and the decimal digits up to
// the first other character.
bool textReadsAsOne(const std::string& text)
{
    // The casts to unsigned char matter: isspace and isdigit are undefined for negative char
    // values, which bytes of non-ASCII text can have.
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    unsigned long long number = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        number = number * 10 + static_cast<unsigned>(text[at] - '0');
        // Once the number passes 1 further digits cannot bring it back, so stopping here settles
        // the answer and keeps a long run of digits from overflowing. "12" goes 1, then 12, and is
        // refused; "001" stays at 0, 0, 1 and is accepted.
        if (number > 1) return false;
    }
    // A text without digits leaves number at 0 and gives false. "+1", " 1x" and "1.9" give true,
    // "-1" gives false.
    return !negative && number == 1;
}

// Whether the value's integer value is 1: a number (a fraction cut towards zero, an integer only
// when it is exactly 1, never a larger one cut down to 32 bits), true, or a text starting with 1.
bool readsAsOne(const Poco::Dynamic::Var& value)
{
    if (value.isBoolean()) return value.extract<bool>();
    // Integers are handled before isNumeric, which holds for them too, so that they are compared
    // exactly and not through double. Each is converted to the 64-bit type of its own signedness,
    // as an unsigned value above the Int64 range would make the signed conversion throw.
    // 4294967297 is not 1, though its low 32 bits are.
    if (value.isInteger())
        return value.isSigned() ? value.convert<Poco::Int64>() == 1 : value.convert<Poco::UInt64>() == 1;
    if (value.isNumeric()) {
        const double number = value.convert<double>();
        // The range stands for cutting the fraction without a cast, which would be undefined for a
        // double too large for the integer type: 1.9 passes, 0.99 and 2.0 do not.
        return number >= 1.0 && number < 2.0;
    }
    if (value.isString()) return textReadsAsOne(value.extract<std::string>());
    // A null, an array or an object ends here and does not count as 1.
    return false;
}

} // namespace

// The strings are what a lookup uses, and some differ from the constant's name, such as
// "extrasPath" and "manuallyManageDownloadFolders". Changing a string makes values stored under
// the old one unreachable.
const std::string allowLimitedLanguagesKey = "allowLimitedLanguages";
const std::string disallowProblemReportsKey = "disallowProblemReports";
const std::string downloadsPathKey = "downloadsPath";
const std::string downloadSpeedLimitKey = "downloadSpeedLimit";
const std::string downloadThreadsCountKey = "downloadThreadsCount";
const std::string extrasLibraryPathKey = "extrasPath";
const std::string inGameOverlayEnabledKey = "inGameOverlayEnabled";
const std::string languageKey = "language";
const std::string launchParamsKey = "launchParams";
const std::string libraryPathKey = "libraryPath";
const std::string manuallyManagedDownloadFoldersKey = "manuallyManageDownloadFolders";
const std::string previewBuildsEnabledKey = "previewBuildsEnabled";
const std::string showedTrayBubbleKey = "showedTrayBubble";
const std::string startingPageKey = "startingPage";
const std::string storagePathKey = "storagePath";
const std::string supportPathKey = "supportPath";
const std::string terminateOnCloseKey = "terminateOnClose";
const std::string userIdKey = "userId";
const std::string usernameKey = "username";
const std::string windowHeightKey = "window.height";
const std::string windowMaximizedKey = "window.maximized";
const std::string windowWidthKey = "window.width";
const std::string windowXKey = "window.x";
const std::string windowYKey = "window.y";

std::mutex legacySettingsMutex;

// The names of the settings do not always match those of their keys: previewBuildsIncluded is read
// with previewBuildsEnabledKey. The compiler cannot catch a wrong pairing, since every key is a
// std::string.
LegacySetting<std::string, UserStoragePolicy> username;
LegacySetting<std::string, UserStoragePolicy> userId;
LegacySetting<std::string, UserStoragePolicy> uiLanguage;
LegacySetting<std::string, UserStoragePolicy> manuallyManageDownloadFolders;
LegacySetting<std::string, AppStoragePolicy> extrasPath;
LegacySetting<std::string, AppStoragePolicy> downloadsPath;
LegacySetting<std::string, AppStoragePolicy> libraryPath;
LegacySetting<std::string, AppStoragePolicy> supportPath;
LegacySetting<std::string, AppStoragePolicy> storagePath;
LegacySetting<std::string, AppStoragePolicy> startingPage;
LegacySetting<std::vector<std::string>, UserStoragePolicy> launchParams;
LegacySetting<unsigned int, UserStoragePolicy> disallowProblemReports;
LegacySetting<unsigned int, UserStoragePolicy> allowLimitedLanguages;
LegacySetting<unsigned int, UserStoragePolicy> inGameOverlayEnabled;
// Held as a number and not a bool: GetUpdateChannel takes any value other than 0 as enabled.
LegacySetting<unsigned int, UserStoragePolicy> previewBuildsIncluded;
LegacySetting<unsigned int, UserStoragePolicy> showedTrayBubble;
LegacySetting<unsigned int, UserStoragePolicy> windowWidth;
LegacySetting<unsigned int, UserStoragePolicy> windowHeight;
LegacySetting<unsigned int, UserStoragePolicy> windowX;
LegacySetting<unsigned int, UserStoragePolicy> windowY;
LegacySetting<unsigned int, UserStoragePolicy> windowMaximized;
LegacySetting<unsigned int, UserStoragePolicy> terminateOnClose;
LegacySetting<unsigned int, UserStoragePolicy> downloadThreadsCount;
LegacySetting<unsigned int, UserStoragePolicy> downloadSpeedLimit;

// Automatic updates are on unless the file says otherwise: an unreadable or malformed file, an
// unlisted product and an absent member all give true. Only a member that is present can turn them
// off, and it does so whenever it does not read as 1, so 0, 2, "yes" and null all give false.
bool autoUpdateEnabledForProduct(const fundamentals::ProductId& productId)
{
    const std::string path = fundamentals::path_algorithms::appendPath(
        ApplicationEnvironment::GetApplicationSupportRootPath(), productsSettingsFileName);
    std::string data;
    if (!fundamentals::file_system::getFileContents(path, data, fundamentals::JsonSerializer::maximumFileSize))
        return true;
    macos::NSError error;
    Poco::Dynamic::Var parsed;
    // Fragments are allowed, so a file holding just 5 parses; objectOf then gives null for it and
    // the answer is still true.
    if (!macos::NSJSONSerializationJSONObjectWithData(data, macos::NSJSONReadingAllowFragments, parsed, error))
        return true;
    const Poco::JSON::Object::Ptr products = objectOf(parsed);
    if (!products || !products->has(productId.c_str())) return true;
    const Poco::JSON::Object::Ptr product = objectOf(products->get(productId.c_str()));
    if (!product || !product->has(autoUpdateKey)) return true;
    return readsAsOne(product->get(autoUpdateKey));
}

} // namespace ulmora::preferences::legacy_preferences
