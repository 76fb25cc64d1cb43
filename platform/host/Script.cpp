/*
 * Turns lines of text into calls on a Host. RunLine has Tokenize split the line, picks a branch by
 * the first token, checks the number of tokens before it reads them by index, converts numbers and
 * files, and only then calls the host, so a line refused for its form has sent nothing. Errors go
 * to standard error with the line number and leave the runner ready for the next line. Only an
 * accepted quit changes the runner's own state. CommandLanguage describes the same grammar as
 * text, so a change to a branch has to be made there too.
 */
#include "platform/host/Script.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/cef/wire/Utf8.h"

namespace ulmora::host {
namespace {

void scriptError(int line, const std::string& text)
{
    std::fprintf(stderr, "ulmora-host: line %d: %s\n", line, text.c_str());
    std::fflush(stderr);
}

// Refuses an empty text, so a caller that accepts one has to test for it first. The cast is needed
// because isxdigit is undefined for negative values, which bytes above 0x7F have where char is
// signed.
bool hexDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Keeps malformed text apart from a well-formed number that does not fit, since RunLine words the
// two errors differently.
enum class Parsed { Ok, NotANumber, OutOfRange };

// A decimal integer (an optional "-", then digits) within [min, max].
Parsed integer(const std::string& text, long long min, long long max, long long& out)
{
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no "+". It stops at the first character it cannot use,
    // so "12x" leaves stop before end and counts as no number.
    auto [stop, error] = std::from_chars(text.data(), end, out);
    if (text.empty() || stop != end || error == std::errc::invalid_argument) return Parsed::NotANumber;
    // On overflow from_chars still moves stop past all the digits, so a number of thirty digits
    // gets here and not into the case above. It leaves out unchanged then, which is why error is
    // tested before out is compared.
    if (error == std::errc::result_out_of_range || out < min || out > max) return Parsed::OutOfRange;
    return Parsed::Ok;
}

// Copies the whole file byte for byte. When the file cannot be opened, out keeps its old content;
// an empty file gives an empty text.
bool readFile(const std::string& path, std::string& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    out = content.str();
    return true;
}

} // namespace

const char* CommandLanguage()
{
    // A raw string, so its backslashes and quotes print as typed. A closing parenthesis directly
    // followed by a double quote would end it early.
    return R"(Commands, one per line (B is a browser id, F a frame id):
  browser B                          create browser B
  context B F main|sub URL [SCRIPT]  give frame F, a main or a sub frame, a new context at URL
                                     and run SCRIPT in it
  release B F                        release frame F's context
  run B F SCRIPT                     run page script in frame F
  domready B F                       fire DOMContentLoaded in frame F
  focus B none                       move the focus to no frame and no node
  focus B F none                     move the focus into frame F, onto no node
  focus B F editable|plain NAME X Y W H
                                     move the focus onto node NAME of frame F, with its bounds
  message B NAME [VALUE]...          send browser B the process message NAME; a VALUE is i:N
                                     (int), d:N (double: 1.5, -0, 2e-3, inf, nan), b:true,
                                     b:false, s:"TEXT", x:HEX (binary: bytes as hexadecimal
                                     pairs, x: for none) or null
  destroy B                          destroy browser B
  sync                               wait until the renderer has handled everything sent so far
  quit [CODE]                        make the renderer quit with CODE (0 to 255, default 0);
                                     the end of the commands quits with 0

Blanks separate tokens; a "#" where a token would start begins a comment. A text in double quotes
may hold blanks and the escapes \\ \" \n \r \t \0 \xHH and \u{HEX}; quoted and bare parts of a
token join. A SCRIPT written @PATH is the content of the file PATH. Browser ids, i:N and the bounds
are 32-bit integers, frame ids 64-bit ones. A line that does not parse, or holds a number out of its
range, is reported on standard error and skipped.

Output, one line for each thing the renderer sends, in order:
  message B "NAME" VALUE...          a process message of browser B
  postMessage B F TARGET "DATA" "ORIGIN"
                                     a postMessage by script of frame F to its own window
                                     (TARGET self), its parent's (parent) or frame N's
                                     (frame:N); ORIGIN is "" when none was given
  open B F "URL" "NAME" "FEATURES"   a window.open of frame F
  exit N                             last: the renderer's exit status
)";
}

