// Layer hot backup and input clip refresh: the layer-backup map, following
// the FPGA's own hot-backup switches in the normal working mode, switching
// layers to their partner in bypass mode, and refreshing input clips when
// signals change. Loop thread.

#include <string>

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/ModelServices.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/HotBackupPairs.h"
#include "model/state/ReactionMemory.h"
#include "platform/Locks.h"

namespace {

constexpr size_t kLayerPositions = 6;
constexpr uint8_t kVideoLayer = EOGLayerSourceType_Video;
// Data blocks pushed after a group's layers changed.
const std::vector<uint16_t> kLayerChangeBlocks = {4299, 971, 113};

// A port without a board keeps the default slot, type and index, and only its video type and index
// are filled in.
SVideoId videoOf(const CInputPortSimulator& port) {
    SVideoId id;
    const CInputBoardSimulator* board = port.getBoard();
    if (board != nullptr) {
        id.boardSlot = board->getSlot();
        id.boardType = board->getBoardType();
        id.boardIdx = board->getBoardIdx();
    }
    id.videoType = port.getVideoType();
    id.videoIdx = port.getVideoIdx();
    return id;
}

bool hotBackupEnabled(const CBasicData& record) { return record.getInputHotBackupInfo().first != 0; }

// Queues what a change in one group needs: the FPGA write of the given blocks, the upload of the
// group's content, and the upload of the fixed block codes.
void writeGroupLayerChange(SModelEffects& effects, const FpgaParamBlockSet& ids, uint8_t groupIdx) {
    effects.writeFpga(SFpgaParamWrite{ids, {groupIdx}, 0});
    effects.upload({.kind = EUploadKind::GroupContent, .group = groupIdx});
    effects.upload({.codes = kLayerChangeBlocks});
}

}  // namespace

// The rebuild also raises the map's version, which is how autoSetSubBoardLayerInfo notices that
// the layers changed under it.
void CDeviceSimulatorHelper::updateLayerBackupMap() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_layerBackups.rebuild(outputGroupList());
}

