/*
 * Checks how the running system is identified and how systems and bitness convert to text and
 * back. The macOS decision is tested through a function that takes the readings as arguments, so
 * it needs no Mac. The tests that ask for the real system expect a 64-bit platform that is
 * reported as unsupported, so they pass only there. The rest walks over the enumeration by number,
 * which ties the order of the enumerators to the lists written here.
 */
#include "fundamentals/internals/Platform.h"
#include "tests/support/TestSupport.h"

#include <Poco/Environment.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace ulmora::fundamentals::platform;
using ulmora::test::ThrownMessage;

namespace {

// Unchecked on purpose of the callers' loops, which also need numbers outside the enumeration,
// such as -1 and 16.
OperatingSystem os(int value)
{
    return static_cast<OperatingSystem>(value);
}


} // namespace

TEST(PlatformIdentification, ReadingsMapToTheSystem)
{
    struct Case {
        double appKit;
        long major, minor;
        OperatingSystem expected;
    };
    // The AppKit number decides alone below 1343: under 1187 is unsupported, from 1187 up to 1265
    // is 10.8, and from 1265 up to 1343 is 10.9. From 1343 on only major and minor count, so 1343
    // with 10.9 is unrecognized rather than 10.9. The values ending in .9 sit just below each
    // limit.
    const std::vector<Case> cases = {
        {0, 0, 0, OperatingSystem::Unsupported},
        {1186.9, 10, 13, OperatingSystem::Unsupported},
        {1187, 0, 0, OperatingSystem::MacOs108},
        {1264.9, 0, 0, OperatingSystem::MacOs108},
        {1265, 0, 0, OperatingSystem::MacOs109},
        {1342.9, 10, 13, OperatingSystem::MacOs109}, // the version triple is read only from 1343 on
        {1343, 10, 10, OperatingSystem::MacOs1010},
        {1404, 10, 11, OperatingSystem::MacOs1011},
        {1504, 10, 12, OperatingSystem::MacOs1012},
        {1561, 10, 13, OperatingSystem::MacOs1013},
        {1671, 10, 14, OperatingSystem::MacOsUnrecognized},
        {1343, 10, 9, OperatingSystem::MacOsUnrecognized},
        {2022, 11, 0, OperatingSystem::MacOsUnrecognized},
        {1343, 0, 0, OperatingSystem::MacOsUnrecognized}, // no process information
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::operatingSystemFromReadings(c.appKit, c.major, c.minor), c.expected)
            << c.appKit << " " << c.major << "." << c.minor;
}

TEST(PlatformIdentification, ThisPlatformIsReportedAsUnsupported64Bit)
{
    EXPECT_EQ(operatingSystem(), OperatingSystem::Unsupported);
    EXPECT_EQ(toString(operatingSystem()), "unsupported");
    EXPECT_EQ(osBitness(), OsBitness::Bit64);
    EXPECT_EQ(toString(osBitness()), "64");
    // The expected text is put together from Poco's own answers, so it fits whatever machine runs
    // the test.
    EXPECT_EQ(osNameAndVersionAsString(), Poco::Environment::osDisplayName() + " " + Poco::Environment::osVersion() +
                                              " (" + Poco::Environment::osArchitecture() + ")");
}

TEST(PlatformIdentification, TextsConvertBothWays)
{
    // The position of a text is the number of its enumerator: 0 is "osx108", 8 is "winxp" and 15
    // is "unsupported". The list of constants below runs parallel to it, so a new enumerator needs
    // an entry at the same place in both and a higher loop limit.
    const std::vector<std::string> texts = {
        "osx108", "osx109", "osx1010", "osx1011", "osx1012", "osx1013", "osx1014",  "osxUnrecognized",
        "winxp",  "vista",  "win7",    "win8",    "win81",   "win10",   "winUnrecognized", "unsupported",
    };
    const std::vector<const std::string*> constants = {
        &macOs108Str, &macOs109Str, &macOs1010Str, &macOs1011Str, &macOs1012Str, &macOs1013Str,
        &macOs1014Str, &macOsUnrecognizedStr, &winxpStr, &vistaStr, &win7Str, &win8Str,
        &win81Str, &win10Str, &winUnrecognizedStr, &unsupportedStr,
    };
    for (int value = 0; value < 16; ++value) {
        const auto& text = texts[static_cast<std::size_t>(value)];
        EXPECT_EQ(*constants[static_cast<std::size_t>(value)], text);
        EXPECT_EQ(toString(os(value)), text);
        // Together with the line above this proves the round trip from number to text and back.
        EXPECT_EQ(toOperatingSystem(text), os(value)) << text;
        std::ostringstream out;
        out << os(value);
        EXPECT_EQ(out.str(), text);
    }
    EXPECT_EQ(toString(OsBitness::Bit32), "32");
    EXPECT_EQ(toOsBitness("32"), OsBitness::Bit32);
    EXPECT_EQ(toOsBitness("64"), OsBitness::Bit64);
    std::ostringstream out;
    out << OsBitness::Bit64;
    EXPECT_EQ(out.str(), "64");
}

TEST(PlatformIdentification, ConversionsRejectWhatHasNoText)
{
    // 16 and -1 lie directly outside the range, so both ends of the check are covered.
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { toString(static_cast<OperatingSystem>(16)); }),
              "Unrecognised conversion of the strong enumeration type OperatingSystem(16) to its weak type mapping.");
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { toString(static_cast<OperatingSystem>(-1)); }),
              "Unrecognised conversion of the strong enumeration type OperatingSystem(-1) to its weak type mapping.");
    EXPECT_EQ(ThrownMessage<std::logic_error>([] { toString(static_cast<OsBitness>(2)); }),
              "Unrecognised conversion of the strong enumeration type OsBitness(2) to its weak type mapping.");
    // Texts must match exactly; other case, a trailing space or a mere beginning is refused. The
    // message does not repeat the text, so the test prints it on failure.
    for (const char* text : {"OSX108", "osx108 ", "", "osx", "Unsupported"}) {
        EXPECT_EQ(ThrownMessage<std::logic_error>([&] { toOperatingSystem(text); }),
                  "Unknown OperatingSystem string supplied for enumeration conversion.")
            << text;
    }
    for (const char* text : {"64bit", "", "16"}) {
        EXPECT_EQ(ThrownMessage<std::logic_error>([&] { toOsBitness(text); }),
                  "Unknown OsBitness string supplied for enumeration conversion.")
            << text;
    }
}

TEST(PlatformIdentification, FamiliesAndLists)
{
    // Runs one step past the enumeration at both ends; those numbers belong to neither family.
    for (int value = -1; value <= 16; ++value) {
        // Value 6, "osx1014", is not counted as macOS, just as the readings for 10.14 give the
        // unrecognized system, 7.
        const bool mac = (value >= 0 && value <= 5) || value == 7;
        const bool windows = value >= 8 && value <= 14;
        EXPECT_EQ(isMacOS(os(value)), mac) << value;
        EXPECT_EQ(isWindows(os(value)), windows) << value;
    }
    std::vector<int> supported;
    for (auto s : supportedOperatingSystems()) supported.push_back(static_cast<int>(s));
    // The list holds exactly the members of the two families in numeric order, so 6 and 15 are
    // absent.
    EXPECT_EQ(supported, (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(osBitnesses(), (std::vector<OsBitness>{OsBitness::Bit32, OsBitness::Bit64}));
}
