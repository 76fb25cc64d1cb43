#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ulmora::fundamentals::platform {

enum class OperatingSystem : int32_t
{
    MacOs108 = 0,
    MacOs109 = 1,
    MacOs1010 = 2,
    MacOs1011 = 3,
    MacOs1012 = 4,
    MacOs1013 = 5,
    MacOs1014 = 6, // has a text but is never detected, supported or counted as macOS
    MacOsUnrecognized = 7,
    WinXp = 8,
    Vista = 9,
    Win7 = 10,
    Win8 = 11,
    Win81 = 12,
    Win10 = 13,
    WinUnrecognized = 14,
    Unsupported = 15, // older than macOS 10.8
};

enum class OsBitness : int32_t
{
    Bit32 = 0,
    Bit64 = 1,
};

// The texts of the operating systems, in value order.
extern const std::string macOs108Str;
extern const std::string macOs109Str;
extern const std::string macOs1010Str;
extern const std::string macOs1011Str;
extern const std::string macOs1012Str;
extern const std::string macOs1013Str;
extern const std::string macOs1014Str;
extern const std::string macOsUnrecognizedStr;
extern const std::string winxpStr;
extern const std::string vistaStr;
extern const std::string win7Str;
extern const std::string win8Str;
extern const std::string win81Str;
extern const std::string win10Str;
extern const std::string winUnrecognizedStr;
extern const std::string unsupportedStr;

// Every value but "osx1014" and "unsupported", in value order.
const std::vector<OperatingSystem>& supportedOperatingSystems();
const std::vector<OsBitness>& osBitnesses();

// The running system, read from the platform on every call.
OperatingSystem operatingSystem();
// Always 64 bit on this platform.
OsBitness osBitness();
// "<name> <version> (<architecture>)" as POCO reports them.
std::string osNameAndVersionAsString();

bool isMacOS(OperatingSystem os);
bool isWindows(OperatingSystem os);

// Texts of the values; values without a text throw std::logic_error.
std::string toString(const OperatingSystem& os);
std::string toString(const OsBitness& bitness);
// The value whose text equals the argument exactly; any other text throws std::logic_error.
OperatingSystem toOperatingSystem(const std::string& text);
OsBitness toOsBitness(const std::string& text);

std::ostream& operator<<(std::ostream& out, const OperatingSystem& os);
std::ostream& operator<<(std::ostream& out, const OsBitness& bitness);

namespace detail {
// The system that AppKit's version number and the operating-system version triple identify.
OperatingSystem operatingSystemFromReadings(double appKitVersionNumber, long majorVersion, long minorVersion);
} // namespace detail

} // namespace ulmora::fundamentals::platform
