/*
 * Describes the brightness and colour commands of a group as data, with no handler code of its
 * own. A command arrives through its row, and runGroupSetting then logs the fields, calls the
 * row's setter on the addressed group and, if the setter reports a change, writes the row's block
 * and uploads its data block. Adding or changing a command therefore means editing one table
 * entry, whose payload length, log fields and setter offsets have to agree with each other.
 */
#include "commands/output_group/BrightColorCommands.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

using namespace ogsetting;

// Payload byte 0 is the group and the value starts at byte 1, so a 16-bit value needs payloadLen 3
// and a single byte payloadLen 2. The fields fill the placeholders of the log text in order, so
// their number and order must match it. Hue and bright compensation are signed: raw 0xFFF6 is -10,
// and the log field has to be s16 like the setter's read. No row sets mirror, so the default
// applies and the double-canvas partner follows.
constexpr SGroupSetting kBrightColorSettings[] = {
    {.number = 0x105000, .payloadLen = 3, .log = "{}:SSetOGBright groupIdx={},brightness={}",
     .fields = {className(), u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setBright(u16At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105100, .payloadLen = 2, .log = "{}:SEnableOGColorTemperature groupIdx={},enable={}",
     .fields = {className(), u8(0), u8(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setColorTemperatureEnable(u8At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105200, .payloadLen = 3, .log = "{}:SSetOGColorTemperature groupIdx={},colorTemp={}",
     .fields = {className(), u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setColorTemperature(u16At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105300, .payloadLen = 3, .log = "{}:SSetOGR groupIdx={},r={}",
     .fields = {className(), u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setRedGain(u16At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105400, .payloadLen = 3, .log = "{}:SSetOGG groupIdx={},g={}",
     .fields = {className(), u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setGreenGain(u16At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105500, .payloadLen = 3, .log = "{}:SSetOGB groupIdx={},b={}",
     .fields = {className(), u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setBlueGain(u16At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    // The four picture adjustments log their fields alone.
    {.number = 0x105600, .payloadLen = 3, .log = "groupIdx={},hue={}",
     .fields = {u8(0), s16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setHue(s16At(p, 1)); },
     .ids = {kPictureAdjustBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105700, .payloadLen = 3, .log = "groupIdx={},saturation={}",
     .fields = {u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setSaturation(u16At(p, 1)); },
     .ids = {kPictureAdjustBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105800, .payloadLen = 3, .log = "groupIdx={},brightCompensation={}",
     .fields = {u8(0), s16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setBrightCompensation(s16At(p, 1)); },
     .ids = {kPictureAdjustBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105900, .payloadLen = 3, .log = "groupIdx={},contrast={}",
     .fields = {u8(0), u16(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setContrast(u16At(p, 1)); },
     .ids = {kPictureAdjustBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105a00, .payloadLen = 2, .log = "{}:SSetOGBetterGray groupIdx={},flag={}",
     .fields = {className(), u8(0), u8(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setBetterGray(u8At(p, 1)); },
     .ids = {kBrightColorBlock}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x105b00, .payloadLen = 2, .log = "{}:SEnableOGPreciseColorManagement groupIdx={},flag={}",
     .fields = {className(), u8(0), u8(1)},
     .set = [](COutputGroup& g, Payload p) { return g.setPreciseColorEnable(u8At(p, 1)); },
     .ids = {kGamutBlock}, .codes = {DB_OGPreciseColorManagement}},
};

// The table is a template argument taken by reference, so it has to be a constant with static
// storage; a local array would not do.
constexpr auto kBrightColorRows = settingRows<kBrightColorSettings>();

}  // namespace

// The span points into a static array, so callers may keep it.
std::span<const SCommandRow> brightColorRows() { return kBrightColorRows; }
