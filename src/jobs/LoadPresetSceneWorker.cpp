// The preset-scene load: the checks, the direct load of one group and the
// linked load of a double canvas (hidden canvas first, then the switch).

#include "jobs/LoadPresetSceneWorker.h"

#include "platform/Log.h"

#include "fpga/FpgaParamIds.h"
#include "fpga/LayoutVsyncFrames.h"
#include "fpga/PictureFrames.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/JobsModelView.h"
#include "model/state/DeviceWorkStatus.h"
#include "platform/Sleep.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

// The FPGA needs these after pictures were sent and before the switch.
constexpr std::chrono::milliseconds kPictureSettle{1000};
constexpr std::chrono::milliseconds kHiddenCanvasSettle{200};
// The flag of the linked load's scene and switch writes; that load sends a single vsync itself
// after the last of them.
constexpr uint32_t kNoVsync = 1;
const FpgaParamBlockSet kUnfreezeParamIds = {EFpgaParamBlock::ScreenFreeze, EFpgaParamBlock::VideoFreeze};

// The groups of these indices that still exist. Loop thread.
std::vector<COutputGroup*> presetLoadGroups(COutputGroupListView list, const std::vector<uint8_t>& indices) {
    std::vector<COutputGroup*> groups;
    for (uint8_t index : indices) {
        if (COutputGroup* group = list.find(index)) groups.push_back(group);
    }
    return groups;
}

// Writes parameter blocks for the groups still there, through the links'
// FPGA writes; nothing when every one named has gone. Loop thread.
void writePresetLoadBlocks(const SJobLinks& links, const FpgaParamBlockSet& ids, const std::vector<uint8_t>& indices,
                           uint32_t flags) {
    SFpgaParamWrite write{ids, {}, flags};
    for (COutputGroup* group : presetLoadGroups(links.deviceModel().groupList(), indices)) {
        write.groups.push_back(group->identity().getGroupIdx());
    }
    // Empty indices mean a write that names no group, as for PreviewOutputs. Without this return,
    // indices whose groups have all gone would turn into such a write; with {3, 4} and 3 gone,
    // only 4 is written.
    if (write.groups.empty() && !indices.empty()) return;
    links.fpgaWrites().writeFpgaParams(write);
}

void clearPresetLoadBusy(const SJobLinks& links) {
    // For the paths that return before startProgress, where finishProgress never runs to clear the
    // flag.
    IDeviceWorkState& model = links.deviceModel();
    links.loopDoor().runAndWait([&model] { model.setDeviceWorkBusy(EDeviceWorkStatus_PresetLoad, false); });
}

}  // namespace

CLoadPresetSceneEvent::CLoadPresetSceneEvent(uint8_t groupIdx, uint16_t presetId, const SReplyTarget& origin,
                                             bool previewFlag)
    : CBaseEvent(kJobType, nullptr),
      m_groupIdx(groupIdx),
      m_presetId(presetId),
      m_origin(origin),
      m_previewFlag(previewFlag) {}

CLoadPresetSceneEvent::~CLoadPresetSceneEvent() {
    // Done comes first: the progress thread may be waiting for it without limit, and the join
    // would then never return.
    setDone();
    joinProgress();
}

