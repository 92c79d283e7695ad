/*
 * Carries a layer-list command from raw payload to finished change. runLayerList reads the header,
 * checks the group and walks the entries, while the command's entry callback records what it
 * touched in one shared SLayerChanges. The command's finish callback turns those marks into an
 * SLayerFinish, which finishLayerChange carries out. The smaller helpers decode entry fields,
 * switch OSD items and set or test the marks.
 */
#include "commands/output_group/LayerList.h"

#include <algorithm>

#include "platform/Log.h"

#include "commands/base/HostCommand.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr size_t kLayerValueLen = 4;

}  // namespace

SLayerListHeader readLayerListHeader(std::span<const uint8_t> payload) {
    SLayerListHeader h;
    wire::ByteReader r(payload);
    h.groupIdx = r.padded8(0);
    h.isLayerIdx = r.padded8(4);
    h.subblockLen = r.padded32(8);
    h.layerCnt = r.padded32(20);
    return h;
}

bool walkLayerEntries(std::span<const uint8_t> payload, const SLayerListHeader& header, size_t entrySize,
                      const std::function<void(uint32_t index, wire::ByteReader& entry)>& visit) {
    // Tested before the stride, so an empty list with subblockLen 0 still counts as accepted.
    if (header.layerCnt == 0) return true;
    if (header.subblockLen < kLayerValueLen) return false;
    std::vector<uint8_t> entry(entrySize);
    // The 64-bit index keeps the offset from wrapping even with the largest 32-bit count and
    // stride.
    for (uint64_t i = 0; i < header.layerCnt; ++i) {
        const uint64_t at = kLayerListHeaderLen + i * uint64_t{header.subblockLen};
        // With subblockLen 8 and a 42-byte payload, entries at 24 and 32 are visited; the one at
        // 40 would need 44 bytes, so the walk ends there.
        if (at + kLayerValueLen > payload.size()) break;  // later entries lie further out
        // The buffer is reused, so without this a cut-off last entry would show the tail of the
        // one before it.
        std::fill(entry.begin(), entry.end(), 0);
        // The check above keeps the subtraction from wrapping. With entrySize 56, subblockLen 40
        // and 20 bytes left, 20 are copied and 36 stay zero.
        const uint64_t n = std::min<uint64_t>({entrySize, header.subblockLen, payload.size() - at});
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), n, entry.begin());
        wire::ByteReader reader(entry);
        visit(static_cast<uint32_t>(i), reader);
    }
    return true;
}

int32_t layerIdOf(const COutputGroupLayers& group, bool isLayerIdx, uint32_t value) {
    return isLayerIdx ? group.getLayerIdByIndex(value) : static_cast<int32_t>(value);
}

// The marks other and any add no id here; a finish callback that needs a write for them has to add
// its own.
FpgaParamBlockSet sourceChangeIds(const SLayerChanges& changes) {
    FpgaParamBlockSet ids;
    if (changes.video) ids.insert({EFpgaParamBlock::Layers, EFpgaParamBlock::Gamut});
    if (changes.logo) ids.insert(EFpgaParamBlock::LogoParam);
    if (changes.background) ids.insert(EFpgaParamBlock::BackgroundParam);
    if (changes.subtitle) ids.insert(EFpgaParamBlock::SubtitleParam);
    return ids;
}

void finishLayerChange(CCommandCall& c, COutputGroup& group, const SLayerFinish& finish) {
    if (finish.judgeCapacity) group.boards().judgeResourceCapacity();
    const uint8_t groupIdx = group.identity().getGroupIdx();
    ICommandsModelView& model = c.modelView();
    // Runs after the entries have edited the group. A null result means there is no partner to
    // write or announce.
    COutputGroup* mirror = model.mirrorToLinkedCanvas(groupIdx);
    if (finish.rebuildBackupMap) model.updateLayerBackups();
    c.writeGroupParams(&group, finish.ids);
    if (mirror != nullptr) {
        c.writeGroupParams(mirror, finish.ids);
        c.groupChanged(mirror->identity().getGroupIdx(), {DB_OGLayerInfo});
    }
    c.groupChanged(groupIdx, {DB_OGLayerInfo});
    if (finish.vsync) broadcastVsync(c);
}

void broadcastVsync(CCommandCall& c) {
    for (uint8_t g : c.groups().indices()) c.groupChanged(g, {DB_OGVsyncInfo});
    // Sent once after the loop, not once per group.
    c.uploadBlocks({DB_PreviewBoardSourceInfo, DB_Audio});
}

