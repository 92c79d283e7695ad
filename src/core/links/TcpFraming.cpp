/*
 * Decides what sits at the front of a host's byte stream and walks a receive buffer by those
 * decisions. cutTcpStream puts the unread remainder to cutTcpFrame until bytes run short, a length
 * is bad or goOn refuses; new bytes belong right after the count it returns.
 */
#include "core/links/TcpFraming.h"

#include <cstring>

#include "util/HostFrameHeader.h"
#include "util/Wire.h"

STcpCut cutTcpFrame(const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0) return {ETcpCutKind::NeedMore, 0};
    // Tested before any length is read; a heartbeat still short of 8 bytes falls through to the
    // minimum-size check and waits.
    if (size >= 8 && data[0] == 0x99 && data[1] == 0x99 && data[2] == 0x00 && data[3] == 0x08) {
        return {ETcpCutKind::Heartbeat, 8};
    }
    if (size >= 2 && data[0] == 0xAA && data[1] == 0x44) {
        // A block that has not fully arrived waits instead of being read as
        // a frame header.
        if (size >= kTcpBlockLen) return {ETcpCutKind::SkipBlock, kTcpBlockLen};
        return {ETcpCutKind::NeedMore, 0};
    }
    if (size < kTcpMinFrame) return {ETcpCutKind::NeedMore, 0};
    const size_t length = wire::load16(data + kHostLengthAt);
    if (length < kTcpMinFrame || length > kTcpMaxFrame) return {ETcpCutKind::Discard, size};
    if (size < length) return {ETcpCutKind::NeedMore, 0};
    return {ETcpCutKind::Frame, length};
}

size_t cutTcpStream(uint8_t* buf, size_t size,
                    const std::function<void(ETcpCutKind, const uint8_t*, size_t)>& onStep,
                    const std::function<bool()>& goOn) {
    size_t at = 0;
    while (at < size) {
        if (goOn && !goOn()) break;
        const STcpCut cut = cutTcpFrame(buf + at, size - at);
        if (cut.kind == ETcpCutKind::NeedMore) break;
        if (cut.kind == ETcpCutKind::Discard) {
            at = size;
            break;
        }
        if (onStep) onStep(cut.kind, buf + at, cut.length);
        at += cut.length;
    }
    const size_t left = size - at;
    // With an 8-byte heartbeat, a 16-byte frame and 6 more bytes, at is 24 and 6 bytes move down;
    // the ranges may overlap, hence memmove.
    if (left > 0 && at > 0) std::memmove(buf, buf + at, left);
    return left;
}

CTcpLiveness::Clock::duration CTcpLiveness::remaining(Clock::time_point now) const {
    const Clock::duration elapsed = now - m_last;
    // Keeps the result from going negative when the timer fires late.
    if (elapsed >= m_interval) return Clock::duration::zero();
    return m_interval - elapsed;
}
