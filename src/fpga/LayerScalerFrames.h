#pragma once
// Scaler parameter frames (command 0x1A): for each layer of a group which
// part of its source goes to which window of the canvas, seven layer frames
// per group, then a frame per visible piece of each layer (pieces from the
// layer split) or, in bypass mode, two frames per layer. The hot-backup
// variant describes the videos hot backup would switch to. Runs on the
// caller's thread; reads the parts of the model it is handed.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "fpga/LayerSplitGeometry.h"
#include "fpga/ScalerModel.h"

class COutputGroup;

#pragma pack(push, 1)
// One scaler window, as the frame carries it (from byte 40).
struct SScalerWindow {
    uint8_t scaling = 0;  // bit 0: input and output sizes differ
    uint8_t reserved1[3] = {};
    uint16_t inX = 0;
    uint16_t inWidth = 0;
    uint16_t inY = 0;
    uint16_t inHeight = 0;
    uint16_t outX = 0;
    uint16_t outWidth = 0;
    uint16_t outY = 0;
    uint16_t outHeight = 0;
    uint8_t hControl = 0;
    uint8_t vControl = 0;
    uint16_t hSourceSize = 0;
    uint16_t reserved24 = 0;
    uint16_t hTargetSize = 0;
    uint16_t reserved28 = 0;
    uint16_t hPosError = 0;
    uint16_t hPhaseOffset = 0;
    uint16_t hPhaseError = 0;
    uint8_t hExtended = 0;
    uint16_t vSourceSize = 0;
    uint16_t reserved39 = 0;
    uint16_t vTargetSize = 0;
    uint16_t reserved43 = 0;
    uint16_t vPosError = 0;
    uint16_t vPhaseOffset = 0;
    uint16_t vPhaseError = 0;
    uint8_t vExtended = 0;
    uint8_t reserved52[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(SScalerWindow) == 56, "scaler window is 56 bytes");
static_assert(offsetof(SScalerWindow, hControl) == 20 && offsetof(SScalerWindow, hSourceSize) == 22);
static_assert(offsetof(SScalerWindow, hExtended) == 36 && offsetof(SScalerWindow, vSourceSize) == 37);
static_assert(offsetof(SScalerWindow, vExtended) == 51);

// Fills the window for showing `clip` of a source frame `source` in `layer`
// on `canvas` (preview canvases at half size); true only when the input
// window was extended at its edges. False, writing nothing, without an
// overlap of layer and canvas.
bool getInputAndOutputInfo(SScalerWindow* window, const SRect& clip, const SRect& source, const SRect& canvas,
                           const SRect& layer, bool isPvw, bool canDoExtend);

std::list<FrameWrapperPtr> buildScalerParam_ex(const SScalerModel& model,
                                             const std::vector<COutputGroup*>& groups, int useHotBackupVideo);
std::list<FrameWrapperPtr> buildHotBackupScalerParam_ex(const SScalerModel& model,
                                                      const std::vector<COutputGroup*>& groups, int useLayerBackupMap);
// Hot backup, hot-backup scaler tables and windows, mosaic, scaler windows
// and tables, in that order.
std::list<FrameWrapperPtr> buildLayerScalerFrames_ex(const SScalerModel& model,
                                                   const std::vector<COutputGroup*>& groups);
