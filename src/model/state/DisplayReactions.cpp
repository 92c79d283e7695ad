// Reactions of the displayed groups to input changes: low-delay layer
// states, HDR descriptions, signal changes (vsync, audio, frequency) and the
// layers' resource capacity. Each writes only the FPGA blocks that depend on
// what changed and pushes the changed data blocks. Loop thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/ModelServices.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ReactionMemory.h"
#include "model/state/ReactionBlocks.h"

namespace {

using namespace reactionblocks;

// Both masks are single bits of SOGLayerInfo::status, so they can be set and cleared without
// touching the other bits of that byte.
constexpr uint8_t kStatusLowDelay = 0x02;      // the layer is under low-delay control
constexpr uint8_t kStatusLowDelayLayer = 0x04; // the group's low-vsync-delay layer

// Joins the board's slot, type and index with the port's video type and index. The result is
// compared with a group's vsync source and, packed by toU64, keys the remembered signal states.
SVideoId videoOf(const CInputBoardSimulator& board, const CInputPortSimulator& port) {
    SVideoId id;
    id.boardSlot = board.getSlot();
    id.boardType = board.getBoardType();
    id.boardIdx = board.getBoardIdx();
    id.videoType = port.getVideoType();
    id.videoIdx = port.getVideoIdx();
    return id;
}

}  // namespace

// Works out both status bits anew for each video layer and stores only layers whose byte differs,
// so a repeated call with nothing changed returns no effects. With upload false the layers are
// still updated, only the push is left out.
SModelEffects CDeviceSimulatorHelper::dealLayerLowVsyncDelayStatus(bool upload) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    const bool bypass = m_basicData.inBypassMode();
    // A copy of the pointer list: a change to m_outputGroups during the loop would not disturb the
    // iteration.
    const std::vector<COutputGroup*> groups = m_outputGroups;
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const std::vector<SOGLayerInfo> layers = group->layers().getOGLayersBySourceType(EOGLayerSourceType_Video, true);
        const SOGZeroDelayStatus zero = group->ports().getZeroDelayStatus();
        // Bypass mode counts as low delay even when the group has it disabled; a mapped canvas
        // overrides both and turns it off.
        const bool off = (group->colour().getLowDelayEnable() == 0 && !bypass) || group->identity().mappedCanvas();
        bool changed = false;
        for (size_t p = 0; p < layers.size(); ++p) {
            SOGLayerInfo layer = layers[p];
            const uint8_t before = layer.status;
            if (off) {
                layer.status = static_cast<uint8_t>(layer.status & ~(kStatusLowDelay | kStatusLowDelayLayer));
            } else {
                // effectLayer is matched against the position in this filtered list, not against
                // layerId, so the arguments of the layer query above matter. A nonzero condition
                // means no layer gets the bit.
                const bool lowDelayLayer = zero.condition == 0 && p == zero.effectLayer;
                // The layer bit is cleared before it is set again, so it leaves the old layer when
                // the choice moves. A status of 0x05 becomes 0x03 for an ordinary layer and 0x07
                // for the chosen one.
                layer.status = static_cast<uint8_t>((layer.status & ~kStatusLowDelayLayer) | kStatusLowDelay |
                                                    (lowDelayLayer ? kStatusLowDelayLayer : 0));
            }
            if (layer.status == before) continue;
            // The list holds copies, so the new status takes effect only when written back.
            group->layers().setOGLayer(layer.layerId, layer, false);
            changed = true;
        }
        if (changed && upload) {
            effects.upload(
                {.kind = EUploadKind::GroupBlocks, .codes = {kBlockLayerInfo}, .group = group->identity().getGroupIdx()});
            logging::info("dealLayerLowVsyncDelayStatus change = TRUE ");
        }
    }
    return effects;
}

// Compares each shown port's HDR record byte for byte with the remembered one. A port seen for the
// first time counts as changed, unlike in dealInputSignalChange, where the first sight only sets
// the baseline.
SModelEffects CDeviceSimulatorHelper::dealHdrStatusChange() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    SReactionMemory& mem = *m_reactions;
    bool changed = false;
    for (CInputBoardSimulator* board : m_tree->getInputBoardList(true)) {
        if (board == nullptr) continue;
        for (CInputPortSimulator* port : board->getInputPorts()) {
            if (port == nullptr || port->getVideoSource() == nullptr) continue;
            // Skipped before the comparison, so the memory stays as it was: an HDR change on a
            // port without layers is noticed once a layer uses the port.
            if (getOGLayersOfInputBoard(port).empty()) continue;
            std::array<uint8_t, 35> record{};
            // Copies a fixed 35 bytes, so getHdrInfo must point to at least that many.
            std::memcpy(record.data(), port->getVideoSource()->getHdrInfo(), record.size());
            const SReactionMemory::HdrKey key{board->getSlot(), board->getBoardType(), port->getVideoIdx()};
            auto it = mem.hdrRecords.find(key);
            if (it != mem.hdrRecords.end() && it->second == record) continue;
            mem.hdrRecords[key] = record;
            changed = true;
        }
    }
    if (!changed) return effects;
    effects.writeFpga(SFpgaParamWrite::ofEveryGroup({EFpgaParamBlock::Gamut}));
    logging::info("{}: hdr info change!", "dealHdrStatusChange");
    return effects;
}

