#include "jobs/PresetCyclingStep.h"

#include "fpga/FpgaParamIds.h"
#include "fpga/PictureFrames.h"
#include "model/ModelServices.h"
#include "model/state/JobsModelView.h"

std::vector<SCyclingGroupInfo> CPresetCyclingStep::groups() {
    std::vector<SCyclingGroupInfo> groups;
    // Not run (the loop has stopped): nothing cycles.
    m_loop.runAndWait([this, &groups] { groups = m_model.cyclingGroups(); });
    return groups;
}

SCyclingStepResult CPresetCyclingStep::load(const SCyclingStepRequest& request) {
    SCyclingStepResult result;
    m_loop.runAndWait([&] { result = m_model.startCyclingStep(request); });
    if (result.pictureBlocks.empty()) return result;
    const SScalerModel parts{m_model.tree(), m_model.device(), m_model.groupList(), m_model.layerBackups()};
    sendPicturesFromJob(m_loop, presetPictureJob(m_output, m_batches, parts, result.pictureBlocks, request.groupIdx));
    result.picturesSent = true;
    return result;
}

void CPresetCyclingStep::finish(const SCyclingStepRequest& request, const SCyclingStepResult& result) {
    m_loop.runAndWait([&] {
        IJobsModelView& model = m_model;
        // A preset applied: the layer backups follow its layers, and its
        // parameter blocks go to the FPGA for this group alone, before the
        // polling state and the uploads.
        if (result.loaded && model.groupList().find(request.groupIdx) != nullptr) {
            model.updateLayerBackups();
            m_fpga.writeFpgaParams(
                SFpgaParamWrite{getPresetLoadParamIds(result.loadFlag ? 1 : 0), {request.groupIdx}, 0});
        }
        carryOutModelEffects(m_effects, model.finishCyclingStep(request, result));
    });
}