void CLoadPresetSceneEvent::loadPresetScene() {
    logging::info("load preset start");
    bool found = false;
    bool sceneLoadable = false;
    bool linked = false;
    uint8_t linkedIdx = 0;
    uint32_t fade = 0;
    // What the checks and the choice of path need is copied out in one post; later steps carry
    // just the group indices and the fade.
    m_links.loopDoor().runAndWait([&] {
        const COutputGroup* group = m_links.deviceModel().groupList().find(m_groupIdx);
        if (group == nullptr) return;
        found = true;
        uint8_t flags = 0;
        // Bit 0 of the flags bars a load: flags of 2 pass, 3 are refused, and so is a preset whose
        // flags can't be read.
        sceneLoadable = group->presets().getPresetSceneFlags(m_presetId, flags) && (flags & 1) == 0;
        const SOGDoubleCanvasInfo canvas = group->ports().getDoubleCanvasInfo();
        // A double canvas mapped onto the group itself has no hidden canvas.
        linked = canvas.valid != 0 && canvas.canvasMode == 0 && group->identity().getCanvasType() == 1 &&
                 canvas.mapCanvas != m_groupIdx;
        linkedIdx = canvas.mapCanvas;
        fade = group->colour().getFadeInOut();
    });
    if (!found) {
        clearPresetLoadBusy(m_links);
        logging::error("CLoadPresetSceneEvent: can't find output group = {}", m_groupIdx);
        keepPreviewDisplay();
        return;
    }
    if (!sceneLoadable) {
        clearPresetLoadBusy(m_links);
        logging::error("CLoadPresetSceneEvent: preset={} is resourceNull", m_presetId);
        keepPreviewDisplay();
        return;
    }

    // Cycling stays paused until the load has returned and its progress thread has been joined. A
    // failed linked load comes back through the same resume; an early return between the two calls
    // would leave cycling paused.
    m_links.presetCycling().pausePresetCycling();
    bool loaded = true;
    if (linked) {
        loaded = loadLinkedGroups(linkedIdx, fade);
    } else {
        loadOneGroup();
    }
    m_links.presetCycling().resumePresetCycling();
    if (!loaded) {
        keepPreviewDisplay();
    } else if (m_previewFlag) {
        // Just the block is written: finishProgress, which has ended by now, already asked for the
        // save and upload of a valid preview board.
        m_links.loopDoor().runAndWait([this] { writePresetLoadBlocks(m_links, {EFpgaParamBlock::PreviewOutputs}, {}, 0); });
    }
    logging::info("load preset end");
}

FpgaParamBlockSet CLoadPresetSceneEvent::loadScene(uint8_t groupIdx, bool& colourFlag) {
    FpgaParamBlockSet codes;
    colourFlag = false;
    m_links.loopDoor().runAndWait([&] {
        IJobsModelView& model = m_links.deviceModel();
        // A group gone since the checks gives no codes and no colour flag, so no pictures are sent
        // for it.
        if (model.groupList().find(groupIdx) == nullptr) return;
        codes = model.applyPresetScene(groupIdx, m_presetId, colourFlag);
    });
    return codes;
}

// The pictures are decoded here from what the loop copied; the loop only
// links them.
void CLoadPresetSceneEvent::writeChangedResources(uint8_t groupIdx, const FpgaParamBlockSet& codes) {
    if (codes.empty()) return;
    const IJobsModelView& model = m_links.deviceModel();
    const SScalerModel parts{model.tree(), model.device(), model.groupList(), model.layerBackups()};
    sendPicturesFromJob(m_links.loopDoor(),
                        presetPictureJob(m_links.frameSender(), m_links.batchNumbers(), parts, codes, groupIdx));
    platform::sleepFor(kPictureSettle);
}

// Done is set before the last blocks are written, so the 300 ms finish of the progress runs beside
// that write. It must come before the join: a progress thread held at 9990 waits for nothing else.
void CLoadPresetSceneEvent::loadOneGroup() {
    startProgress(0);
    bool colourFlag = false;
    const FpgaParamBlockSet codes = loadScene(m_groupIdx, colourFlag);
    writeChangedResources(m_groupIdx, codes);
    setDone();
    m_links.loopDoor().runAndWait([&] {
        writePresetLoadBlocks(m_links, getPresetLoadParamIds(colourFlag ? 1 : 0), {m_groupIdx}, 0);
    });
    joinProgress();
}

