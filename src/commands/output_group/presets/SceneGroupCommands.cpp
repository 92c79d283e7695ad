// Scene groups: named playlists of an output group's preset scenes, each
// entry with its dwell time, that the cycling thread plays while polling is
// on. Create, delete, name, list, dwell times, polling. Never answered.
// Rows 0x100801 to 0x100806.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <array>
#include <map>
#include <vector>

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr size_t kSceneGroupNameWidth = 32;
constexpr size_t kSceneEntrySize = 8;
constexpr size_t kIntervalItemSize = 10;
// Written for the group the polling-off copy wrote.
const FpgaParamBlockSet kCopiedCanvasParamIds = {EFpgaParamBlock::Layers, EFpgaParamBlock::Gamut,
                                                 EFpgaParamBlock::LogoParam, EFpgaParamBlock::SubtitleParam,
                                                 EFpgaParamBlock::BackgroundParam};

// The entries the frame carries from `at`, at most `count`: a short frame
// never adds {0, 0} steps by its missing bytes.
std::vector<SOGScenePreset> sceneEntries(CCommandCall& c, size_t at, uint16_t count) {
    std::vector<SOGScenePreset> entries;
    wire::ByteReader r = c.reader();
    for (size_t i = 0; i < count && r.has(at + i * kSceneEntrySize, kSceneEntrySize); ++i)
        entries.push_back({r.get16(at + i * kSceneEntrySize), r.get16(at + i * kSceneEntrySize + 2)});
    if (entries.size() < count) logging::warn("{}: {} of {} entries in the frame", c.name(), entries.size(), count);
    return entries;
}

// The 32-byte name field at `at`; bytes the frame lacks read as zero.
std::array<char, kSceneGroupNameWidth> sceneGroupName(CCommandCall& c, size_t at) {
    std::array<char, kSceneGroupNameWidth> name{};
    const wire::ByteReader r = c.reader();
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>(r.padded8(at, i));
    return name;
}

// A scene-group change on the group and, when it changed something, the
// same on its double-canvas partner; block 79 of the partner goes first.
template <class Change>
void changeSceneGroup(CCommandCall& c, COutputGroup& group, Change change) {
    if (!change(group.presets())) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group.ports())) {
        change(partner->presets());
        c.groupChanged(partner->identity().getGroupIdx(), {DB_OGSceneGroupInfo});
    }
    c.groupChanged(group.identity().getGroupIdx(), {DB_OGSceneGroupInfo});
}

void createSceneGroup(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t groupIdx = r.padded8(0);
    const uint16_t count = r.padded16(44);
    logging::info("{}:SNewOGSceneGroup groupIdx={},presetSceneNum = {}", c.name(), groupIdx, count);
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;
    uint16_t id = 0;
    if (!group->presets().newSceneGroup(id)) return;
    const bool named = group->presets().setSceneGroupName(id, sceneGroupName(c, 4).data(), kSceneGroupNameWidth);
    const bool listed = group->presets().setSceneGroupPresetList(id, sceneEntries(c, 50, count));
    if (named || listed) c.groupChanged(groupIdx, {DB_OGSceneGroupCnt, DB_OGSceneGroupInfo});
}

void removeSceneGroup(CCommandCall& c) {
    const uint16_t id = c.reader().get16(4);
    logging::info("{}:SDeleteOGSceneGroup groupIdx={},sceneGroupId = {}", c.name(), c.p[0], id);
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr) return;
    c.context.pausePresetCycling();
    group->presets().deleteSceneGroup(id);
    c.context.resumePresetCycling();
    c.groupChanged(c.p[0], {DB_OGSceneGroupCnt});
}

