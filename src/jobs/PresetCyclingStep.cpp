#include "jobs/PresetCyclingStep.h"

#include "fpga/FpgaParamIds.h"
#include "fpga/PictureFrames.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"

std::vector<SCyclingGroupInfo> CPresetCyclingStep::groups() {
    std::vector<SCyclingGroupInfo> groups;
    // Not run (the loop has stopped): nothing cycles.
    m_loop.runAndWait([this, &groups] { groups = m_model.getPresetCyclingGroups(); });
    return groups;
}

SCyclingStepResult CPresetCyclingStep::load(const SCyclingStepRequest& request) {
    SCyclingStepResult result;
    m_loop.runAndWait([&] { result = m_model.startPresetCyclingStep(request); });
    if (result.pictureBlocks.empty()) return result;
    const SScalerModel parts{m_model.boardTree(), m_model.getDeviceParam(), m_model.outputGroupList(),
                             m_model.layerBackupMap()};
    sendPicturesFromJob(m_loop, presetPictureJob(m_output, m_batches, parts, result.pictureBlocks, request.groupIdx));
    result.picturesSent = true;
    return result;
}

void CPresetCyclingStep::finish(const SCyclingStepRequest& request, const SCyclingStepResult& result) {
    m_loop.runAndWait([&] {
        CDeviceSimulatorHelper& model = m_model;
        // A preset applied: the layer backups follow its layers, and its
        // parameter blocks go to the FPGA for this group alone, before the
        // polling state and the uploads.
        if (result.loaded && model.getOutputGroup(request.groupIdx) != nullptr) {
            model.updateLayerBackupMap();
            m_fpga.writeFpgaParams(
                SFpgaParamWrite{getPresetLoadParamIds(result.loadFlag ? 1 : 0), {request.groupIdx}, 0});
        }
        carryOutModelEffects(m_effects, model.finishPresetCyclingStep(request, result));
    });
}
