// A group's colour space and screen calibration (0x105C to 0x1064): the
// output colour space (a mode or eight custom chromaticities), the screen's
// primaries before calibration (a mode or twelve custom Lxy values) and the
// calibration target (mode, colour space, its brightness, or twelve custom
// values). Values are stored as they arrive (floats bit for bit, compared
// as bytes); a change writes the gamut block (28) and uploads DB 62, the
// double-canvas partner first. 0x1063 is a stub. None answers.

#include "commands/output_group/OutputGroupTables.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroupColor.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Wire.h"

namespace {

using namespace ogsetting;

// The custom blocks as the payload carries them from offset 1, byte for
// byte (a short payload reads as zeros).
template <class T>
T blockAt1(const wire::ByteReader& r) {
    T block{};
    wire::loadRecord(std::span<const uint8_t>(r.data(), r.size()), 1, block);
    return block;
}

constexpr SGroupSetting kColorSpaceSettings[] = {
    {.number = 0x105c00, .payloadLen = 2, .log = "{}:SSetOGOutputColorSpace groupIdx={},mode={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setOutputColorSpace(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    {.number = 0x105d00, .payloadLen = 33,
     .log = "{}:SSetOGCustomOutputColorSpace groupIdx={},rx={},ry={},gx={},gy={},bx={},by={},wx={},wy={}",
     .fields = {className(), u8(0), f32(1), f32(5), f32(9), f32(13), f32(17), f32(21), f32(25), f32(29)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setCustomOutputColorSpace(blockAt1<SOGChromaticity>(r)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    {.number = 0x105e00, .payloadLen = 2, .log = "{}:SSetOGBeforeCaliScreenLxyMode groupIdx={},mode={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBeforeCaliScreenLxyMode(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    // The separators before bl and wl are fullwidth commas, as hosts' logs
    // have always shown them.
    {.number = 0x105f00, .payloadLen = 49,
     .log = "{}:SSetOGBeforeCaliScreenCustomLxy groupIdx={},rl={},rx={},ry={},gl={},gx={},gy={}\uff0c"
            "bl={},bx={},by={}\uff0cwl={},wx={},wy={}",
     .fields = {className(), u8(0), f32(1), f32(5), f32(9), f32(13), f32(17), f32(21), f32(25), f32(29), f32(33),
                f32(37), f32(41), f32(45)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBeforeCaliScreenCustomLxy(blockAt1<SOGScreenLxy>(r)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    {.number = 0x106000, .payloadLen = 2, .log = "{}:SSetOGAfterCaliScreenLxyMode groupIdx={},mode={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setAfterCaliScreenLxyMode(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    {.number = 0x106100, .payloadLen = 2, .log = "{}:SSetOGAfterCaliScreenColorSpace groupIdx={},mode={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setAfterCaliScreenColorSpace(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    {.number = 0x106200, .payloadLen = 3, .log = "{}:SSetOGAfterCaliScreenColorSpaceBright groupIdx={},bright={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setAfterCaliScreenColorSpaceBright(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
    {.number = 0x106400, .payloadLen = 49,
     .log = "{}:SSetOGAfterCaliScreenCustomLxy groupIdx={},rl={},rx={},ry={},gl={},gx={},gy={}\uff0c"
            "bl={},bx={},by={}\uff0cwl={},wx={},wy={}",
     .fields = {className(), u8(0), f32(1), f32(5), f32(9), f32(13), f32(17), f32(21), f32(25), f32(29), f32(33),
                f32(37), f32(41), f32(45)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setAfterCaliScreenCustomLxy(blockAt1<SOGScreenLxy>(r)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
};

constexpr auto kColorSpaceRows = settingRows<kColorSpaceSettings>();

}  // namespace

std::span<const SCommandRow> colorSpaceRows() { return kColorSpaceRows; }

std::span<const ogsetting::SGroupSetting> ogsetting::colorSpaceSettings() { return kColorSpaceSettings; }
