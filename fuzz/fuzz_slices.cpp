// Splits the input into host frames (2-byte length prefixes) on a few routes
// of a few source addresses and feeds them to the slice store; a rebuilt
// frame must be consistent, and no source holds more than its share.

#include <cstddef>
#include <cstdint>

#include "core/router/SliceStore.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(slices) {
    CSliceStore store;
    auto now = CSliceStore::Clock::time_point{} + std::chrono::hours(1);
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = data[at] | (data[at + 1] << 8);
        const uint8_t tag = data[at + 2];
        const uint8_t route = tag & 0x03;
        at += 3;
        const size_t n = std::min(length, size - at);
        auto frame = std::make_shared<_stFrameWrapper>(false);
        frame->setData(data + at, static_cast<int64_t>(n));
        frame->channelType = FrameChannelType_HTA_LAN;
        frame->route.serial = route;
        frame->route.udpPort = tag >> 4;  // many routes of few sources
        frame->sourceAddress = (tag >> 2) & 0x03;
        at += n;
        now += std::chrono::milliseconds(route * 3000);
        if (store.addSlice(frame, now)) {
            const int64_t len = frame->bufferSize;
            if (len < 16 || len > 0xFFFF) __builtin_trap();
            if ((frame->data[3] | (frame->data[4] << 8)) != len) __builtin_trap();
            if (frame->data[9] & 0x80) __builtin_trap();
        }
        if (store.pendingSets() > CSliceStore::kMaxRoutes) __builtin_trap();
        for (uint32_t source = 1; source < 4; ++source) {
            if (store.setsOf(source) > CSliceStore::kSetsPerSource) __builtin_trap();
        }
    }
    return 0;
}
