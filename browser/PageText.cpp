#include "browser/PageText.h"

namespace ulmora::browser {

std::string PageTextForLog(const std::string& text)
{
    if (text.size() <= kPageTextLogLimit) return text;
    size_t end = kPageTextLogLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "\u2026 (cut, " + std::to_string(text.size()) + " bytes)";
}

} // namespace ulmora::browser
