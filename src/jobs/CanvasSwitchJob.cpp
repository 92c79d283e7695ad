// The canvas-switch job of the process-information worker.

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/JobsModelView.h"
#include "model/state/DeviceWorkStatus.h"
#include "platform/Sleep.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "jobs/ProcessInfoHandle.h"
#include "jobs/WorkProgressUpload.h"

namespace {

constexpr int32_t kStepMs = 100;
// Keeps the duration above zero even without a fade, which the progress division relies on.
constexpr int32_t kBaseMs = 200;
constexpr uint16_t kRunning = 255;

}  // namespace

// Runs on the worker and paces a progress report over the time the switch takes, then clears the
// busy flag and requests the uploads and saves that follow. It does not set the flag itself.
void CProcessInfoHandle::switchOGCanvasInfo() {
    IJobsModelView& model = m_links.deviceModel();
    const SReplyTarget& origin = replyTarget();
    const uint8_t groupIdx = m_processParam.groupIdx;

    // The group and the model's view of it are read on the loop.
    bool found = false;
    uint32_t fade = 0;
    // The group pointer is used only inside this call; the worker takes away just the copied fade
    // value.
    m_links.loopDoor().runAndWait([&] {
        if (const COutputGroup* group = model.groupList().find(groupIdx)) {
            found = true;
            fade = group->colour().getFadeInOut();
        }
    });
    if (!found) {
        logging::error("switchOGCanvasInfo: no output group {}", groupIdx);
        // The normal path clears the busy flag at its end, so this early return has to clear it
        // too.
        m_links.loopDoor().runModelWork([&] { model.setDeviceWorkBusy(EDeviceWorkStatus_CanvasSwitch, false); });
        return;
    }
    IUploadRequests& uploads = m_links.uploadRequester();
    uploads.requestUpload(withReply({.codes = {DB_ProcessorBasicInfo}}, origin));
    // The fade time is the middle 16 bits of the packed value: 0x0003E801 gives 0x03E8, or 1000
    // ms.
    const int32_t fadeMs = static_cast<int32_t>(fade >> 8) & 0xFFFF;
    const int32_t duration = m_processParam.switchEffect != 0 ? fadeMs + kBaseMs : kBaseMs;
    // The progress and the busy flag are the model's: written on the loop.
    for (int32_t elapsed = 0; elapsed < duration; elapsed += kStepMs) {
        // Progress is in hundredths of a percent. A duration of 1200 ms gives twelve steps from 0
        // to 9166, one of 200 ms gives 0 and 5000; 10000 is left for the end.
        const auto progress = static_cast<uint16_t>(int64_t(elapsed) * 10000 / duration);
        m_links.loopDoor().runModelWork([&] { model.setWorkProgress(EDeviceWorkStatus_CanvasSwitch, {kRunning, progress}); });
        uploads.requestUpload(workProgressUpload(EDeviceWorkStatus_CanvasSwitch, origin));
        platform::sleepFor(std::chrono::milliseconds(kStepMs));
    }
    // Completion and the cleared busy flag are set in one piece of loop work, before the final
    // progress upload is requested.
    m_links.loopDoor().runModelWork([&] {
        model.setWorkProgress(EDeviceWorkStatus_CanvasSwitch, {0, 10000});
        model.setDeviceWorkBusy(EDeviceWorkStatus_CanvasSwitch, false);
    });
    uploads.requestUpload(workProgressUpload(EDeviceWorkStatus_CanvasSwitch, origin));
    uploads.requestUpload(withReply({.codes = {DB_ProcessorBasicInfo, DB_PreviewBoardSourceInfo, DB_Audio}}, origin));
    // The preview board shows the switched canvas's sources; the list reads the model.
    m_links.loopDoor().runAndWait([this] { m_links.previewLists().sendPreviewList(EPreviewList::Sources); });

    // Copies the indices on the loop so the worker can walk them afterwards. Every group is
    // uploaded, not just the switched one.
    std::vector<uint8_t> groups;
    m_links.loopDoor().runAndWait([&] { groups = model.groupList().indices(); });
    m_links.saveRequester().requestSave({ESaveKind::OutputBoards});
    m_links.saveRequester().requestSave({ESaveKind::OutputGroups});
    for (uint8_t g : groups) uploads.requestUpload(withReply({.kind = EUploadKind::GroupContent, .group = g}, origin));
}
