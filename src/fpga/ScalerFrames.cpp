/*
 * Computes Lanczos scaler coefficients for the layers of output groups and packs them into 0x18
 * frames, which are returned unsent. buildScalerTables picks each layer's video and its input and
 * output sizes, then appendTable emits one table per direction. There scalerTaps sets the tap
 * count, calcScalerCoef shapes the kernel, and fillLanczosTaps samples it before the rounding to
 * fixed point. For hot backup, GetHotBackupActualLayerVideoInfo may swap a layer's video for its
 * partner first. Building also stores the layer count in each group, so it is not free of side
 * effects.
 */
#include "fpga/ScalerFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/HotBackupPairs.h"
#include "model/state/LayerBackupMap.h"

namespace {

constexpr size_t kMaxLayerPositions = 7;
constexpr size_t kChunkCoefficients = 512;
constexpr size_t kCoefficientsAt = 53;
constexpr float kPi = 3.14159265f;

// The argument must not be 0, which would divide 0 by 0; fillLanczosTaps handles the kernel's
// centre itself.
float sinc(float t) { return std::sin(kPi * t) / (kPi * t); }

// The frames of one direction's table, cut in 512-coefficient chunks.
void appendTable(std::list<FrameWrapperPtr>& out, const COutputGroup& group, uint16_t position, uint8_t set,
                 uint8_t direction, int32_t inputSize, int32_t outputSize, const char* name) {
    const int32_t taps = scalerTaps(inputSize, outputSize, direction == 1);
    if (taps <= 0) return;
    SScalerFilterParam param;
    param.inputSize = inputSize;
    param.outputSize = outputSize;
    param.taps = taps;
    std::array<ScalerPhase, kScalerPhases> table{};
    calcScalerCoef(param, table);
    std::vector<int16_t> flat;
    flat.reserve(static_cast<size_t>(kScalerPhases * taps));
    // Phases follow one another with only the taps in use, so the tap count at offset 39 is also
    // the row length of the flat table.
    for (const ScalerPhase& phase : table) flat.insert(flat.end(), phase.begin(), phase.begin() + taps);
    // Rounded up so that a remainder gets its own frame: 1100 coefficients would make chunks of
    // 512, 512 and 76. A chunk may end in the middle of a phase.
    const size_t chunks = (flat.size() + kChunkCoefficients - 1) / kChunkCoefficients;
    for (size_t c = 0; c < chunks; ++c) {
        const size_t first = c * kChunkCoefficients;
        const size_t k = std::min(kChunkCoefficients, flat.size() - first);
        CFpgaFrameBuilder b(0x18);
        b.group(group.getActiveCanvasIdx());
        wire::ByteWriter& w = b.w();
        w.put8(19, 7);
        w.put16(20, position);
        w.put8(22, set);
        w.put8(23, direction);
        w.put8(24, static_cast<uint8_t>(chunks));
        w.put8(25, static_cast<uint8_t>(c));
        w.put16(37, kScalerPhases);
        w.put16(39, static_cast<uint16_t>(taps));
        w.put8(41, 1);
        w.put8(42, 1);
        w.put8(43, kScalerFractionBits);
        // The cast keeps the two's complement bits, so negative coefficients survive.
        for (size_t i = 0; i < k; ++i) w.put16(kCoefficientsAt + 2 * i, static_cast<uint16_t>(flat[first + i]));
        b.appendTo(out, kCoefficientsAt + 2 * k, name);
    }
}

// How a video layer's id is chosen; layers of other source types keep their own. ActualForSwitched
// asks for the replacement on state 1 and ActualForUnswitched on state 0, while HotBackupPartner
// takes the partner whatever the state.
enum class KeyChoice { AsIs, ActualForSwitched, HotBackupPartner, ActualForUnswitched };

// Both coefficient builders: `set` 1 for the layers as they are, 3 for the
// videos of hot backup.
std::list<FrameWrapperPtr> buildScalerTables(const SScalerModel& model, const std::vector<COutputGroup*>& groups,
                                             uint8_t set, KeyChoice choice, bool outputIsWindow, const char* name) {
    std::list<FrameWrapperPtr> out;
    const CDeviceSimulator& tree = model.tree;
    const CBasicData& device = model.device;
    const bool bypass = device.inBypassMode();
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const uint8_t groupIdx = group->identity().getGroupIdx();
        const auto layers = model.groupList.layerList(groupIdx, true);
        // The full layer count is stored, including layers that the position limit or the checks
        // below leave out.
        group->setScalerLayerCount(static_cast<uint8_t>(layers.size()));
        for (size_t pos = 0; pos < layers.size() && pos < kMaxLayerPositions; ++pos) {
            const SOGLayerInfo& layer = layers[pos];
            if ((layer.flag & 0x08) == 0) continue;
            SVideoId key = layer.videoId();
            // Six keys per group, counted from position 1: group 2, position 3 gives 2 * 6 + 3 - 1
            // = 14.
            const uint8_t layerKey = static_cast<uint8_t>(groupIdx * 6 + pos - 1);
            if (layer.sourceType == EOGLayerSourceType_Video) {
                if (choice == KeyChoice::ActualForSwitched) {
                    // The result can be ignored: whenever it is false the id is unchanged, and the
                    // layer goes on with its own video.
                    GetHotBackupActualLayerVideoInfo(device, model.layerBackups, layerKey, key, 1);
                } else if (choice == KeyChoice::ActualForUnswitched) {
                    if (!GetHotBackupActualLayerVideoInfo(device, model.layerBackups, layerKey, key, 0)) continue;
                } else if (choice == KeyChoice::HotBackupPartner) {
                    if (!findHotBackupEnable(device, key)) {
                        logging::error("{}/{} findHotBackupEnable fail ", name, 6970);
                        continue;
                    }
                    SVideoId partner;
                    if (!findHotBackupVideoInfo(device, key, partner)) {
                        logging::error("{}/{} findHotBackupVideoInfo fail ", name, 6957);
                        continue;
                    }
                    key = partner;
                }
            }
            // Tested after the swap, so it is the chosen video's board that must be present and
            // valid.
            if (tree.getInputBoardSimulator(key.boardSlot, key.boardType, true) == nullptr) continue;
            int32_t inW = 0;
            int32_t inH = 0;
            if (layer.sourceType == EOGLayerSourceType_BackgroundImage) {
                inW = group->ports().getCanvas().width;
                inH = group->ports().getCanvas().height;
            } else {
                SVideoClipBlock clip;
                // Clip blocks are numbered from 0 for position 1, hence pos - 1.
                if (!model.groupList.videoClipBlock(tree, groupIdx, static_cast<uint8_t>(pos - 1), key, clip)) continue;
                inW = clip.width;
                inH = clip.height;
            }
            // Bypass mode shows the input as it is: no scaling.
            const bool scaleToWindow = outputIsWindow || !bypass;
            const int32_t outW = scaleToWindow ? layer.width : inW;
            const int32_t outH = scaleToWindow ? layer.height : inH;
            appendTable(out, *group, static_cast<uint16_t>(pos), set, 0, inW, outW, name);
            appendTable(out, *group, static_cast<uint16_t>(pos), set, 1, inH, outH, name);
        }
    }
    return out;
}

}  // namespace

