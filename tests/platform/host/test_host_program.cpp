// The ulmora-host program: bundle, command file and output.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/Host.h"
#include "platform/macos/RunningApplications.h"
#include "tests/platform/host/HostPaths.h"
#include "tests/support/TestSupport.h"

namespace ulmora::test {
namespace {

// Runs ulmora-host over the test renderer with the command file; the lines it printed.
std::vector<std::string> runCommands(const std::string& name, const std::string& commands, ChildResult& result)
{
    // The directory takes the test's name, so the command file and output of one test do not meet
    // those of another.
    const std::string dir = ScratchDir(name);
    WriteFile(dir + "/commands.txt", commands);
    // The output file is read after RunProgram has filled in the result. The lines the host sends
    // go to out.txt, while its complaints about commands land in result.output, so a test can
    // check the two apart.
    result = RunProgram({HostProgram(), "--renderer=" + TestRenderer(), "--commands=" + dir + "/commands.txt",
                         "--output=" + dir + "/out.txt"});
    return SplitLines(ReadFile(dir + "/out.txt"));
}

TEST(HostProgram, IsTheClientBundle)
{
    // HostBundle cuts "/ulmora-host", "/MacOS" and "/Contents" off the program's path. The
    // substring from the last slash keeps that slash, hence the leading "/" in the expected name.
    EXPECT_EQ(HostBundle().substr(HostBundle().rfind('/')), "/KELVO Ulmora.app");
    // The same identifier finds the running process in the standard input test below, so the two
    // must change together.
    EXPECT_EQ(macos::BundleIdentifierOfBundle(HostBundle()), "com.kelvo.ulmora");
    EXPECT_EQ(access(HostProgram().c_str(), X_OK), 0) << HostProgram();
}

TEST(HostProgram, CommandFileDrivesTheRendererAndTheOutputListsWhatItSent)
{
    const std::string dir = ScratchDir("page");
    // The script makes two calls, which must come out as the "report" line and the "open" line
    // right after contextCreated.
    WriteFile(dir + "/page.js", "report('from file'); window.open('https://x.test/', '', 'f');");
    const std::string commands =
        "# a comment, then a blank line\n"
        "\n"
        "browser 1\n"
        "context 1 10 main \"https://shop.test/main.html\" @" + dir + "/page.js\n"
        "run 1 10 \"report('tab\\there \\u{1F600} \\x01')\"\n"
        "run 1 10 \"parent.postMessage('m', '*')\"\n"
        "message 1 echo i:-2 b:false null s:\"two words\" d:1.5 d:-0 d:-1e-300 d:inf d:nan x:00ff7F x:\n"
        "bogus 1\n"
        "message 1 echo i:notanumber\n"
        "focus 1 10 plain \"DIV\" 0 0 5 5\n"
        "focus 1 10 none\n"
        "sync\n"
        "quit 3\n"
        "browser 2\n";
    ChildResult result;
    const auto lines = runCommands("program", commands, result);
    // The code is the argument of "quit 3"; the two faulty lines before it neither stop the run
    // nor change its result.
    EXPECT_EQ(result.exitCode, 3) << result.output;
    // Comparing the whole list checks the order and that nothing extra was sent, such as a
    // browserCreated for browser 2. Values come back in one form: x:00ff7F as x:00FF7F, control
    // characters as escapes, other text as plain UTF-8, and -0 with its sign.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "message 1 \"browserCreated\" i:1",
                  "message 1 \"contextCreated\" i:10 b:true s:\"https://shop.test/main.html\" b:true",
                  "message 1 \"report\" s:\"from file\"",
                  "open 1 10 \"https://x.test/\" \"\" \"f\"",
                  "message 1 \"report\" s:\"tab\\there \xF0\x9F\x98\x80 \\x01\"",
                  "postMessage 1 10 self \"m\" \"*\"",
                  "message 1 \"echo\" i:-2 b:false null s:\"two words\" d:1.5 d:-0 d:-1e-300 d:inf d:nan x:00FF7F x:",
                  "message 1 \"focus\" b:true b:true b:false s:\"DIV\" i:0 i:0 i:5 i:5",
                  "message 1 \"focus\" b:true b:false b:false s:\"\" i:0 i:0 i:0 i:0",
                  "exit 3",
              }));
    EXPECT_NE(result.output.find("ulmora-host: line 8: unknown command 'bogus'"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ulmora-host: line 9: argument 1 \"notanumber\" is not a number"), std::string::npos)
        << result.output;
}

