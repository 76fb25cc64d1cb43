/*
 * Detects the running operating system and converts system and bitness values to and from text.
 * Detection takes the AppKit version number, adds the system's version triple when that number is
 * high enough, and leaves the choice to a function that works on plain readings. Both directions
 * of conversion share one table per enumeration, in which a value is its own index, so the
 * enumerator numbers and the order of the table entries must change together.
 */
#include "fundamentals/internals/Platform.h"

#include "fundamentals/internals/StaticInitialisation.h"
#include "platform/macos/SystemVersion.h"

#include <Poco/Environment.h>

#include <array>
#include <stdexcept>

namespace ulmora::fundamentals::platform {

// The header's extern declarations give these const strings external linkage. Each needs its
// constructor to run before its text can be read, which matters to static objects in other files
// that use them during start-up.
#define ULMORA_OS_NAME const std::string ULMORA_INIT_PRIORITY(ULMORA_INIT_OPERATING_SYSTEM_NAMES)

ULMORA_OS_NAME macOs108Str = "osx108";
ULMORA_OS_NAME macOs109Str = "osx109";
ULMORA_OS_NAME macOs1010Str = "osx1010";
ULMORA_OS_NAME macOs1011Str = "osx1011";
ULMORA_OS_NAME macOs1012Str = "osx1012";
ULMORA_OS_NAME macOs1013Str = "osx1013";
ULMORA_OS_NAME macOs1014Str = "osx1014";
ULMORA_OS_NAME macOsUnrecognizedStr = "osxUnrecognized";
ULMORA_OS_NAME winxpStr = "winxp";
ULMORA_OS_NAME vistaStr = "vista";
ULMORA_OS_NAME win7Str = "win7";
ULMORA_OS_NAME win8Str = "win8";
ULMORA_OS_NAME win81Str = "win81";
ULMORA_OS_NAME win10Str = "win10";
ULMORA_OS_NAME winUnrecognizedStr = "winUnrecognized";
ULMORA_OS_NAME unsupportedStr = "unsupported";

#undef ULMORA_OS_NAME

namespace {

// Indexed by value.
const std::array<const std::string*, 16> operatingSystemTexts = {
    &macOs108Str, &macOs109Str, &macOs1010Str, &macOs1011Str, &macOs1012Str, &macOs1013Str,
    &macOs1014Str, &macOsUnrecognizedStr, &winxpStr, &vistaStr, &win7Str, &win8Str,
    &win81Str, &win10Str, &winUnrecognizedStr, &unsupportedStr,
};

// Indexed by value as well: 0 gives "32" and 1 gives "64".
constexpr std::array<const char*, 2> bitnessTexts = {"32", "64"};

// Builds the exception and leaves the throw to the caller. An OperatingSystem of 16, for example,
// is reported as "OperatingSystem(16)".
template <typename Enumeration>
std::logic_error unrecognisedValue(const char* typeName, Enumeration value)
{
    return std::logic_error(std::string("Unrecognised conversion of the strong enumeration type ") + typeName + "(" +
                            std::to_string(static_cast<int32_t>(value)) + ") to its weak type mapping.");
}

} // namespace

const std::vector<OperatingSystem>& supportedOperatingSystems()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<OperatingSystem> systems{
        OperatingSystem::MacOs108,  OperatingSystem::MacOs109,  OperatingSystem::MacOs1010,
        OperatingSystem::MacOs1011, OperatingSystem::MacOs1012, OperatingSystem::MacOs1013,
        OperatingSystem::MacOsUnrecognized, OperatingSystem::WinXp, OperatingSystem::Vista,
        OperatingSystem::Win7, OperatingSystem::Win8, OperatingSystem::Win81,
        OperatingSystem::Win10, OperatingSystem::WinUnrecognized,
    };
    return systems;
}

const std::vector<OsBitness>& osBitnesses()
{
    static const std::vector<OsBitness> bitnesses{OsBitness::Bit32, OsBitness::Bit64};
    return bitnesses;
}

