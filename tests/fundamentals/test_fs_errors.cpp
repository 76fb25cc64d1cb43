/*
 * Checks the text and base class of the file-system errors, and how the program decides whether
 * the root file system tells letter case apart. The error tests build exceptions from literal
 * arguments and compare message(), the plain text, with what(), which also carries the cause. The
 * case answer is worked out once per process and then reused, so one process can show only one
 * outcome. The real answer is therefore tested here, and the two forced ones in child processes
 * that get an environment variable at their start. The parent judges a child by its exit code and
 * prints its output on failure.
 */
#include "tests/fundamentals/test_fs_support.h"

#include <Poco/Exception.h>

#include <functional>
#include <thread>

using namespace ulmora::test;
using namespace ulmora::test::fs;

namespace {

// One row of the message table. The error is built through a std::function because the rows use
// different classes with two or three arguments, which a plain field could not hold.
struct ErrorCase
{
    const char* label;
    std::function<std::string()> make;
    std::string message;
};

// Only Error is named at the call; the argument types are deduced. The error is a temporary, so
// the text is returned by value to outlive it.
template <typename Error, typename... Args>
std::string messageOf(const Args&... args)
{
    return Error(args...).message();
}

// Whole strings are compared, so a row with an empty reason also shows that no line break and no
// "Specific Reason: " label is left at the end. The link rows show that a relative target such as
// 't' is printed as given.
TEST(FsErrors, MessagesHoldTheObjectAndAnOptionalReasonLine)
{
    const ErrorCase cases[] = {
        {"file, no reason", [] { return messageOf<file_system::FileError>("/a/b", ""); },
         "Failed performing an operation upon the file '/a/b'."},
        {"directory with reason", [] { return messageOf<file_system::DirectoryError>("/a", "Path is not absolute."); },
         "Failed performing an operation upon the directory '/a'.\nSpecific Reason: Path is not absolute."},
        {"attribute", [] { return messageOf<file_system::AttributeError>("/f", "x"); },
         "Failed setting flag on file '/f'.\nSpecific Reason: x"},
        {"link, no reason", [] { return messageOf<file_system::SymbolicLinkError>("/l", "/t", ""); },
         "Failed performing an operation upon the symbolic link '/l'->'/t'."},
        {"link with reason", [] { return messageOf<file_system::SymbolicLinkError>("/l", "t", "gone"); },
         "Failed performing an operation upon the symbolic link '/l'->'t'.\nSpecific Reason: gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.make(), c.message) << c.label;
}

TEST(FsErrors, CauseBecomesRootCauseAndLeavesMessageAlone)
{
    // The cause is taken into what() only. Code that shows or compares message() gets the same
    // text with or without a cause.
    const Poco::FileNotFoundException cause("/missing");
    const file_system::FileError withCause("/p", "Failed creating new file.", cause);
    const file_system::FileError without("/p", "Failed creating new file.");
    EXPECT_EQ(withCause.message(), without.message());
    const std::string text = withCause.what();
    EXPECT_NE(text.find("Root Exception: "), std::string::npos) << text;
    // For a Poco exception what() gives just the kind of error, while the path passed to it is
    // part of displayText(). Finding the path here shows that the details of the cause are carried
    // over as well.
    EXPECT_NE(text.find("/missing"), std::string::npos) << text;
    EXPECT_EQ(std::string(without.what()).find("Root Exception"), std::string::npos);

    // The cause is a temporary that is gone after this statement, so the error must have taken
    // over its text by the time what() is called below.
    const file_system::DirectoryError directory("/d", "r", std::runtime_error("inner text"));
    EXPECT_NE(std::string(directory.what()).find("Root Exception: inner text"), std::string::npos);
    const file_system::AttributeError attribute("/d", "r", std::runtime_error("attr cause"));
    EXPECT_NE(std::string(attribute.what()).find("Root Exception: attr cause"), std::string::npos);
}

TEST(FsErrors, ClassesAreTracedErrors)
{
    // EXPECT_THROW also accepts derived classes, so one handler for TracedError catches all four.
    EXPECT_THROW(throw file_system::FileError("a", ""), ulmora::error_handling::TracedError);
    EXPECT_THROW(throw file_system::DirectoryError("a", ""), ulmora::error_handling::TracedError);
    EXPECT_THROW(throw file_system::AttributeError("a", ""), ulmora::error_handling::TracedError);
    EXPECT_THROW(throw file_system::SymbolicLinkError("a", "b", ""), ulmora::error_handling::TracedError);
    // Together the three flags fill the low three bits and no others, so they can be joined with |
    // into one request.
    EXPECT_EQ(file_system::User | file_system::Group | file_system::Other, 7);
    EXPECT_EQ(file_system::Read | file_system::Write | file_system::Execute, 7);
}

// The root here is case sensitive; the same answer comes back on every call and is tested once,
// even when the first callers race.
TEST(FsCaseSensitivity, LinuxRootIsSensitiveAndTestedOnce)
{
    // The log has to run before the first question is asked, since the line counted below is
    // written only when the answer is worked out.
    StartLog();
    // Each thread writes its own element and the array is read after both joins, so no lock is
    // needed.
    bool answers[2] = {};
    std::thread first([&] { answers[0] = file_system::pathsMatch("/tmp/Foo", "/tmp/foo"); });
    std::thread second([&] { answers[1] = file_system::pathsMatch("/tmp/Foo", "/tmp/foo"); });
    first.join();
    second.join();
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_TRUE(file_system::isCaseSensitive());
    EXPECT_TRUE(file_system::pathsMatch("", ""));
    EXPECT_TRUE(file_system::pathsMatch("/a/B", "/a/B"));
    // Paths are compared as text, without tidying them first: a trailing slash makes a different
    // path.
    EXPECT_FALSE(file_system::pathsMatch("/a/b", "/a/b/"));
    const std::string logs = Logs();
    // Six calls were made above, two of them at the same time, yet one line is logged.
    EXPECT_EQ(Count(logs, "The root file system is case sensitive."), 1u) << logs;
}

// Run by the probe tests below, in a process started with a stand-in answer.
ULMORA_TEST_CHILD(InsensitiveProbe)
{
    StartLog();
    EXPECT_FALSE(file_system::isCaseSensitive());
    EXPECT_TRUE(file_system::pathsMatch("/tmp/Foo", "/tmp/foo"));
    EXPECT_TRUE(file_system::pathsMatch("", ""));
    // Only letter case is forgiven; a path that is one character shorter stays different.
    EXPECT_FALSE(file_system::pathsMatch("/tmp/Foo", "/tmp/fo"));
    EXPECT_EQ(Count(Logs(), "The root file system is not case sensitive."), 1u) << Logs();
}

ULMORA_TEST_CHILD(FailedProbe)
{
    StartLog();
    EXPECT_FALSE(file_system::isCaseSensitive());
    // A failed test is remembered like an answer: the second call neither tries again nor logs the
    // error a second time.
    EXPECT_FALSE(file_system::isCaseSensitive());
    const std::string logs = Logs();
    EXPECT_EQ(Count(logs, "Failed to determine if the file system is case sensitive, error 22. Falling back to false."),
              1u)
        << logs;
    EXPECT_EQ(Count(logs, "The root file system is not case sensitive."), 1u) << logs;
}

TEST(FsCaseSensitivity, InsensitiveRootMatchesIgnoringCase)
{
    // The variable must be in the environment from the start of the child, before anything there
    // asks for the answer.
    const auto child = RunTestChild("InsensitiveProbe", {"ULMORA_CASE_SENSITIVE_PROBE=0"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(FsCaseSensitivity, FailedTestFallsBackToInsensitive)
{
    const auto child = RunTestChild("FailedProbe", {"ULMORA_CASE_SENSITIVE_PROBE=fail"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

} // namespace