// Each case is one line of a single command file, so its place in the array is its line number,
// and later cases rely on the browser and context that earlier ones created. "quit 255" has to
// stay last because it ends the run.
TEST(HostProgram, NumbersBeyondTheirRangeAreRefusedNotWrapped)
{
    struct Case
    {
        const char* line;
        // The text is compared as the start of the message after its line prefix, so a case may
        // leave out the rest, such as the allowed range.
        const char* error;  // "" when the line is taken
    } cases[] = {
        {"browser 4294967297", "browser 4294967297 is out of range (-2147483648 to 2147483647)"},
        {"browser -2147483649", "browser -2147483649 is out of range"},
        {"browser 99999999999999999999", "browser 99999999999999999999 is out of range"},
        {"browser 2147483647", ""},
        {"context 2147483647 9223372036854775808 main \"https://shop.test/\"", "frame 9223372036854775808 is out of range"},
        {"context 2147483647 -9223372036854775808 main \"https://shop.test/\"", ""},
        {"focus 2147483647 -9223372036854775808 plain DIV 0 0 4294967296 1", "width 4294967296 is out of range"},
        {"message 2147483647 echo i:-2147483648 i:2147483648", "argument 2 2147483648 is out of range"},
        {"message 2147483647 echo d:1e999", "argument 1 1e999 is out of the range of a double"},
        {"message 2147483647 echo d:0x10", "argument 1 \"0x10\" is not a number"},
        {"message 2147483647 echo x:abc", "argument 1 \"abc\" is not pairs of hexadecimal digits"},
        {"message 2147483647 echo i:2147483647", ""},
        {"message 1 echo", ""},  // browser 1 does not exist: browser 4294967297 was not taken for it
        {"release 1 +1", "frame \"+1\" is not a number"},
        {"quit 256", "exit code 256 is out of range (0 to 255)"},
        {"quit -1", "exit code -1 is out of range"},
        {"quit 255", ""},
    };
    std::string commands;
    for (const auto& c : cases) commands += std::string(c.line) + "\n";
    ChildResult result;
    const auto lines = runCommands("ranges", commands, result);
    EXPECT_EQ(result.exitCode, 255) << result.output;
    // The frame -9223372036854775808 is taken, yet shows as i:0: the message carries 32 bits, and
    // the low 32 bits of -2^63 are zero.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "message 2147483647 \"browserCreated\" i:2147483647",
                  "message 2147483647 \"contextCreated\" i:0 b:true s:\"https://shop.test/\" b:true",
                  "message 2147483647 \"echo\" i:2147483647",
                  "exit 255",
              }));
    int number = 0;
    for (const auto& c : cases) {
        ++number;
        const std::string prefix = "ulmora-host: line " + std::to_string(number) + ": ";
        // A line that is taken must leave no complaint under its number at all.
        if (*c.error) EXPECT_NE(result.output.find(prefix + c.error), std::string::npos) << c.line << "\n" << result.output;
        else EXPECT_EQ(result.output.find(prefix), std::string::npos) << c.line << "\n" << result.output;
    }
    // The host accepts this line and passes it on, so the complaint comes from the renderer, whose
    // output is collected in result.output too.
    EXPECT_NE(result.output.find("ulmora-renderer: process message: no browser 1"), std::string::npos) << result.output;
}

TEST(HostProgram, HelpPrintsTheCommandLanguageAndABadSwitchTheUsage)
{
    auto help = RunProgram({HostProgram(), "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(help.output.rfind("usage: ulmora-host ", 0), 0u) << help.output;
    // The line break, two spaces and trailing space require an entry of its own for the command;
    // "run" inside another word does not count.
    for (const char* command :
         {"browser", "context", "release", "run", "domready", "focus", "message", "destroy", "sync", "quit"})
        EXPECT_NE(help.output.find(std::string("\n  ") + command + " "), std::string::npos) << command;

    // An unknown long option, a single dash and a bare file name are all refused in the same way.
    for (const char* option : {"--bogus", "-renderer=x", "commands.txt"}) {
        auto bad = RunProgram({HostProgram(), option});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_EQ(bad.output.rfind(std::string("ulmora-host: unknown option '") + option +
                                       "'; ulmora-host --help lists the options and commands\nusage: ulmora-host ",
                                   0),
                  0u)
            << bad.output;
    }
}

TEST(HostProgram, ReadsStandardInputAndCountsAsTheRunningClientWhileItLives)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string dir = ScratchDir("stdin");
    const std::string out = dir + "/out.txt";
    // The strings are built before the fork, so the child has nothing to do but set up its input
    // and start the program.
    std::string host = HostProgram(), renderer = "--renderer=" + TestRenderer(), output = "--output=" + out;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(input[0], 0);
        // If the child kept this write end, its own copy would hold the pipe open and the host
        // would never see the end of its input.
        close(input[1]);
        execl(host.c_str(), host.c_str(), renderer.c_str(), output.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit leaves without running the exit handlers copied
        // from the test process.
        _exit(127);
    }
    close(input[0]);
    const std::string commands = "browser 1\nsync\n";
    ASSERT_EQ(write(input[1], commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    // The host waits for more input: it is the client application that runs.
    bool seen = false;
    // The host needs some time after the fork to be listed, so this polls up to 500 times, 10 ms
    // apart, about 5 seconds in all.
    for (int i = 0; i < 500 && !seen; ++i) {
        auto running = macos::RunningApplicationsWithBundleIdentifier("com.kelvo.ulmora");
        // Looking for this pid keeps another running instance of the client from passing the test.
        seen = std::find(running.begin(), running.end(), pid) != running.end();
        if (!seen) usleep(10000);
    }
    // A failed expectation goes on, so the input is still closed and the child still waited for.
    EXPECT_TRUE(seen);
    close(input[1]);  // end of input: quit with 0
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The file is read after waitpid, when the host has finished writing. "sync" leaves no line of
    // its own.
    EXPECT_EQ(SplitLines(ReadFile(out)), (std::vector<std::string>{"message 1 \"browserCreated\" i:1", "exit 0"}));
}

} // namespace
} // namespace ulmora::test
