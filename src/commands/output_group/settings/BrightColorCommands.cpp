// A group's brightness and colour adjustment (0x1050 to 0x105B): brightness,
// colour-temperature enable and value, red, green and blue gains, hue,
// saturation, bright compensation, contrast, better gray and the
// precise-colour-management enable. Each stores its value unchecked, and
// on a change writes NetportBright, PictureAdjust or Gamut and uploads DB 61 (62 for precise
// colour), the double-canvas partner first. None answers.

#include "commands/output_group/OutputGroupTables.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroupColor.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

using namespace ogsetting;

// Describes one-value colour settings as data, so adding one means adding an entry rather than a
// handler. The payload starts with the group index at offset 0 and the value follows at offset 1,
// hence payloadLen 2 for a byte and 3 for a 16-bit value. An entry's set reads that value and
// returns the model setter's result, while ids and codes name the FPGA blocks and data blocks that
// go with a change. Offsets appear in both fields and set and must move together, or the log shows
// another value than the one stored. Hue and brightCompensation are signed: 0xFFFF reaches the
// model as -1.
constexpr SGroupSetting kBrightColorSettings[] = {
    {.number = 0x105000, .payloadLen = 3, .log = "{}:SSetOGBright groupIdx={},brightness={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBright(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105100, .payloadLen = 2, .log = "{}:SEnableOGColorTemperature groupIdx={},enable={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setColorTemperatureEnable(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105200, .payloadLen = 3, .log = "{}:SSetOGColorTemperature groupIdx={},colorTemp={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setColorTemperature(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105300, .payloadLen = 3, .log = "{}:SSetOGR groupIdx={},r={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setRedGain(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105400, .payloadLen = 3, .log = "{}:SSetOGG groupIdx={},g={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setGreenGain(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105500, .payloadLen = 3, .log = "{}:SSetOGB groupIdx={},b={}",
     .fields = {className(), u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBlueGain(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    // The four picture adjustments log their fields alone.
    {.number = 0x105600, .payloadLen = 3, .log = "groupIdx={},hue={}",
     .fields = {u8(0), s16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setHue(static_cast<int16_t>(r.padded16(1))); }>,
     .ids = {EFpgaParamBlock::PictureAdjust}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105700, .payloadLen = 3, .log = "groupIdx={},saturation={}",
     .fields = {u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setSaturation(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::PictureAdjust}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105800, .payloadLen = 3, .log = "groupIdx={},brightCompensation={}",
     .fields = {u8(0), s16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBrightCompensation(static_cast<int16_t>(r.padded16(1))); }>,
     .ids = {EFpgaParamBlock::PictureAdjust}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105900, .payloadLen = 3, .log = "groupIdx={},contrast={}",
     .fields = {u8(0), u16(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setContrast(r.padded16(1)); }>,
     .ids = {EFpgaParamBlock::PictureAdjust}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105a00, .payloadLen = 2, .log = "{}:SSetOGBetterGray groupIdx={},flag={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBetterGray(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::NetportBright}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105b00, .payloadLen = 2, .log = "{}:SEnableOGPreciseColorManagement groupIdx={},flag={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setPreciseColorEnable(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGPreciseColorManagement}},
};

// Computed at compile time from the table above, which is passed as a template argument and so
// must be a constant with static storage, declared before this line. A new setting belongs in the
// table; editing rows separately would let the command numbers and lengths drift away from the
// setters they belong to.
constexpr auto kBrightColorRows = settingRows<kBrightColorSettings>();

}  // namespace

// The array has internal linkage, so other source files reach the rows through this function. The
// span owns nothing and only points at the array; that holds for the whole run because the array
// lives at namespace scope, whereas rows built in a local variable here would dangle on return.
std::span<const SCommandRow> brightColorRows() { return kBrightColorRows; }

// Gives out the descriptions themselves, with their setters, block ids and upload codes, next to
// the command rows derived from them. The span takes its length from the array, twelve entries
// now, so it follows additions without a count to maintain. Both views come from one table and
// therefore cannot disagree about a setting.
std::span<const ogsetting::SGroupSetting> ogsetting::brightColorSettings() { return kBrightColorSettings; }
