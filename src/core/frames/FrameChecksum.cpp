/*
 * Adds up a half-open range of bytes and keeps the low eight bits, giving 0 for unusable
 * arguments.
 */
#include "core/frames/FrameChecksum.h"

#include "platform/Log.h"

uint8_t calcChecksum(const uint8_t* data, int from, int to) {
    if (to < from || data == nullptr || from < 0 || to < 0) {
        logging::error("{}: param error", "calcChecksum");
        return 0;
    }
    // The 32-bit sum may wrap without harm, since its low byte stays right: 0xFF + 0x02 = 0x101
    // gives 0x01.
    uint32_t sum = 0;
    for (int i = from; i < to; ++i) sum += data[i];
    return static_cast<uint8_t>(sum & 0xFF);
}