namespace detail {

// Tests the thresholds from the highest down, so each later test covers only the range below the
// one before. The version triple counts only from 1343 upwards.
OperatingSystem operatingSystemFromReadings(double appKitVersionNumber, long majorVersion, long minorVersion)
{
    if (appKitVersionNumber >= 1343) {
        if (majorVersion != 10) return OperatingSystem::MacOsUnrecognized;
        // Relies on MacOs1010 to MacOs1013 having the consecutive values 2 to 5: version 10.12
        // gives 12 - 8 = 4, which is MacOs1012. Version 10.14 or 11.0 ends up as
        // MacOsUnrecognized.
        if (minorVersion >= 10 && minorVersion <= 13) return static_cast<OperatingSystem>(minorVersion - 8);
        return OperatingSystem::MacOsUnrecognized;
    }
    // Numbers from 1265 to just below 1343 mean 10.9, and those from 1187 to just below 1265 mean
    // 10.8.
    if (appKitVersionNumber >= 1265) return OperatingSystem::MacOs109;
    if (appKitVersionNumber >= 1187) return OperatingSystem::MacOs108;
    return OperatingSystem::Unsupported;
}

} // namespace detail

OperatingSystem operatingSystem()
{
    const double appKitVersion = macos::NSAppKitVersionNumber();
    macos::NSOperatingSystemVersion version;
    // The triple is requested under the same limit that operatingSystemFromReadings uses before
    // looking at it, so the two limits must stay equal.
    if (appKitVersion >= 1343) version = macos::NSProcessInfoOperatingSystemVersion();
    return detail::operatingSystemFromReadings(appKitVersion, version.majorVersion, version.minorVersion);
}

OsBitness osBitness()
{
    return OsBitness::Bit64;
}

std::string osNameAndVersionAsString()
{
    return Poco::Environment::osDisplayName() + " " + Poco::Environment::osVersion() + " (" +
           Poco::Environment::osArchitecture() + ")";
}

bool isMacOS(OperatingSystem os)
{
    // The values are listed one by one, so a new enumerator counts as not macOS until it is added
    // here.
    switch (os) {
    case OperatingSystem::MacOs108:
    case OperatingSystem::MacOs109:
    case OperatingSystem::MacOs1010:
    case OperatingSystem::MacOs1011:
    case OperatingSystem::MacOs1012:
    case OperatingSystem::MacOs1013:
    case OperatingSystem::MacOsUnrecognized:
        return true;
    default:
        return false;
    }
}

bool isWindows(OperatingSystem os)
{
    // A range test from 8 to 14 with both ends included; it holds only while the Windows values
    // stay contiguous.
    const auto value = static_cast<int32_t>(os);
    return value >= static_cast<int32_t>(OperatingSystem::WinXp) &&
           value <= static_cast<int32_t>(OperatingSystem::WinUnrecognized);
}

std::string toString(const OperatingSystem& os)
{
    const auto value = static_cast<int32_t>(os);
    // The index operator of std::array does not check its argument, so a value cast from an
    // arbitrary number has to be rejected first, negative ones included.
    if (value < 0 || value >= static_cast<int32_t>(operatingSystemTexts.size()))
        throw unrecognisedValue("OperatingSystem", os);
    return *operatingSystemTexts[static_cast<std::size_t>(value)];
}

std::string toString(const OsBitness& bitness)
{
    const auto value = static_cast<int32_t>(bitness);
    if (value < 0 || value >= static_cast<int32_t>(bitnessTexts.size())) throw unrecognisedValue("OsBitness", bitness);
    return bitnessTexts[static_cast<std::size_t>(value)];
}

OperatingSystem toOperatingSystem(const std::string& text)
{
    // The position of the match is the value: "win81" is found at index 12, which is Win81. The
    // comparison respects letter case, so "Win81" throws.
    for (std::size_t i = 0; i < operatingSystemTexts.size(); ++i)
        if (*operatingSystemTexts[i] == text) return static_cast<OperatingSystem>(i);
    throw std::logic_error("Unknown OperatingSystem string supplied for enumeration conversion.");
}

OsBitness toOsBitness(const std::string& text)
{
    for (std::size_t i = 0; i < bitnessTexts.size(); ++i)
        if (text == bitnessTexts[i]) return static_cast<OsBitness>(i);
    throw std::logic_error("Unknown OsBitness string supplied for enumeration conversion.");
}

std::ostream& operator<<(std::ostream& out, const OperatingSystem& os)
{
    return out << toString(os);
}

std::ostream& operator<<(std::ostream& out, const OsBitness& bitness)
{
    return out << toString(bitness);
}

} // namespace ulmora::fundamentals::platform
