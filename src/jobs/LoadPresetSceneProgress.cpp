// The progress of a preset-scene load: estimated by time beside the loader,
// stored as the progress record of work kind 19 and pushed to the hosts;
// then the final record, the busy flag cleared, and the saves and uploads of
// the loaded groups and the preview board. A load that gave up still keeps
// the preview port's new display: written, saved and reported.

#include <cstdint>

#include "platform/Log.h"

#include "jobs/LoadPresetSceneWorker.h"
#include "jobs/WorkProgressUpload.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/JobsModelView.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "platform/LoopThreadMark.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

constexpr uint16_t kLoadProgressRunning = 255;
constexpr uint16_t kLoadProgressFirstStep = 450;
constexpr uint16_t kLoadProgressSlowStep = 10;
constexpr uint16_t kLoadProgressFastLimit = 9001;
constexpr std::chrono::milliseconds kLoadProgressTick{1000};
constexpr std::chrono::milliseconds kLoadFinishTick{100};

// The valid preview board's slot and type in the model's tree, if there is
// one. Loop thread.
bool loadPreviewBoardKey(const CDeviceSimulator& tree, uint16_t& slot, uint8_t& boardType) {
    const CPreviewBoardSimulator* board = tree.getPreviewBoard(true);
    if (board == nullptr) return false;
    slot = board->getSlot();
    boardType = board->getBoardType();
    return true;
}

}  // namespace

namespace presetload {

// An unfinished load reaches 9000 after 20 ticks and 9990 after 99 more, about two minutes. The
// wait itself is the tick, so done cuts it short, but the step of that tick is still added and
// reported: a load ending within the first second starts its finish from 450, one done before the
// first check from 0.
void runProgress(uint16_t fadeMs, const SProgressClock& clock, const std::function<void(uint16_t)>& report) {
    uint16_t progress = 0;
    bool done = clock.waitDone(std::chrono::milliseconds(0));
    while (!done) {
        if (progress >= kProgressHeld) {
            // Nothing is left to estimate: the wait has no limit and reports nothing, so without
            // setDone this thread would never end.
            done = clock.waitDone(kForever);
            break;
        }
        done = clock.waitDone(kLoadProgressTick);
        // The sum is compared with < against 9001, so 8550 + 450 = 9000 still takes the large
        // step; from 9000 on, each tick adds 10.
        progress += progress + kLoadProgressFirstStep < kLoadProgressFastLimit ? kLoadProgressFirstStep
                                                                               : kLoadProgressSlowStep;
        if (progress > kProgressHeld) progress = kProgressHeld;
        report(progress);
    }
    // The rest over the fade time plus 300 ms in 100 ms steps. Each value is
    // taken from the start rather than summed, so the last step lands on
    // 10000 exactly.
    const double start = progress;
    // The extra 300 ms keeps the divisor above zero and gives a fade of 0 three steps: from 450 it
    // reports 3633 and 6816, and the third reaches 10000 and ends the loop unreported.
    const double span = double(fadeMs) + 300.0;
    for (uint32_t step = 1;; ++step) {
        clock.pause(kLoadFinishTick);
        const double value = start + (kProgressDone - start) * (100.0 * step) / span;
        // The tolerance absorbs floating-point rounding; a value a hair under 10000 would
        // otherwise be reported as 9999 and cost another step.
        if (value >= kProgressDone - 1e-6) break;
        report(static_cast<uint16_t>(value));
    }
}

}  // namespace presetload

bool CLoadPresetSceneEvent::waitDone(std::chrono::milliseconds limit) {
    // The loader posts to the loop and waits before it sets done, so a loop thread blocked here
    // would hold up the very load it waits for.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CLoadPresetSceneEvent::waitDone");
    platform::UniqueLock lock(m_doneMutex);
    if (limit == presetload::kForever) {
        // The unlimited wait has its own branch, since adding the largest duration to the current
        // time, as a timed wait does, can overflow. The predicate covers spurious wake-ups and a
        // flag set before the wait began.
        m_doneChanged.wait(lock, [this] { return m_done; });
        return true;
    }
    return m_doneChanged.wait_for(lock, limit, [this] { return m_done; });
}

void CLoadPresetSceneEvent::setDone() {
    {
        // Set under the mutex so that a waiter between its check and its sleep can't miss the
        // notification. Nothing clears the flag again, so a second call, as from the destructor,
        // changes nothing.
        platform::LockGuard lock(m_doneMutex);
        m_done = true;
    }
    m_doneChanged.notify_all();
}

