#include "error_handling/TracedError.h"
#include "tests/support/TestSupport.h"

#include <Poco/Exception.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using ulmora::error_handling::RecoverableErrorNotification;
using ulmora::error_handling::TracedError;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

std::string stackOf(const TracedError& error)
{
    const std::string text = error.what();
    return text.substr(text.find("Stack Trace\n"));
}

} // namespace

TEST(TracedError, TextCarriesMessageRootCauseAndStack)
{
    struct Case {
        TracedError error;
        std::string head;
    };
    const Case cases[] = {
        {TracedError("x"), "Error Message: x\n\t\tStack Trace\n"},
        {TracedError("x", Poco::FileNotFoundException("/tmp/a")),
         "Error Message: x\nRoot Exception: /tmp/a (File not found)\n\t\tStack Trace\n"},
        {TracedError("x", std::runtime_error("boom")), "Error Message: x\nRoot Exception: boom\n\t\tStack Trace\n"},
        {TracedError(), "Error Message: \n\t\tStack Trace\n"},
    };
    for (const auto& c : cases) {
        const std::string text = c.error.what();
        EXPECT_THAT(text, StartsWith(c.head));
        EXPECT_THAT(text, EndsWith("\t\t-----\n"));
        // The stack has frame lines between the heading and the marker.
        EXPECT_GT(text.size(), c.head.size() + 8);
    }
    EXPECT_THAT(std::string(TracedError("x").what()), Not(HasSubstr("Root Exception")));
    EXPECT_EQ(TracedError("m").message(), "m");
}

TEST(TracedError, CopyKeepsMessageAndCauseButRecordsItsOwnStack)
{
    const TracedError original("x", std::runtime_error("boom"));
    const TracedError copy(original);
    EXPECT_EQ(copy.message(), "x");
    EXPECT_THAT(std::string(copy.what()), StartsWith("Error Message: x\nRoot Exception: boom\n"));
    // Recorded where the copy was made, not where the original was.
    EXPECT_NE(stackOf(copy), stackOf(original));
}

TEST(TracedError, TextStaysValidWhileTheErrorLives)
{
    const TracedError first("first");
    const TracedError second("second");
    const char* firstText = first.what();
    const std::string saved = firstText;
    second.what();
    // Another error's what() never overwrites this one's text.
    EXPECT_EQ(std::string(firstText), saved);
    EXPECT_EQ(std::string(first.what()), saved);
    EXPECT_EQ(first.what(), firstText);
}

TEST(TracedError, NotificationKindsAreTracedErrors)
{
    std::string what;
    ulmora::test::ThrownMessage<TracedError>(
        [] { throw RecoverableErrorNotification("retry", std::runtime_error("net")); }, &what);
    EXPECT_THAT(what, StartsWith("Error Message: retry\nRoot Exception: net\n"));
}

// Outside the anonymous namespace, so the dynamic symbol table names it in the stack.
TracedError tracedErrorMadeHere();
__attribute__((noinline)) TracedError tracedErrorMadeHere()
{
    return TracedError("here");
}

TEST(TracedError, StackStartsAtTheConstructingCode)
{
    const TracedError error = tracedErrorMadeHere();
    const std::string stack = stackOf(error);
    // "Stack Trace\n", then the first printed frame: the function that built the error, not the
    // recording inside the constructor.
    const std::string first = stack.substr(12, stack.find('\n', 12) - 12);
    EXPECT_THAT(first, HasSubstr("tracedErrorMadeHere")) << stack;
    EXPECT_THAT(stack, Not(HasSubstr("TracedError6record"))) << stack;
}
