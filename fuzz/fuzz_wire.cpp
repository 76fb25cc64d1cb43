// The frame decoder: the input as one payload, and as a stream of frames read by a channel in
// pieces. Every payload it accepts must encode back to the same packet.
#include "platform/cef/wire/Wire.h"

#include <algorithm>
#include <cstdlib>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wire::Packet packet;
    std::string error;
    if (wire::DecodePayload(reinterpret_cast<const char*>(data), size, packet, error)) checkRoundTrip(packet);
    readAsStream(data, size);
    return 0;
}
