// The preset scenes of an output group: load one by id or by position (a
// job, work kind 19), rename one, set its load-colour flag and attribute
// colour, capture the group's state into one, move one, sort them by id,
// empty or remove one or many. Only the two loads answer, and only their
// refusals (busy 13, bypass mode 11). Changes are repeated on the group's
// double-canvas partner, whose upload goes first.
// Rows 0x100200, 0x100300, 0x100400, 0x100500, 0x100701 to 0x100708, 0x100712.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Log.h"

#include "jobs/LoadPresetSceneWorker.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ResourceUsage.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Wire.h"

namespace {

constexpr size_t kPresetNameWidth = 64;
constexpr size_t kPresetNameAt = 7;
constexpr uint8_t kBypassWorkMode = 1;
constexpr uint16_t kPresetLoadRunning = 255;

// One preset scene of a group changed: saves, then its blocks.
void presetSceneChanged(CCommandCall& c, uint8_t group, uint16_t presetId, const DataBlockCodes& codes) {
    c.presetSceneChanged(group, presetId, codes);
}

// A group's list of preset scenes changed: its save, then the list.
void presetListChanged(CCommandCall& c, uint8_t group) {
    c.save({.kind = ESaveKind::OutputGroup, .group = group});
    c.context.upload(withReply({.kind = EUploadKind::GroupScenes, .group = group}, c.replyTarget()));
}

// The pictures and OSD resources the named presets use are counted again.
void refreshPresetUsage(CCommandCall& c, const std::vector<uint16_t>& presetIds) {
    SPresetResourceItems items;
    items.flags = SPresetResourceItems::kPresets;
    items.presetIds = presetIds;
    carryOutModelEffects(c.context.modelEffects(), c.modelView().updatePresetResourceUsage(items, true));
}

// ---- loads ----

bool presetLoadRunning(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_PresetLoad); }

bool loadTargetMissingOrLocked(CCommandCall& c) {
    const COutputGroup* group = c.group(c.p[0]);
    return group == nullptr || group->isCanvasLocked();
}

bool loadPositionOutside(CCommandCall& c) {
    const COutputGroup* group = c.group(c.p[0]);
    return group == nullptr || !group->presets().isPresetSceneIdxValid(c.reader().get16(1));
}

// Busy comes first: a busy device answers 13 even for a group it lacks.
// A device in bypass mode loads no scene; its line stays at info level.
bool bypassWorkMode(CCommandCall& c) {
    const uint8_t workMode = static_cast<uint8_t>(c.deviceRecord().getMiscInfo() >> 16);
    if (workMode != kBypassWorkMode) return false;
    logging::info("CLoadPresetSceneEvent: WorkMode is Bypass, can't load preset");
    return true;
}

constexpr const char* kLoadRunningWords = "a preset scene load is running, unlogged";
constexpr const char* kBypassWords =
    "the device is in bypass working mode, logged at info level as `CLoadPresetSceneEvent: WorkMode is Bypass, "
    "can't load preset`";
constexpr const char* kTargetWords = "the group is not there or its canvas is locked, unlogged";
const SRefusal kLoadByIdRefusals[] = {
    kRefuseWhileStoredHeld,
    {presetLoadRunning, kStatusBusy, nullptr, kLoadRunningWords},
    {loadTargetMissingOrLocked, kNoStatus, nullptr, kTargetWords},
    {bypassWorkMode, kStatusBypassMode, nullptr, kBypassWords},
};
const SRefusal kLoadByPositionRefusals[] = {
    kRefuseWhileStoredHeld,
    {presetLoadRunning, kStatusBusy, nullptr, kLoadRunningWords},
    {loadTargetMissingOrLocked, kNoStatus, nullptr, kTargetWords},
    {loadPositionOutside, kNoStatus, nullptr, "the group has no preset scene at that position, unlogged"},
    {bypassWorkMode, kStatusBypassMode, nullptr, kBypassWords},
};

// Marks work kind 19 busy and running, and posts the load.
void postPresetLoad(CCommandCall& c, uint8_t groupIdx, uint16_t presetId) {
    ICommandContext& context = c.context;
    context.setBusy(EDeviceWorkStatus_PresetLoad, true);
    c.deviceRecord().setDeviceWorkProcessInfo(EDeviceWorkStatus_PresetLoad, {kPresetLoadRunning, 0});
    auto job = std::make_shared<CLoadPresetSceneEvent>(groupIdx, presetId, c.replyTarget(), false);
    if (!context.runJob(job)) {
        logging::error("{}: preset load job not posted", c.name());
        context.setBusy(EDeviceWorkStatus_PresetLoad, false);
    }
}

void logPresetSceneLoad(CCommandCall& c) {
    logging::info("{}:SLoadPresetScene groupIdx={}, presetSceneIdx={}", c.name(), c.p[0], c.reader().get16(1));
}

