/*
 * Loads a background picture of a group, and of the group linked to it, into the FPGA on a pool
 * thread while a second thread reports estimated progress. loadAndSend() marks the work busy,
 * starts the estimate and calls sendToFpga(), which has the pictures decoded and linked and sets
 * m_done; that flag ends the estimate, and the final record is stored only after it. Changes to
 * the model go through the loop door, since the loop owns it. When something throws, onFailure()
 * stores an error, releases the busy mark and tells the hosts.
 */
#include "media/BackgroundImageHandle.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/ImageProcessor.h"
#include "platform/Log.h"
#include "platform/WorkStop.h"

#include "core/threads/WorkBoundary.h"
#include "core/threads/JoinedThread.h"
#include "fpga/PictureFrames.h"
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

constexpr uint8_t kItemKindBackground = 1;
constexpr float kExpectedSeconds = 40.0f;
// Progress sits in the upper 16 bits of a record and the status in the lower ones: this is 0 %
// with 0xFF, the status of a load under way.
constexpr uint32_t kRunningZero = 0xFF;
// 10000 is 100 %, with status 0; a failure puts its result code into the empty lower half.
constexpr uint32_t kDoneRecord = 10000u << 16;
// A failed load's busy mark: asked of the loop this often, this far apart.
constexpr int kBusyReleaseTries = 50;
constexpr std::chrono::milliseconds kBusyReleasePause{100};

}  // namespace

void bkgimage::runBackgroundProgress(float seconds, const Pause& pause, const std::function<bool()>& isDone,
                                     const std::function<void(int32_t)>& report) {
    // For 40 seconds fast is 400 and slow 100 per tick of one second: 19 ticks reach 7600, then
    // slow ones go on to 9900, where the value stays until isDone.
    const float fast = 16000.0f / seconds;
    const float slow = 4000.0f / seconds;
    float c = 0;
    float d = 0;
    do {
        pause(std::chrono::milliseconds(1000));
        if (static_cast<int32_t>(c + fast) < 8000) d = c + fast;
        else if (static_cast<int32_t>(c + slow) < 10000) d = c + slow;
        else d = c;
        report(static_cast<int32_t>(d));
        c = d;
    } while (!isDone());
    // Work that ends early is run up quickly instead of jumping: from 1200 in eight steps of 100
    // ms to 9200. The last value is at most 9500, since a step starts from 8500 or less; 10000 is
    // left to the caller.
    if (d < 8000) {
        do {
            pause(std::chrono::milliseconds(100));
            d += 1000;
            report(static_cast<int32_t>(d));
        } while (d <= 8500);
    }
}

CBackgroundImageHandle::CBackgroundImageHandle(const IMediaModelView& model, uint8_t op, uint8_t groupIdx,
                                               uint8_t imageId, uint16_t requestId, const _stFrameWrapper* request)
    : CBaseEvent(kJobType, nullptr),
      m_op(op),
      m_groupIdx(groupIdx),
      m_imageId(imageId),
      m_requestId(requestId),
      m_route(media::replyRoute(request)),
      m_groups(media::groupWithLinkedCanvas(model, groupIdx)) {}

void CBackgroundImageHandle::run() {
    beginProcess();
    // What throws here (memory run short) ends at the job boundary: onFailure.
    if (m_op == kOpLoad) loadAndSend();
    endProcess();
}

void CBackgroundImageHandle::onFailure(EFailure why) {
    if (m_op == kOpLoad) {
        // Nothing reached the FPGA or the entry. Memory may still be short:
        // each step stands alone, so that one that cannot be made costs
        // itself only. The posting command marked kind 16, which must not
        // stay busy: its release is asked again for a while.
        const uint8_t result = why == EFailure::OutOfMemory ? kResultPictureTooLarge : kResultPictureUnreadable;
        (void)workboundary::attempt([&] { storeProgress(kDoneRecord | result); });
        for (int attempt = 0; attempt < kBusyReleaseTries; ++attempt) {
            bool released = false;
            (void)workboundary::attempt([&] {
                released = m_links.loopDoor().runAndWait([this] { m_links.mediaModel().setDeviceWorkBusy(EDeviceWorkStatus_BkgImage, false); });
            });
            if (released || platform::workStopRequested()) break;
            pause(kBusyReleasePause);
        }
        (void)workboundary::attempt([&] {
            uploadProgress();
            upload({.codes = {DB_ProcessorBasicInfo}});
        });
        CImageProcessorBase::returnFreedMemory();
    }
    endProcess();
}

