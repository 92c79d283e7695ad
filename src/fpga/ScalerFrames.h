#pragma once
// The polyphase scaler coefficients of every layer (Lanczos kernel, 64
// phases, 12 fraction bits) and the choice of the video a layer really shows
// when input hot backup may have switched it. The coefficient builders
// return lists placed by the caller. Runs on the caller's thread; reads the
// parts of the model it is handed (the layer-backup map under its lock).

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "fpga/ScalerModel.h"
#include "model/output_group/VideoId.h"

class CBasicData;
class CLayerBackupMap;
class COutputGroup;

constexpr int kScalerPhases = 64;
constexpr int kScalerFractionBits = 12;
constexpr int kScalerMaxTaps = 16;

// One direction of one layer.
struct SScalerFilterParam {
    int32_t inputSize = 0;
    int32_t outputSize = 0;
    int32_t phases = kScalerPhases;
    int32_t fractionBits = kScalerFractionBits;
    int32_t lanczosOrder = 2;
    int32_t taps = 0;
};

using ScalerPhase = std::array<int16_t, kScalerMaxTaps>;
using ScalerFloatPhase = std::array<float, kScalerMaxTaps>;

// Taps for scaling inputSize to outputSize: 4 when enlarging, else
// min(4 * in / out, 16 horizontally or 8 vertically); 0 for an empty output.
int32_t scalerTaps(int32_t inputSize, int32_t outputSize, bool vertical);

// The quantised table: 64 phases of param.taps coefficients, each phase
// summing to 4096 (error diffusion keeps the rounding).
void calcScalerCoef(const SScalerFilterParam& param, std::array<ScalerPhase, kScalerPhases>& out);
void fillLanczosTaps(int32_t order, int32_t phases, int32_t taps, std::array<ScalerFloatPhase, kScalerPhases>& out,
                     int32_t startTap, float kernelWidth);

// Command 0x18 frames, one per 512 coefficients, horizontal then vertical
// for each layer in positions 0-6 with its source present. The aware flag
// lets hot backup pick the video of input layers.
std::list<FrameWrapperPtr> buildDynamicScalerParam_ex(const SScalerModel& model,
                                                    const std::vector<COutputGroup*>& groups, bool hotBackupAware);
// The same tables for the videos hot backup would put on the layers (set
// byte 3); empty in bypass mode or with hot backup off or unconfigured.
std::list<FrameWrapperPtr> buildHotBackupDynamicScalerParam_ex(const SScalerModel& model,
                                                             const std::vector<COutputGroup*>& groups, int which);

// Rewrites `video` to the video the layer (key = group * 6 + layer index)
// actually shows for switch state `which` (0 or 1); true when the key holds
// a usable video. Reads the hot-backup pairs of the device record and the
// layer-backup map.
bool GetHotBackupActualLayerVideoInfo(const CBasicData& device, const CLayerBackupMap& layerBackups, uint8_t layerKey,
                                      SVideoId& video, int which);