// Walks the line once with i, building each token from bare and quoted pieces until a blank
// outside quotes ends it: s:"a b"c becomes the single token s:a bc. An empty pair of quotes still
// yields a token, so an empty argument counts. On failure tokens holds those finished before the
// error.
bool Tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error)
{
    tokens.clear();
    size_t i = 0;
    // A carriage return counts as a blank, so lines with CRLF endings parse like others.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A "#" matters only here, at the start of a token: a#b stays one token, and a quoted "#"
        // is text.
        if (i >= line.size() || line[i] == '#') break;
        std::string token;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            // The quotes leave no trace in the token, so RunLine cannot tell a quoted none or null
            // from a bare one.
            if (line[i] != '"') {
                token.push_back(line[i++]);
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    token.push_back(c);
                    continue;
                }
                // A backslash at the very end of the line leaves closed false and is reported as
                // unterminated text.
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                case 'n': token.push_back('\n'); break;
                case 'r': token.push_back('\r'); break;
                case 't': token.push_back('\t'); break;
                // Takes no further digits: \012 gives a zero byte followed by the characters 1 and
                // 2.
                case '0': token.push_back('\0'); break;
                case '\\': token.push_back('\\'); break;
                case '"': token.push_back('"'); break;
                case 'x': {
                    if (i + 2 > line.size()) {
                        error = "\\x needs two hexadecimal digits";
                        return false;
                    }
                    std::string hex = line.substr(i, 2);
                    if (!hexDigits(hex)) {
                        error = "\\x needs two hexadecimal digits";
                        return false;
                    }
                    token.push_back(static_cast<char>(std::strtol(hex.c_str(), nullptr, 16)));
                    i += 2;
                    break;
                }
                case 'u': {
                    // The brace found may lie beyond the closing quote. The text between then
                    // contains that quote, fails hexDigits and is refused below.
                    size_t close = line.find('}', i);
                    if (i >= line.size() || line[i] != '{' || close == std::string::npos) {
                        error = "\\u needs {HEX}";
                        return false;
                    }
                    std::string hex = line.substr(i + 1, close - i - 1);
                    // ULONG_MAX marks text that is not hexadecimal, and strtoul returns the same
                    // value on overflow, so the next test catches both. That test also refuses the
                    // surrogates D800 to DFFF, which have no valid UTF-8 form.
                    unsigned long cp = hexDigits(hex) ? std::strtoul(hex.c_str(), nullptr, 16) : ULONG_MAX;
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                        error = "bad code point in \\u{" + hex + "}";
                        return false;
                    }
                    cef_runtime::AppendUtf8(token, static_cast<char32_t>(cp));
                    i = close + 1;
                    break;
                }
                default: error = std::string("unknown escape \\") + e; return false;
                }
            }
            if (!closed) {
                error = "unterminated text";
                return false;
            }
        }
        tokens.push_back(token);
    }
    return true;
}