// Compares, position by position, the video the FPGA reports with the video the model holds. When
// they differ but form a hot-backup pair, the model's layer takes over the FPGA's video; any other
// difference is left alone. A changed switch flag then goes into the layer-backup map. Each group
// collects its blocks over all positions and gets at most one write.
SModelEffects CDeviceSimulatorHelper::autoSetSubBoardLayerInfo() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    static constexpr const char* kName = "autoSetSubBoardLayerInfo";
    const std::vector<COutputGroup*> groups = m_outputGroups;
    // Bypass mode belongs to dealBypassHotBackup, which returns early outside it, so the two never
    // act in the same mode.
    if (m_basicData.inBypassMode()) return effects;
    SReactionMemory& mem = *m_reactions;
    const bool enabled = hotBackupEnabled(m_basicData);
    const uint32_t version = m_layerBackups.version();
    // While hot backup is on, the memory follows the version. If it goes off at version 7, the
    // FPGA's switches are still followed as long as the version stays 7; a rebuild to 8 ends that.
    if (enabled) {
        mem.hotBackupVersion = version;
    } else if (version != mem.hotBackupVersion) {
        // The layers were rebuilt since hot backup went off: nothing to follow.
        return effects;
    }
    const std::vector<SFpgaLayerRecord> fpgaList = getFpgaLayerList();

    // True when the two videos are a hot-backup pair by the rule of the
    // current global enable.
    auto partners = [&](const SVideoId& own, const SVideoId& fpga) {
        SVideoId partner;
        if (enabled) {
            return findHotBackupEnable(m_basicData, own) && findHotBackupVideoInfo(m_basicData, own, partner) &&
                   partner == fpga;
        }
        // With the global enable off, the lookup has to ignore it, or a switch made by the FPGA at
        // that point would not be recognised as one within a pair.
        return findHotBackupVideoInfoIgnoreEnable(m_basicData, fpga, partner) && partner == own;
    };

    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const uint8_t g = group->identity().getGroupIdx();
        const size_t softwareLayerCnt = group->layers().getOGLayersBySourceType(kVideoLayer, true).size();
        const std::vector<SOGLayerInfo> fpgaLayers = getOGLayerList(g, false);
        const size_t fpgaLayerCnt = fpgaLayers.size();
        logging::debug("{} softwareLayerCnt={} fpgaLayerCnt={}", kName, softwareLayerCnt, fpgaLayerCnt);
        bool change3d = false;
        bool layerChange = false;
        bool flagChange = false;
        // The limit of 6 keeps keys apart: position 6 of group 0 would have key 6, which is
        // position 0 of group 1.
        for (size_t p = 0; p < fpgaLayerCnt && p < kLayerPositions; ++p) {
            const int32_t key = CLayerBackupMap::key(g, p);
            // Keys only grow with the position, so the rest of this group would be out of range
            // too.
            if (static_cast<size_t>(key) >= fpgaList.size()) break;
            const SFpgaLayerRecord record = fpgaList[static_cast<size_t>(key)];
            // Bit 0 decides whether the record is used at all, and bit 1, read further down, is
            // the switch flag. Flags 3 give a used record with switch flag 1, flags 1 a used
            // record with switch flag 0.
            if ((record.flags & 1) == 0) continue;
            const CInputBoardSimulator* board =
                m_tree->getInputBoardByFpgaSlot(record.fpgaSlot, record.fpgaBoardType, true);
            if (board == nullptr) {
                logging::error("cannot find layerIdx={} slot={} bType={} vIdx={} In SubBoardList!", p,
                              uint16_t{record.fpgaSlot}, record.fpgaBoardType, record.videoIndex);
                continue;
            }
            // The record names the board by FPGA slot and type. The ids are taken from the board
            // found in the tree so that the result can be compared with the model's own videos.
            SVideoId fpgaVideo;
            fpgaVideo.boardSlot = board->getSlot();
            fpgaVideo.boardType = board->getBoardType();
            fpgaVideo.boardIdx = board->getBoardIdx();
            fpgaVideo.videoType = record.videoType;
            fpgaVideo.videoIdx = record.videoIndex;

            if (p < softwareLayerCnt) {
                SOGLayerInfo layer;
                if (!group->layers().getOGLayerInfo(p, layer, kVideoLayer)) {
                    logging::error("getOGLayerInfo fail");
                    continue;
                }
                const SVideoId own = layer.videoId();
                if (own != fpgaVideo) {
                    logging::debug(
                        "[now soft layer Info]layer={},layerCnt={},slot={} boardType={} boardIdx={} videoType={} "
                        "videoIdx={}",
                        p, softwareLayerCnt, uint16_t{own.boardSlot}, own.boardType, own.boardIdx, own.videoType,
                        own.videoIdx);
                    // Skipping here also skips the flag handling below, so the remembered flag
                    // stays as it was and the position is looked at afresh on the next call.
                    if (!partners(own, fpgaVideo)) continue;
                    layer.setVideoId(fpgaVideo);
                    group->layers().setOGLayer(layer.layerId, layer, false);
                    if (group->colour().get3DInfo().enable != 0) {
                        logging::info("change 3DRightEyeInput");
                        change3d = true;
                    }
                    logging::info("change layerVideo");
                    layerChange = true;
                }
            } else {
                // Positions past the model's own layers have no layer to change. The video is only
                // checked, so that the flag below is not recorded for an unrelated one.
                const SVideoId own = fpgaLayers[p].videoId();
                if (own != fpgaVideo) {
                    logging::debug(
                        "[now fpga layer Info]layer={},layerCnt={},slot={} boardType={} boardIdx={} videoType={} "
                        "videoIdx={}",
                        p, fpgaLayerCnt, uint16_t{own.boardSlot}, own.boardType, own.boardIdx, own.videoType,
                        own.videoIdx);
                    if (!partners(own, fpgaVideo)) continue;
                }
            }

            const uint8_t switched = (record.flags >> 1) & 1;
            auto seen = mem.fpgaSwitchFlags.find(key);
            // Before a first report, group 0 starts from 255, which neither flag value equals, so
            // its first flag is always recorded. Other groups start from 0, so only a first flag
            // of 1 counts as a change.
            const uint8_t remembered = seen != mem.fpgaSwitchFlags.end() ? seen->second : (g == 0 ? 255 : 0);
            if (switched != remembered) {
                m_layerBackups.set(key, fpgaVideo, switched);
                mem.fpgaSwitchFlags[key] = switched;
                // With hot backup off the map still follows the flag, but the flag alone causes no
                // FPGA write.
                if (enabled) flagChange = true;
                logging::debug("rcv FPGA hotbackup [flag] change,layer={},layerBackupState={},vType={},vIdx={}", key,
                              switched, fpgaVideo.videoType, fpgaVideo.videoIdx);
            }
        }
        using B = EFpgaParamBlock;
        FpgaParamBlockSet ids;
        // The sets add up: a 3D change only comes together with a layer change, and both then go
        // out in one write.
        if (change3d) ids.insert({B::HotBackupScaling, B::Layers, B::Stereo3DMode});
        if (layerChange) ids.insert({B::Vsync, B::HotBackupScaling, B::AudioChoice, B::Layers, B::Gamut});
        if (flagChange) ids.insert({B::Vsync, B::AudioChoice});
        if (!ids.empty()) writeGroupLayerChange(effects, ids, g);
    }
    return effects;
}

