/*
 * Joins the slices of a host frame, one set per route, into a whole frame that replaces the bytes
 * of the last slice's wrapper. addSlice first forgets stale sets and checks the slice's lengths,
 * index and checksum, then continues the route's set or opens a new one, for which roomForNewSet
 * may drop another. Payloads are appended as they come, so slices must arrive in index order.
 * addSlice returns true only for the slice that completes its set; on false the caller has nothing
 * to process yet.
 */
#include "core/router/SliceStore.h"

#include <cstring>

#include "platform/Log.h"

#include "core/frames/FrameChecksum.h"
#include "core/frames/FrameTypes.h"
#include "util/HostFrameHeader.h"
#include "util/Wire.h"

namespace {

// The 7-bit checksum of a whole frame held in [d, d + size), with byte 11
// counted as 0.
uint8_t frameSum(const uint8_t* d, int size) {
    // The subtraction may wrap, as 0x05 - 0x85 gives 0x80, so only the low 7 bits count and the
    // caller masks the result.
    return static_cast<uint8_t>(calcChecksum(d, 0, size) - d[kHostChecksumAt]);
}

}  // namespace

void CSliceStore::removeRoute(const RouteKey& key) { m_sets.erase(key); }

void CSliceStore::dropSet(std::map<RouteKey, SSliceSet>::iterator it) {
    m_sets.erase(it);
}

size_t CSliceStore::setsOf(uint32_t source) const {
    size_t n = 0;
    for (const auto& [key, set] : m_sets) n += set.source == source ? 1 : 0;
    return n;
}

bool CSliceStore::roomForNewSet(const _stFrameWrapper& frame, Clock::time_point now) {
    // Who gives way is the admission policy's: a set being completed (a
    // slice within the last seconds) and held longest is kept, so a flood of
    // first slices cannot take a host's frame halfway.
    std::vector<CAdmission::SEntry> held;
    // Runs in step with held: the same index names the same set in both, which turns the policy's
    // victim index back into an iterator.
    std::vector<std::map<RouteKey, SSliceSet>::iterator> at;
    held.reserve(m_sets.size());
    at.reserve(m_sets.size());
    for (auto s = m_sets.begin(); s != m_sets.end(); ++s) {
        CAdmission::SEntry entry;
        entry.source = s->second.source;
        entry.since = s->second.started;
        entry.lastUse = s->second.lastArrival;
        entry.inUse = CAdmission::usedWithin(s->second.lastArrival, now);
        held.push_back(entry);
        at.push_back(s);
    }
    const CAdmission::SDecision decision = m_admission.decide(held, frame.sourceAddress);
    switch (decision.verdict) {
        case CAdmission::EVerdict::Admit: return true;
        // Without a victim the break leads to the refusal below, as for Refuse.
        case CAdmission::EVerdict::OwnShare:
            // Past its share a source gives up its own idlest set, no one else's.
            if (decision.victim == CAdmission::kNone) break;
            dropSet(at[decision.victim]);
            ++m_sharePassedSets;
            return true;
        case CAdmission::EVerdict::Evict:
            dropSet(at[decision.victim]);
            ++m_evictedSets;
            return true;
        case CAdmission::EVerdict::Refuse: break;
    }
    ++m_refusedSets;
    m_now = now;
    logBudgeted(m_refusalLog, logging::Level::warn, "channel:{} sliced frame refused: {} partial frames held",
                frameChannelTypeToString(frame.channelType), m_sets.size());
    return false;
}

void CSliceStore::forgetStale(Clock::time_point now) {
    for (auto it = m_sets.begin(); it != m_sets.end();) {
        // A set whose last slice is exactly kStaleAfter old already goes.
        if (now - it->second.lastArrival >= kStaleAfter) {
            it = m_sets.erase(it);
        } else {
            ++it;
        }
    }
}

