// A group's frequency multiplication (enable, mode, multiple, and the
// content, colour and coordinate of each of its ten frames) and frame
// remapping (enable, multiple). Values are stored as sent; a frame index
// above 9 changes nothing. No other canvas is touched and nothing answers.
// Rows 0x108601 to 0x108608.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroupPorts.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace ogfreqmult {

using namespace ogsetting;

// Maps frequency-multiplication commands onto the group's port model, in contrast to the colour
// tables, which use onColour. The ids follow what a value affects: mode and the two multiples
// rewrite FreqMultParam, the per-frame content, colour and coordinate rewrite FreqMultArea, and
// the two enables rewrite both. Per-frame entries carry the frame index at offset 1, which moves
// their values to offset 2 and beyond, and the index is handed to the setter untested. Coordinates
// are cast to signed, so 0xFFFFFFFF arrives as -1. Every entry sets mirror to false, and a new one
// must do so too to stay off the partner canvas.
constexpr SGroupSetting kFreqMultSettings[] = {
    {.number = 0x108601, .payloadLen = 2, .log = "{}:SEnableOGFreqMult groupIdx={},enable={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFreqMultEnable(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::FreqMultParam, EFpgaParamBlock::FreqMultArea}, .codes = {DB_OGFreqMultInfo},
     .mirror = false},
    {.number = 0x108602, .payloadLen = 2, .log = "{}:SSetOGFreqMultMode groupIdx={},mode={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFreqMultMode(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::FreqMultParam}, .codes = {DB_OGFreqMultInfo}, .mirror = false},
    {.number = 0x108603, .payloadLen = 2, .log = "{}:SSetOGFreqMultMultiple groupIdx={},multiple={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFreqMultMultiple(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::FreqMultParam}, .codes = {DB_OGFreqMultInfo}, .mirror = false},
    {.number = 0x108604, .payloadLen = 2, .log = "{}:SEnableOGFrameRemapping groupIdx={},enable={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFrameRemappingEnable(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::FreqMultParam, EFpgaParamBlock::FreqMultArea}, .codes = {DB_OGFreqMultInfo},
     .mirror = false},
    {.number = 0x108605, .payloadLen = 2, .log = "{}:SSetOGFrameRemappingMultiple groupIdx={},multiple={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFrameRemappingMultiple(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::FreqMultParam}, .codes = {DB_OGFreqMultInfo}, .mirror = false},
    // The content byte is logged as "multiple".
    {.number = 0x108606, .payloadLen = 3, .log = "{}:SSetOGFreqMultContent groupIdx={},idx={}, multiple={}",
     .fields = {className(), u8(0), u8(1), u8(2)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFreqMultContent(r.padded8(1), r.padded8(2)); }>,
     .ids = {EFpgaParamBlock::FreqMultArea}, .codes = {DB_OGFreqMultInfo}, .mirror = false},
    {.number = 0x108607, .payloadLen = 8, .log = "{}:SSetOGFreqMultRGB groupIdx={},idx={},r={},g={},b={}",
     .fields = {className(), u8(0), u8(1), u16(2), u16(4), u16(6)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) {
         // Index first, then red, green and blue as 16-bit values at offsets 2, 4 and 6; the last
         // one ends at byte 7, which fills the payload of 8. The same offsets stand in fields and
         // must change with these.
         return g.setFreqMultRGB(r.padded8(1), r.padded16(2), r.padded16(4), r.padded16(6));
     }>,
     .ids = {EFpgaParamBlock::FreqMultArea}, .codes = {DB_OGFreqMultInfo}, .mirror = false},
    {.number = 0x108608, .payloadLen = 10, .log = "{}:SSetOGFreqMultCoordinate groupIdx={},idx={},x={},y={}",
     .fields = {className(), u8(0), u8(1), u32(2), u32(6)},
     .set = onPorts<[](COutputGroupPorts& g, const wire::ByteReader& r) { return g.setFreqMultCoordinate(r.padded8(1), static_cast<int32_t>(r.padded32(2)), static_cast<int32_t>(r.padded32(6))); }>,
     .ids = {EFpgaParamBlock::FreqMultArea}, .codes = {DB_OGFreqMultInfo}, .mirror = false},
};

// Derived at compile time, so the table must stay a constant declared above this line; new
// commands go there.
constexpr auto kFreqMultRows = settingRows<kFreqMultSettings>();

}  // namespace ogfreqmult

// Outside the namespace, hence the qualified name. The returned span stays valid because the rows
// have static storage.
std::span<const SCommandRow> freqMultRows() { return ogfreqmult::kFreqMultRows; }

// Exposes the same eight entries that the rows are derived from, including their setters and ids,
// without copying them.
std::span<const ogsetting::SGroupSetting> ogsetting::freqMultSettings() { return ogfreqmult::kFreqMultSettings; }
