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

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CSliceStore {
public:
    using Clock = std::chrono::steady_clock;
    // Slices are kept apart per route (core/frames/FrameRoute.h).
    using RouteKey = SFrameRoute;

    static constexpr size_t kMaxRoutes = 64;
    static constexpr size_t kMaxSetBytes = 256 * 1024;
    static constexpr std::chrono::seconds kStaleAfter{10};

    // True when the wrapper now holds the whole frame rebuilt from its set.
    bool addSlice(const FrameWrapperPtr& frame) { return addSlice(frame, Clock::now()); }
    bool addSlice(const FrameWrapperPtr& frame, Clock::time_point now);

    // Forgets the set of a route (a TCP client that went away).
    void removeRoute(const RouteKey& key);

    size_t pendingSets() const { return m_sets.size(); }
    // Counter for tests and diagnostics.
    uint64_t droppedSlices() const { return m_droppedSlices; }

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
        Clock::time_point lastArrival;
    };

    void forgetStale(Clock::time_point now);
    void dropSet(std::map<RouteKey, SSliceSet>::iterator it);

    std::map<RouteKey, SSliceSet> m_sets;
    uint64_t m_droppedSlices = 0;
};
