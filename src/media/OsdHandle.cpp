// The OSD job's frame: begin and end, the ops, the progress thread and the
// uploads that close a job. The drawing and sending steps are in
// OsdDrawing.cpp.

#include "media/OsdHandle.h"

#include <cmath>
#include <optional>
#include <system_error>
#include "platform/Thread.h"
#include <utility>

#include "platform/ImageProcessor.h"
#include "platform/Log.h"

#include "core/threads/JoinedThread.h"
#include "media/JobTarget.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/MediaModelView.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ResourceUsage.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr std::chrono::milliseconds kOsdProgressTick{500};
constexpr std::chrono::milliseconds kOsdFinishTick{100};
constexpr uint8_t kItemKindPicture = 3;
constexpr uint8_t kItemKindText = 2;

// The operation decides before the item's type, so a logo load is reported as one whatever the
// item holds.
int32_t osdJobBusyKind(int32_t operation, const SOGOsdInfo& item) {
    // Op 3 has no work, yet it counts as a logo load.
    if (operation == 3 || operation == COsdHandle::kOpLoadLogo) return EDeviceWorkStatus_LogoOsd;
    if (item.type != EOGOsdType_Subtitle) return EDeviceWorkStatus_PictureOsd;
    return EDeviceWorkStatus_SubtitleOsd;
}

// A group that does not exist gives a default-built item. Reads the model, so it belongs on the
// loop.
SOGOsdInfo copyOsdItem(const IMediaModelView& model, uint8_t groupIdx, uint8_t osdId) {
    SOGOsdInfo item;
    const COutputGroup* group = model.groupList().find(groupIdx);
    if (group != nullptr) group->osd().getOsdInfo(osdId, item);
    return item;
}

}  // namespace

namespace osd {

// Reports an estimated progress every half second until isDone, then closes quickly. The first
// tick is waited out even when the work is done at once. It stops short of 100, which the caller
// reports together with the result.
void runOsdProgress(float seconds, const ProgressPause& pause, const std::function<bool()>& isDone,
                    const std::function<void(float)>& report) {
    // The share of 99 percent that one half-second tick stands for: 8.25 for 6 seconds, 16.5 for 3
    // seconds. The seconds must not be 0.
    const float step = (99.0f / seconds) * 0.5f;
    report(0);
    float progress = 0;
    bool done = false;
    do {
        report(progress);
        pause(kOsdProgressTick);
        done = isDone();
        // Stops one step before 99: at 90.75 for 6 seconds and 82.5 for 3. The tolerance absorbs
        // float rounding, but the steps must land on 99, which holds when the seconds are a
        // multiple of one half.
        if (std::fabs(99.0f - progress - step) > 0.01f) progress += step;
    } while (!done);
    // Early ends climb by 10 each 100 ms instead of jumping. Work done within the first tick of a
    // 6-second estimate goes on from 8.25 to 18.25, 28.25 and so on, ending at 88.25.
    if (progress < 80) {
        do {
            pause(kOsdFinishTick);
            progress += 10;
            report(progress);
        } while (progress <= 85);
    }
}

uint32_t osdProgressRecord(float progress) {
    if (std::fabs(100.0f - progress) > 0.01f) {
        const auto hundredths = static_cast<int32_t>(progress * 100.0f);
        return (static_cast<uint32_t>(hundredths) & 0xFFFF) << 16 | 0xFF;
    }
    return 10000u << 16;
}

}  // namespace osd

COsdHandle::COsdHandle(const IMediaModelView& model, int32_t operation, uint8_t groupIdx, uint8_t osdId,
                       std::set<uint8_t> furtherIds, uint16_t requestId, const _stFrameWrapper* request,
                       CJobCreator creator)
    : CBaseEvent(kJobType, creator),
      m_operation(operation),
      m_groupIdx(groupIdx),
      m_osdId(osdId),
      m_furtherIds(std::move(furtherIds)),
      m_requestId(requestId),
      m_route(media::replyRoute(request)),
      m_groups(media::groupWithLinkedCanvas(model, groupIdx)),
      // Built on the loop by the command that queues it, before its links.
      m_item(copyOsdItem(model, groupIdx, osdId)),
      m_busyKind(osdJobBusyKind(operation, m_item)) {}