void CBackgroundImageHandle::beginProcess() {
    logging::info("start process backgroundimage groupIdx={}, imageId={}", m_groupIdx, m_imageId);
    m_links.loopDoor().runAndWait([this] { m_links.mediaModel().deviceRecord().setBkgImageProgress(m_groupIdx, m_imageId); });
}

void CBackgroundImageHandle::endProcess() {
    logging::info("end process backgroundimage groupId={}, imageId={}", m_groupIdx, m_imageId);
}

void CBackgroundImageHandle::pause(std::chrono::milliseconds wait) const {
    if (m_pause) m_pause(wait);
    else platform::sleepUnlessStopped(wait);
}

void CBackgroundImageHandle::reportProgress() {
    // A stop ends the estimate at once; the decode gives up at its next row.
    bkgimage::runBackgroundProgress(
        kExpectedSeconds, [this](std::chrono::milliseconds wait) { pause(wait); },
        [this] { return m_done.load() || platform::workStopRequested(); },
        [this](int32_t value) {
            storeProgress(static_cast<uint32_t>(value) << 16 | 0xFF);
            uploadProgress();
        });
}

void CBackgroundImageHandle::loadAndSend() {
    m_links.loopDoor().runAndWait([this] { m_links.mediaModel().setDeviceWorkBusy(EDeviceWorkStatus_BkgImage, true); });
    storeProgress(kRunningZero);
    upload({.codes = {DB_ProcessorBasicInfo}});
    uploadProgress();

    m_done = false;
    // The picture work stays on this pool thread; only the estimate runs
    // beside it, ended and joined however this scope is left.
    std::optional<CJoinedThread> progress;
    try {
        // The second function ends the estimate when the scope is left by an exception, where
        // sendToFpga() has not come to set m_done itself.
        progress.emplace([this] { reportProgress(); }, [this](bool) { m_done = true; });
    } catch (const std::system_error& e) {
        logging::error("{}: progress thread failed: {}", "backgroundimage process", e.what());
    }
    const uint8_t result = sendToFpga();
    // Without its thread the estimate still runs to its end.
    if (progress) {
        // The estimate has to be over before the final record is stored, or a late tick would
        // write over 10000.
        progress->awaitEnd();
    } else {
        // m_done is already set, so this takes one tick to 400 and nine quick steps to 9400, about
        // two seconds.
        reportProgress();
    }

    // A picture that did not reach the FPGA ends with its failure: the entry
    // and the group's current background stay, and nothing is saved.
    const bool pictureFailed = result == kResultPictureTooLarge || result == kResultPictureUnreadable;
    storeProgress(pictureFailed ? kDoneRecord | result : kDoneRecord);
    m_links.loopDoor().runAndWait([this] { m_links.mediaModel().setDeviceWorkBusy(EDeviceWorkStatus_BkgImage, false); });
    if (!pictureFailed) {
        SPresetResourceItems record;
        record.flags = SPresetResourceItems::kBackground;
        record.backgroundId = m_imageId;
        m_links.loopDoor().runAndWait([this, &record] {
            carryOutModelEffects(m_links.modelEffects(), m_links.mediaModel().updatePresetResourceUsage(record, false));
        });
    }
    uploadProgress();
    upload({.codes = {DB_ProcessorBasicInfo}});
    uploadImageBlocks();
    CImageProcessorBase::returnFreedMemory();
    if (pictureFailed) return;
    for (uint8_t g : m_groups) m_links.saveRequester().requestSave({.kind = ESaveKind::OutputGroup, .group = g});
}

// The pointers belong to the model, so they are for use within the loop work that asked for them.
// The list is empty when the group is gone; a linked partner that cannot be found is left out.
std::vector<COutputGroup*> CBackgroundImageHandle::targetGroups() const {
    const COutputGroupListView list = m_links.mediaModel().groupList();
    COutputGroup* group = list.find(m_groupIdx);
    if (group == nullptr) return {};
    std::vector<COutputGroup*> groups{group};
    uint8_t partnerIdx = 0;
    if (group->ports().getDoubleCanvasMapCanvas(partnerIdx)) {
        if (COutputGroup* partner = list.find(partnerIdx)) groups.push_back(partner);
    }
    return groups;
}

