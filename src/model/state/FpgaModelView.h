#pragma once
// What the FPGA parameter-block driver and its rows read of the run-time
// state, and nothing else: the board tree, the device record, the login
// record (the EDIDs it keys), the output-group list and the layer-backup map.
// Read only: what the driver's writes change in the model goes through
// IFpgaWriteReactions (model/state/FpgaWriteReactions.h). The run-time state
// implements it; the composition root hands the driver that state as this
// view, and a test hands its own. Each call reads the state as it is then
// (the tree linked now, the list as it holds now), so the view never goes
// stale while the state lives. Main loop thread, as the state's own readers.

#include "model/state/FrameModelParts.h"

class SSecurityInfo;

// The frame builders' parts (model/state/FrameModelParts.h) and the login record.
class IFpgaModelView : public IFrameModelParts {
public:
    virtual const SSecurityInfo& security() const = 0;

protected:
    ~IFpgaModelView() = default;
};