// For the start-up redraw: no group, route or item yet. initAllOsd fills them in through retarget,
// one stored item after another.
COsdHandle::COsdHandle(int32_t operation, CJobCreator creator)
    : CBaseEvent(kJobType, creator),
      m_operation(operation),
      m_groupIdx(0),
      m_osdId(0),
      m_requestId(0),
      m_busyKind(osdJobBusyKind(operation, m_item)) {}

void COsdHandle::run() {
    beginProcess();
    runOperation();
    endProcess();
    // What the drawing and the pictures freed goes back to the system.
    CImageProcessorBase::returnFreedMemory();
}

// Does the closing half of run without the operation, so the busy kind is cleared for a job that
// could not run.
void COsdHandle::onFailure(EFailure /*why*/) {
    endProcess();
    CImageProcessorBase::returnFreedMemory();
}

void COsdHandle::beginProcess() {
    logging::info("start process osd groupIdx={}, osdId={}", m_groupIdx, m_osdId);
    // The start-up redraw shows neither progress nor a busy state; endProcess makes the same
    // exception, and the two have to stay matched.
    if (m_operation == kOpInitAll) return;
    m_links.loopDoor().runAndWait([this] {
        IMediaModelView& model = m_links.mediaModel();
        model.deviceRecord().setOsdProgress(m_groupIdx, m_osdId, m_item.type);
        model.setDeviceWorkBusy(m_busyKind, true);
    });
}

void COsdHandle::endProcess() {
    if (m_operation != kOpInitAll) {
        m_links.loopDoor().runAndWait([this] { m_links.mediaModel().setDeviceWorkBusy(m_busyKind, false); });
    }
    logging::info("end process osd groupId={}, osdId={}", m_groupIdx, m_osdId);
}

void COsdHandle::runOperation() {
    switch (m_operation) {
        case kOpRedrawAndCount:
        case kOpRedraw: {
            const float seconds = m_item.enable != 0 ? 6.0f : 3.0f;
            withProgress(seconds, [this] {
                // An item of another type has nothing to draw here, yet the progress and the
                // closing uploads still run.
                if (m_item.type != EOGOsdType_Subtitle) return;
                drawThumbnail();
                drawAndSendToFpga();
            });
            break;
        }
        case kOpLoadLogo:
            withProgress(3.0f, [this] { sendLogo(1); });
            break;
        case kOpInitAll:
            initAllOsd();
            break;
        default:
            logging::warn("osd op type unknow = {}", m_operation);
            break;
    }
}

