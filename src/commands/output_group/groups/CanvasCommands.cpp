// A group's name and canvas: the name, the canvas size (a new size starts
// the content of the group and of its other canvas over), the canvas
// auto-calculation flag and the box distribution. None of them answers.
// Rows 0x107000, 0x107300, 0x107301, 0x107302.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"

#include "commands/output_group/GroupSetting.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/ResourceUsage.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace ogcanvas {

using namespace ogsetting;

constexpr size_t kNameBytes = 64;

constexpr SGroupSetting kCanvasSettings[] = {
    {.number = 0x107301, .payloadLen = 2, .log = "{}:SSetOGCanvasCalculationMethod groupIdx={},autoCalculation={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setCanvasCalcFlag(r.padded8(1)); }>,
     .codes = {DB_OGOutputPortJoint}, .mirror = false},
    {.number = 0x107302, .payloadLen = 13,
     .log = "{}:SSetOGBoxDistribution groupIdx={},rowCnt={},columnCnt={},width={},height={}",
     .fields = {className(), u8(0), u16(1), u16(3), u32(5), u32(9)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) {
         return g.setBoxDistribution(r.padded16(1), r.padded16(3), static_cast<int32_t>(r.padded32(5)), static_cast<int32_t>(r.padded32(9)));
     }>,
     .codes = {DB_OGOutputPortJoint}, .mirror = false},
};

constexpr auto kCanvasSettingRows = settingRows<kCanvasSettings>();

// The name is its 64 bytes as sent: any differing byte, also one after the
// text's end, is a change; the group then keeps the text up to its first
// zero byte. Nothing is read or logged past the 64 bytes.
void setGroupName(CCommandCall& c) {
    const auto name = std::span<const uint8_t>(c.p).subspan(1, kNameBytes);
    logging::info("{}:SSetOGName groupIdx={},,name={}", c.name(), c.p[0], fixedText(name, kNameBytes));
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    const OGName stored = group->getName();
    if (std::memcmp(stored.data(), name.data(), kNameBytes) == 0) return;
    group->setName(reinterpret_cast<const char*>(name.data()), kNameBytes);
    c.groupChanged(group->identity().getGroupIdx(), {DB_OGName});
}

// The content a canvas size no longer fits: layers, scene groups (one empty
// group 0 stays), split line, preset scenes, OSD items, background images.
void startContentOver(COutputGroup& group, uint8_t workingMode) {
    group.layers().resetOGLayers(workingMode);
    group.presets().deleteSceneGroup(COutputGroupPresets::kAllIds);
    group.ports().clearSplitLine();
    group.presets().setPresetSceneEmpty(COutputGroupPresets::kAllIds, true);
    group.osd().resetOsdInfos();
    group.osd().resetBackgroundImages();
}

const FpgaParamBlockSet kCanvasIds = {
    EFpgaParamBlock::Background,    EFpgaParamBlock::Layers,         EFpgaParamBlock::Stereo3DMode,
    EFpgaParamBlock::LogoParam,     EFpgaParamBlock::SubtitleParam,  EFpgaParamBlock::PreviewInputs,
    EFpgaParamBlock::PreviewLayers, EFpgaParamBlock::PreviewSources, EFpgaParamBlock::BackgroundParam};

// A new size starts both canvases over, the addressed one first; preset
// cycling stays paused while the groups are rebuilt. The other canvas takes
// the size whatever it had.
void resizeCanvas(CCommandCall& c) {
    const wire::ByteReader r = c.reader();
    const int32_t width = static_cast<int32_t>(r.padded32(1));
    const int32_t height = static_cast<int32_t>(r.padded32(5));
    logging::info("{}:SSetOGCanvas groupIdx={},canvasWidth={},canvasHeight={}", c.name(), c.p[0], width, height);
    ICommandsModelView& model = c.modelView();
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !group->ports().setCanvasSize(width, height)) return;
    const uint8_t workingMode = static_cast<uint8_t>(c.deviceRecord().getMiscInfo() >> 16);
    std::vector<uint8_t> changed = {group->identity().getGroupIdx()};
    c.context.pausePresetCycling();
    startContentOver(*group, workingMode);
    c.writeGroupParams(group, kCanvasIds);
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        partner->ports().setCanvasSize(width, height);
        startContentOver(*partner, workingMode);
        changed.push_back(partner->identity().getGroupIdx());
        c.writeGroupParams(partner, kCanvasIds);
    }
    model.updateLayerBackups();
    SPresetResourceItems presets;
    presets.flags = SPresetResourceItems::kAll | SPresetResourceItems::kPresets;
    carryOutModelEffects(c.context.modelEffects(), model.updatePresetResourceUsage(presets, true));
    c.context.resumePresetCycling();
    groupsScenesChanged(c, changed);
    groupsContentChanged(c, changed);
    c.uploadBlocks({DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo, DB_Audio});
}

constexpr SCommandRow kOwnRows[] = {
    {.number = 0x107000, .payloadLen = 1 + kNameBytes, .refusals = kStoredHeldRefusals, .handler = setGroupName},
    {.number = 0x107300, .payloadLen = 9, .refusals = kStoredHeldRefusals, .handler = resizeCanvas},
};

std::vector<SCommandRow> buildCanvasRows() {
    std::vector<SCommandRow> rows(std::begin(kOwnRows), std::end(kOwnRows));
    rows.insert(rows.end(), kCanvasSettingRows.begin(), kCanvasSettingRows.end());
    return rows;
}

}  // namespace ogcanvas

std::span<const SCommandRow> canvasRows() {
    // Built on first use: the registry keeps pointers to these rows.
    static const std::vector<SCommandRow> rows = ogcanvas::buildCanvasRows();
    return rows;
}

std::span<const ogsetting::SGroupSetting> ogsetting::canvasSettings() { return ogcanvas::kCanvasSettings; }
