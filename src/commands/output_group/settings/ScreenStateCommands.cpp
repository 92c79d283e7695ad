// The run-time state of one group's screen: output on or off with its black
// fade time, freeze, the sender test pattern and its colour, trimming, the
// trimming crosshair and the camera correction. Each writes its FPGA block
// through the group's batch when the value changed; none answers and none
// repeats its change on a linked canvas.
// Rows 0x101000 to 0x101600.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

COutputGroup* screenGroup(CCommandCall& c) { return c.group(c.p[0]); }

void enableScreen(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t groupIdx = r.get8(0);
    const uint8_t enable = r.get8(1);
    const uint16_t fadeTime = r.get16(2);
    logging::info("{}:SEnableScreen groupIdx={},enable={}, time:{} ms", c.name(), groupIdx, enable, fadeTime);
    COutputGroup* group = screenGroup(c);
    if (group == nullptr) return;
    const bool changed = group->colour().setScreenEnable(enable);
    // Stored before ScreenEnable is built, so the switch this command makes
    // already fades with the new time.
    group->colour().setBlackFadeTime(fadeTime);
    if (changed) {
        c.writeGroupParams(group, {EFpgaParamBlock::ScreenEnable});
        c.uploadGroupBlocks(groupIdx, {DB_OGScreenStatus});
    }
    c.groupChanged(groupIdx, {DB_OG3DMisc});
}

void freezeScreen(CCommandCall& c) {
    logging::info("{}:SFreezeScreen groupIdx={},enable={}", c.name(), c.p[0], c.p[1]);
    COutputGroup* group = screenGroup(c);
    if (group == nullptr || !group->colour().setFreezeScreen(c.p[1])) return;
    c.writeGroupParams(group, {EFpgaParamBlock::ScreenFreeze});
    c.uploadGroupBlocks(c.p[0], {DB_OGScreenStatus});
}

void setGroupTestMode(CCommandCall& c) {
    const uint8_t mode = c.p[1];
    const uint8_t colorSpace = c.p[2];
    logging::info("{}:SSetSenderTestMode groupIdx={},measuringColorSpace={},mode={}", c.name(), c.p[0], colorSpace,
                  mode);
    COutputGroup* group = screenGroup(c);
    if (group == nullptr || !group->colour().setSenderTestMode(mode, colorSpace)) return;
    FpgaParamBlockSet ids;
    // One value for the whole device (the model keeps it): once the colour
    // blocks went out for a colour space, another group changing to it
    // writes its test mode only.
    if (c.modelView().setMeasuringColorSpace(colorSpace))
        ids = {EFpgaParamBlock::NetportBright, EFpgaParamBlock::Gamut, EFpgaParamBlock::PictureAdjust,
               EFpgaParamBlock::Reserved57};
    ids.insert(EFpgaParamBlock::TestMode);
    c.writeGroupParams(group, ids);
    c.uploadGroupBlocks(c.p[0], {DB_OGScreenStatus});
}

void setTestColor(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint16_t red = r.get16(1);
    const uint16_t green = r.get16(3);
    const uint16_t blue = r.get16(5);
    logging::info("{}:SSetTestModeRGB groupIdx={},r={},g={},b={}", c.name(), c.p[0], red, green, blue);
    COutputGroup* group = screenGroup(c);
    if (group == nullptr || !group->colour().setTestModeRGB(red, green, blue)) return;
    c.writeGroupParams(group, {EFpgaParamBlock::TestPattern});
    c.uploadGroupBlocks(c.p[0], {DB_OGScreenStatus});
}

void enableTrimming(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    SOGTrimming t;
    t.enable = r.get8(1);
    t.width = r.get16(2);
    t.height = r.get16(4);
    for (size_t i = 0; i < 3; ++i) {
        t.back[i] = r.get8(6 + i);
        t.front[i] = r.get8(9 + i);
    }
    logging::info(
        "{}:SEnableTrimming groupIdx={},enable={},width={},height={},backColor.r={},backColor.g={},backColor.b={},"
        "frontColor.r={},frontColor.g={},frontColor.b={}",
        c.name(), c.p[0], t.enable, uint16_t{t.width}, uint16_t{t.height}, t.back[0], t.back[1], t.back[2],
        t.front[0], t.front[1], t.front[2]);
    COutputGroup* group = screenGroup(c);
    if (group != nullptr && group->colour().setTrimming(t)) c.writeGroupParams(group, {EFpgaParamBlock::Trimming});
}

void placeTrimmingCrosshair(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    SOGCrosshair x;
    x.yValid = r.get8(1);
    x.y = r.get16(2);
    x.xValid = r.get8(4);
    x.x = r.get16(5);
    x.yStart = r.get16(7);
    x.yEnd = r.get16(9);
    x.xStart = r.get16(11);
    x.xEnd = r.get16(13);
    logging::info("{}:SSetTrimmingCrosshair groupIdx={},xValid={},yValid={},x={},y={},xStart={},yStart={},xEnd={},"
                  "yEnd={}",
                  c.name(), c.p[0], x.xValid, x.yValid, uint16_t{x.x}, uint16_t{x.y}, uint16_t{x.xStart},
                  uint16_t{x.yStart}, uint16_t{x.xEnd}, uint16_t{x.yEnd});
    COutputGroup* group = screenGroup(c);
    if (group != nullptr && group->colour().setTrimmingCrosshair(x)) c.writeGroupParams(group, {EFpgaParamBlock::Trimming});
}

// The host's 28 bytes: one uint8, six uint16, fifteen uint8; the stored
// record keeps two bytes after the first so that the uint16 run is aligned
// as the FPGA builder of CameraCorrect reads it.
void setCameraCorrection(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    SOGCameraCorrect record;
    record.bytes[0] = r.get8(1);
    r.getBytes(2, record.bytes + 3, sizeof(record.bytes) - 3);
    COutputGroup* group = screenGroup(c);
    if (group != nullptr && group->colour().setCameraCorrect(record))
        c.writeGroupParams(group, {EFpgaParamBlock::CameraCorrect});
}

}  // namespace

std::span<const SCommandRow> screenStateRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x101000, .payloadLen = 4, .refusals = kStoredHeldRefusals, .handler = enableScreen},
        {.number = 0x101100, .payloadLen = 2, .handler = freezeScreen},
        {.number = 0x101200, .payloadLen = 3, .handler = setGroupTestMode},
        {.number = 0x101300, .payloadLen = 7, .handler = setTestColor},
        {.number = 0x101400, .payloadLen = 12, .handler = enableTrimming},
        {.number = 0x101500, .payloadLen = 15, .handler = placeTrimmingCrosshair},
        {.number = 0x101600, .payloadLen = 29, .handler = setCameraCorrection},
    };
    return kRows;
}
