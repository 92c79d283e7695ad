#pragma once
// Reassembly of sliced host frames (flag bit 7 of byte 9). A set of slices is
// kept per route (the wrapper's SFrameRoute: one TCP connection, one
// UDP sender, one serial line). Belongs to the thread that parses host
// frames (the main loop thread).
//
// A set starts at slice index 0 and runs in order; every slice of a set has
// the same command bytes, header length, slice-header length, count and
// total. The store is bounded: at most kMaxRoutes sets, each holding at most
// kMaxSetBytes, and a set that stays incomplete for kStaleAfter is forgotten.
// Who gets in is CAdmission's (core/links/Admission.h): a source address (the
// wrapper's sourceAddress; 0, the serial lines and the service's own frames,
// is one source like any other) holds at most kSetsPerSource sets, and
// starting another gives up its own idlest. With the store full the sets
// being completed and held longest (up to half) are kept; of the rest, the
// idlest set of the sources holding the most gives way to a newcomer's,
// when they hold more than its source; else it is refused (counted, logged
// within a budget).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/links/Admission.h"
#include "core/logging/LogBudget.h"

class CSliceStore {
public:
    using Clock = std::chrono::steady_clock;
    // Slices are kept apart per route (core/frames/FrameRoute.h).
    using RouteKey = SFrameRoute;

    static constexpr size_t kMaxRoutes = 64;
    static constexpr size_t kSetsPerSource = 4;
    static constexpr size_t kMaxSetBytes = 256 * 1024;
    static constexpr std::chrono::seconds kStaleAfter{10};

    // True when the wrapper now holds the whole frame rebuilt from its set.
    bool addSlice(const FrameWrapperPtr& frame) { return addSlice(frame, Clock::now()); }
    bool addSlice(const FrameWrapperPtr& frame, Clock::time_point now);

    // Forgets the set of a route (a TCP client that went away).
    void removeRoute(const RouteKey& key);

    size_t pendingSets() const { return m_sets.size(); }
    // Sets held for a source address (network byte order).
    size_t setsOf(uint32_t source) const;
    // Counters for tests and diagnostics: slices dropped, new sets refused
    // because the store was full, sets a source gave up at its share.
    uint64_t droppedSlices() const { return m_droppedSlices; }
    uint64_t refusedSets() const { return m_refusedSets; }
    uint64_t sharePassedSets() const { return m_sharePassedSets; }
    // Sets the largest holder gave up to a newcomer while the store was full.
    uint64_t evictedSets() const { return m_evictedSets; }

private:
    struct SSliceSet {
        uint8_t command[3] = {};
        uint16_t headerLen = 0;
        uint16_t sliceHeaderLen = 0;
        uint16_t sliceCount = 0;
        uint16_t totalLen = 0;
        uint16_t received = 0;
        size_t sumBufferSize = 0;            // bytes of the slice frames received
        std::vector<uint8_t> lastHeader;     // the newest slice's header
        std::vector<uint8_t> payload;        // every slice's payload, in order
        Clock::time_point started;
        Clock::time_point lastArrival;
        uint32_t source = 0;                 // 0: the serial lines and the service's own frames
    };

    void forgetStale(Clock::time_point now);
    void dropSet(std::map<RouteKey, SSliceSet>::iterator it);
    // Makes room for a new set of the frame's source: false when refused.
    bool roomForNewSet(const _stFrameWrapper& frame, Clock::time_point now);

    std::map<RouteKey, SSliceSet> m_sets;
    CAdmission m_admission{kMaxRoutes, kSetsPerSource};
    uint64_t m_droppedSlices = 0;
    uint64_t m_refusedSets = 0;
    uint64_t m_sharePassedSets = 0;
    uint64_t m_evictedSets = 0;
    Clock::time_point m_now{};  // of the slice being added: the refusal line's budget runs on it
    CLogBudget m_refusalLog{1, SteadyClock([this] { return m_now; })};
};
