#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The framing between the host (browser process) and a render process over a stream socket:
// a 4-byte little-endian payload length, then the payload: a command byte, a browser id (i32),
// a frame id (i64), a flag byte, then counted lists of texts, integers and typed values.
namespace ulmora::cef_runtime::wire {

constexpr size_t kMaxPayload = 16 * 1024 * 1024;
// What one frame may take once decoded: every text and value at its size in memory plus its bytes.
// A frame of many small values would otherwise decode into many times what it carries.
constexpr size_t kMaxDecoded = 2 * kMaxPayload;

// Command bytes. Host to renderer first, renderer to host from 64.
enum class Command : uint8_t {
    CreateBrowser = 1,
    CreateContext = 2,    // flags: kMainFrame; texts: URL, page script
    ReleaseContext = 3,
    RunScript = 4,        // texts: code
    DomContentLoaded = 5,
    MoveFocus = 6,        // flags: kFrameGiven, kNodeGiven, kEditable; texts: node name; ints: x y w h
    ProcessMessage = 7,   // texts: name; values: arguments (both directions)
    DestroyBrowser = 8,
    Ping = 9,             // ints: sequence
    Quit = 10,            // ints: exit code
    Fail = 11,            // texts: reason; the framework fails with a standard exception (tests)
    PostMessage = 64,     // texts: target ("self", "parent" or "frame:ID"), data, origin
    WindowOpen = 65,      // texts: URL, name, features
    Pong = 66,            // ints: sequence
};

// Flag bits, by command.
constexpr uint8_t kMainFrame = 1;   // CreateContext: the frame is the browser's main frame
constexpr uint8_t kFrameGiven = 1;  // MoveFocus: the focus is in the packet's frame
constexpr uint8_t kNodeGiven = 2;   // MoveFocus: a node has the focus (the texts and ints describe it)
constexpr uint8_t kEditable = 4;    // MoveFocus: that node is editable

// A typed value of a process message's argument list. On the wire: a type byte, then a byte for
// Bool, 4 bytes for Int, 8 bytes (IEEE 754, little-endian) for Double, a 4-byte length and the
// bytes for String and Binary.
struct Value
{
    enum Type : uint8_t { Null = 0, Bool = 1, Int = 2, String = 3, Double = 4, Binary = 5 };
    Type type = Null;
    bool boolValue = false;
    int32_t intValue = 0;
    double doubleValue = 0;
    std::string stringValue;  // String: UTF-8 text; Binary: the bytes

    static Value OfNull() { return Value(); }
    static Value OfBool(bool v)
    {
        Value x;
        x.type = Bool;
        x.boolValue = v;
        return x;
    }
    static Value OfInt(int32_t v)
    {
        Value x;
        x.type = Int;
        x.intValue = v;
        return x;
    }
    static Value OfDouble(double v)
    {
        Value x;
        x.type = Double;
        x.doubleValue = v;
        return x;
    }
    static Value OfString(std::string v)
    {
        Value x;
        x.type = String;
        x.stringValue = std::move(v);
        return x;
    }
    static Value OfBinary(std::string bytes)
    {
        Value x;
        x.type = Binary;
        x.stringValue = std::move(bytes);
        return x;
    }
    // Doubles compare by their bits: -0 differs from 0, and a NaN equals the same NaN.
    bool operator==(const Value& o) const
    {
        return type == o.type && boolValue == o.boolValue && intValue == o.intValue &&
               std::memcmp(&doubleValue, &o.doubleValue, sizeof doubleValue) == 0 && stringValue == o.stringValue;
    }
};

struct Packet
{
    Packet() = default;
    explicit Packet(Command command, int32_t browser = 0, int64_t frame = 0, uint8_t flags = 0,
                    std::vector<std::string> texts = {}, std::vector<int32_t> ints = {}, std::vector<Value> values = {})
        : command(command), browser(browser), frame(frame), flags(flags), texts(std::move(texts)),
          ints(std::move(ints)), values(std::move(values))
    {
    }

