/*
 * Checks an identifier that is stored as text but can be read as a number. Equality and order look
 * at the text alone, while the hash uses the number where one can be read and the text otherwise.
 * Equal ids thus still hash alike, and ids such as "42" and "042" merely collide. The hash test
 * also reads the log, since falling back to the text leaves a warning there.
 */
#include "common/Logger.h"
#include "fundamentals/internals/ProductId.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

using ulmora::fundamentals::ProductId;
using ulmora::service_library::Logger;

namespace {

TEST(ProductId, ConstructionFromTextAndNumber)
{
    EXPECT_TRUE(ProductId().empty());
    EXPECT_TRUE(ProductId::Empty.empty());
    EXPECT_EQ(ProductId::Empty, ProductId());
    // Zero is an ordinary id with the text "0", not the empty one.
    EXPECT_EQ(ProductId(0ULL).str(), "0");
    EXPECT_EQ(ProductId(18446744073709551615ULL).str(), "18446744073709551615");
    EXPECT_EQ(ProductId(std::string("1207658930")).str(), "1207658930");

    const ProductId id(std::string("game-7"));
    const std::string& text = id;
    EXPECT_EQ(text, "game-7");
    EXPECT_STREQ(id.c_str(), "game-7");
    std::ostringstream out;
    out << id;
    EXPECT_EQ(out.str(), "game-7");
}

TEST(ProductId, AsNumberReadsLeadingDecimalDigits)
{
    struct Case
    {
        std::string text;
        unsigned long long number;
    };
    // Blanks and a plus sign may come first, and reading stops at the first character that is no
    // digit: "12ab" gives 12. A leading zero does not mean octal, so "042" is 42.
    const std::vector<Case> readable = {
        {"12ab", 12}, {"42", 42}, {"042", 42}, {"  7", 7}, {"+5", 5}, {"18446744073709551615", 18446744073709551615ULL}};
    for (const auto& c : readable) EXPECT_EQ(ProductId(c.text).asNumber(), c.number) << c.text;

    // No digits at the start, or a number one above the largest 64-bit value, cannot be read.
    for (const std::string text : {"", "ab12", "18446744073709551616", " x"}) {
        const std::string expected = "Failed to convert '" + text + "' to a number: ";
        const std::string thrown = ulmora::test::ThrownMessage<std::logic_error>([&] { ProductId(text).asNumber(); });
        // rfind with position 0 tests for a prefix. The rest comes from the standard library and
        // differs between implementations, so only its presence is checked.
        EXPECT_EQ(thrown.rfind(expected, 0), 0u) << thrown;
        EXPECT_GT(thrown.size(), expected.size()) << "the library's text follows";
    }
}

TEST(ProductId, HashPrefersTheNumberAndFallsBackToTheTextWithWarning)
{
    ulmora::test::StartTestLogger({}, 6);
    const std::hash<ProductId> hash;
    EXPECT_EQ(hash(ProductId(std::string("42"))), 42u);
    EXPECT_EQ(hash(ProductId(std::string("042"))), 42u);
    EXPECT_NE(ProductId(std::string("42")), ProductId(std::string("042")));
    // Has to stand before the hashes below, which write this very text to the log.
    EXPECT_EQ(Logger::GetRecentLogs().find("Failed to hash"), std::string::npos);

    EXPECT_EQ(hash(ProductId()), std::hash<std::string>()(""));
    EXPECT_EQ(hash(ProductId(std::string("ab"))), std::hash<std::string>()("ab"));
    const std::string logs = Logger::GetRecentLogs();
    EXPECT_NE(logs.find("[Warning]"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Failed to hash numeric product ID, hashing as a string instead. Failed to convert '' to a number: "),
              std::string::npos)
        << logs;

    std::unordered_set<ProductId> set{ProductId(std::string("1")), ProductId(std::string("01")), ProductId(std::string("x"))};
    // "1" and "01" both hash to 1, but the set keeps them apart because their texts differ.
    EXPECT_EQ(set.size(), 3u);
}

TEST(ProductId, ComparisonIsOnTheText)
{
    const ProductId ten(std::string("10"));
    const ProductId nine(std::string("9"));
    // Character by character '1' comes before '9', so "10" sorts before "9" despite the larger
    // number.
    EXPECT_TRUE(ten < nine);
    EXPECT_FALSE(nine < ten);
    EXPECT_TRUE(ProductId(std::string("1")) < ProductId(std::string("10")));
    EXPECT_TRUE(ten == ProductId(10ULL));
    EXPECT_TRUE(ten != nine);
}

TEST(ProductId, AssignmentReplacesTheText)
{
    ProductId id(std::string("abc"));
    // The address is compared below, so a reassigned buffer would show even though the text is
    // equal.
    const char* before = id.c_str();
    id = std::string("abc");
    EXPECT_EQ(id.c_str(), before) << "an equal text leaves the object as it was";
    id = std::string("xyz");
    EXPECT_EQ(id.str(), "xyz");
    ProductId copy(id);
    // Changing the copy must not reach the id it was made from.
    copy = std::string("other");
    EXPECT_EQ(id.str(), "xyz");
}

} // namespace
