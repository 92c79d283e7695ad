// A group's 3D output (enable, output order, output mode, right-eye inputs)
// and its vertical synchronisation (source mode, source video, frame
// interval, phase). The vsync commands recompute the current vsync and
// carry the other canvas of a double canvas along without writing it.
// None of them answers.
// Rows 0x108001 to 0x108004 and 0x108501 to 0x108504.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Log.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace ogstereovsync {

using namespace ogsetting;


constexpr SGroupSetting kStereoSettings[] = {
    {.number = 0x108001, .payloadLen = 2, .log = "{}:SEnable3D groupIdx={},bEnable={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.set3DEnable(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Stereo3DEnable}, .codes = {DB_OG3DInfo}, .mirror = false},
    {.number = 0x108002, .payloadLen = 6, .log = "{}: SSet3DOutputOrdergroupIdx={},left={},delayTime={}",
     .fields = {className(), u8(0), u8(1), u32(2)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.set3DOutputOrder(r.padded8(1), r.padded32(2)); }>,
     .ids = {EFpgaParamBlock::Stereo3DOrder}, .codes = {DB_OG3DInfo}, .mirror = false},
    // Row start comes first in the payload, line start second.
    {.number = 0x108003, .payloadLen = 6, .log = "{}:SSet3DOutputMode groupIdx={},mode={},lineStart={},rowStart={}",
     .fields = {className(), u8(0), u8(1), u16(4), u16(2)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.set3DOutputMode(r.padded8(1), r.padded16(4), r.padded16(2)); }>,
     .ids = {EFpgaParamBlock::Stereo3DMode}, .codes = {DB_OG3DInfo}, .mirror = false},
};

constexpr auto kStereoSettingRows = settingRows<kStereoSettings>();

constexpr size_t kRightEyeAt = 4;
constexpr size_t kRightEyeEntry = sizeof(SOG3DRightEyeInput);
static_assert(kRightEyeEntry == 10, "a right-eye entry is 10 bytes");
// The 34-byte payload holds three entries; a larger count takes those.
constexpr size_t kRightEyeMax = 3;
constexpr uint16_t kRightEyePayload = kRightEyeAt + kRightEyeMax * kRightEyeEntry;

// Any non-empty list replaces the stored one and counts as a change.
void setRightEyeInputs(CCommandCall& c) {
    const uint8_t count = c.p[1];
    logging::info("{}:SSet3DRightEyeInputgroupIdx={},rightEyeCnt={}", c.name(), c.p[0], count);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    std::vector<SOG3DRightEyeInput> inputs(std::min<size_t>(count, kRightEyeMax));
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::memcpy(&inputs[i], c.p.data() + kRightEyeAt + i * kRightEyeEntry, kRightEyeEntry);
    }
    if (!group->colour().set3DRightEyeInput(inputs)) return;
    writeAndReport(c, *group, {EFpgaParamBlock::Stereo3DMode}, {DB_OG3DInfo});
}

// Source mode and source video: both canvases take the value and recompute
// their current vsync; only the addressed group is written; both report,
// the addressed one first.
template <class Apply>
void setVsyncSource(CCommandCall& c, Apply&& apply) {
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !apply(group->ports())) return;
    std::vector<COutputGroup*> changed = {group};
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        apply(partner->ports());
        partner->boards().calCurrentVsync();
        changed.push_back(partner);
    }
    group->boards().calCurrentVsync();
    c.writeGroupParams(group, {EFpgaParamBlock::Vsync});
    for (COutputGroup* g : changed) c.groupChanged(g->identity().getGroupIdx(), {DB_OGVsyncInfo});
    c.uploadBlocks({DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo});
}

void setGroupVsyncMode(CCommandCall& c) {
    const uint8_t mode = c.p[1];
    logging::info("{}:SSetOGVsync groupIdx={},vsync={}", c.name(), c.p[0], mode);
    setVsyncSource(c, [&](COutputGroupPorts& g) { return g.setVsyncMode(mode); });
}

void setGroupVsyncSource(CCommandCall& c) {
    const wire::ByteReader r = c.reader();
    const uint16_t slot = r.padded16(1);
    const std::vector<uint8_t>& p = c.p;
    logging::info("{}:SSetOGVsyncSource groupIdx={},slot={},boardType={},boardIdx={},videoType={},videoIdx={}",
                  c.name(), p[0], slot, p[3], p[4], p[5], p[6]);
    setVsyncSource(c, [&](COutputGroupPorts& g) { return g.setVsyncSource(slot, p[3], p[4], p[5], p[6]); });
}

// Frame interval and phase: the other canvas takes the value and reports
// first; only the addressed group is written.
void setGroupFrameInterval(CCommandCall& c) {
    const uint32_t hundredths = c.reader().padded32(1);
    logging::info("{}:SSetOGFrameInterval groupIdx={},frameInterval={}", c.name(), c.p[0], hundredths);
    COutputGroup* group = addressedGroup(c);
    constexpr int kHundredths = 1;
    if (group == nullptr || !group->ports().setFrameInterval(kHundredths, static_cast<double>(hundredths))) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        partner->ports().setFrameInterval(kHundredths, static_cast<double>(hundredths));
        partner->boards().calCurrentVsync();
        c.groupChanged(partner->identity().getGroupIdx(), {DB_OGVsyncInfo});
    }
    group->boards().calCurrentVsync();
    c.writeGroupParams(group, {EFpgaParamBlock::Vsync});
    c.groupChanged(group->identity().getGroupIdx(), {DB_OGVsyncInfo});
    c.uploadBlocks({DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo});
}

// The phase changes no current vsync and nothing of the preview.
void setGroupVsyncPhase(CCommandCall& c) {
    const uint32_t phase = c.reader().padded32(1);
    logging::info("{}:SSetOGVsyncPhase groupIdx={},phase={}", c.name(), c.p[0], phase);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !group->ports().setVsyncPhase(static_cast<int32_t>(phase))) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        partner->ports().setVsyncPhase(static_cast<int32_t>(phase));
        c.groupChanged(partner->identity().getGroupIdx(), {DB_OGVsyncInfo});
    }
    c.writeGroupParams(group, {EFpgaParamBlock::Vsync});
    c.groupChanged(group->identity().getGroupIdx(), {DB_OGVsyncInfo});
}

constexpr SCommandRow kOwnRows[] = {
    {.number = 0x108004, .payloadLen = kRightEyePayload, .refusals = kStoredHeldRefusals, .handler = setRightEyeInputs},
    {.number = 0x108501, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = setGroupVsyncMode},
    {.number = 0x108502, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = setGroupVsyncSource},
    {.number = 0x108503, .payloadLen = 5, .refusals = kStoredHeldRefusals, .handler = setGroupFrameInterval},
    {.number = 0x108504, .payloadLen = 5, .refusals = kStoredHeldRefusals, .handler = setGroupVsyncPhase},
};

std::vector<SCommandRow> buildStereoVsyncRows() {
    std::vector<SCommandRow> rows(kStereoSettingRows.begin(), kStereoSettingRows.end());
    rows.insert(rows.end(), std::begin(kOwnRows), std::end(kOwnRows));
    return rows;
}

}  // namespace ogstereovsync

std::span<const SCommandRow> stereoVsyncRows() {
    // Built on first use: the registry keeps pointers to these rows.
    static const std::vector<SCommandRow> rows = ogstereovsync::buildStereoVsyncRows();
    return rows;
}

std::span<const ogsetting::SGroupSetting> ogsetting::stereoSettings() { return ogstereovsync::kStereoSettings; }