std::vector<uint8_t> disableEnabledOsds(COutputGroupOsd& group, uint8_t kind, bool& changed) {
    std::vector<uint8_t> disabled;
    for (uint8_t id : group.getEnabledOsdIds(kind)) {  // a std::set: increasing ids
        // changed is only ever raised, so a mark from an earlier call survives. The id is listed
        // even when the setter reports no change.
        if (group.setOsdEnable(id, 0)) changed = true;
        disabled.push_back(id);
    }
    return disabled;
}

bool isOsdSource(uint8_t sourceType) {
    return sourceType == EOGLayerSourceType_Subtitle || sourceType == EOGLayerSourceType_Logo;
}

// Everything but a subtitle maps to 1, so test isOsdSource first; setCurrentOsd and markOsdChange
// likewise treat any other type as a logo.
uint8_t osdKindOf(uint8_t sourceType) { return sourceType == EOGLayerSourceType_Subtitle ? 0 : 1; }

void setCurrentOsd(COutputGroupOsd& group, uint8_t sourceType, uint8_t id) {
    if (sourceType == EOGLayerSourceType_Subtitle) {
        group.setCurSubtitleId(id);
    } else {
        group.setCurLogoId(id);
    }
}

void markOsdChange(SLayerChanges& changes, uint8_t sourceType) {
    (sourceType == EOGLayerSourceType_Subtitle ? changes.subtitle : changes.logo) = true;
}

bool anySourceChanged(const SLayerChanges& changes) {
    return changes.video || changes.subtitle || changes.logo || changes.background;
}

// Covering all these fields takes an entry of 56 bytes, since clip ends at 52 + 4. Clip and IPC
// values are 32 bits wide in the entry and keep only their low 8 or 16 bits, so a clip of 0x105 is
// stored as 5.
void readLayerSourceFields(wire::ByteReader& entry, SOGLayerInfo& l) {
    l.sourceType = entry.get8(16);
    l.boardSlot = entry.get16(44);
    l.boardType = entry.get8(46);
    l.boardIdx = entry.get8(47);
    l.videoType = entry.get8(48);
    l.videoIdx = entry.get8(49);
    l.clipId = static_cast<uint8_t>(entry.get32(52));
    l.ipcId = static_cast<uint16_t>(entry.get32(20));
    l.ipcConfigId = static_cast<uint16_t>(entry.get32(24));
    l.resoureID = static_cast<int32_t>(entry.get32(28));
}

void readLayerWindows(wire::ByteReader& entry, size_t windowAt, size_t restoreAt, SOGLayerInfo& l) {
    // The cast lets a window start left of or above the origin: 0xFFFFFFF6 reads as -10.
    const auto at = [&](size_t offset) { return static_cast<int32_t>(entry.get32(offset)); };
    l.x = at(windowAt);
    l.y = at(windowAt + 4);
    l.width = at(windowAt + 8);
    l.height = at(windowAt + 12);
    l.restoreX = at(restoreAt);
    l.restoreY = at(restoreAt + 4);
    l.restoreWidth = at(restoreAt + 8);
    l.restoreHeight = at(restoreAt + 12);
}

int32_t entryLayerId(const SLayerWalk& walk, wire::ByteReader& entry) {
    return layerIdOf(walk.group.layers(), walk.header.isLayerIdx != 0, entry.get32(0));
}

namespace {

void logLayerList(const CCommandCall& c, const SLayerList& list, const SLayerListHeader& h) {
    switch (list.log) {
        case ELayerListLog::None:
            break;
        case ELayerListLog::Header:
            logging::info("{}: {} groupIdx={}, isLayerIdx={}, subblockLen={},layerCnt={}", c.name(), list.title,
                          h.groupIdx, h.isLayerIdx, h.subblockLen, h.layerCnt);
            break;
        case ELayerListLog::Count:
            logging::info("{} set groupIdx={},layerCnt={}", c.name(), h.groupIdx, h.layerCnt);
            break;
    }
}

}  // namespace

void runLayerList(CCommandCall& c, const SLayerList& list) {
    const SLayerListHeader h = readLayerListHeader(c.p);
    logLayerList(c, list, h);
    COutputGroup* group = c.group(h.groupIdx);
    // Checked before the walk, so a refused command has edited no layer.
    if (group == nullptr || group->isCanvasLocked()) return;
    SLayerWalk walk{c, *group, h, {}};
    // The result is not used: a list refused for its stride reaches finish() with every mark
    // false, just like an empty one.
    walkLayerEntries(c.p, h, list.entryLen, [&](uint32_t index, wire::ByteReader& e) { list.entry(walk, index, e); });
    const std::optional<SLayerFinish> finish = list.finish(walk.changes);
    // No value skips everything, whereas a finish with empty ids still mirrors the group and
    // announces DB_OGLayerInfo.
    if (finish) finishLayerChange(c, *group, *finish);
}