// A result of 0 makes appendTable send nothing. Enlarging takes 4 taps; otherwise the count grows
// with the reduction up to the limit: 1920 to 1280 gives 6, and 3840 to 1080 gives 14, cut to 8
// when vertical. The 64-bit product keeps 4 * inputSize from overflowing.
int32_t scalerTaps(int32_t inputSize, int32_t outputSize, bool vertical) {
    if (outputSize <= 0) return 0;
    if (inputSize < outputSize) return 4;
    const int32_t limit = vertical ? 8 : kScalerMaxTaps;
    return std::min(static_cast<int32_t>(4LL * inputSize / outputSize), limit);
}

void fillLanczosTaps(int32_t order, int32_t phases, int32_t taps, std::array<ScalerFloatPhase, kScalerPhases>& out,
                     int32_t startTap, float kernelWidth) {
    const int32_t n = static_cast<int32_t>(std::ceil(kernelWidth));
    // An even spacing puts a tap on the kernel's centre at phase 0: a width of 5 is spaced as 6,
    // and the third tap lands on g = 0.
    const int32_t spacing = (n % 2 != 0) ? n + 1 : n;
    const float a = static_cast<float>(order);
    const float step = 2.0f * a / static_cast<float>(spacing);
    const float phaseStep = step / static_cast<float>(phases);
    for (int32_t i = 0; i < phases && i < kScalerPhases; ++i) {
        for (int32_t j = 0; j < taps && j < kScalerMaxTaps; ++j) {
            float value = 0.0f;
            if (j >= startTap && j < startTap + n) {
                // Each phase shifts the samples by a fraction of one step. With order 2 and width
                // 4 the step is 1, so phase 0 samples g = -1, 0, 1 and 2: the second tap gets
                // weight 1 and the others practically 0.
                const float g = step * static_cast<float>(j - startTap + 1) - a - phaseStep * static_cast<float>(i);
                if (g == 0.0f) value = 1.0f;
                else if (g >= -a && g <= a) value = sinc(g) * sinc(g / a);
            }
            out[static_cast<size_t>(i)][static_cast<size_t>(j)] = value;
        }
    }
}

