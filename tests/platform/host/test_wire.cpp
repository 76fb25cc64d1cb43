// The framing between host and renderer.
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/cef/wire/Wire.h"

namespace ulmora::test {
namespace {

namespace wire = ulmora::cef_runtime::wire;
using wire::Value;

// A packet of awkward values shared by the tests below: a negative browser, a frame number too
// large for 32 bits, both integer limits, negative zero, NaN, the smallest positive double, and
// texts with embedded zero and non-UTF-8 bytes. The explicit lengths keep the bytes after each
// embedded zero.
wire::Packet sample()
{
    wire::Packet p;
    p.command = wire::Command::ProcessMessage;
    p.browser = -3;
    p.frame = (int64_t{1} << 40) + 7;
    p.flags = 5;
    p.texts = {"name"};
    p.ints = {};
    p.values = {Value::OfInt(INT32_MIN), Value::OfInt(INT32_MAX), Value::OfBool(true), Value::OfBool(false), Value::OfNull(),
                Value::OfDouble(-0.0), Value::OfDouble(0.1), Value::OfDouble(-std::numeric_limits<double>::infinity()),
                Value::OfDouble(std::numeric_limits<double>::quiet_NaN()), Value::OfDouble(5e-324),
                Value::OfBinary(std::string("\0\xFF", 2)), Value::OfBinary(""),
                Value::OfString(std::string("q\"\\\n\0\xFF\xF0\x9F\x98\x80", 10)), Value::OfString("")};
    return p;
}

std::string payloadOf(const std::string& frame)
{
    // Drops the 4-byte length prefix that Encode puts in front, because DecodePayload takes only
    // what follows it. The argument must be a complete encoded frame.
    return frame.substr(4);
}

TEST(Wire, PacketsRoundTripExactly)
{
    wire::Packet in = sample();
    std::string frame = wire::Encode(in);
    wire::Packet out;
    std::string error;
    ASSERT_TRUE(wire::DecodePayload(frame.data() + 4, frame.size() - 4, out, error)) << error;
    EXPECT_EQ(out.command, in.command);
    EXPECT_EQ(out.browser, in.browser);
    EXPECT_EQ(out.frame, in.frame);
    EXPECT_EQ(out.flags, in.flags);
    EXPECT_EQ(out.texts, in.texts);
    // The sample holds a NaN, so this passes only if Value's equality treats two NaNs as equal,
    // unlike == on doubles.
    EXPECT_EQ(out.values, in.values);
}

// Each case damages a valid payload in one place, or builds a small one, so that the decoder gets
// as far as the check named in the reason.
TEST(Wire, MalformedPayloadsAreRejectedWithAReason)
{
    std::string good = payloadOf(wire::Encode(sample()));
    // Offsets: command 0, browser 1, frame 5, flags 13, text count 14.
    auto with = [&](size_t at, std::string bytes) {
        // Overwrites as many bytes as it is given, so the payload keeps its length and the later
        // offsets stay valid.
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Case
    {
        const char* what;
        std::string payload;
        // Counts and lengths are little-endian. FF FF FF 0F at offset 14 claims 268435455 texts,
        // and FF FF 00 00 at offset 18, the length of the first text, claims 65535 bytes. Both
        // must be refused against the bytes really present. The 9-byte cut ends inside the frame
        // number, which spans offsets 5 to 12.
        const char* reason;
    } cases[] = {
        {"empty", "", "empty frame"},
        {"unknown command", with(0, "\x63"), "unknown command 99"},
        {"cut in the header", good.substr(0, 9), "header"},
        {"huge text count", with(14, std::string("\xFF\xFF\xFF\x0F", 4)), "text count"},
        {"text past the end", with(18, std::string("\xFF\xFF\x00\x00", 4)), "past the end"},
        {"cut inside the values", good.substr(0, good.size() - 3), "past the end"},
        {"stray bytes", good + "x", "stray bytes"},
        {"bad boolean", [&] {
             wire::Packet p = sample();
             p.values = {Value::OfBool(true)};
             std::string s = payloadOf(wire::Encode(p));
             // Values come last in a payload, so with a single boolean the final byte is its
             // content; 2 is neither false nor true.
             s.back() = 2;
             return s;
         }(), "bad boolean"},
        {"double cut short", [&] {
             wire::Packet p = sample();
             p.values = {Value::OfDouble(1.5)};
             std::string s = payloadOf(wire::Encode(p));
             // Removes three of the eight bytes of the double, leaving its type byte and a partial
             // number.
             return s.substr(0, s.size() - 3);
         }(), "past the end"},
        {"unknown value type", [&] {
             wire::Packet p = sample();
             p.values = {Value::OfNull()};
             std::string s = payloadOf(wire::Encode(p));
             // A null has no content after its type byte, so the last byte is the type itself.
             s.back() = 9;
             return s;
         }(), "unknown value type"},
        {"wrong shape", [] {
             // Encode does not check how many texts a command needs; the decoder does, and
             // CreateContext requires two.
             wire::Packet p;
             p.command = wire::Command::CreateContext;
             p.texts = {"only the URL"};
             return payloadOf(wire::Encode(p));
         }(), "expected 2"},
    };
    for (const auto& c : cases) {
        wire::Packet out;
        std::string error;
        EXPECT_FALSE(wire::DecodePayload(c.payload.data(), c.payload.size(), out, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// Tells two failures apart. A bad payload of known length can be skipped and the next frame read,
// but after an impossible length there is no telling where the next frame starts.
TEST(Wire, ChannelSkipsMalformedFramesAndStopsAtOversizedOnes)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    wire::Channel writer(fds[0]), reader(fds[1]);
    // SendBytes writes bytes as they are, so this string carries its own length prefix: 02 00 00
    // 00, then the two payload bytes.
    std::string bad = std::string("\x02\x00\x00\x00\x63\x00", 6);  // a 2-byte frame with an unknown command
    ASSERT_TRUE(writer.SendBytes(bad));
    ASSERT_TRUE(writer.Send(sample()));
    // Only a length prefix, 7FFFFFFF or 2147483647, with no payload behind it. The reader has to
    // refuse it from the length alone instead of waiting for the bytes.
    ASSERT_TRUE(writer.SendBytes(std::string("\xFF\xFF\xFF\x7F", 4)));
    // With the writing end closed, a reader that wrongly asks for more gets a failed Fill and
    // leaves the loop instead of blocking for good.
    close(fds[0]);

    std::vector<wire::Channel::Result> results;
    std::vector<std::string> errors;
    for (;;) {
        wire::Packet p;
        std::string error;
        auto r = reader.Next(p, error);
        // Fill is called only when the buffered bytes hold no complete frame, since one read may
        // bring in several frames at once.
        if (r == wire::Channel::Result::NeedMore) {
            if (!reader.Fill()) break;
            continue;
        }
        results.push_back(r);
        errors.push_back(error);
        if (r == wire::Channel::Result::Broken) break;
    }
    close(fds[1]);
    // Fatal on a mismatch, because errors[2] below exists only when there were three results.
    ASSERT_EQ(results, (std::vector<wire::Channel::Result>{wire::Channel::Result::Malformed, wire::Channel::Result::Packet,
                                                           wire::Channel::Result::Broken}));
    EXPECT_NE(errors[2].find("oversized frame of 2147483647 bytes"), std::string::npos) << errors[2];
}

TEST(Wire, RandomBytesNeverCrashTheDecoderAndAcceptedPayloadsAreExact)
{
    // A fixed seed gives the same payloads on each run with the same code, so the round number in
    // a failure is enough to repeat it.
    std::mt19937 random(20261221);
    const std::string good = payloadOf(wire::Encode(sample()));
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string payload;
        if (round % 2 == 0) {
            // A valid payload with a few bytes changed and maybe cut short.
            payload = good;
            // One to four random writes. They may hit the same place or write the byte already
            // there, so some payloads stay valid.
            int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) payload[random() % payload.size()] = static_cast<char>(random());
            // The new length runs from 0 to one less than the old, so this branch always shortens
            // the payload and sometimes empties it.
            if (random() % 3 == 0) payload.resize(random() % payload.size());
        } else {
            payload.resize(random() % 64);
            for (auto& c : payload) c = static_cast<char>(random());
            // A random first byte would often be stopped at the command check. Half of the
            // non-empty payloads get a valid command so that the later fields are exercised too.
            if (!payload.empty() && random() % 2) payload[0] = static_cast<char>(wire::Command::ProcessMessage);
        }
        wire::Packet out;
        std::string error;
        if (!wire::DecodePayload(payload.data(), payload.size(), out, error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++accepted;
        // The encoding is canonical: whatever decodes encodes back to the same bytes.
        ASSERT_EQ(payloadOf(wire::Encode(out)), payload) << "round " << round;
    }
    // Without this the test would also pass for a decoder that refused everything, as the byte
    // comparison would never run.
    EXPECT_GT(accepted, 0) << "some mutations keep the frame valid";
}

TEST(Wire, ChannelReassemblesFramesSplitAnywhereAndRefusesToSendOversizedOnes)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    wire::Channel writer(fds[0]), reader(fds[1]);

    wire::Packet huge = sample();
    // The text alone fills the payload limit of 16777216 bytes, so the header and the other fields
    // push the packet over it.
    huge.values = {Value::OfString(std::string(wire::kMaxPayload, 'x'))};
    std::string error;
    EXPECT_FALSE(writer.Send(huge, &error));
    EXPECT_NE(error.find("not sent (limit 16777216)"), std::string::npos) << error;

    // Three frames written a few bytes at a time arrive whole and in order.
    std::string stream;
    for (int i = 0; i < 3; ++i) {
        wire::Packet p = sample();
        p.browser = i;
        stream += wire::Encode(p);
    }
    std::mt19937 random(7);
    std::vector<int> browsers;
    for (size_t at = 0; at < stream.size();) {
        // Pieces of 1 to 7 bytes, cut to what is left. No piece can hold a whole frame, but one
        // can finish a frame and begin the next, and the 4-byte length prefix gets split as well.
        size_t n = std::min<size_t>(1 + random() % 7, stream.size() - at);
        ASSERT_TRUE(writer.SendBytes(stream.substr(at, n)));
        at += n;
        // Something was just written, so this read has data and cannot block.
        ASSERT_TRUE(reader.Fill());
        wire::Packet p;
        wire::Channel::Result r;
        while ((r = reader.Next(p, error)) == wire::Channel::Result::Packet) {
            EXPECT_EQ(p.values, sample().values);
            browsers.push_back(p.browser);
        }
        // Between pieces the only acceptable answer is NeedMore; Malformed or Broken would mean an
        // incomplete frame was judged too early.
        ASSERT_EQ(r, wire::Channel::Result::NeedMore) << error;
    }
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(browsers, (std::vector<int>{0, 1, 2})) << "the refused frame left the stream intact";
    // After the last frame no bytes may be left over in the reader.
    EXPECT_FALSE(reader.HasPartial());
}

// The payload limit alone does not bound memory. With a 24-byte std::string, the 33554432-byte
// limit allows 1398101 texts; one more makes 1398102 empty texts, about 5.6 MB on the wire and
// well under the payload limit, so a separate limit must catch it.
TEST(Wire, FramesThatWouldDecodeIntoFarMoreThanTheyCarryAreRefusedBothWays)
{
    // Many empty texts or null values: each takes a few bytes on the wire and far more in memory.
    auto payload = [](uint32_t texts, uint32_t values) {
        std::string header = payloadOf(wire::Encode(wire::Packet(wire::Command::ProcessMessage)));
        // Only the first 14 bytes are kept; the counts that follow are rebuilt by hand.
        std::string s = header.substr(0, 14);  // command, browser, frame, flags
        auto count = [&s](uint32_t n) {
            // Writes the count low byte first, the order the decoder reads.
            for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        };
        count(texts);
        // Four zero bytes per text are a length of 0 with no content.
        s.append(size_t{4} * texts, '\0');
        // The integer list sits between texts and values, and its count must be present even when
        // it is empty.
        count(0);
        count(values);
        // One zero byte is the type of a null value, so each value costs a single byte on the
        // wire.
        s.append(values, '\0');
        return s;
    };
    const auto texts = static_cast<uint32_t>(wire::kMaxDecoded / sizeof(std::string));
    // The value cases carry one text, so its std::string is taken off the limit first. The
    // division rounds down: this many values fit and one more does not. Both limits come from
    // sizeof because the sizes depend on the platform.
    const auto values = static_cast<uint32_t>((wire::kMaxDecoded - sizeof(std::string)) / sizeof(Value));
    struct Case
    {
        const char* what;
        std::string payload;
        const char* reason;  // "" when it decodes
    } cases[] = {
        {"too many texts", payload(texts + 1, 0), "texts exceed what a decoded frame may take"},
        {"too many values", payload(1, values + 1), "values exceed what a decoded frame may take"},
        {"as many values as fit", payload(1, values), ""},
    };
    for (const auto& c : cases) {
        wire::Packet out;
        std::string error;
        EXPECT_EQ(wire::DecodePayload(c.payload.data(), c.payload.size(), out, error), !*c.reason) << c.what;
        // An empty reason is found in any string, so for the accepted case the check above does
        // the work.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        if (!*c.reason) {
            // Ties the two calculations together: what the decoder accepts must also be within the
            // limit by DecodedSize, measured on the finished packet.
            EXPECT_LE(wire::DecodedSize(out), wire::kMaxDecoded) << c.what;
        }
    }

    // What the peer would refuse is not sent.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    wire::Channel writer(fds[0]);
    wire::Packet many = sample();
    // The sample also has one text, so one value beyond the computed maximum puts the packet over
    // the limit.
    many.values.assign(values + 1, Value::OfNull());
    std::string error;
    EXPECT_FALSE(writer.Send(many, &error));
    EXPECT_NE(error.find("decoded not sent (limit 33554432)"), std::string::npos) << error;
    EXPECT_FALSE(writer.Queue(many, &error));
    // A refused packet must leave nothing in the queue, not even its header; a fragment would
    // corrupt the frames sent after it.
    EXPECT_FALSE(writer.HasOutput());
    close(fds[0]);
    close(fds[1]);
}

// Writer and reader share one thread here, so a Flush or ReadAvailable that blocked would hang the
// test.
TEST(Wire, QueuedOutputNeverBlocksAndArrivesWholeAndInOrder)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    wire::Channel writer(fds[0]), reader(fds[1]);
    const int frames = 500;
    for (int i = 0; i < frames; ++i) {
        wire::Packet p = sample();
        p.browser = i;
        // With 4096 bytes of text each, 500 frames come to over 2 MB, which is meant to exceed the
        // socket buffer and force partial writes.
        p.values = {Value::OfString(std::string(4096, 'q'))};
        ASSERT_TRUE(writer.Queue(p));
    }
    EXPECT_EQ(writer.Flush(), wire::Channel::Output::Pending) << "more than the socket holds";
    EXPECT_EQ(reader.ReadAvailable(), wire::Channel::Input::Data);
    std::vector<int> browsers;
    // Each round moves what the socket can take and then drains the complete frames. Neither call
    // waits, so the cap on rounds turns a stalled transfer into a failure of the size check below
    // instead of an endless loop.
    for (int rounds = 0; browsers.size() < static_cast<size_t>(frames) && rounds < 100000; ++rounds) {
        ASSERT_NE(writer.Flush(), wire::Channel::Output::Failed);
        // Nothing is acceptable in a round, but End would mean the stream closed while frames were
        // still due.
        ASSERT_NE(reader.ReadAvailable(), wire::Channel::Input::End);
        wire::Packet p;
        std::string error;
        while (reader.Next(p, error) == wire::Channel::Result::Packet) browsers.push_back(p.browser);
    }
    ASSERT_EQ(browsers.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) EXPECT_EQ(browsers[static_cast<size_t>(i)], i);
    EXPECT_EQ(writer.Flush(), wire::Channel::Output::Done);
    EXPECT_FALSE(writer.HasOutput());
    // An open but empty socket has to report Nothing, so that callers can tell it from a closed
    // peer.
    EXPECT_EQ(reader.ReadAvailable(), wire::Channel::Input::Nothing);

    // Once the peer is gone, output fails and input ends.
    close(fds[1]);
    // Queue only stores the frame, so it succeeds even with the peer gone; the failure surfaces at
    // the Flush.
    ASSERT_TRUE(writer.Queue(sample()));
    EXPECT_EQ(writer.Flush(), wire::Channel::Output::Failed);
    // Getting here at all shows that the write reported EPIPE as an error and did not end the
    // process with SIGPIPE.
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(writer.ReadAvailable(), wire::Channel::Input::End);
    close(fds[0]);
}

} // namespace
} // namespace ulmora::test
