// Cutting of the host TCP stream and the client liveness rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/links/TcpFraming.h"
#include "support/HostFrameBuilder.h"

namespace {

// The length goes in bytes 3 and 4, low byte first: 16384 (0x4000) gives f[3] = 0x00 and f[4] =
// 0x40. Writing f[4] needs a length of at least 5.
std::vector<uint8_t> cutterFrameOfLength(size_t length) {
    std::vector<uint8_t> f(length, 0x11);
    // These two bytes must match neither the heartbeat's 0x99 0x99 nor the block's 0xAA 0x44, or
    // the cutter would not report a frame.
    f[0] = 0x01;
    f[1] = 0x00;
    f[3] = static_cast<uint8_t>(length & 0xFF);
    f[4] = static_cast<uint8_t>((length >> 8) & 0xFF);
    return f;
}

struct Steps {
    std::vector<std::string> kinds;
    std::vector<size_t> lengths;
    size_t left = 0;
};

// Takes the bytes by value because the cutter moves the unread remainder to the front of the
// buffer it is given; the const table rows stay as they were.
Steps cutAll(std::vector<uint8_t> bytes) {
    Steps s;
    s.left = cutTcpStream(bytes.data(), bytes.size(), [&s](ETcpCutKind kind, const uint8_t*, size_t n) {
        s.kinds.push_back(kind == ETcpCutKind::Heartbeat ? "hb" : kind == ETcpCutKind::SkipBlock ? "skip" : "frame");
        s.lengths.push_back(n);
    });
    return s;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<uint8_t> kCutterHeartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};

}  // namespace

TEST(TcpFramingTest, CutTable) {
    const std::vector<uint8_t> forty = cutterFrameOfLength(40);
    // One whole block, zero after its two marker bytes. The table uses it in full, followed by a
    // frame, and cut to its first 100 bytes, which must all be kept.
    std::vector<uint8_t> block(262, 0);
    block[0] = 0xAA;
    block[1] = 0x44;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> kinds;
        size_t left;
    } cases[] = {
        {"heartbeat then frame", concat({kCutterHeartbeat, cutterFrameOfLength(16)}), {"hb", "frame"}, 0},
        {"frame of 16", cutterFrameOfLength(16), {"frame"}, 0},
        {"frame of 16384", cutterFrameOfLength(16384), {"frame"}, 0},
        {"length 15 discards", cutterFrameOfLength(16), {}, 0},
        {"length 16385 discards", cutterFrameOfLength(16385), {}, 0},
        {"partial frame waits", std::vector<uint8_t>(forty.begin(), forty.begin() + 30), {}, 30},
        {"short header waits", std::vector<uint8_t>(15, 0x01), {}, 15},
        {"block skipped", concat({block, cutterFrameOfLength(16)}), {"skip", "frame"}, 0},
        {"partial block waits", std::vector<uint8_t>(block.begin(), block.begin() + 100), {}, 100},
        {"run-on frames", concat({cutterFrameOfLength(20), cutterFrameOfLength(17), cutterFrameOfLength(16)}), {"frame", "frame", "frame"}, 0},
        {"frame then partial", concat({cutterFrameOfLength(20), {0x01, 0x00}}), {"frame"}, 2},
    };
    // "length 15 discards": rewrite the length field.
    cases[3].bytes[3] = 15;
    for (const Case& c : cases) {
        const Steps s = cutAll(c.bytes);
        EXPECT_EQ(s.kinds, c.kinds) << c.what;
        // A discarded buffer and a waiting one both report no pieces; only this count tells them
        // apart: 0 for a bad length, 30 for the first 30 bytes of a 40-byte frame.
        EXPECT_EQ(s.left, c.left) << c.what;
    }
}

TEST(TcpFramingTest, RemainderMovesToTheStart) {
    auto bytes = concat({cutterFrameOfLength(16), {0xAB, 0xCD}});
    // With no callback the frame is still consumed: 18 bytes less the 16-byte frame leave 2, which
    // move from offsets 16 and 17 to 0 and 1.
    const size_t left = cutTcpStream(bytes.data(), bytes.size(), nullptr);
    ASSERT_EQ(left, 2u);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xCD);
}

TEST(TcpFramingTest, GarbageWithPlausibleLengthIsReadAsAFrame) {
    // 0x42 0x42 is no marker, so only the length field decides, and 20 is in range and equals the
    // bytes held.
    std::vector<uint8_t> garbage(20, 0x42);
    garbage[3] = 20;
    garbage[4] = 0;
    const Steps s = cutAll(garbage);
    EXPECT_EQ(s.kinds, std::vector<std::string>{"frame"});
}

TEST(TcpLivenessTest, ExpiresOnSteadyClockAndReportsRemaining) {
    using namespace std::chrono;
    // Every time is passed in, so the test never sleeps.
    const auto t0 = steady_clock::time_point{} + hours(1);
    CTcpLiveness live(seconds(10), t0);
    EXPECT_FALSE(live.isExpired(t0 + milliseconds(9999)));
    EXPECT_EQ(live.remaining(t0 + seconds(4)), seconds(6));
    EXPECT_TRUE(live.isExpired(t0 + seconds(10)));
    // One second past the deadline gives zero, not a negative duration.
    EXPECT_EQ(live.remaining(t0 + seconds(11)), steady_clock::duration::zero());
    // Expiry is not latched: after this touch the limit runs from 8 s, so the client is alive at
    // 17 s and expired at exactly 18 s.
    live.touch(t0 + seconds(8));
    EXPECT_FALSE(live.isExpired(t0 + seconds(17)));
    EXPECT_TRUE(live.isExpired(t0 + seconds(18)));
}

TEST(TcpLivenessTest, PartialFrameLimitIs1001ms) {
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point{} + hours(1);
    EXPECT_FALSE(isPartialFrameStale(t0, t0 + milliseconds(1000), 10));
    // 1000.999 ms is still within the limit; it takes the full 1001st millisecond to go stale.
    EXPECT_FALSE(isPartialFrameStale(t0, t0 + microseconds(1000999), 10));
    EXPECT_TRUE(isPartialFrameStale(t0, t0 + milliseconds(1001), 10));
    // With no bytes held there is no partial frame to go stale, however long the wait.
    EXPECT_FALSE(isPartialFrameStale(t0, t0 + seconds(5), 0));
}
