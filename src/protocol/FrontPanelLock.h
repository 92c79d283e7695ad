#pragma once
// The frame that tells the front-panel microcontroller to lock itself while
// its firmware parts are written, and to unlock afterwards: type 0x0040,
// the 8-byte answer header and one byte (1 lock, 0 unlock). Stateless;
// called on the upgrade's thread.

#include <array>
#include <cstdint>

class IFrameOutput;

class CArmToFrontFrame0040 {
public:
    // Builds and posts one frame on the front-panel line through `output`;
    // nothing waits for an answer.
    static void lockFrontPanel(IFrameOutput& output, bool lock);
    static std::array<uint8_t, 9> buildFrame(bool lock);
};