void calcScalerCoef(const SScalerFilterParam& param, std::array<ScalerPhase, kScalerPhases>& out) {
    out = {};
    const int32_t taps = std::clamp(param.taps, 0, kScalerMaxTaps);
    if (taps == 0 || param.outputSize <= 0) return;
    const float a = static_cast<float>(param.lanczosOrder);
    // Reducing stretches the kernel by the size ratio so that it covers more input pixels: order 2
    // from 1920 to 1280 gives 4 * 1.5 = 6. The cap below keeps it within the taps available.
    float width = param.outputSize < param.inputSize
                      ? 2.0f * a * static_cast<float>(param.inputSize) / static_cast<float>(param.outputSize)
                      : 2.0f * a;
    width = std::min(width, static_cast<float>(taps));
    // Centres the window among the taps: 8 taps with width 5 start at 3 - 2 = 1, leaving taps 0, 6
    // and 7 at zero.
    const int32_t start = std::max(0, (taps - 1) / 2 - (static_cast<int32_t>(std::ceil(width)) - 1) / 2);
    std::array<ScalerFloatPhase, kScalerPhases> raw{};
    fillLanczosTaps(param.lanczosOrder, kScalerPhases, taps, raw, start, width);
    const float scale = static_cast<float>(1 << param.fractionBits);
    for (size_t i = 0; i < raw.size(); ++i) {
        float sum = 0.0f;
        for (int32_t j = 0; j < taps; ++j) sum += raw[i][static_cast<size_t>(j)];
        float carry = 0.0f;
        for (int32_t j = 0; j < taps; ++j) {
            // Dividing by the sum makes each phase add up to one, so an evenly coloured area keeps
            // its level at every phase.
            const float v = (sum != 0.0f ? raw[i][static_cast<size_t>(j)] / sum : 0.0f) * scale;
            const float m = std::trunc(v);
            // The rounding error moves on to the next tap, so the phase total is kept: 10.6 and
            // 20.4 become 11 and 20, where truncating each would lose one.
            carry += v - m;
            int32_t q = static_cast<int32_t>(m);
            if (carry < -0.5f) {
                q -= 1;
                carry += 1.0f;
            } else if (carry > 0.5f) {
                q += 1;
                carry -= 1.0f;
            }
            // fractionBits must stay below 15, since a weight of 1.0 would then be 32768, beyond
            // int16_t.
            out[i][static_cast<size_t>(j)] = static_cast<int16_t>(q);
        }
    }
}