// Compares connection, frequency and frame multiple with the remembered values, gathers the needs
// in flags while looping, and builds the effects only afterwards. First sightings just store a
// baseline.
SModelEffects CDeviceSimulatorHelper::dealInputSignalChange() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SReactionMemory& mem = *m_reactions;
    const std::vector<COutputGroup*> displayed = getDisplayOutputGroups();
    const bool audioSourceIsInput = m_basicData.getAudioInfo().audioInfoType == 0;
    // Only the low byte is kept: 0x0302 would give 2.
    const uint8_t frameMultiple = static_cast<uint8_t>(m_basicData.getCurVsyncInfo() & 0xFF);
    const bool bypass = m_basicData.inBypassMode();
    std::vector<CInputBoardSimulator*> inputBoards;
    for (CSubBoardSimulator* sub : getBoardsOfSet(4)) {
        if (auto* board = dynamic_cast<CInputBoardSimulator*>(sub)) inputBoards.push_back(board);
    }

    bool audioNeeded = false;
    bool vsyncNeeded = false;
    bool frequencyNeeded = false;
    bool mosaicNeeded = false;
    std::vector<uint8_t> rewrite;
    for (COutputGroup* group : displayed) {
        const uint8_t g = group->identity().getGroupIdx();
        const SOGVsyncInfo vsync = group->ports().getVsyncInfo();
        const bool followsOwnSource = group->colour().getLowDelayEnable() == 0 && !bypass;
        bool groupNeeded = false;
        auto needVsync = [&] {
            groupNeeded = true;
            vsyncNeeded = true;
        };
        for (CInputBoardSimulator* board : inputBoards) {
            for (CInputPortSimulator* port : board->getInputPorts()) {
                if (port == nullptr || port->getVideoSource() == nullptr) continue;
                const uint8_t connected = port->getVideoSource()->getSignalInfo().connected() ? 1 : 0;
                const SVideoId video = videoOf(*board, *port);
                // The group is part of the key so that each displayed group sees the transition
                // itself; with a shared entry the first group would update it and hide the change
                // from the rest.
                const SReactionMemory::SignalKey key{video.toU64(), g};
                auto it = mem.signalConnected.find(key);
                if (it == mem.signalConnected.end()) {
                    mem.signalConnected.emplace(key, connected);
                    continue;
                }
                if (it->second == connected) continue;
                // Stored before the decisions below, so one transition is handled once per group
                // even if it needs nothing.
                it->second = connected;
                if (audioSourceIsInput) {
                    audioNeeded = true;
                    groupNeeded = true;
                }
                // Mode 3 reacts to any port's change. Mode 0 reacts to its own source, or to any
                // port under low delay or bypass; modes 1 and 2 react only under low delay or
                // bypass.
                switch (vsync.mode) {
                    case 3: needVsync(); break;
                    case 0:
                        if (video == vsync.source || !followsOwnSource) needVsync();
                        break;
                    case 1:
                    case 2:
                        if (!followsOwnSource) needVsync();
                        break;
                    default: break;
                }
                if (board->getBoardType() == 0x11 && port->getVideoType() == 0x11) mosaicNeeded = true;
            }
        }
        const float frequency = group->ports().getCurrentVsyncFreq();
        auto lastFrequency = mem.verticalFrequencies.find(g);
        if (lastFrequency == mem.verticalFrequencies.end()) {
            // The stored value moves only when the threshold is passed, so slow drift adds up:
            // after 60.00, a reading of 60.06 is ignored and 60.12 triggers.
            mem.verticalFrequencies.emplace(g, frequency);
        } else if (std::fabs(frequency - lastFrequency->second) > 0.1f) {
            lastFrequency->second = frequency;
            // A fall to 1.0 or below is remembered without a write; the later return to a normal
            // rate then counts as the change.
            if (frequency > 1.0f) frequencyNeeded = true;
        }
        auto multiple = mem.frameMultiples.find(g);
        if (multiple == mem.frameMultiples.end()) {
            mem.frameMultiples.emplace(g, frameMultiple);
        } else if (multiple->second != frameMultiple) {
            // Remembered in every mode, so a later switch to mode 1 or 3 does not react to an old
            // change.
            multiple->second = frameMultiple;
            if (vsync.mode == 1 || vsync.mode == 3) needVsync();
        }
        if (groupNeeded) rewrite.push_back(g);
    }

    SModelEffects effects;
    if (!rewrite.empty()) {
        // One write serves all listed groups with the union of the blocks: if one needs audio and
        // another vsync, both get both.
        FpgaParamBlockSet ids;
        if (audioNeeded) ids.insert(EFpgaParamBlock::AudioChoice);
        if (vsyncNeeded) ids.insert(EFpgaParamBlock::Vsync);
        effects.writeFpga(SFpgaParamWrite{ids, rewrite, 0});
        if (audioNeeded) effects.upload({.codes = {kBlockAudio}});
        if (vsyncNeeded) {
            effects.upload({.codes = {kBlockPreviewSources}});
            // Vsync information is pushed for every group, not just the rewritten ones.
            for (const COutputGroup* group : m_outputGroups) {
                if (group != nullptr)
                    effects.upload(
                        {.kind = EUploadKind::GroupBlocks, .codes = {kBlockVsyncInfo}, .group = group->identity().getGroupIdx()});
            }
        }
    }
    if (frequencyNeeded) effects.writeFpga(SFpgaParamWrite::ofEveryGroup({EFpgaParamBlock::SubtitleParam}));
    if (mosaicNeeded) {
        // The flag comes from a port on a 0x11 board, while the blocks pushed belong to the 0x18
        // boards.
        for (const CInputBoardSimulator* board : inputBoards) {
            if (board->getBoardType() == 0x18)
                effects.upload({.kind = EUploadKind::BoardBlocks,
                                .codes = {kBlockMosaic},
                                .slot = board->getSlot(),
                                .boardType = 0x18});
        }
    }
    if (testAndClearResourceRecheck()) effects.append(judgeResourceCapacity(true, true));
    return effects;
}

