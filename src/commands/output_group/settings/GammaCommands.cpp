// A group's automatic brightness, colour-switch enable, gamma, and red,
// green and blue highlight and shadow (0x106D, 0x106F01 to 0x106F22), none
// mirrored to a double canvas's partner and none answered. The automatic
// brightness sends the group's frame at once (also while its batch is
// open), with no save; the colour-switch enable is only stored; the gamma is
// saved and uploaded (DB 61) with no FPGA write; highlight and shadow write
// HighlightShadow and upload DB 61; the gamma query asks the receiving cards,
// which report nothing yet.

#include "commands/output_group/OutputGroupTables.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

using namespace ogsetting;

constexpr SGroupSetting kGammaSettings[] = {
    {.number = 0x106f02, .payloadLen = 6, .log = "{}:setOGGamma groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setGamma(r.padded16(4)); }>,
     .ids = {}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
    {.number = 0x106f10, .payloadLen = 6, .log = "{}:setOGRedHightLight groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setRedHighLight(r.padded16(4)); }>,
     .ids = {EFpgaParamBlock::HighlightShadow}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
    {.number = 0x106f11, .payloadLen = 6, .log = "{}:setOGGreenHightLight groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setGreenHighLight(r.padded16(4)); }>,
     .ids = {EFpgaParamBlock::HighlightShadow}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
    {.number = 0x106f12, .payloadLen = 6, .log = "{}:setOGBlueHightLight groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBlueHighLight(r.padded16(4)); }>,
     .ids = {EFpgaParamBlock::HighlightShadow}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
    {.number = 0x106f20, .payloadLen = 6, .log = "{}:setOGRedShadow groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setRedShadow(r.padded16(4)); }>,
     .ids = {EFpgaParamBlock::HighlightShadow}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
    {.number = 0x106f21, .payloadLen = 6, .log = "{}:setOGGreenShadow groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setGreenShadow(r.padded16(4)); }>,
     .ids = {EFpgaParamBlock::HighlightShadow}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
    {.number = 0x106f22, .payloadLen = 6, .log = "{}:setOGBlueShadow groupIdx={},value={}",
     .fields = {className(), u8(0), u16(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBlueShadow(r.padded16(4)); }>,
     .ids = {EFpgaParamBlock::HighlightShadow}, .codes = {DB_OGColorAndBrightInfo}, .mirror = false},
};

constexpr auto kGammaRows = settingRows<kGammaSettings>();

// The automatic-brightness frame goes out at once, past the batch, with no
// save and no upload.
void setGroupAutoBright(CCommandCall& c) {
    static constexpr SLogField kFields[] = {className(), u8(0), u8(1), u8(2)};
    logFields(c, "{}:SSetOGAutoBright groupIdx={}, enable={}, bright={}", kFields);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    if (!group->colour().setAutoBright(c.reader().padded8(1), c.reader().padded8(2))) return;
    c.context.sendGroupFrames(EGroupFrames::AutoBright, group->identity().getGroupIdx());
}

// Only stored: no frame, save or upload carries the colour switch yet.
void enableColorSwitch(CCommandCall& c) {
    static constexpr SLogField kFields[] = {className(), u8(0), u8(4)};
    logFields(c, "{}:SEnableOGColorSwitch groupIdx={},enable={}", kFields);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    group->colour().setColorSwitchEnable(c.reader().padded8(4));
}

void queryGamma(CCommandCall& c) {
    static constexpr SLogField kFields[] = {className(), u8(0)};
    logFields(c, "{}:GetOGGamma groupIdx={}", kFields);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    c.context.readGammaFromCards(group->identity().getGroupIdx());
}

constexpr SCommandRow kAutoBrightGammaQueryRows[] = {
    {.number = 0x106d00, .payloadLen = 3, .handler = setGroupAutoBright},
    {.number = 0x106f01, .payloadLen = 5, .handler = enableColorSwitch},
    {.number = 0x106f03, .payloadLen = 4, .handler = queryGamma},
};

}  // namespace

std::span<const SCommandRow> gammaRows() { return kGammaRows; }

std::span<const SCommandRow> autoBrightGammaQueryRows() { return kAutoBrightGammaQueryRows; }

std::span<const ogsetting::SGroupSetting> ogsetting::gammaSettings() { return kGammaSettings; }