// Replaces `video` with its hot backup partner when the recorded state calls for it; `which` is
// the state of the video's own entry that triggers the swap. True means that `video` is settled,
// swapped or not. False leaves it untouched.
bool GetHotBackupActualLayerVideoInfo(const CBasicData& device, const CLayerBackupMap& layerBackups, uint8_t layerKey,
                                      SVideoId& video, int which) {
    static constexpr const char* kName = "GetHotBackupActualLayerVideoInfo";
    const int32_t key = layerKey;
    if (findHotBackupEnable(device, video) && !layerBackups.empty()) {
        logging::debug("cur layer idx={} vType={} vIdx={}", layerKey, video.videoType, video.videoIdx);
        uint8_t state = 255;
        if (layerBackups.findState(key, video, state)) {
            if (state == which) {
                SVideoId partner;
                if (findHotBackupVideoInfo(device, video, partner)) {
                    video = partner;
                } else {
                    logging::error("{}/{} findHotBackupVideoInfo fail ", kName, 8123);
                    video = SVideoId{};
                }
            }
            return true;
        }
        SVideoId partner;
        // Without a partner there is nothing to look up (an all-zero id
        // would match the entries of empty layer positions).
        const bool hasPartner = findHotBackupVideoInfo(device, video, partner);
        if (!hasPartner) logging::error("{}/{} findHotBackupVideoInfo fail ", kName, 8086);
        if (hasPartner && layerBackups.findStateAnyLayer(partner, state)) {
            // This state belongs to the partner's entry, so the test is mirrored: with `which` 1,
            // a partner in state 0 means the partner is the one to use.
            if (state == 1 - which) video = partner;
            return true;
        }
        logging::debug("Info: lIdx={} vType={} vIdx={} cannot Find In LayerBackupMap", layerKey, video.videoType,
                      video.videoIdx);
        return false;
    }
    // Reached when the video's pair is not enabled or the map is empty. The state 0 question then
    // has no answer, and the layer is skipped by the caller.
    if (which == 0) {
        logging::error("hot backup DISABLE but trigger {}", kName);
        return false;
    }
    logging::debug("cur layer idx={} vType={} vIdx={}", layerKey, video.videoType, video.videoIdx);
    uint8_t state = 255;
    // A layer recorded in state 1 still takes its partner although the pair may now be disabled,
    // which is why the lookup below ignores the enable flag.
    if (layerBackups.empty() || !layerBackups.findState(key, video, state) || state != 1) return true;
    SVideoId partner;
    if (!findHotBackupVideoInfoIgnoreEnable(device, video, partner)) {
        logging::error("{}/{} findHotBackupVideoInfoIgnoreEnable fail ", kName, 8156);
        return false;
    }
    video = partner;
    return true;
}

std::list<FrameWrapperPtr> buildDynamicScalerParam_ex(const SScalerModel& model,
                                                    const std::vector<COutputGroup*>& groups, bool hotBackupAware) {
    return buildScalerTables(model, groups, 1, hotBackupAware ? KeyChoice::ActualForSwitched : KeyChoice::AsIs, false,
                             "setDynamicScalerParam_ex");
}

std::list<FrameWrapperPtr> buildHotBackupDynamicScalerParam_ex(const SScalerModel& model,
                                                             const std::vector<COutputGroup*>& groups, int which) {
    const auto [globalEnable, pairs] = model.device.getInputHotBackupInfo();
    // Hot backup tables need pairs, the global enable and scaling in use; without one of these the
    // list is empty.
    if (model.device.inBypassMode() || pairs.empty() || globalEnable == 0) return {};
    return buildScalerTables(model, groups, 3,
                             which == 0 ? KeyChoice::HotBackupPartner : KeyChoice::ActualForUnswitched, true,
                             "setHotBackupDynamicScalerParam_ex");
}