void loadPresetSceneById(CCommandCall& c) { postPresetLoad(c, c.p[0], c.reader().get16(1)); }

void logPresetSceneLoadByIndex(CCommandCall& c) {
    logging::info("{}:SLoadPresetSceneByIdx groupIdx={},presetSceneIdx = {}", c.name(), c.p[0], c.reader().get16(1));
}

void loadPresetSceneByPosition(CCommandCall& c) {
    const COutputGroup* group = c.group(c.p[0]);
    postPresetLoad(c, c.p[0], group->presets().getPresetSceneIdByIdx(c.reader().get16(1)));
}

// ---- one preset scene's attributes ----

// Applies a setter to the group and, on a change, to its partner; uploads
// the partner's scene, then the group's.
template <class Setter>
void setPresetAttribute(CCommandCall& c, uint16_t presetId, const DataBlockCodes& codes, Setter set) {
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr || !set(group->presets())) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        set(partner->presets());
        presetSceneChanged(c, partner->identity().getGroupIdx(), presetId, codes);
    }
    presetSceneChanged(c, c.p[0], presetId, codes);
}

void renamePresetScene(CCommandCall& c) {
    const uint16_t presetId = c.reader().get16(1);
    const auto* name = reinterpret_cast<const char*>(c.p.data() + kPresetNameAt);
    logging::info("{}:SModifyPresetSceneName groupIdx={}, name={}", c.name(), c.p[0],
                 fixedText(std::span(c.p).subspan(kPresetNameAt), kPresetNameWidth));
    setPresetAttribute(c, presetId, {DB_PresetSceneName},
                       [&](COutputGroupPresets& g) { return g.setPresetSceneName(presetId, name, kPresetNameWidth); });
}

void flagPresetColorAndBright(CCommandCall& c) {
    const uint16_t presetId = c.reader().get16(1);
    const uint8_t enable = c.p[3];
    logging::info("{}:SLoadColorAndBrightParam groupIdx={}, presetSceneIdx={},enable={}", c.name(), c.p[0], presetId,
                 enable);
    setPresetAttribute(c, presetId, {DB_PresetSceneName},
                       [&](COutputGroupPresets& g) { return g.setLoadColorAndBrightParam(presetId, enable); });
}

void setPresetSceneColor(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint16_t presetId = r.get16(1);
    const uint32_t colour = r.get32(3);
    logging::info("{}:SModifyAttributePresetScene groupIdx={}, presetSceneId={} attributeColor={}", c.name(), c.p[0],
                 presetId, colour);
    setPresetAttribute(c, presetId, {DB_PresetSceneName}, [&](COutputGroupPresets& g) {
        return g.setPresetSceneAttributeColor(presetId, static_cast<int32_t>(colour));
    });
}

// Captures the group's state. An id the group lacks captures nothing, yet
// the scene's block is still pushed and saved, as hosts expect.
void capturePresetScene(CCommandCall& c) {
    const uint16_t presetId = c.reader().get16(1);
    logging::info("{}:SReplacePresetScene groupIdx={}, replacedPresetSceneId={},isLoadColorAndLight={}", c.name(),
                 c.p[0], presetId, c.p[3]);
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr) return;
    group->replacePresetScene(presetId);
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        SPresetSceneInfo scene;
        if (group->presets().getDesignatedPresetScene(presetId, scene)) {
            partner->presets().setDesignatedPresetScene(presetId, scene);
            presetSceneChanged(c, partner->identity().getGroupIdx(), presetId, {DB_PresetScene});
        }
    }
    presetSceneChanged(c, c.p[0], presetId, {DB_PresetScene});
    refreshPresetUsage(c, {presetId});
}

// Only the action log and the lookup: nothing in the device acts on these.
void savePresetSceneById(CCommandCall& c) {
    logging::info("{}:SSavePresetSceneByID groupIdx={}, loadColorAndBrightParam={}", c.name(), c.p[0], c.p[1]);
    c.group(c.p[0]);
}

void logEmptyPresetScenes(CCommandCall& c) {
    logging::info("{}:SDeleteMultiPresetScene groupIdx={},deletePresetSceneCnt = {}", c.name(), c.p[0],
                 c.reader().get16(1));
    c.group(c.p[0]);
}

// ---- the order of the list ----

// Applies a list change to the group and its partner, partner uploaded first.
template <class Change>
void changePresetList(CCommandCall& c, Change change) {
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr || !change(group->presets())) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        change(partner->presets());
        presetListChanged(c, partner->identity().getGroupIdx());
    }
    presetListChanged(c, c.p[0]);
}

void movePresetScene(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint16_t src = r.get16(1);
    const uint16_t dest = r.get16(3);
    const uint8_t flag = c.p[5];
    logging::info("{}:SInsertPresetScene groupIdx={}, dest={},src={}, flag={}", c.name(), c.p[0], dest, src, flag);
    changePresetList(c, [&](COutputGroupPresets& g) { return g.insertPresetScene(dest, src, flag == 1); });
}

