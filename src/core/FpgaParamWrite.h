#pragma once
// One write of FPGA parameter blocks: the blocks, the output groups by
// index (or every group the model has when the write is taken) and the flag
// word (bit 0: the caller sends the vsync and the preview source list
// itself). Every writer hands this one value to the one operation below:
// a host command through its context, the model and the start-up through
// their services, the jobs and the pictures through their links; each of
// them ends at the parameter-block driver the composition root built. The driver looks
// the groups up on the loop thread when it builds their frames (an index no
// group has is left out there). Plain value, any thread.

#include <cstdint>
#include <vector>

#include "core/FpgaParamBlocks.h"

struct SFpgaParamWrite {
    FpgaParamBlockSet ids;        // the parameter blocks
    std::vector<uint8_t> groups;  // output groups by index
    uint32_t flags = 0;
    bool everyGroup = false;      // groups is not read: every output group

    // The blocks for every output group of the model, flag word 0.
    static SFpgaParamWrite ofEveryGroup(FpgaParamBlockSet blocks) {
        return SFpgaParamWrite{std::move(blocks), {}, 0, true};
    }
};

// The one FPGA parameter write operation; the command context, the model's
// services and the start-up's services each offer it by deriving from this,
// and the composition root hands every call unchanged to the driver.
class IFpgaParamWrites {
public:
    virtual ~IFpgaParamWrites() = default;
    virtual void writeFpgaParams(const SFpgaParamWrite& write) = 0;
};

// Not handed a driver: logged once ("core service not wired:
// writeFpgaParams") and counted in the core's unwired log; nothing written.
class CUnwiredFpgaParamWrites : public IFpgaParamWrites {
public:
    void writeFpgaParams(const SFpgaParamWrite& write) override;
};

IFpgaParamWrites& unwiredFpgaParamWrites();
