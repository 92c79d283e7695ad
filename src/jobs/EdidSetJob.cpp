// The EDID job of the process-information worker.

#include <chrono>
#include <cstring>

#include "platform/Log.h"

#include "jobs/ProcessInfoHandle.h"
#include "jobs/WorkProgressUpload.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/state/JobsModelView.h"
#include "model/state/DeviceWorkStatus.h"
#include "platform/Sleep.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr int kEdidSteps = 12;
// Twelve steps of 800 reach 8800 at most, so 10000 is reported only once the loop has ended.
constexpr uint16_t kEdidStepProgress = 800;
constexpr uint16_t kEdidRunning = 255;

// The lambda refers to the local info, so runModelWork has to finish before this function returns.
void storeEdidProgress(ILoopDoor& loop, IJobsModelView& model, uint16_t progress, uint16_t status) {
    tagSDeviceWorkProcessInfo info;
    info.progress = progress;
    info.status = status;
    // The progress is the model's: written on the loop.
    loop.runModelWork([&] { model.setWorkProgress(EDeviceWorkStatus_EdidSet, info); });
}

}  // namespace

// Reports about twelve seconds of progress for an EDID change, then uploads the EDID block and
// requests the save. The worker sleeps throughout, and the model is touched only through the loop
// door.
void CProcessInfoHandle::setEdidInfo(uint16_t slot, uint8_t boardType) {
    using namespace std::chrono_literals;
    const SReplyTarget& origin = replyTarget();
    IJobsModelView& model = m_links.deviceModel();
    IUploadRequests& uploads = m_links.uploadRequester();
    // Built once and sent again at each step: it names the work and the origin, while the progress
    // value is stored in the model beforehand.
    const SUploadRequest progress = workProgressUpload(EDeviceWorkStatus_EdidSet, origin);
    const SUploadRequest edidBlock = withReply(
        {.kind = EUploadKind::InputBoardBlocks, .codes = {DB_InputBoardVideoEDID}, .slot = slot, .boardType = boardType},
        origin);

    bool started = false;
    // Claims the work and tests for a running one in a single call on the loop. The result is read
    // straight afterwards, so this relies on runModelWork having completed.
    m_links.loopDoor().runModelWork([&] { started = model.startDeviceWork(EDeviceWorkStatus_EdidSet); });
    if (!started) {
        logging::error("The device is undergoing Set Edid operations");
        // The command applied this EDID already: it is saved and reported
        // for its own board, without a second progress.
        uploads.requestUpload(edidBlock);
        m_links.saveRequester().requestSave({.kind = ESaveKind::InputBoard, .slot = slot, .boardType = boardType});
        return;
    }
    for (int step = 0; step < kEdidSteps; ++step) {
        storeEdidProgress(m_links.loopDoor(), model, static_cast<uint16_t>(step * kEdidStepProgress), kEdidRunning);
        uploads.requestUpload(progress);
        platform::sleepFor(1000ms);
    }
    // Status 0 replaces the running value 255. The EDID block is requested next, and only then is
    // the busy flag cleared, followed by a last progress upload.
    storeEdidProgress(m_links.loopDoor(), model, 10000, 0);
    uploads.requestUpload(edidBlock);
    m_links.loopDoor().runModelWork([&model] { model.setDeviceWorkBusy(EDeviceWorkStatus_EdidSet, false); });
    uploads.requestUpload(progress);
    m_links.saveRequester().requestSave({.kind = ESaveKind::InputBoard, .slot = slot, .boardType = boardType});
    // The layers are measured on the loop that owns the model.
    IModelServices& effects = m_links.modelEffects();
    // Measuring and carrying out the resulting effects happen in the same loop call, so no other
    // loop work comes between them. The worker waits, which keeps the captured references valid.
    m_links.loopDoor().runAndWait(
        [&model, &effects] { carryOutModelEffects(effects, model.remeasureResourceCapacity()); });
}