// Both judgements run for every group whatever the flags say; upload and writeFpga only select
// which effects are returned.
SModelEffects CDeviceSimulatorHelper::judgeResourceCapacity(bool upload, bool writeFpga) {
    TAMRIK_ASSERT_LOOP_THREAD();
    static constexpr const char* kName = "judgeResourceCapacity";
    logging::info("{}: judgeResourceCapacity start.", kName);
    std::vector<uint8_t> changedGroups;
    std::vector<std::pair<uint8_t, std::vector<uint16_t>>> changedPresets;
    for (COutputGroup* group : m_outputGroups) {
        if (group == nullptr) continue;
        const uint8_t g = group->identity().getGroupIdx();
        // The judgement must stay left of the duplicate check: swapped, short-circuiting would
        // skip it for a second group with an index already listed.
        if (group->boards().judgeResourceCapacity() &&
            std::find(changedGroups.begin(), changedGroups.end(), g) == changedGroups.end()) {
            changedGroups.push_back(g);
        }
        std::vector<uint16_t> presetIds;
        if (group->presets().judgePresetScenesResourceCapacity(presetIds)) changedPresets.emplace_back(g, presetIds);
    }
    SModelEffects effects;
    if (writeFpga && !changedGroups.empty()) {
        using B = EFpgaParamBlock;
        effects.writeFpga(
            SFpgaParamWrite{{B::Vsync, B::HotBackupScaling, B::Layers, B::Gamut}, changedGroups, 0});
    }
    if (upload) {
        for (uint8_t g : changedGroups)
            effects.upload({.kind = EUploadKind::GroupBlocks, .codes = {kBlockLayerInfo}, .group = g});
        // With upload set, these pushes and the preview and audio ones go out even if no group
        // changed.
        for (const COutputGroup* group : m_outputGroups) {
            if (group != nullptr)
                effects.upload(
                    {.kind = EUploadKind::GroupBlocks, .codes = {kBlockVsyncInfo}, .group = group->identity().getGroupIdx()});
        }
        effects.upload({.codes = {kBlockPreviewSources, kBlockAudio}});
        for (const auto& [g, ids] : changedPresets) {
            for (uint16_t id : ids)
                effects.upload(
                    {.kind = EUploadKind::PresetSceneBlocks, .codes = {kBlockPresetScene}, .group = g, .item = id});
        }
    }
    logging::info("{}: judgeResourceCapacity finish.", kName);
    return effects;
}
