// The model's side of preset cycling: which groups have polling scene
// groups, and the two halves of one step (apply the next preset and name
// its pictures; then the polling state and the uploads). Loop thread; the
// cycling step (jobs/PresetCyclingStep.h) sends the pictures and writes the
// FPGA, the cycling thread keeps the timing.

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ReactionBlocks.h"

namespace {

using namespace reactionblocks;

// Pushed after every step: the preview board's sources and layers, and the audio.

bool presetLoadable(const COutputGroupPresets& group, uint16_t presetId) {
    uint8_t saved = 0;
    return group.isPresetSceneValid(presetId, saved) && saved == 1;
}

}  // namespace

std::vector<SCyclingGroupInfo> CDeviceSimulatorHelper::getPresetCyclingGroups() const {
    std::vector<SCyclingGroupInfo> out;
    for (const COutputGroup* group : m_outputGroups) {
        if (group == nullptr) continue;
        SCyclingGroupInfo info;
        info.groupIdx = group->identity().getGroupIdx();
        for (const SOGSceneGroup& sg : group->presets().getSceneGroups()) {
            if ((sg.flags & 1) == 0) continue;
            SCyclingSceneGroup polling;
            polling.id = sg.id;
            for (const SOGScenePreset& p : sg.presets)
                polling.presets.push_back({p.presetId, p.interval, presetLoadable(group->presets(), p.presetId)});
            info.pollingSceneGroups.push_back(std::move(polling));
        }
        out.push_back(std::move(info));
    }
    return out;
}

SCyclingStepResult CDeviceSimulatorHelper::startPresetCyclingStep(const SCyclingStepRequest& request) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SCyclingStepResult result;
    COutputGroup* group = getOutputGroup(request.groupIdx);
    SOGSceneGroup sg;
    if (group == nullptr || !group->presets().getSceneGroup(request.sceneGroupId, sg) || (sg.flags & 1) == 0) return result;
    std::vector<bool> valid;
    for (const SOGScenePreset& p : sg.presets) valid.push_back(presetLoadable(group->presets(), p.presetId));
    const uint16_t position = presetcycling::nextPosition(valid, request.position);
    if (position == presetcycling::kNoPosition) return result;

    result.found = true;
    result.position = position;
    result.presetId = sg.presets[position].presetId;
    result.interval = sg.presets[position].interval;
    if (int32_t{result.presetId} == request.curPresetId) return result;  // the same preset stays

    bool loadFlag = false;
    result.pictureBlocks = loadOGPresetScene(request.groupIdx, result.presetId, loadFlag);
    result.loaded = true;
    result.loadFlag = loadFlag;
    return result;
}

SModelEffects CDeviceSimulatorHelper::finishPresetCyclingStep(const SCyclingStepRequest& request,
                                                              const SCyclingStepResult& result) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    COutputGroup* group = getOutputGroup(request.groupIdx);
    if (group == nullptr || !result.found) return effects;
    group->presets().setSceneGroupPollingState(request.sceneGroupId, result.presetId, result.position);
    effects.upload({.kind = EUploadKind::GroupContent, .group = request.groupIdx});
    effects.upload({.codes = {kBlockPreviewSources, kBlockPreviewLayers, kBlockAudio}});
    return effects;
}
