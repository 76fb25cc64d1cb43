// The command language of ulmora-host: its tokens and texts.
#include <gtest/gtest.h>

#include "platform/host/Script.h"

namespace ulmora::test {
namespace {

TEST(HostScript, TokensAndTextEscapes)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"  # a comment", {}},
        {"browser 1", {"browser", "1"}},
        {"run 1 10 \"a b\"\t# after", {"run", "1", "10", "a b"}},
        {"x \"q\\\"\\\\\\n\\r\\t\"", {"x", "q\"\\\n\r\t"}},
        {"x \"\\0\\x41\\xff\"", {"x", std::string("\0A\xFF", 3)}},
        {"x \"\\u{1F600}\\u{e9}\"", {"x", "\xF0\x9F\x98\x80\xC3\xA9"}},
        {"x s:\"joined\"rest", {"x", "s:joinedrest"}},
        {"x \"\"", {"x", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        std::string error;
        EXPECT_TRUE(host::Tokenize(c.line, tokens, error)) << c.line << ": " << error;
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

TEST(HostScript, MalformedTextsAreRefusedWithAReason)
{
    struct Case
    {
        const char* line;
        const char* reason;
    } cases[] = {
        {"x \"open", "unterminated text"},
        {"x \"ends in \\", "unterminated text"},
        {"x \"\\q\"", "unknown escape \\q"},
        {"x \"\\x4\"", "\\x needs two hexadecimal digits"},
        {"x \"\\x+1\"", "\\x needs two hexadecimal digits"},
        {"x \"\\x-1\"", "\\x needs two hexadecimal digits"},
        {"x \"\\x 1\"", "\\x needs two hexadecimal digits"},
        {"x \"\\u41\"", "\\u needs {HEX}"},
        {"x \"\\u{}\"", "bad code point"},
        {"x \"\\u{+41}\"", "bad code point"},
        {"x \"\\u{110000}\"", "bad code point"},
        {"x \"\\u{D800}\"", "bad code point"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        std::string error;
        EXPECT_FALSE(host::Tokenize(c.line, tokens, error)) << c.line;
        // A substring match, so the message may carry more detail around the reason.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    }
}

} // namespace
} // namespace ulmora::test