// Polling on or off. Off copies a double canvas in canvas mode 0 onto the
// other canvas, so both show what the group shows now.
void pollSceneGroup(CCommandCall& c) {
    const uint16_t id = c.reader().get16(4);
    const uint8_t enable = c.p[6];
    logging::info("{}:SEnablePollingOGSceneGroup groupIdx={}, sceneGroupId={}, enable={}", c.name(), c.p[0], id,
                 enable);
    ICommandsModelView& model = c.modelView();
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr) return;
    const bool changed = group->presets().setSceneGroupPolling(id, enable);
    c.context.resumePresetCycling();
    if (!changed) return;
    if (enable == 0) {
        if (COutputGroup* written = model.mirrorToLinkedCanvas(c.p[0])) {
            const uint8_t writtenIdx = written->identity().getGroupIdx();
            model.updateLayerBackups();
            c.context.writeFpgaParams(SFpgaParamWrite{kCopiedCanvasParamIds, {writtenIdx}, 0});
            c.groupChanged(writtenIdx, {DB_OGLayerInfo});
            c.uploadBlocks({DB_PreviewBoardSourceInfo});
        }
    }
    c.groupChanged(c.p[0], {AHT_OGPollingInfo});
}

// Dwell times by list position; an item counts only where the position
// holds the preset it names. A later item of the same position wins. The
// cycling thread sleeps until the playing preset's dwell ends, so a change
// pauses and resumes it: it wakes, takes the new dwell times and counts the
// playing preset's from its start (a pause of its own, so that a pause
// another change holds stays open).
void setSceneDwellTimes(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t groupIdx = r.padded8(0);
    const uint16_t id = r.padded16(4);
    const uint16_t count = r.padded16(6);
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;
    constexpr size_t kItemsAt = 8;
    std::map<uint16_t, SOGScenePreset> items;
    for (size_t i = 0; i < count && r.has(kItemsAt + i * kIntervalItemSize, kIntervalItemSize); ++i) {
        const size_t at = kItemsAt + i * kIntervalItemSize;
        items[r.get16(at)] = SOGScenePreset{r.get16(at + 2), r.get16(at + 4)};
    }
    bool changed = false;
    changeSceneGroup(c, *group, [&](COutputGroupPresets& g) {
        const bool set = g.setSceneGroupIntervals(id, items);
        changed = changed || set;
        return set;
    });
    if (!changed) return;
    c.context.pausePresetCycling();
    c.context.resumePresetCycling();
}

void renameSceneGroup(CCommandCall& c) {
    const uint16_t id = c.reader().get16(4);
    logging::info("{}:SSetOGSceneGroupName groupIdx={}, sceneGroupId={}", c.name(), c.p[0], id);
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr) return;
    const std::array<char, kSceneGroupNameWidth> name = sceneGroupName(c, 6);
    changeSceneGroup(c, *group,
                     [&](COutputGroupPresets& g) { return g.setSceneGroupName(id, name.data(), kSceneGroupNameWidth); });
}

void setSceneGroupPresets(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t groupIdx = r.padded8(0);
    const uint16_t id = r.padded16(4);
    const uint16_t count = r.padded16(6);
    logging::info("{}:SSetOGSceneGroupPresetScenes groupIdx={}, sceneGroupId={}, presetSceneNum={}", c.name(),
                 groupIdx, id, count);
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;
    const std::vector<SOGScenePreset> entries = sceneEntries(c, 12, count);
    c.context.pausePresetCycling();
    changeSceneGroup(c, *group, [&](COutputGroupPresets& g) { return g.setSceneGroupPresetList(id, entries); });
    c.context.resumePresetCycling();
}

}  // namespace

std::span<const SCommandRow> sceneGroupRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x100801, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = createSceneGroup},
        {.number = 0x100802, .payloadLen = 6, .refusals = kStoredHeldRefusals, .handler = removeSceneGroup},
        {.number = 0x100803, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = pollSceneGroup},
        {.number = 0x100804, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = setSceneDwellTimes},
        {.number = 0x100805, .payloadLen = 38, .refusals = kStoredHeldRefusals, .handler = renameSceneGroup},
        {.number = 0x100806, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = setSceneGroupPresets},
    };
    return kRows;
}