bool CLoadPresetSceneEvent::loadLinkedGroups(uint8_t linkedIdx, uint32_t fade) {
    IJobsModelView& model = m_links.deviceModel();
    bool linkedFound = false;
    m_links.loopDoor().runAndWait([&] { linkedFound = model.groupList().find(linkedIdx) != nullptr; });
    // Checked ahead of startProgress, so giving up leaves no thread to join and the busy flag is
    // cleared here.
    if (!linkedFound) {
        clearPresetLoadBusy(m_links);
        return false;
    }
    // The low byte is the switch state, the next 16 bits the fade in milliseconds: 0x01F401 gives
    // state 1 and 500 ms, and so a progress finish of 800 ms in eight steps.
    const auto fadeStatus = static_cast<uint8_t>(fade & 0xFF);
    const auto fadeMs = static_cast<uint16_t>((fade >> 8) & 0xFFFF);
    const std::vector<uint8_t> pair = {m_groupIdx, linkedIdx};
    startProgress(fadeMs);

    // Both screens and every input video run again before the hidden canvas
    // takes the scene.
    std::vector<std::pair<uint16_t, uint8_t>> unfrozenBoards;
    m_links.loopDoor().runAndWait([&] {
        for (COutputGroup* group : presetLoadGroups(model.groupList(), pair)) group->colour().setFreezeScreen(0);
        for (CInputBoardSimulator* board : model.unfreezeInputVideos()) {
            if (board != nullptr) unfrozenBoards.emplace_back(board->getSlot(), board->getBoardType());
        }
    });
    for (const auto& [slot, boardType] : unfrozenBoards) {
        m_links.saveRequester().requestSave({.kind = ESaveKind::InputBoard, .slot = slot, .boardType = boardType});
        upload({.kind = EUploadKind::InputBoardBlocks,
                .codes = {DB_InputBoardVideoRealTimeParameter},
                .slot = slot,
                .boardType = boardType});
    }
    m_links.loopDoor().runAndWait([&] { writePresetLoadBlocks(m_links, kUnfreezeParamIds, pair, 0); });

    bool colourFlag = false;
    const FpgaParamBlockSet codes = loadScene(linkedIdx, colourFlag);
    writeChangedResources(linkedIdx, codes);
    m_links.loopDoor().runAndWait([&] {
        writePresetLoadBlocks(m_links, getPresetLoadParamIds(colourFlag ? 1 : 0), {linkedIdx}, kNoVsync);
    });
    platform::sleepFor(kHiddenCanvasSettle);
    // Set ahead of the switch so that the progress finish, the fade plus 300 ms, runs beside it.
    setDone();

    // The whole switch is one post, so no other loop work comes between its steps. Their order
    // matters: the states first, since the test below reads them, then the model's switch, then
    // the blocks that follow from it, and last one vsync for the groups still there.
    m_links.loopDoor().runAndWait([&] {
        const std::vector<COutputGroup*> groups = presetLoadGroups(model.groupList(), pair);
        for (COutputGroup* group : groups) group->ports().setCanvasSwitchState(fadeStatus);
        const COutputGroup* shown = model.groupList().find(m_groupIdx);
        // A non-zero state gets a write of its own before the model switches; with a state of 0
        // this is skipped, though fadeMs still stretches the progress.
        if (shown != nullptr && shown->ports().getCanvasSwitchState() != 0)
            writePresetLoadBlocks(m_links, getCanvasSwitchParamIds(0, 0), pair, kNoVsync);
        model.setPreviewPortsPreset(m_presetId);
        if (shown != nullptr) model.switchCanvasAfterPresetLoad(m_groupIdx);
        FpgaParamBlockSet switchIds = getCanvasSwitchParamIds(0, 1);
        switchIds.insert(EFpgaParamBlock::PreviewOutputs);
        writePresetLoadBlocks(m_links, switchIds, pair, kNoVsync);
        // Looked up again rather than reusing pointers taken before the canvas switch; with both
        // groups gone no vsync is sent.
        const std::vector<COutputGroup*> still = presetLoadGroups(model.groupList(), pair);
        if (!still.empty())
            sendVsync(m_links.frameSender(), m_links.batchNumbers(), model.tree(), model.device(), model.groupList(),
                      still, false);
    });
    joinProgress();
    return true;
}

void CLoadPresetSceneWorker::process(std::shared_ptr<CBaseEvent> event) {
    // A null event fails the cast too and ends here. The shared pointer keeps the job alive for
    // the whole load.
    auto job = std::dynamic_pointer_cast<CLoadPresetSceneEvent>(event);
    if (!job) {
        logging::error("CLoadPresetSceneWorker: not a preset-scene load");
        return;
    }
    // Needed before the load, whose first model step already goes through the links.
    job->setLinks(m_links);
    job->loadPresetScene();
}