uint8_t CBackgroundImageHandle::sendToFpga() {
    // What the pictures need is copied on the loop with the entry as the load
    // leaves it; they are decoded here, and the loop only links them.
    bool missing = false;
    SPictureJob job;
    job.allOrNothing = true;
    job.cuts = [this, &missing]() -> std::optional<std::vector<SPictureCut>> {
        missing = false;
        const std::vector<COutputGroup*> groups = targetGroups();
        // No group at all gives nullopt, which differs from an empty list: there the groups exist
        // but none has a picture to decode.
        if (groups.empty()) return std::nullopt;
        std::vector<SPictureCut> cuts;
        for (COutputGroup* g : groups) {
            // Of a linked pair only canvases of type 1 bring a picture; a group standing alone
            // brings its own whatever its type.
            if (groups.size() != 1 && g->identity().getCanvasType() != 1) continue;
            SOGImageInfo image;
            if (!g->osd().getBackgroundImage(m_imageId, image)) continue;
            // Changes the local copy alone. The entry itself takes the cited id in job.send, after
            // the decoding, so a picture that fails leaves it as it was.
            if (m_citedId) image.citeLibraryPicture(*m_citedId);
            const std::optional<SPictureCut> cut =
                backgroundPictureCut(m_links.mediaModel().deviceRecord(), *g, image);
            // A library picture the library does not hold cannot be read.
            if (cut) cuts.push_back(*cut);
            else if (m_citedId) missing = true;
        }
        return cuts;
    };
    job.send = [this, &missing](CPictureFrames& frames) {
        if (missing) return;
        IMediaModelView& model = m_links.mediaModel();
        const SScalerModel parts{model.tree(), model.deviceRecord(), model.groupList(), model.layerBackups()};
        const std::vector<COutputGroup*> groups = targetGroups();
        for (COutputGroup* g : groups) {
            if (m_citedId) g->osd().setBackgroundImageCitedId(m_imageId, *m_citedId);
            g->osd().setCurrentBackgroundImageId(m_imageId);
            // Parameters go out only for groups that show the picture, once the new current id is
            // set; the picture itself then goes out for all the groups in one call.
            if (g->osd().isBackgroundImageShown(m_imageId) != 0)
                sendBackgroundImageParam(m_links.frameSender(), m_links.batchNumbers(), parts, {g}, 0, 1);
        }
        sendBackgroundImage(m_links.frameSender(), m_links.batchNumbers(), parts, groups, 0, &frames);
    };
    EPictureLoad failure = EPictureLoad::Loaded;
    const EPictureSend sent = sendPicturesFromJob(m_links.loopDoor(), job, &failure);
    uint8_t result = 0;
    if (sent == EPictureSend::Gone) {
        result = kResultGroupGone;
    } else if (missing || sent != EPictureSend::Sent) {
        // Only TooLarge has its own code; other failures, a library picture not found among them,
        // count as unreadable.
        result = failure == EPictureLoad::TooLarge ? kResultPictureTooLarge : kResultPictureUnreadable;
    } else {
        // After a send the estimate is kept running for another 1.2 seconds; a failure does not
        // wait.
        pause(std::chrono::milliseconds(1200));
    }
    // Set on failure too, since loadAndSend() waits for the estimate, which watches this flag.
    m_done = true;
    return result;
}

void CBackgroundImageHandle::storeProgress(uint32_t record) {
    m_links.loopDoor().runAndWait([this, record] {
        m_links.mediaModel().deviceRecord().setDeviceWorkProcessInfo(
            EDeviceWorkStatus_BkgImage, tagSDeviceWorkProcessInfo::fromU32(record));
    });
}

void CBackgroundImageHandle::uploadProgress() {
    upload({.kind = EUploadKind::WorkProgress,
            .codes = {DB_DeviceOtherProcessInfo},
            .group = m_groupIdx,
            .item = static_cast<uint32_t>(EDeviceWorkStatus_BkgImage)});
}

void CBackgroundImageHandle::uploadImageBlocks() {
    for (uint8_t g : m_groups) {
        upload({.kind = EUploadKind::GroupItemBlocks,
                .codes = {DB_OGImage},
                .group = g,
                .item = kItemKindBackground,
                .ids = {m_imageId}});
    }
}

void CBackgroundImageHandle::upload(SUploadRequest request) const {
    // Set on this call's own copy: each upload of the job answers the request it came with.
    request.reply.requestId = m_requestId;
    request.reply.route = m_route;
    m_links.uploadRequester().requestUpload(request);
}
