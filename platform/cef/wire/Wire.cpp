#include "platform/cef/wire/Wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace ulmora::cef_runtime::wire {
namespace {

// Lowest byte first, whatever the byte order of the machine: 258 is written as 02 01 00 00.
void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length that the first four bytes of a frame give (little-endian).
uint32_t frameLength(const char* at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putI64(std::string& out, int64_t v)
{
    // Shifting as unsigned keeps the bit pattern of negative numbers, which i64() restores with
    // the opposite cast.
    auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void putString(std::string& out, const std::string& s)
{
    putU32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

// A bounds-checked cursor over bytes it does not own. pos_ never passes size_, so size_ - pos_
// cannot wrap around. Decoding must stop at the first failed read, as str() may already have
// consumed the length.
class Reader
{
public:
    Reader(const char* data, size_t size) : p_(reinterpret_cast<const unsigned char*>(data)), size_(size) {}
    bool u8(uint8_t& v)
    {
        if (size_ - pos_ < 1) return false;
        v = p_[pos_++];
        return true;
    }
    bool u32(uint32_t& v)
    {
        if (size_ - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool i64(int64_t& v)
    {
        if (size_ - pos_ < 8) return false;
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 8;
        v = static_cast<int64_t>(u);
        return true;
    }
    bool str(std::string& s)
    {
        uint32_t n = 0;
        // Compares n with what is left instead of adding it to pos_, so a huge length cannot
        // overflow the sum.
        if (!u32(n) || size_ - pos_ < n) return false;
        s.assign(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return true;
    }
    size_t left() const { return size_ - pos_; }

private:
    const unsigned char* p_;
    size_t size_;
    size_t pos_ = 0;
};

uint64_t doubleBits(double d)
{
    uint64_t bits = 0;
    // memcpy reads the bit pattern without breaking the aliasing rules, and it preserves negative
    // zero and NaN bits.
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Bytes of a value after its type byte; bytes: of a String or Binary value.
size_t valueSize(Value::Type type, size_t bytes)
{
    switch (type) {
    case Value::Null: return 0;
    case Value::Bool: return 1;
    case Value::Int: return 4;
    case Value::Double: return 8;
    case Value::String:
    case Value::Binary: return 4 + bytes;
    }
    return 0;
}

bool knownCommand(uint8_t c)
{
    // Tested before the byte is cast to Command. A new command outside these two ranges is refused
    // on arrival until it is added here.
    return (c >= 1 && c <= 11) || (c >= 64 && c <= 66);
}

} // namespace

void FrameSize::AddValue(Value::Type type, size_t bytes)
{
    payload += 1 + valueSize(type, bytes);
    decoded += sizeof(Value) + bytes;
}

bool FrameSize::Fits(std::string& error) const
{
    if (payload > kMaxPayload) {
        error = "frame of " + std::to_string(payload) + (atLeast ? " bytes or more" : " bytes") + " not sent (limit " +
                std::to_string(kMaxPayload) + ")";
        return false;
    }
    if (decoded > kMaxDecoded) {
        error = "frame taking " + std::to_string(decoded) + (atLeast ? " bytes or more" : " bytes") +
                " decoded not sent (limit " + std::to_string(kMaxDecoded) + ")";
        return false;
    }
    return true;
}

FrameSize SizeOf(const Packet& packet)
{
    FrameSize size;
    for (const auto& t : packet.texts) size.AddText(t.size());
    for (size_t i = 0; i < packet.ints.size(); ++i) size.AddInt();
    for (const auto& v : packet.values) size.AddValue(v.type, v.stringValue.size());
    return size;
}

std::string Encode(const Packet& packet)
{
    std::string frame;
    frame.reserve(4 + SizeOf(packet).payload);
    putU32(frame, 0);  // the payload's length, set below
    frame.push_back(static_cast<char>(packet.command));
    putU32(frame, static_cast<uint32_t>(packet.browser));
    putI64(frame, packet.frame);
    frame.push_back(static_cast<char>(packet.flags));
    putU32(frame, static_cast<uint32_t>(packet.texts.size()));
    for (const auto& t : packet.texts) putString(frame, t);
    putU32(frame, static_cast<uint32_t>(packet.ints.size()));
    for (auto v : packet.ints) putU32(frame, static_cast<uint32_t>(v));
    putU32(frame, static_cast<uint32_t>(packet.values.size()));
    for (const auto& v : packet.values) {
        frame.push_back(static_cast<char>(v.type));
        switch (v.type) {
        case Value::Null: break;
        case Value::Bool: frame.push_back(v.boolValue ? 1 : 0); break;
        case Value::Int: putU32(frame, static_cast<uint32_t>(v.intValue)); break;
        case Value::Double: putI64(frame, static_cast<int64_t>(doubleBits(v.doubleValue))); break;
        case Value::String:
        case Value::Binary: putString(frame, v.stringValue); break;
        }
    }
    const auto length = static_cast<uint32_t>(frame.size() - 4);
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame;
}

size_t DecodedSize(const Packet& packet)
{
    return SizeOf(packet).decoded;
}

bool DecodePayload(const char* data, size_t size, Packet& packet, std::string& error)
{
    Reader r(data, size);
    // Clears what an earlier frame left in the packet. After a failure the packet may be partly
    // filled and should not be used.
    packet = Packet();
    uint8_t command = 0;
    uint32_t browser = 0;
    if (!r.u8(command)) {
        error = "empty frame";
        return false;
    }
    if (!knownCommand(command)) {
        error = "unknown command " + std::to_string(command);
        return false;
    }
    packet.command = static_cast<Command>(command);
    uint32_t count = 0;
    if (!r.u32(browser) || !r.i64(packet.frame) || !r.u8(packet.flags) || !r.u32(count)) {
        error = "frame ends inside its header";
        return false;
    }
    packet.browser = static_cast<int32_t>(browser);
    // What decoding may still allocate: elements at their size in memory, and their bytes.
    size_t budget = kMaxDecoded;
    // Dividing avoids an overflow in count * size. With 100 bytes left and elements of 32, 100 /
    // 32 allows 3, which leaves 4; a count of 4 is refused.
    auto charge = [&budget, &error](const char* what, size_t count, size_t size) {
        if (count <= budget / size) {
            budget -= count * size;
            return true;
        }
        error = std::string(what) + " exceed what a decoded frame may take (" + std::to_string(kMaxDecoded) + " bytes)";
        return false;
    };
    // Every element takes at least 4 bytes, so a count beyond that is a lie.
    if (count > r.left() / 4) {
        error = "text count " + std::to_string(count) + " exceeds the frame";
        return false;
    }
    // Charged before the resize, so a refused count allocates nothing.
    if (!charge("texts", count, sizeof(std::string))) return false;
    packet.texts.resize(count);
    for (auto& t : packet.texts) {
        if (!r.str(t)) {
            error = "text runs past the end of the frame";
            return false;
        }
        if (!charge("texts", t.size(), 1)) return false;
    }
    // This bound also guarantees that the reads in the loop below succeed, which is why their
    // result is not tested.
    if (!r.u32(count) || count > r.left() / 4) {
        error = "bad integer count";
        return false;
    }
    if (!charge("integers", count, sizeof(int32_t))) return false;
    packet.ints.resize(count);
    for (auto& v : packet.ints) {
        uint32_t u = 0;
        r.u32(u);
        v = static_cast<int32_t>(u);
    }
    // Compared with the bytes left, not a quarter of them, because a null value takes a single
    // byte. The budget then limits what such a count may allocate.
    if (!r.u32(count) || count > r.left()) {
        error = "bad value count";
        return false;
    }
    if (!charge("values", count, sizeof(Value))) return false;
    packet.values.resize(count);
    for (auto& v : packet.values) {
        uint8_t type = 0;
        if (!r.u8(type)) {
            error = "value runs past the end of the frame";
            return false;
        }
        // A read that fails inside the switch still builds a value from zeros or an empty string;
        // the test after the switch then rejects the frame.
        bool ok = true;
        switch (type) {
        case Value::Null: v.type = Value::Null; break;
        case Value::Bool: {
            uint8_t b = 0;
            ok = r.u8(b);
            // Only 0 and 1 are accepted, which are the two bytes Encode writes.
            if (ok && b > 1) {
                error = "bad boolean " + std::to_string(b);
                return false;
            }
            v = Value::OfBool(b == 1);
            break;
        }
        case Value::Int: {
            uint32_t u = 0;
            ok = r.u32(u);
            v = Value::OfInt(static_cast<int32_t>(u));
            break;
        }
        case Value::Double: {
            int64_t bits = 0;
            ok = r.i64(bits);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            v = Value::OfDouble(d);
            break;
        }
        case Value::String:
        case Value::Binary: {
            std::string s;
            ok = r.str(s);
            v = type == Value::String ? Value::OfString(std::move(s)) : Value::OfBinary(std::move(s));
            break;
        }
        default: error = "unknown value type " + std::to_string(type); return false;
        }
        if (!ok) {
            error = "value runs past the end of the frame";
            return false;
        }
        if (!charge("values", v.stringValue.size(), 1)) return false;
    }
    // The content must fill the frame exactly, so a disagreement about the layout shows up as an
    // error.
    if (r.left() != 0) {
        error = std::to_string(r.left()) + " stray bytes after the frame's content";
        return false;
    }
    return CheckShape(packet, error);
}

// Compares the number of texts and integers with what the command calls for; values are not
// counted. Commands that are not listed must carry neither, so a new command with texts or
// integers needs a case here. MoveFocus, for example, passes with 1 text and 4 integers.
bool CheckShape(const Packet& packet, std::string& error)
{
    size_t texts = 0, ints = 0;
    switch (packet.command) {
    case Command::CreateContext: texts = 2; break;
    case Command::RunScript:
    case Command::Fail: texts = 1; break;
    case Command::MoveFocus: texts = 1, ints = 4; break;
    case Command::ProcessMessage: texts = 1; break;
    case Command::Ping:
    case Command::Pong:
    case Command::Quit: ints = 1; break;
    case Command::PostMessage:
    case Command::WindowOpen: texts = 3; break;
    default: break;
    }
    if (packet.texts.size() != texts || packet.ints.size() != ints) {
        error = "command " + std::to_string(static_cast<int>(packet.command)) + " carries " +
                std::to_string(packet.texts.size()) + " texts and " + std::to_string(packet.ints.size()) +
                " integers, expected " + std::to_string(texts) + " and " + std::to_string(ints);
        return false;
    }
    return true;
}

bool EncodeWithinLimits(const Packet& packet, std::string& frame, std::string& error)
{
    // Checked before the frame is built: one that cannot go is not copied.
    if (!SizeOf(packet).Fits(error)) return false;
    frame = Encode(packet);
    return true;
}

// A limit failure sets error, while a socket failure leaves it untouched and the reason in errno.
bool Channel::Send(const Packet& packet, std::string* error)
{
    std::string frame, reason;
    if (EncodeWithinLimits(packet, frame, reason)) return SendBytes(frame);
    if (error) *error = reason;
    return false;
}

bool Channel::SendBytes(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Part of a frame may already have gone out, so sending another one after this would not
        // start at a frame boundary.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Touches no socket: the frame waits in out_ until Flush. A refused packet leaves the queue as it
// was.
bool Channel::Queue(const Packet& packet, std::string* error)
{
    std::string frame, reason;
    if (!EncodeWithinLimits(packet, frame, reason)) {
        if (error) *error = reason;
        return false;
    }
    // With nothing queued the frame's buffer is taken over without copying.
    if (out_.empty()) out_.swap(frame);
    else out_.append(frame);
    return true;
}

// Writes as much as the socket takes without waiting. Pending means the rest stays queued, and
// Flush has to be called again once the socket is writable.
Channel::Output Channel::Flush()
{
    while (outOffset_ < out_.size()) {
        ssize_t n = ::send(fd_, out_.data() + outOffset_, out_.size() - outOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Sent bytes are removed once they make up half of the buffer, which limits how often
            // the rest is moved. With 60 of 100 bytes sent, 40 move to the front; with 30 sent,
            // the offset simply stays.
            if (outOffset_ >= out_.size() / 2) {
                out_.erase(0, outOffset_);
                outOffset_ = 0;
            }
            return Output::Pending;
        }
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied for callers that report the reason.
            if (n == 0) errno = EPIPE;
            return Output::Failed;
        }
        outOffset_ += static_cast<size_t>(n);
    }
    out_.clear();
    outOffset_ = 0;
    return Output::Done;
}

void Channel::compactInput()
{
    if (offset_ > 0 && offset_ >= size_ / 2) {
        std::memmove(buffer_.get(), buffer_.get() + offset_, size_ - offset_);
        size_ -= offset_;
        offset_ = 0;
    }
}

size_t Channel::prepareRead()
{
    compactInput();
    constexpr size_t chunk = 65536;
    size_t room = chunk;
    const size_t avail = size_ - offset_;
    if (avail >= 4) {
        const size_t length = frameLength(buffer_.get() + offset_);
        if (length <= kMaxPayload && avail < 4 + length) room = std::max(room, 4 + length - avail);
    }
    if (capacity_ - size_ < room) {
        const size_t capacity = std::max(size_ + room, 2 * capacity_);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    return room;
}

bool Channel::Fill()
{
    const size_t room = prepareRead();
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get() + size_, room);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_ += static_cast<size_t>(n);
        return true;
    }
}

Channel::Input Channel::ReadAvailable()
{
    Input result = Input::Nothing;
    for (;;) {
        const size_t room = prepareRead();
        ssize_t n = ::recv(fd_, buffer_.get() + size_, room, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return result;
        // What came before the end is taken first; the end shows at the next read.
        if (n <= 0) return result == Input::Data ? result : Input::End;
        size_ += static_cast<size_t>(n);
        result = Input::Data;
        if (static_cast<size_t>(n) < room) return result;
    }
}

void Channel::DiscardInput()
{
    size_ = 0;
    offset_ = 0;
}

Channel::Result Channel::Next(Packet& packet, std::string& error)
{
    if (broken_) return Result::Broken;
    size_t avail = size_ - offset_;
    if (avail < 4) return Result::NeedMore;
    uint32_t length = frameLength(buffer_.get() + offset_);
    if (length > kMaxPayload) {
        error = "oversized frame of " + std::to_string(length) + " bytes (limit " + std::to_string(kMaxPayload) + ")";
        broken_ = true;
        return Result::Broken;
    }
    if (avail - 4 < length) return Result::NeedMore;
    const char* payload = buffer_.get() + offset_ + 4;
    offset_ += 4 + length;
    if (!DecodePayload(payload, length, packet, error)) return Result::Malformed;
    return Result::Packet;
}

} // namespace ulmora::cef_runtime::wire