// Walks the video sources of the input ports and handles three cases: an enabled clip, a disabled
// clip with a signal, and a disabled clip without one. The marks on a source are cleared as they
// are handled, so one event does not cause a write on each call. The needed blocks are gathered
// over all ports and written once for every group.
SModelEffects CDeviceSimulatorHelper::dealInputClipChanges() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    const bool bypass = m_basicData.inBypassMode();
    using B = EFpgaParamBlock;
    FpgaParamBlockSet ids;
    auto addClipBlocks = [&] {
        // The hot-backup scaling block is left out in bypass mode.
        if (!bypass) ids.insert(B::HotBackupScaling);
        ids.insert(B::InputSplice);
    };
    for (CSubBoardSimulator* sub : getBoardsOfSet(4)) {
        auto* board = dynamic_cast<CInputBoardSimulator*>(sub);
        if (board == nullptr) continue;
        const std::vector<CInputPortSimulator*> ports = board->getInputPorts();
        for (size_t i = 0; i < ports.size() && i < 255; ++i) {
            CInputPortSimulator* port = ports[i];
            CVideoSource* source = port != nullptr ? port->getVideoSource() : nullptr;
            if (source == nullptr) continue;
            const SVideoClipBlock clip = source->getClipInfo();
            const SVideoSignalInfo signal = source->getSignalInfo();
            if (clip.enable != 0) {
                // An enabled clip keeps its rectangle; only a pending rescale has to reach the
                // FPGA.
                if (!source->isClipRescaled()) continue;
                source->clearClipRescaled();
                addClipBlocks();
                continue;
            }
            if (signal.connected()) {
                // A disabled clip should cover the full signal. With a 1920x1080 signal and a clip
                // of 1280x720 at 0,0 this is false, and the clip is set to 0,0,1920,1080 below.
                // When it already covers the signal and no rescale is pending, there is nothing to
                // do.
                const bool whole =
                    clip.x == 0 && clip.y == 0 && clip.width == signal.width && clip.height == signal.height;
                // The video source rescales a disabled clip to a new signal
                // itself; the FPGA still has to hear of the new rectangle.
                const bool rescaled = source->isClipRescaled();
                if (whole && !rescaled) continue;
                source->clearClipRescaled();
                if (!whole) {
                    SVideoClipBlock frame = clip;
                    frame.x = 0;
                    frame.y = 0;
                    frame.width = signal.width;
                    frame.height = signal.height;
                    source->setClipRect(frame);
                }
                const SVideoId video = videoOf(*port);
                if (!bypass && !m_layerBackups.empty() && findHotBackupEnable(m_basicData, video)) {
                    uint8_t state = 255;
                    SVideoId partner;
                    // Only whether an entry exists matters here; the state itself is not used. If
                    // no layer position shows the video or its partner, this port adds no blocks,
                    // though its clip was already corrected.
                    if (m_layerBackups.findStateAnyLayer(video, state) ||
                        (findHotBackupVideoInfo(m_basicData, video, partner) &&
                         m_layerBackups.findStateAnyLayer(partner, state))) {
                        ids.insert({B::HotBackupScaling, B::InputHotBackup, B::InputSplice});
                    }
                } else {
                    addClipBlocks();
                }
                continue;
            }
            // Without a signal there is no size to fit the clip to, so only a clip marked as
            // coming from the EDID is reported, once.
            if (!source->isClipFromEdid()) continue;
            source->clearClipFromEdid();
            addClipBlocks();
        }
    }
    if (ids.empty()) return effects;
    logging::info("{}: blocks {} for every group", "dealInputClipChanges", fpgaParamBlockList(ids, ", "));
    effects.writeFpga(SFpgaParamWrite::ofEveryGroup(ids));
    return effects;
}

