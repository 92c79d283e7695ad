#pragma once
// The model's own changes that go with two FPGA writes: the netports keep the
// brightness their netport groups were last written with, and the device the
// audio source its last audio choice applied. Whoever sends those frames tells
// the model in the same loop turn as it builds them (the frame builders only
// read), so a host reads the new values from the write on and never before
// it. The run-time state implements it; the FPGA parameter-block driver is
// handed it beside the read-only model. Main loop thread.

#include <cstdint>

class IFpgaWriteReactions {
public:
    // The netport brightness frames are built next: every netport takes its
    // netport group's brightness (every netport 10000 when netport groups
    // are off).
    virtual void applyNetportGroupBright() = 0;
    // The audio choice frames just built apply this source; type 0 (no group
    // has a source) leaves the last applied one as it is.
    virtual void recordAppliedAudioSource(uint8_t type, uint64_t source) = 0;

protected:
    ~IFpgaWriteReactions() = default;
};
