// The board tree's links to the rest of the model: what a main-board report,
// a preview source list and a board plug event ask of the device record, the
// run-time state and the output groups. They live here, with the state, the
// one folder that sees the boards, the groups and the state alike. Loop thread.

#include "model/board/BoardEnvironment.h"

#include <cstring>

#include "platform/Log.h"

#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ReactionBlocks.h"

namespace {

using namespace reactionblocks;

COutputGroup* groupZero(const CDeviceSimulatorHelper* state) {
    return state != nullptr ? state->getOutputGroup(0) : nullptr;
}

// The vsync block as the preview source list reads it, byte by byte.
std::array<uint8_t, sizeof(SOGVsyncInfo)> vsyncBytes(const COutputGroupPorts& group) {
    const SOGVsyncInfo vsync = group.getVsyncInfo();
    std::array<uint8_t, sizeof(SOGVsyncInfo)> bytes{};
    std::memcpy(bytes.data(), &vsync, sizeof(vsync));
    return bytes;
}

}  // namespace

namespace boardlinks {

uint8_t curFiberMode(const CDeviceSimulatorHelper* state) {
    return state != nullptr ? state->getDeviceParam().getCurFiberMode() : uint8_t{0};
}

bool setCurFiberMode(CDeviceSimulatorHelper* state, uint8_t mode) {
    return state != nullptr && state->getDeviceParam().setCurFiberMode(mode);
}

bool setCurVsyncInfo(CDeviceSimulatorHelper* state, uint8_t multiple, float freq) {
    if (state == nullptr) return false;
    // The record keeps the multiple in the low byte and the frequency's
    // float bits above it.
    uint32_t bits = 0;
    std::memcpy(&bits, &freq, sizeof(bits));
    const uint64_t packed = static_cast<uint64_t>(multiple) | (static_cast<uint64_t>(bits) << 8);
    return state->getDeviceParam().setCurVsyncInfo(packed);
}

void requestResourceRecheck(CDeviceSimulatorHelper* state) {
    if (state != nullptr) state->setResourceRecheck(true);
}

void clearFpgaLayerList(CDeviceSimulatorHelper* state) {
    if (state != nullptr) state->clearFpgaLayerList();
}

void addFpgaLayerRecord(CDeviceSimulatorHelper* state, const uint8_t* record7) {
    if (state == nullptr || record7 == nullptr) return;
    SFpgaLayerRecord record;
    static_assert(sizeof(record) == 7);
    std::memcpy(&record, record7, sizeof(record));
    state->addFpgaLayerRecord(record);
}

uint32_t outputGroupBits(const CDeviceSimulatorHelper* state, const CInputPortSimulator* port) {
    if (state == nullptr || port == nullptr) return 0;
    uint32_t bits = 0;
    for (const COutputGroup* group : state->getOGLayersOfInputBoard(port)) {
        if (group != nullptr && group->identity().getGroupIdx() < 32) bits |= 1u << group->identity().getGroupIdx();
    }
    return bits;
}

bool group0Loopback(const CDeviceSimulatorHelper* state, SPreviewLoopback& out) {
    const COutputGroup* group = groupZero(state);
    if (group == nullptr) return false;
    const SOGCanvas canvas = group->ports().getCanvas();
    out.width = static_cast<uint16_t>(canvas.width);
    out.height = static_cast<uint16_t>(canvas.height);
    out.colourFlags = group->colour().getBitWidth();
    const auto v = vsyncBytes(group->ports());
    float freq = 0.0f;
    std::memcpy(&freq, v.data() + 19, sizeof(freq));
    const bool deviceVsyncOff = (state->getDeviceParam().getCurVsyncInfo() & 0xFF) == 0;
    out.frameRate = (v[12] == 1 && deviceVsyncOff) ? 0 : static_cast<uint16_t>(static_cast<int64_t>(freq * 100.0f));
    // Entry bytes 30-36: vsync bytes 12, 13-14, 15, a zero, 17, 18.
    out.vsyncBytes[0] = v[12];
    out.vsyncBytes[1] = v[13];
    out.vsyncBytes[2] = v[14];
    out.vsyncBytes[3] = v[15];
    out.vsyncBytes[4] = 0;
    out.vsyncBytes[5] = v[17];
    out.vsyncBytes[6] = v[18];
    return true;
}

bool applyGroupTiming(CDeviceSimulatorHelper* state, const SMainBoardGroupTiming& t) {
    COutputGroup* group = groupZero(state);
    if (group == nullptr) return false;
    COutputGroup* partner = nullptr;
    uint8_t partnerIdx = 0;
    if (group->ports().getDoubleCanvasMapCanvas(partnerIdx)) partner = state->getOutputGroup(partnerIdx);
    bool changed = group->ports().setCurMultiple(t.curMultiple);
    if (partner != nullptr) partner->ports().setCurMultiple(t.curMultiple);
    changed = group->ports().setOutputVsyncFreq(1, t.outputFreq) || changed;
    changed = group->ports().setCurrentVsyncFreq(1, t.outputFreq) || changed;
    if (partner != nullptr) {
        partner->ports().setOutputVsyncFreq(1, t.outputFreq);
        partner->ports().setCurrentVsyncFreq(1, t.outputFreq);
    }
    changed = group->ports().setZeroDelayStatus(t.frameCnt, t.condition, t.effectLayer) || changed;
    changed = group->ports().setInputSignalBackupState(t.inputSignalBackup) || changed;
    if (partner != nullptr) partner->ports().setInputSignalBackupState(t.inputSignalBackup);
    return changed;
}

SModelEffects updateLayerSourceStates(CDeviceSimulatorHelper* state) {
    SModelEffects effects;
    if (state == nullptr) return effects;
    bool any = false;
    for (COutputGroup* group : state->getOutputGroups()) {
        if (group == nullptr) continue;
        group->boards().updateLayerSourceState();
        // The layer block names its group: queued without one it reaches
        // the hosts empty and they keep the stale layers.
        effects.upload({.kind = EUploadKind::GroupBlocks, .codes = {kBlockLayerInfo},
                        .group = group->identity().getGroupIdx()});
        any = true;
    }
    // The preview board's lists cover every group: once is enough.
    if (any) effects.upload({.codes = {kBlockPreviewSources, kBlockPreviewLayers}});
    return effects;
}

SModelEffects validatePresetScenes(CDeviceSimulatorHelper* state) {
    SModelEffects effects;
    if (state == nullptr) return effects;
    effects.signal(SModelEffects::ESignal::PauseCycling);
    for (COutputGroup* group : state->getOutputGroups()) {
        // The group's scene data goes to the hosts when its scenes changed.
        if (group != nullptr && group->presets().checkPresetScenes())
            effects.upload({.kind = EUploadKind::GroupScenes, .group = group->identity().getGroupIdx()});
    }
    effects.signal(SModelEffects::ESignal::ResumeCycling);
    return effects;
}

void forgetTree(CDeviceSimulatorHelper* state, const CDeviceSimulator* tree) {
    if (state != nullptr && &state->boardTree() == tree) state->setDeviceSimulator(nullptr);
}

}  // namespace boardlinks
