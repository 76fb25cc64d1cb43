#pragma once

#include <cstddef>
#include <string>

namespace ulmora::browser {

// How much of a page's text a log line quotes, in bytes of UTF-8.
constexpr size_t kPageTextLogLimit = 1024;

// A page's text as a log line quotes it: whole when it fits kPageTextLogLimit, else its first
// bytes up to there, cut before a character that would not fit, then "… (cut, N bytes)" with the
// size of the whole text.
std::string PageTextForLog(const std::string& text);

} // namespace ulmora::browser
