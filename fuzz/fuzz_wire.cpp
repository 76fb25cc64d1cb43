// The frame decoder: the input as one payload, and as a stream of frames read by a channel in
// pieces. Every payload it accepts must encode back to the same packet. And the text conversions:
// the input as UTF-8 and as UTF-16, each converted both ways and checked against a plain
// conversion one code point at a time.
#include "platform/cef/wire/Utf8.h"
#include "platform/cef/wire/Wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wire = ulmora::cef_runtime::wire;

namespace {

bool samePacket(const wire::Packet& a, const wire::Packet& b)
{
    return a.command == b.command && a.browser == b.browser && a.frame == b.frame && a.flags == b.flags &&
           a.texts == b.texts && a.ints == b.ints && a.values == b.values;
}

void checkRoundTrip(const wire::Packet& packet)
{
    const std::string frame = wire::Encode(packet);
    wire::Packet again;
    std::string error;
    if (!wire::DecodePayload(frame.data() + 4, frame.size() - 4, again, error) || !samePacket(packet, again))
        std::abort();
    wire::CheckShape(packet, error);
}

// Takes every frame the channel holds; false once it is broken.
bool drain(wire::Channel& channel)
{
    for (;;) {
        wire::Packet packet;
        std::string error;
        switch (channel.Next(packet, error)) {
        case wire::Channel::Result::Packet: checkRoundTrip(packet); break;
        case wire::Channel::Result::Malformed: break;
        case wire::Channel::Result::NeedMore: return true;
        default: return false;
        }
    }
}

// Writes the input into a pipe in pieces of an odd size, so frames arrive split anywhere, and
// reads it through a channel, one piece at a time, to its end.
void readAsStream(const uint8_t* data, size_t size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    wire::Channel channel(fds[0]);
    constexpr size_t piece = 4093;
    size_t written = 0;
    do {
        const size_t n = std::min(piece, size - written);
        if (n > 0 && write(fds[1], data + written, n) != static_cast<ssize_t>(n)) std::abort();
        written += n;
        if (written == size && fds[1] >= 0) {
            close(fds[1]);
            fds[1] = -1;
        }
    } while (channel.Fill() && drain(channel));
    if (fds[1] >= 0) close(fds[1]);
    close(fds[0]);
}

// One code point at a time: a lone surrogate becomes U+FFFD.
std::string plainUtf8(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00u);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        ulmora::cef_runtime::AppendUtf8(out, cp);
    }
    return out;
}

// The UTF-16 of text that decodes: valid UTF-8 must come back byte for byte, and any text must
// convert to UTF-8 that decodes to itself with its lone surrogates replaced.
void checkConversions(const uint8_t* data, size_t size)
{
    using namespace ulmora::cef_runtime;
    const auto* text = reinterpret_cast<const char*>(data);
    bool valid = false;
    const std::u16string decoded = ToUtf16(text, size, &valid);
    bool again = false;
    const std::string encoded = ToUtf8(decoded.data(), decoded.size(), &again);
    if (!again || encoded != plainUtf8(decoded) || (valid && encoded != std::string(text, size))) std::abort();
    if (ToUtf16(encoded.data(), encoded.size()) != decoded) std::abort();

    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    bool wellFormed = false;
    const std::string utf8 = ToUtf8(units.data(), units.size(), &wellFormed);
    if (utf8 != plainUtf8(units) || Utf8Length(units.data(), units.size()) != utf8.size()) std::abort();
    bool back = false;
    const std::u16string roundTrip = ToUtf16(utf8.data(), utf8.size(), &back);
    if (!back || (wellFormed && roundTrip != units) || ToUtf8(roundTrip.data(), roundTrip.size()) != utf8) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wire::Packet packet;
    std::string error;
    if (wire::DecodePayload(reinterpret_cast<const char*>(data), size, packet, error)) checkRoundTrip(packet);
    readAsStream(data, size);
    checkConversions(data, size);
    return 0;
}
