#pragma once
// Stand-ins for making an NSURL from a text and opening it with [[NSWorkspace sharedWorkspace] openURL:].

#include <string>

namespace macos {

// [NSURL URLWithString:] gives nil for this text: false when the text is empty, holds a character
// that a URL may not carry (blanks, controls, non-ASCII bytes, "<>\"{}|\\^`") or a "%" that does
// not start two hexadecimal digits.
bool NSURLIsWellFormed(const std::string& text);

// openURL: the desktop's URL handler "xdg-open" is started directly (no shell) with the URL as its
// one argument; true when it exits with 0. The URL must be well formed and begin with a scheme
// (letter, then letters, digits, "+", "-" or ".", then ":"), so it never reads as an option.
bool NSWorkspaceOpenURL(const std::string& url);

} // namespace macos
