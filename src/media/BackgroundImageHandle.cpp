#include "media/BackgroundImageHandle.h"

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/WorkStop.h"

#include "core/loop/LoopCall.h"
#include "fpga/PictureFrames.h"
#include "media/JobTarget.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ResourceUsage.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr uint8_t kItemKindBackground = 1;
constexpr float kExpectedSeconds = 40.0f;
constexpr uint32_t kRunningZero = 0xFF;
constexpr uint32_t kDoneRecord = 10000u << 16;

}  // namespace

void bkgimage::runBackgroundProgress(float seconds, const Pause& pause, const std::function<bool()>& isDone,
                                     const std::function<void(int32_t)>& report) {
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
    if (d < 8000) {
        do {
            pause(std::chrono::milliseconds(100));
            d += 1000;
            report(static_cast<int32_t>(d));
        } while (d <= 8500);
    }
}

CBackgroundImageHandle::CBackgroundImageHandle(uint8_t op, uint8_t groupIdx, uint8_t imageId, uint16_t requestId,
                                               const _stFrameWrapper* request)
    : CBaseEvent(kJobType, nullptr),
      m_op(op),
      m_groupIdx(groupIdx),
      m_imageId(imageId),
      m_requestId(requestId),
      m_route(media::replyRoute(request)),
      m_groups(media::groupWithLinkedCanvas(groupIdx)) {}

void CBackgroundImageHandle::run() {
    beginProcess();
    if (m_op == kOpLoad) {
        try {
            loadAndSend();
        } catch (const std::exception& e) {
            // The posting command marked kind 16: it must not stay busy.
            logging::error("{}: {}", "backgroundimage process", e.what());
            storeProgress(kDoneRecord);
            runOnLoop([] { getDeviceSimulatorHelper()->setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, false); });
        }
    }
    endProcess();
}

void CBackgroundImageHandle::beginProcess() {
    logging::info("start process backgroundimage groupIdx={}, imageId={}", m_groupIdx, m_imageId);
    runOnLoop([this] { getDeviceSimulatorHelper()->getDeviceParam().setBkgImageProgress(m_groupIdx, m_imageId); });
}

void CBackgroundImageHandle::endProcess() {
    logging::info("end process backgroundimage groupId={}, imageId={}", m_groupIdx, m_imageId);
}

void CBackgroundImageHandle::pause(std::chrono::milliseconds wait) const {
    if (m_pause) m_pause(wait);
    else platform::sleepUnlessStopped(wait);
}

void CBackgroundImageHandle::loadAndSend() {
    runOnLoop([] { getDeviceSimulatorHelper()->setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, true); });
    storeProgress(kRunningZero);
    upload({.codes = {DB_ProcessorBasicInfo}});
    uploadProgress();

    m_done = false;
    std::future<uint8_t> task;
    uint8_t result = 0;
    try {
        task = std::async(std::launch::async, [this] { return sendToFpga(); });
    } catch (const std::system_error& e) {
        // No task thread: send here; the progress still runs to its end.
        logging::error("{}: async task failed: {}", "backgroundimage process", e.what());
        result = sendToFpga();
    }
    // A stop ends the estimate at once; the decode gives up at its next row.
    bkgimage::runBackgroundProgress(
        kExpectedSeconds, [this](std::chrono::milliseconds wait) { pause(wait); },
        [this] { return m_done.load() || platform::workStopRequested(); },
        [this](int32_t value) {
            storeProgress(static_cast<uint32_t>(value) << 16 | 0xFF);
            uploadProgress();
        });
    if (task.valid()) result = task.get();

    // A picture that did not reach the FPGA ends with its failure: the group
    // keeps its current background, and nothing is saved.
    const bool pictureFailed = result == kResultPictureTooLarge || result == kResultPictureUnreadable;
    storeProgress(pictureFailed ? kDoneRecord | result : kDoneRecord);
    runOnLoop([] { getDeviceSimulatorHelper()->setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, false); });
    if (!pictureFailed) {
        SPresetResourceItems record;
        record.flags = SPresetResourceItems::kBackground;
        record.backgroundId = m_imageId;
        runOnLoop([&record] { getDeviceSimulatorHelper()->updatePresetSceneResourceUsage(record, false); });
    }
    uploadProgress();
    upload({.codes = {DB_ProcessorBasicInfo}});
    uploadImageBlocks();
    if (pictureFailed) return;
    for (uint8_t g : m_groups) paramSaveRequests().saveOutputGroupParam(g);
}

std::vector<COutputGroup*> CBackgroundImageHandle::targetGroups() const {
    CDeviceSimulatorHelper* model = getDeviceSimulatorHelper();
    COutputGroup* group = model->getOutputGroup(m_groupIdx);
    if (group == nullptr) return {};
    std::vector<COutputGroup*> groups{group};
    uint8_t partnerIdx = 0;
    if (group->getDoubleCanvasMapCanvas(partnerIdx)) {
        if (COutputGroup* partner = model->getOutputGroup(partnerIdx)) groups.push_back(partner);
    }
    return groups;
}

uint8_t CBackgroundImageHandle::sendToFpga() {
    // What the pictures need, copied on the loop; they are decoded, scaled
    // and cut here, and the loop only sends the finished frames.
    bool gone = true;
    std::vector<SPictureCut> cuts;
    runOnLoop([this, &gone, &cuts] {
        const std::vector<COutputGroup*> groups = targetGroups();
        gone = groups.empty();
        cuts = backgroundImageCuts(groups, m_imageId);
    });
    if (gone) {
        m_done = true;
        return kResultGroupGone;
    }
    // Each file is read once: its header's size is bounded by the decode,
    // before any pixel memory is taken.
    CPictureFrames frames;
    frames.cutAll(cuts);
    const EPictureLoad failure = frames.failure();
    if (failure != EPictureLoad::Loaded) {
        m_done = true;
        return failure == EPictureLoad::TooLarge ? kResultPictureTooLarge : kResultPictureUnreadable;
    }
    runOnLoop([this, &frames] {
        const std::vector<COutputGroup*> groups = targetGroups();
        if (groups.empty()) return;
        for (COutputGroup* g : groups) {
            g->setCurrentBackgroundImageId(m_imageId);
            if (g->isBackgroundImageShown(m_imageId) != 0) sendBackgroundImageParam({g}, 0, 1);
        }
        sendBackgroundImage(groups, 0, &frames);
    });
    pause(std::chrono::milliseconds(1200));
    m_done = true;
    return 0;
}

void CBackgroundImageHandle::storeProgress(uint32_t record) {
    runOnLoop([record] {
        getDeviceSimulatorHelper()->getDeviceParam().setDeviceWorkProcessInfo(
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
    request.requestId = m_requestId;
    request.route = m_route;
    uploadRequests().requestUpload(request);
}