// Returns true for a blank, refused or failed line just as for one that was carried out, so the
// result only tells the caller whether to read on. Each branch has to pass need() before it
// touches t beyond the command word.
bool ScriptRunner::RunLine(const std::string& line, int lineNumber)
{
    std::vector<std::string> t;
    std::string error;
    if (!Tokenize(line, t, error)) {
        scriptError(lineNumber, error);
        return true;
    }
    if (t.empty()) return true;
    // The counts include the command word: need(2, 2) means one argument.
    auto need = [&](size_t min, size_t max) {
        if (t.size() >= min && t.size() <= max) return true;
        scriptError(lineNumber, "wrong number of arguments for '" + t[0] + "'");
        return false;
    };
    // An integer token within [min, max]; anything else is reported and refused, never wrapped.
    auto number = [&](const std::string& token, const std::string& what, long long min, long long max, long long& out) {
        switch (integer(token, min, max, out)) {
        case Parsed::Ok: return true;
        case Parsed::NotANumber: scriptError(lineNumber, what + " " + Quote(token) + " is not a number"); break;
        case Parsed::OutOfRange:
            // The token is printed without Quote because it is known by now to be just digits with
            // an optional minus.
            scriptError(lineNumber, what + " " + token + " is out of range (" + std::to_string(min) + " to " +
                                        std::to_string(max) + ")");
            break;
        }
        return false;
    };
    // Filled by ids(), and meaningful only after it returned true. The range check there makes the
    // later casts of browser to int lossless.
    long long browser = 0, frame = 0;
    // Stops at the first bad id, so a line gets one report. The frame bounds are those of long
    // long itself.
    auto ids = [&](bool withFrame) {
        return number(t[1], "browser", INT32_MIN, INT32_MAX, browser) &&
               (!withFrame || number(t[2], "frame", INT64_MIN, INT64_MAX, frame));
    };
    // Works on the finished token, so a quoted "@PATH" names a file as well, and an inline script
    // cannot begin with "@".
    auto script = [&](const std::string& token, std::string& out) {
        if (!token.empty() && token[0] == '@') {
            if (!readFile(token.substr(1), out)) {
                scriptError(lineNumber, "cannot read " + token.substr(1));
                return false;
            }
            return true;
        }
        out = token;
        return true;
    };
    const std::string& c = t[0];
    if (c == "browser") {
        if (need(2, 2) && ids(false)) host_.CreateBrowser(static_cast<int>(browser));
    } else if (c == "context") {
        if (!need(5, 6) || !ids(true)) return true;
        if (t[3] != "main" && t[3] != "sub") {
            scriptError(lineNumber, "a context is for a 'main' or a 'sub' frame");
            return true;
        }
        std::string code;
        // Without a sixth token code stays empty and is passed on like that.
        if (t.size() == 6 && !script(t[5], code)) return true;
        host_.CreateContext(static_cast<int>(browser), frame, t[3] == "main", t[4], code);
    } else if (c == "release") {
        if (need(3, 3) && ids(true)) host_.ReleaseContext(static_cast<int>(browser), frame);
    } else if (c == "run") {
        std::string code;
        if (need(4, 4) && ids(true) && script(t[3], code)) host_.RunScript(static_cast<int>(browser), frame, code);
    } else if (c == "domready") {
        if (need(3, 3) && ids(true)) host_.FireDOMContentLoaded(static_cast<int>(browser), frame);
    } else if (c == "focus") {
        // The three forms have 3, 4 and 9 tokens. Counts from 5 to 8 pass this check and get the
        // more helpful message further down.
        if (!need(3, 9)) return true;
        // Has to come before ids(true), which would take "none" for a frame id and refuse it.
        if (t[2] == "none" && t.size() == 3) {
            if (ids(false)) host_.MoveFocus(static_cast<int>(browser), std::nullopt, std::nullopt);
            return true;
        }
        if (!ids(true)) return true;
        if (t.size() == 4 && t[3] == "none") {
            host_.MoveFocus(static_cast<int>(browser), frame, std::nullopt);
            return true;
        }
        // The size is tested first because a line such as "focus 1 7" gets this far without a
        // t[3].
        if (t.size() != 9 || (t[3] != "editable" && t[3] != "plain")) {
            scriptError(lineNumber, "focus B F editable|plain NAME X Y W H");
            return true;
        }
        long long v[4];
        const char* names[] = {"x", "y", "width", "height"};
        // The bounds are tokens 5 to 8. Negative sizes are accepted, as only the 32-bit range is
        // checked.
        for (size_t i = 0; i < 4; ++i)
            if (!number(t[5 + i], names[i], INT32_MIN, INT32_MAX, v[i])) return true;
        FocusTarget node;
        node.editable = t[3] == "editable";
        node.name = t[4];
        node.x = static_cast<int>(v[0]), node.y = static_cast<int>(v[1]);
        node.width = static_cast<int>(v[2]), node.height = static_cast<int>(v[3]);
        host_.MoveFocus(static_cast<int>(browser), frame, node);
    } else if (c == "message") {
        // The limit counts the command, the browser and the name too, which leaves room for 9997
        // values.
        if (!need(3, 10000) || !ids(false)) return true;
        std::vector<wire::Value> args;
        for (size_t i = 3; i < t.size(); ++i) {
            const std::string& a = t[i];
            // Values are numbered from 1 for the user: t[3] is argument 1.
            const std::string what = "argument " + std::to_string(i - 2);
            long long n = 0;
            if (a == "null") {
                args.push_back(wire::Value::OfNull());
            } else if (a == "b:true" || a == "b:false") {
                args.push_back(wire::Value::OfBool(a == "b:true"));
            } else if (a.compare(0, 2, "i:") == 0) {
                if (!number(a.substr(2), what, INT32_MIN, INT32_MAX, n)) return true;
                args.push_back(wire::Value::OfInt(static_cast<int32_t>(n)));
            } else if (a.compare(0, 2, "d:") == 0) {
                double d = 0;
                const std::string text = a.substr(2);
                // Does not depend on the locale, so the decimal separator is a point. It reads inf
                // and nan itself; 1e999 is consumed whole and then reported as out of range.
                auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), d);
                if (text.empty() || stop != text.data() + text.size() || failure == std::errc::invalid_argument) {
                    scriptError(lineNumber, what + " " + Quote(text) + " is not a number");
                    return true;
                }
                if (failure == std::errc::result_out_of_range) {
                    scriptError(lineNumber, what + " " + text + " is out of the range of a double");
                    return true;
                }
                args.push_back(wire::Value::OfDouble(d));
            } else if (a.compare(0, 2, "s:") == 0) {
                // Tokenize has already resolved the escapes, so the rest is taken as it is; a bare
                // s: is the empty string.
                args.push_back(wire::Value::OfString(a.substr(2)));
            } else if (a.compare(0, 2, "x:") == 0) {
                const std::string hex = a.substr(2);
                // The even length guarantees the loop below two digits each time, and the digit
                // check keeps stoi from throwing: x:0aff gives the bytes 0A and FF, and x: alone
                // gives none.
                if (hex.size() % 2 != 0 || (!hex.empty() && !hexDigits(hex))) {
                    scriptError(lineNumber, what + " " + Quote(hex) + " is not pairs of hexadecimal digits");
                    return true;
                }
                std::string bytes;
                for (size_t k = 0; k < hex.size(); k += 2)
                    bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
                args.push_back(wire::Value::OfBinary(std::move(bytes)));
            } else {
                scriptError(lineNumber, what + " is not i:N, d:N, b:true, b:false, s:\"...\", x:HEX or null");
                return true;
            }
        }
        // Reached only when each value has parsed, so one bad value drops the whole message.
        host_.SendProcessMessage(static_cast<int>(browser), t[2], args);
    } else if (c == "destroy") {
        if (need(2, 2) && ids(false)) host_.DestroyBrowser(static_cast<int>(browser));
    } else if (c == "sync") {
        // A failed sync is reported, and the commands after it still run.
        if (need(1, 1) && !host_.Sync()) scriptError(lineNumber, "the renderer did not answer");
    } else if (c == "quit") {
        long long code = 0;
        if (!need(1, 2)) return true;
        if (t.size() == 2 && !number(t[1], "exit code", 0, 255, code)) return true;
        // Set only once the code was accepted, so "quit 300" is reported and the script goes on.
        // If the input ends without a quit, quitCode_ is still 0, which main passes to Host::Quit.
        quit_ = true;
        quitCode_ = static_cast<int>(code);
        return false;
    } else {
        scriptError(lineNumber, "unknown command '" + c + "'");
    }
    return true;
}

} // namespace ulmora::host
