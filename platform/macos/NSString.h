#pragma once
// Stand-in for Foundation's immutable string constants (@"..."): fixed UTF-8 text, built at
// compile time, needing neither creation nor destruction.

namespace macos {

class NSString
{
public:
    constexpr explicit NSString(const char* utf8) noexcept : utf8_(utf8) {}
    constexpr const char* UTF8String() const noexcept { return utf8_; }

private:
    const char* utf8_;
};

} // namespace macos