// Switches a layer to its partner when its own video has no signal and the partner has one. The
// memory holds, for each position, the last video and the two signal states, so a position is
// judged again only when one of these or a pair's enable changed.
SModelEffects CDeviceSimulatorHelper::dealBypassHotBackup() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    SReactionMemory& mem = *m_reactions;
    if (!m_basicData.inBypassMode() || !hotBackupEnabled(m_basicData)) {
        // Forgetting the stable state makes the first pass after hot backup or bypass mode returns
        // judge every position anew.
        mem.bypassStable = false;
        return effects;
    }
    const auto pairs = m_basicData.getInputHotBackupInfo().second;
    for (size_t n = 0; n < pairs.size(); ++n) {
        const uint8_t enable = pairs[n].ihbInfo_enable != 0 ? 1 : 0;
        uint8_t& remembered = mem.bypassEntryEnables[n];
        if (remembered != enable) {
            remembered = enable;
            // One changed enable makes this whole pass count as changed, for all groups, since the
            // flag is read again at each position.
            mem.bypassStable = false;
        }
    }
    const std::vector<COutputGroup*> groups = m_outputGroups;
    auto connected = [](const CInputPortSimulator* port) -> uint8_t {
        return port->getVideoSource() != nullptr && port->getVideoSource()->getSignalInfo().connected() ? 1 : 0;
    };
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const uint8_t g = group->identity().getGroupIdx();
        const size_t count = group->layers().getOGLayersBySourceType(kVideoLayer, true).size();
        bool changed = false;
        for (size_t p = 0; p < kLayerPositions; ++p) {
            SBypassSlotMemory& slot = mem.bypassSlots[CLayerBackupMap::key(g, p)];
            bool unchanged = mem.bypassStable;
            if (p >= count) {
                // Resets the memory of an unused position, so a layer that appears there later is
                // not compared with the video of an earlier one.
                slot = SBypassSlotMemory{};
                continue;
            }
            SOGLayerInfo layer;
            if (!group->layers().getOGLayerInfo(p, layer, kVideoLayer)) continue;
            const SVideoId own = layer.videoId();
            if (own != slot.video) {
                slot.video = own;
                unchanged = false;
            }
            // Master here means the video the layer shows now, whatever its role in the pair.
            // After a switch from A to B, B is checked as master on the next pass, so the return
            // of A's signal alone does not switch the layer back while B is connected.
            const CInputPortSimulator* master =
                m_tree->getInputPortSimulator(own.boardSlot, own.boardType, own.videoIdx, true);
            if (master == nullptr) continue;
            const uint8_t masterState = connected(master);
            if (masterState != slot.masterState) {
                slot.masterState = masterState;
                unchanged = false;
            }
            SVideoId partner;
            if (!findHotBackupEnable(m_basicData, own) || !findHotBackupVideoInfo(m_basicData, own, partner)) continue;
            const CInputPortSimulator* backup =
                m_tree->getInputPortSimulator(partner.boardSlot, partner.boardType, partner.videoIdx, true);
            if (backup == nullptr) continue;
            const uint8_t backupState = connected(backup);
            // A changed partner signal is enough to go on, even when the layer's video and its own
            // signal stayed the same.
            if (backupState != slot.backupState) {
                slot.backupState = backupState;
            } else if (unchanged) {
                continue;
            }
            // With both signals missing the layer keeps its video, as a switch would gain nothing.
            if (masterState == 0 && backupState != 0) {
                layer.setVideoId(partner);
                group->layers().setOGLayer(layer.layerId, layer, false);
                changed = true;
            }
        }
        using B = EFpgaParamBlock;
        // Several switched positions of a group share one write.
        if (changed) writeGroupLayerChange(effects, {B::Vsync, B::AudioChoice, B::InputSplice}, g);
    }
    // Set only after a pass that had groups to look at; with an empty list the flag keeps its
    // value.
    if (!groups.empty()) mem.bypassStable = true;
    return effects;
}
