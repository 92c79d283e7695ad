#pragma once
// The one table from parameter-block ids to actions. A row is selected when
// any of its ids is in the set (and its condition holds); each selected row
// runs once per call. Driver rows send on their own; group rows return
// frames that travel together between one batch's start and end frames.
// A row whose builder does not exist yet has neither send nor build: the
// driver logs it as an error. Rows run on the main loop thread.

#include <cstdint>
#include <list>
#include <vector>

#include "core/FpgaParamBlocks.h"
#include "core/frames/FrameWrapper.h"
#include "fpga/PacedFrames.h"
#include "fpga/ScalerModel.h"
#include "model/output_group/OutputGroup.h"

class CFpgaParamLink;
class IFpgaModelView;
class IFpgaWriteReactions;
class IFrameOutput;

// What one parameter-block write hands each row: the parts of the model the
// frames are built from (a view, read only), the model's own reactions to the frames
// that change what it keeps (the netport brightness row has the netports
// take their groups' brightness, the audio choice row the source it applies
// recorded), the driver that runs the write (its preview lists, picture jobs
// and paced sends), the id set, the groups as they stand now (deleted ones
// already left out), and the flag word.
struct SParamCall {
    const IFpgaModelView& model;
    IFpgaWriteReactions& reactions;
    CFpgaParamLink& driver;
    const FpgaParamBlockSet& ids;
    const std::vector<COutputGroup*>& groups;
    uint32_t flags = 0;
    bool has(EFpgaParamBlock block) const { return ids.count(block) != 0; }
    // Where the driver rows send: the driver's send side.
    IFrameOutput& output() const;
    // The parts of the model the scaler and picture rows read.
    SScalerModel scalerModel() const;
};

enum class EParamStep : uint8_t { Driver, Group };

struct SParamAction {
    const char* name;  // the builder's name, as logged
    EParamStep step;
    std::vector<EFpgaParamBlock> ids;
    // Not when flag bit 0 is set (callers that send vsync and the preview
    // source list themselves).
    bool skippedByFlag0 = false;
    // Pause of the calling thread after the row, only when the set holds
    // more than this many ids.
    uint16_t pauseMs = 0;
    size_t pauseAboveIds = 0;
    bool (*when)(const SParamCall&) = nullptr;  // extra condition; null = always
    void (*send)(const SParamCall&) = nullptr;  // driver rows
    std::list<FrameWrapperPtr> (*build)(const SParamCall&) = nullptr;  // group rows
    // Driver rows whose frames need pauses between them: built on the loop,
    // sent with their pauses by the driver's thread.
    SPacedFrames (*pace)(const SParamCall&) = nullptr;

    bool built() const { return send != nullptr || build != nullptr || pace != nullptr; }
    bool selectedBy(const SParamCall& call) const;
};

// The rows in the order a call runs them: the driver rows before the group
// frames, the group rows (contiguous), then the remaining driver rows.
const std::vector<SParamAction>& fpgaParamActions();

// Blocks that callers write but that select nothing (no builder yet).
bool isSilentParamId(EFpgaParamBlock block);
// Blocks that change how other rows build (HotBackupScaling, FadeWait)
// without frames of their own.
bool isModifierParamId(EFpgaParamBlock block);
// True when some row, the modifiers or the silent list know the block.
bool isKnownParamId(EFpgaParamBlock block);