    Command command = Command::Ping;
    int32_t browser = 0;
    int64_t frame = 0;
    uint8_t flags = 0;
    std::vector<std::string> texts;
    std::vector<int32_t> ints;
    std::vector<Value> values;

    std::string text(size_t i) const { return i < texts.size() ? texts[i] : std::string(); }
    int32_t integer(size_t i) const { return i < ints.size() ? ints[i] : 0; }
};

// What a packet's payload takes, and what the packet takes in memory once decoded (bounded by
// kMaxDecoded); added up element by element, so that a sender can know it before it builds one.
struct FrameSize
{
    // Command, browser, frame, flags and the three counts.
    size_t payload = 1 + 4 + 8 + 1 + 3 * 4;
    size_t decoded = 0;
    // Whether the sizes are the least the frame takes (its texts counted at a byte a unit).
    bool atLeast = false;

    void AddText(size_t bytes)
    {
        payload += 4 + bytes;
        decoded += sizeof(std::string) + bytes;
    }
    void AddInt()
    {
        payload += 4;
        decoded += sizeof(int32_t);
    }
    // bytes: of a String or Binary value.
    void AddValue(Value::Type type, size_t bytes);
    // False with a reason when the peer could not take the frame.
    bool Fits(std::string& error) const;
};
FrameSize SizeOf(const Packet& packet);

// Encoded frame, length prefix included.
std::string Encode(const Packet& packet);
// What the packet takes in memory once decoded (bounded by kMaxDecoded).
size_t DecodedSize(const Packet& packet);
// Encodes the packet into frame; false with a reason when the peer could not take it (its payload
// over kMaxPayload or its decoded form over kMaxDecoded).
bool EncodeWithinLimits(const Packet& packet, std::string& frame, std::string& error);
// Decodes one payload (without its length prefix); false with a reason when it is malformed.
bool DecodePayload(const char* data, size_t size, Packet& packet, std::string& error);
// Texts and values a command must carry, checked after decoding.
bool CheckShape(const Packet& packet, std::string& error);

// One end of the socket. Reading is buffered; a malformed frame is skipped with an error,
// an oversized or truncated one ends the stream. Frames go out either at once, blocking (Send), or
// through an output queue that is written as the socket takes it (Queue, Flush), for a peer that
// must keep reading while its output waits.
class Channel
{
public:
    enum class Result { Packet, Malformed, NeedMore, Broken };
    enum class Input { Data, Nothing, End };
    enum class Output { Done, Pending, Failed };

    explicit Channel(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // A frame over the limits is not sent (the peer could only drop it or the connection): false
    // with a reason in error, and the channel stays usable.
    bool Send(const Packet& packet, std::string* error = nullptr);
    bool SendBytes(const std::string& bytes);
    // Appends the frame to the output queue; false with a reason for a frame over the limits.
    bool Queue(const Packet& packet, std::string* error = nullptr);
    // Writes what the socket takes of the output queue without blocking. Failed when the peer is
    // gone (or another write error, in errno); the queue is then kept as it is.
    Output Flush();
    bool HasOutput() const { return outOffset_ < out_.size(); }
    // Reads once from the socket (blocking); false at end of stream or on a read error.
    bool Fill();
    // Reads what the socket holds without blocking; End at end of stream or on a read error.
    Input ReadAvailable();
    // Forgets what was read and not yet taken.
    void DiscardInput();
    // Takes the next frame from what was read.
    Result Next(Packet& packet, std::string& error);
    // At end of stream: whether a partial frame was left over.
    bool HasPartial() const { return size_ > offset_; }

private:
    void compactInput();
    // Room at the end of the input for the next read: the rest of a frame whose length is known
    // (read straight into place), else a chunk. Returns the room.
    size_t prepareRead();

    int fd_;
    // What was read: size_ bytes in a buffer of capacity_, taken up to offset_.
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    size_t offset_ = 0;
    bool broken_ = false;
    std::string out_;
    size_t outOffset_ = 0;
};

} // namespace ulmora::cef_runtime::wire