void sortPresetScenesById(CCommandCall& c) {
    logging::info("{}:SResetPresetScenceSort groupIdx={}", c.name(), c.p[0]);
    changePresetList(c, [](COutputGroupPresets& g) { return g.sortPresetScenes(); });
}

// ---- emptying and removing ----

// With cycling paused: the model step on the group; when it found
// something, the scene-group step, the same on the partner, the uploads
// (partner first) and the resource count of the ids.
template <class Step, class SceneGroupStep>
void clearPresets(CCommandCall& c, uint8_t groupIdx, const std::vector<uint16_t>& ids, Step step,
                  SceneGroupStep sceneGroupStep) {
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;
    c.context.pausePresetCycling();
    if (step(group->presets())) {
        sceneGroupStep(group->presets());
        if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
            step(partner->presets());
            sceneGroupStep(partner->presets());
            presetListChanged(c, partner->identity().getGroupIdx());
        }
        presetListChanged(c, groupIdx);
        refreshPresetUsage(c, ids);
    }
    c.context.resumePresetCycling();
}

void removePresetScene(CCommandCall& c) {
    const uint16_t presetId = c.reader().get16(1);
    logging::info("{}:SDeletePresetScene groupIdx={}, presetSceneId={}", c.name(), c.p[0], presetId);
    clearPresets(
        c, c.p[0], {presetId}, [&](COutputGroupPresets& g) { return g.deletePresetScene(presetId); },
        [&](COutputGroupPresets& g) { g.removePresetFromSceneGroups(presetId); });
}

void emptyPresetScene(CCommandCall& c) {
    const uint16_t presetId = c.reader().get16(1);
    logging::info("{}:SDeletePresetScene groupIdx={}, presetSceneId={}", c.name(), c.p[0], presetId);
    clearPresets(
        c, c.p[0], {presetId}, [&](COutputGroupPresets& g) { return g.setPresetSceneEmpty(presetId, true); },
        [&](COutputGroupPresets& g) { g.removePresetFromSceneGroups(presetId); });
}

// The ids the frame carries, at most the count it names: a short frame
// never names preset 0 by its missing bytes.
void emptyPresetScenes(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t groupIdx = r.padded8(0);
    const uint16_t count = r.padded16(1);
    logging::info("{}:SDeleteMultiPresetScene groupIdx={},deletePresetSceneCnt = {}", c.name(), groupIdx, count);
    constexpr size_t kIdsAt = 3;
    const size_t present = c.p.size() > kIdsAt ? (c.p.size() - kIdsAt) / 2 : 0;
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < std::min<size_t>(count, present); ++i) ids.push_back(r.get16(kIdsAt + 2 * i));
    if (ids.size() < count) logging::warn("{}: {} of {} ids in the frame", c.name(), ids.size(), count);
    clearPresets(
        c, groupIdx, ids, [&](COutputGroupPresets& g) { return g.setPresetScenesEmpty(ids); },
        [&](COutputGroupPresets& g) { g.removePresetsFromSceneGroups(ids); });
}

}  // namespace

std::span<const SCommandRow> presetSceneRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x100200,
         .payloadLen = 3,
         .actionLog = logPresetSceneLoad,
         .refusals = kLoadByIdRefusals,
         .handler = loadPresetSceneById},
        {.number = 0x100300, .payloadLen = 71, .refusals = kStoredHeldRefusals, .handler = renamePresetScene},
        {.number = 0x100400, .payloadLen = 3, .refusals = kStoredHeldRefusals, .handler = removePresetScene},
        {.number = 0x100500, .payloadLen = 4, .refusals = kStoredHeldRefusals, .handler = flagPresetColorAndBright},
        {.number = 0x100701, .payloadLen = 69, .refusals = kStoredHeldRefusals, .handler = savePresetSceneById},
        {.number = 0x100702, .payloadLen = 6, .refusals = kStoredHeldRefusals, .handler = movePresetScene},
        {.number = 0x100703,
         .payloadLen = 3,
         .actionLog = logPresetSceneLoadByIndex,
         .refusals = kLoadByPositionRefusals,
         .handler = loadPresetSceneByPosition},
        {.number = 0x100704, .payloadLen = 3, .handler = logEmptyPresetScenes},
        {.number = 0x100705, .payloadLen = 4, .refusals = kStoredHeldRefusals, .handler = capturePresetScene},
        {.number = 0x100706, .payloadLen = 3, .refusals = kStoredHeldRefusals, .handler = emptyPresetScene},
        {.number = 0x100707, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = emptyPresetScenes},
        {.number = 0x100708, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = setPresetSceneColor},
        {.number = 0x100712, .payloadLen = 4, .refusals = kStoredHeldRefusals, .handler = sortPresetScenesById, .dump = EDump::None},
    };
    return kRows;
}