void CLoadPresetSceneEvent::startProgress(uint16_t fadeMs) {
    m_progress = platform::Thread([this, fadeMs] { progressThread(fadeMs); });
}

void CLoadPresetSceneEvent::joinProgress() {
    if (m_progress.joinable()) m_progress.awaitEnd();
}

void CLoadPresetSceneEvent::upload(SUploadRequest request) const {
    m_links.uploadRequester().requestUpload(withReply(std::move(request), m_origin));
}

void CLoadPresetSceneEvent::storeProgress(uint16_t status, uint16_t progress) {
    m_links.loopDoor().runAndWait([&] {
        m_links.deviceModel().setWorkProgress(EDeviceWorkStatus_PresetLoad, {status, progress});
    });
    m_links.uploadRequester().requestUpload(workProgressUpload(EDeviceWorkStatus_PresetLoad, m_origin));
}

void CLoadPresetSceneEvent::progressThread(uint16_t fadeMs) {
    // The flag goes up here and comes down in finishProgress on this same thread, so the two can't
    // change order.
    m_links.loopDoor().runAndWait([this] { m_links.deviceModel().setDeviceWorkBusy(EDeviceWorkStatus_PresetLoad, true); });
    upload({.codes = {DB_ProcessorBasicInfo}});
    presetload::SProgressClock clock = m_clock;
    // Each function is filled in on its own, so a test may replace just one.
    if (!clock.waitDone) clock.waitDone = [this](std::chrono::milliseconds limit) { return waitDone(limit); };
    if (!clock.pause) clock.pause = [](std::chrono::milliseconds wait) { platform::sleepUnscaled(wait); };
    presetload::runProgress(fadeMs, clock, [this](uint16_t progress) {
        storeProgress(kLoadProgressRunning, progress);
        logging::info("CLoadPresetSceneEvent: progress={}", double(progress));
    });
    finishProgress();
}

void CLoadPresetSceneEvent::finishProgress() {
    IJobsModelView& model = m_links.deviceModel();
    // The final record and the busy flag change in one post, so no other loop work sees 10000 with
    // the flag still up.
    m_links.loopDoor().runAndWait([&] {
        model.setWorkProgress(EDeviceWorkStatus_PresetLoad, {0, presetload::kProgressDone});
        model.setDeviceWorkBusy(EDeviceWorkStatus_PresetLoad, false);
    });
    m_links.uploadRequester().requestUpload(workProgressUpload(EDeviceWorkStatus_PresetLoad, m_origin));
    upload({.codes = {DB_ProcessorBasicInfo, DB_Audio}});

    std::vector<uint8_t> groups;
    bool preview = false;
    uint16_t previewSlot = 0;
    uint8_t previewType = 0;
    m_links.loopDoor().runAndWait([&] {
        // The indices come from the whole group list, not just from the group or pair this job
        // loaded.
        groups = model.groupList().indices();
        preview = loadPreviewBoardKey(model.tree(), previewSlot, previewType);
    });
    m_links.saveRequester().requestSave({ESaveKind::OutputBoards});
    for (uint8_t g : groups) {
        m_links.saveRequester().requestSave({.kind = ESaveKind::OutputGroup, .group = g});
        upload({.kind = EUploadKind::GroupContent, .group = g});
    }
    if (preview) {
        m_links.saveRequester().requestSave({ESaveKind::PreviewBoard});
        upload({.kind = EUploadKind::OtherBoardBlocks,
                .codes = {DB_PreviewBoardSignalInfo, DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo},
                .slot = previewSlot,
                .boardType = previewType});
    }
    m_links.loopDoor().runAndWait([this] { m_links.previewLists().sendPreviewList(EPreviewList::Sources); });
}

void CLoadPresetSceneEvent::keepPreviewDisplay() {
    if (!m_previewFlag) return;
    bool preview = false;
    uint16_t slot = 0;
    uint8_t boardType = 0;
    m_links.loopDoor().runAndWait([&] {
        // Written even when the model has no valid preview board; only the save and the upload
        // below need its slot and type.
        m_links.fpgaWrites().writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::PreviewOutputs}, {}, 0});
        preview = loadPreviewBoardKey(m_links.deviceModel().tree(), slot, boardType);
    });
    if (!preview) return;
    m_links.saveRequester().requestSave({ESaveKind::PreviewBoard});
    upload({.kind = EUploadKind::OtherBoardBlocks,
            .codes = {DB_PreviewBoardSignalInfo, DB_PreviewBoardLayerInfo},
            .slot = slot,
            .boardType = boardType});
}
