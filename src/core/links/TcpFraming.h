#pragma once
// Cutting of a host TCP byte stream into frames, and the liveness rules of a
// client, as pure functions over bytes and time points so that they can be
// tested and fuzzed without sockets. Thread-safe (no state).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

enum class ETcpCutKind {
    NeedMore,   // wait for more bytes
    Heartbeat,  // 99 99 00 08: answered at once with the fixed 8 bytes
    SkipBlock,  // a 262-byte block that starts AA 44: consumed, ignored
    Frame,      // a host frame of `length` bytes
    Discard,    // a length outside 16..16384: every byte held is dropped
};

struct STcpCut {
    ETcpCutKind kind;
    size_t length;  // bytes the step covers
};

constexpr size_t kTcpMinFrame = 16;
constexpr size_t kTcpMaxFrame = 16384;
constexpr size_t kTcpBlockLen = 262;
constexpr size_t kTcpReceiveBuffer = 32768;
constexpr uint8_t kTcpHeartbeatAnswer[8] = {0x99, 0x99, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};

// What the bytes at the start of [data, data + size) are.
STcpCut cutTcpFrame(const uint8_t* data, size_t size);

// Cuts every complete step from the start of buf[0, size), calling onStep for
// each heartbeat, skipped block and frame (with its bytes) and dropping the
// bytes of a discard; the rest is moved to the start of buf. Returns the
// number of bytes left. With goOn, it is asked before each step and a false
// stops the cutting there (the steps not taken stay in buf).
size_t cutTcpStream(uint8_t* buf, size_t size,
                    const std::function<void(ETcpCutKind, const uint8_t*, size_t)>& onStep,
                    const std::function<bool()>& goOn = nullptr);

// A client's liveness on a steady clock: it is dead once `interval` passes
// without a read from it or a write to it. A wall-clock step cannot hide it.
class CTcpLiveness {
public:
    using Clock = std::chrono::steady_clock;
    explicit CTcpLiveness(Clock::duration interval, Clock::time_point now = Clock::now())
        : m_interval(interval), m_last(now) {}

    void touch(Clock::time_point now) { m_last = now; }
    bool isExpired(Clock::time_point now) const { return now - m_last >= m_interval; }
    // Time left until expiry (zero once expired): the timer re-arms for this.
    Clock::duration remaining(Clock::time_point now) const;
    Clock::duration interval() const { return m_interval; }
    Clock::time_point last() const { return m_last; }

private:
    Clock::duration m_interval;
    Clock::time_point m_last;
};

// A partial frame whose previous read is 1.001 s old or more is dropped.
constexpr std::chrono::nanoseconds kTcpPartialFrameLimit{1001000000};
inline bool isPartialFrameStale(std::chrono::steady_clock::time_point lastRead,
                                std::chrono::steady_clock::time_point now, size_t held) {
    return held > 0 && now - lastRead >= kTcpPartialFrameLimit;
}
