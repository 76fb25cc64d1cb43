#pragma once

#include <string>
#include <vector>

#include "platform/host/Host.h"

namespace ulmora::host {

// The command language of ulmora-host (CommandLanguage describes it): one command per line, tokens
// separated by blanks, texts in double quotes with the escapes of Quote plus \0 and \u{HEX};
// "@path" names a file's content.
class ScriptRunner
{
public:
    explicit ScriptRunner(Host& host) : host_(host) {}
    // Runs one line; false once the line was quit. Errors go to standard error and the line is skipped.
    bool RunLine(const std::string& line, int lineNumber);
    bool quitRequested() const { return quit_; }
    int quitCode() const { return quitCode_; }

private:
    Host& host_;
    bool quit_ = false;
    int quitCode_ = 0;
};

// Splits a command line into its tokens; false with a reason for a malformed line.
bool Tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error);

// The commands, their texts and the lines printed for what the renderer sends, as ulmora-host
// --help shows them.
const char* CommandLanguage();

} // namespace ulmora::host