bool CSliceStore::addSlice(const FrameWrapperPtr& frame, Clock::time_point now) {
    if (!frame || frame->data == nullptr) return false;
    forgetStale(now);
    const uint8_t* d = frame->data;
    const int64_t size = frame->bufferSize;
    // Every field read below must lie inside the bytes received; the length
    // field must name exactly those bytes.
    if (size < kShortHostHeaderLen || size > 0xFFFF) {
        ++m_droppedSlices;
        return false;
    }
    wire::ByteReader in(d, static_cast<size_t>(size));
    const uint16_t headerLen = hostHeaderLength(in.get8(kHostFlagsAt));
    // The 12 bytes are the slice fields read below, the last at headerLen + 10. With a 16-byte
    // header a slice needs at least 28 bytes.
    if (size < headerLen + 12 || in.get16(kHostLengthAt) != size) {
        ++m_droppedSlices;
        return false;
    }
    const uint16_t sliceHeaderLen = in.get16(headerLen);
    const uint32_t dataOffset = headerLen + sliceHeaderLen;
    const uint16_t totalLen = in.get16(headerLen + 4);
    const uint16_t sliceCount = in.get16(headerLen + 8);
    const uint16_t sliceIndex = in.get16(headerLen + 10);
    // A slice header longer than 12 bytes is skipped whole through dataOffset, and a slice without
    // payload passes. Indexes start at 0: a count of 3 allows 0, 1 and 2.
    if (sliceHeaderLen < 12 || size < dataOffset || sliceCount == 0 || sliceIndex >= sliceCount) {
        ++m_droppedSlices;
        return false;
    }
    if ((frameSum(d, static_cast<int>(size)) & 0x7F) != (d[kHostChecksumAt] & 0x7F)) {
        ++m_droppedSlices;
        return false;
    }

    const RouteKey& key = frame->route;
    auto it = m_sets.find(key);
    if (it != m_sets.end()) {
        const SSliceSet& set = it->second;
        // The next index must equal the number of slices received: after 0 and 1 only 2 continues
        // the set. A repeat, a gap or a changed header field discards what was gathered.
        const bool sameSet = std::memcmp(set.command, d, 3) == 0 && set.headerLen == headerLen &&
                             set.sliceHeaderLen == sliceHeaderLen && set.sliceCount == sliceCount &&
                             set.totalLen == totalLen && set.received == sliceIndex;
        if (!sameSet) {
            dropSet(it);
            it = m_sets.end();
        }
    }
    if (it == m_sets.end()) {
        // Only index 0 may open a set, also when the slice has just ended an older one.
        if (sliceIndex != 0) {
            ++m_droppedSlices;
            return false;
        }
        if (!roomForNewSet(*frame, now)) {
            ++m_droppedSlices;
            return false;
        }
        SSliceSet fresh;
        fresh.source = frame->sourceAddress;
        fresh.started = now;
        std::memcpy(fresh.command, d, 3);
        fresh.headerLen = headerLen;
        fresh.sliceHeaderLen = sliceHeaderLen;
        fresh.sliceCount = sliceCount;
        fresh.totalLen = totalLen;
        it = m_sets.emplace(key, std::move(fresh)).first;
    }

    SSliceSet& set = it->second;
    // Each slice overwrites the header, so the rebuilt frame carries the last slice's.
    set.lastHeader.assign(d, d + headerLen);
    set.payload.insert(set.payload.end(), d + dataOffset, d + size);
    set.sumBufferSize += static_cast<size_t>(size);
    set.lastArrival = now;
    ++set.received;
    if (set.sumBufferSize > kMaxSetBytes) {
        logging::error("channel:{} data length mismatch", frameChannelTypeToString(frame->channelType));
        dropSet(it);
        return false;
    }
    if (set.received < set.sliceCount) return false;

    const size_t rebuiltLen = set.headerLen + set.payload.size();
    // totalLen counts whole slices, headers included, in 16 bits, so a sum of 70000 matches 4464.
    // The rebuilt frame is shorter: three 100-byte slices with 16 + 12 header bytes sum to 300 but
    // give 16 + 3 * 72 = 232.
    if ((set.sumBufferSize & 0xFFFF) != set.totalLen || rebuiltLen > 0xFFFF) {
        logging::error("channel:{} data length mismatch", frameChannelTypeToString(frame->channelType));
        dropSet(it);
        return false;
    }
    std::vector<uint8_t> rebuilt;
    rebuilt.reserve(rebuiltLen);
    rebuilt.insert(rebuilt.end(), set.lastHeader.begin(), set.lastHeader.end());
    rebuilt.insert(rebuilt.end(), set.payload.begin(), set.payload.end());
    // Ends the life of `set`; from here only rebuilt and rebuiltLen may be used.
    m_sets.erase(it);

    // With the flag left on, CHtaParser::parse would take the whole frame for a slice if it were
    // routed again.
    rebuilt[kHostFlagsAt] &= static_cast<uint8_t>(~kHostFlagSlice);
    wire::store16(rebuilt.data() + kHostLengthAt, static_cast<uint16_t>(rebuiltLen));
    if (rebuilt[kHostChecksumAt] & 0x80) {
        // The sum comes last because it covers the flags and length just rewritten. Its own byte
        // must count as 0, and bit 7 is put back afterwards.
        rebuilt[kHostChecksumAt] = 0;
        rebuilt[kHostChecksumAt] =
            static_cast<uint8_t>(calcChecksum(rebuilt.data(), 0, static_cast<int>(rebuiltLen)) | 0x80);
    }
    frame->setData(rebuilt.data(), static_cast<int64_t>(rebuiltLen));
    return true;
}
