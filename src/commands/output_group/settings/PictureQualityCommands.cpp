// A group's HDR mode and dynamic calibration, output bit width, image-quality
// mode (switch and factory reset) and black level (0x1067 to 0x106B; 0x106C
// is a stub). HDR writes the Gamut block and uploads DB 63; the bit
// width writes BitWidth (and TestPattern when the test colour
// follows the new width) with DB 87 (and 75), then the preview board's
// source and layer lists; an image-quality mode brings a whole set of
// brightness and colour values, so both NetportBright and
// PictureAdjust are written, with DB 61; the black level
// writes BlackLevel with DB 61. The double-canvas partner goes first. None
// answers.

#include "commands/output_group/OutputGroupTables.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

using namespace ogsetting;

constexpr SGroupSetting kPictureQualitySettings[] = {
    {.number = 0x106700, .payloadLen = 2, .log = "{}:SSetOGHDRMode groupIdx={},,mode={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setHdrMode(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGHDRInfo}},
    {.number = 0x106800, .payloadLen = 2, .log = "{}:SSetOGHDRDynamicCali groupIdx={},flag={}",
     .fields = {className(), u8(0), u8(1)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setHdrDynamicCaliEnable(r.padded8(1)); }>,
     .ids = {EFpgaParamBlock::Gamut}, .codes = {DB_OGHDRInfo}},
    // A mode brings hue, saturation, compensation and contrast as well as
    // brightness and colour: both blocks, so the screen follows at once.
    {.number = 0x106a01, .payloadLen = 5, .log = "{}:SSetOGImageQualityMode groupIdx={}, mode={}",
     .fields = {className(), u8(0), u8(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.switchImageQualityMode(r.padded8(4)); }>,
     .ids = {EFpgaParamBlock::NetportBright, EFpgaParamBlock::PictureAdjust}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x106a02, .payloadLen = 5, .log = "{}:SResetOGImageQualityMode groupIdx={}, mode={}",
     .fields = {className(), u8(0), u8(4)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.resetImageQualityMode(r.padded8(4)); }>,
     .ids = {EFpgaParamBlock::NetportBright, EFpgaParamBlock::PictureAdjust}, .codes = {DB_OGColorAndBrightInfo}},
    {.number = 0x106b00, .payloadLen = 8, .log = "{}:setOGBlackLevel groupIdx={},blackLevel={}",
     .fields = {className(), u8(0), u16(6)},
     .set = onColour<[](COutputGroupColour& g, const wire::ByteReader& r) { return g.setBlackLevel(r.padded16(6)); }>,
     .ids = {EFpgaParamBlock::BlackLevel}, .codes = {DB_OGColorAndBrightInfo}},
};

constexpr auto kPictureQualityRows = settingRows<kPictureQualitySettings>();

// The test colour's level at a bit width: 8 bits for code 0, 10 for code 1,
// 12 for any other code.
uint16_t testLevel(uint8_t bitWidth) {
    const int bits = bitWidth == 0 ? 8 : bitWidth == 1 ? 10 : 12;
    return static_cast<uint16_t>((1u << bits) - 1);
}

// The bit width also moves the test colour to the new full level; ids and
// codes follow what the addressed group changed, and the partner takes them
// as they are.
void setGroupBitWidth(CCommandCall& c) {
    static constexpr SLogField kFields[] = {className(), u8(0), u8(1)};
    logFields(c, "{}:SSetOGBitWidth groupIdx={}, bitWidth={}", kFields);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    const uint8_t code = c.reader().padded8(1);
    if (!group->colour().setBitWidth(code)) return;
    const uint16_t level = testLevel(code);
    FpgaParamBlockSet ids = {EFpgaParamBlock::BitWidth};
    DataBlockCodes codes = {DB_OG3DMisc};
    if (group->colour().setTestModeRGB(level, level, level)) {
        ids.insert(EFpgaParamBlock::TestPattern);
        codes.push_back(DB_OGScreenStatus);
    }
    mirrorToPartner(c, group->ports(), ids, codes, [&](COutputGroup& partner) {
        partner.colour().setBitWidth(code);
        partner.colour().setTestModeRGB(level, level, level);
    });
    writeAndReport(c, *group, ids, codes);
    c.uploadBlocks({DB_PreviewBoardSourceInfo});
    c.uploadBlocks({DB_PreviewBoardLayerInfo});
}

constexpr SCommandRow kBitWidthRows[] = {
    {.number = 0x106900, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = setGroupBitWidth},
};

}  // namespace

std::span<const SCommandRow> pictureQualityRows() { return kPictureQualityRows; }

std::span<const SCommandRow> bitWidthRows() { return kBitWidthRows; }

std::span<const ogsetting::SGroupSetting> ogsetting::pictureQualitySettings() { return kPictureQualitySettings; }
