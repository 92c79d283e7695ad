#pragma once
// One write of FPGA parameter blocks: the blocks, the output groups by
// index and the flag word (bit 0: the caller sends the vsync and the preview
// source list itself). The same value goes from a host command's context
// through the post-change service to the parameter-block driver, which looks
// the groups up on the loop thread when it builds their frames (an index no
// group has is left out there). Plain value, any thread.

#include <cstdint>
#include <vector>

#include "core/FpgaParamBlocks.h"

struct SFpgaParamWrite {
    FpgaParamBlockSet ids;        // the parameter blocks
    std::vector<uint8_t> groups;  // output groups by index
    uint32_t flags = 0;
};