// Runs the work on the calling thread while a second thread reports progress; the two share m_done
// and m_failure. Returns false, with the work not run, when the thread cannot be started.
bool COsdHandle::withProgress(float seconds, const std::function<void()>& work) {
    // Reset before the thread starts, or it could see the end of an earlier run.
    m_done = false;
    // Ended and joined however this scope is left: work that throws (memory
    // run short) ends the progress with its failure.
    std::optional<CJoinedThread> progress;
    try {
        // Takes the same path as a real failure to start a thread.
        if (m_failThreadStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        progress.emplace([this, seconds] { progressThread(seconds); },
                         [this](bool failing) {
                             // A reason the work has set itself is kept. The failure is stored
                             // before m_done, so the progress thread cannot see the end without
                             // its reason.
                             if (failing && m_failure.load() == 0) m_failure = kResultPictureTooLarge;
                             m_done = true;
                         });
    } catch (const std::system_error& e) {
        // Nothing is drawn; the end of the job still clears the busy kind.
        logging::error("{}: thread constructor failed: {}", "osd process", e.what());
        return false;
    }
    work();
    m_done = true;
    // The thread uses this job and its links, so it must have sent its last uploads before the job
    // goes on to endProcess.
    progress->awaitEnd();
    return true;
}

// Order matters at the end: the busy kind is cleared first, then the final record goes out, then
// the uploads that show the cleared state and the result.
void COsdHandle::progressThread(float seconds) {
    m_links.loopDoor().runAndWait([this] { m_links.mediaModel().setDeviceWorkBusy(m_busyKind, true); });
    upload({.codes = {DB_ProcessorBasicInfo}});
    const osd::ProgressPause pause =
        m_pause ? m_pause : osd::ProgressPause([](std::chrono::milliseconds wait) { platform::sleepUnscaled(wait); });
    osd::runOsdProgress(
        seconds, pause, [this] { return m_done.load(); }, [this](float progress) { reportProgress(progress); });
    m_links.loopDoor().runAndWait([this] { m_links.mediaModel().setDeviceWorkBusy(m_busyKind, false); });
    // The record for 100 percent has an empty lower half, so the failure code can be added with an
    // or; 0 means that none was set.
    reportRecord(osd::osdProgressRecord(100) | m_failure.load());
    upload({.codes = {DB_ProcessorBasicInfo}});
    if (m_operation == kOpRedrawAndCount) uploadItemCount();
    uploadResult();
}

void COsdHandle::reportProgress(float progress) { reportRecord(osd::osdProgressRecord(progress)); }

void COsdHandle::reportRecord(uint32_t record) {
    // The record is in the model before the upload is requested, so the upload cannot precede the
    // value.
    m_links.loopDoor().runAndWait([this, record] {
        m_links.mediaModel().deviceRecord().setDeviceWorkProcessInfo(
            static_cast<EDeviceWorkStatus>(m_busyKind), tagSDeviceWorkProcessInfo::fromU32(record));
    });
    upload({.kind = EUploadKind::WorkProgress,
            .codes = {DB_DeviceOtherProcessInfo},
            .group = m_groupIdx,
            .item = static_cast<uint32_t>(m_busyKind)});
}

void COsdHandle::uploadItemCount() {
    const uint8_t kind = m_item.type == EOGOsdType_Logo ? kItemKindPicture : kItemKindText;
    for (uint8_t g : m_groups) {
        upload({.kind = EUploadKind::GroupItemBlocks, .codes = {DB_OGParamCnt}, .group = g, .item = kind});
    }
}

void COsdHandle::uploadResult() {
    SPresetResourceItems record;
    uint16_t code = 0;
    if (m_item.type == EOGOsdType_Subtitle) {
        code = DB_OGOsd;
        record.flags = SPresetResourceItems::kSubtitle;
        record.subtitleId = m_osdId;
    } else if (m_item.type == EOGOsdType_Logo) {
        code = DB_OGLOGOInfo;
        record.flags = SPresetResourceItems::kLogo;
        record.logoId = m_osdId;
    }
    // The usage is updated for an item of neither type too, with a record that names nothing; the
    // return below then skips the uploads.
    m_links.loopDoor().runAndWait([this, &record] {
        carryOutModelEffects(m_links.modelEffects(), m_links.mediaModel().updatePresetResourceUsage(record, false));
    });
    if (code == 0) return;
    for (uint8_t g : m_groups) {
        upload({.kind = EUploadKind::PresetSceneBlocks, .codes = {code}, .group = g, .item = m_osdId});
    }
    // The further ids are uploaded for the job's own group only, not for the linked one.
    for (uint8_t id : m_furtherIds) {
        upload({.kind = EUploadKind::PresetSceneBlocks, .codes = {code}, .group = m_groupIdx, .item = id});
    }
}

// Takes the request by value to stamp it with the id and route of the command that started the
// job.
void COsdHandle::upload(SUploadRequest request) const {
    request.reply.requestId = m_requestId;
    request.reply.route = m_route;
    m_links.uploadRequester().requestUpload(request);
}

void COsdHandle::saveGroups() const {
    for (uint8_t g : m_groups) m_links.saveRequester().requestSave({.kind = ESaveKind::OutputGroup, .group = g});
}

void COsdHandle::retarget(uint8_t groupIdx, uint8_t osdId) {
    m_groupIdx = groupIdx;
    m_osdId = osdId;
    // Item and group set are read in one loop step, so they describe the same state of the model.
    m_links.loopDoor().runAndWait([this] {
        if (m_links.mediaModel().groupList().find(m_groupIdx) == nullptr) return;
        m_item = copyOsdItem(m_links.mediaModel(), m_groupIdx, m_osdId);
        m_groups = media::groupWithLinkedCanvas(m_links.mediaModel(), m_groupIdx);
    });
}
