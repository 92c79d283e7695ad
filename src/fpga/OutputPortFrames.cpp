/*
 * Builds the frames that tell the FPGA where each output port's picture lies, which net ports are
 * backups, and how subtitles look, scroll and are filled with picture data. The port area and
 * backup functions walk the LED boards of the current fibre mode and send one frame per board
 * straight away. The subtitle builders walk output groups and return frames for the caller to
 * send. Subtitle parameters combine the group's OSD item, layer and vsync frequency, with the font
 * size feeding the scroll step. Picture data is cut into chunks whose frames, raw Ethernet header
 * included, are put together by hand instead of through CFpgaFrameBuilder.
 */
#include "fpga/OutputPortFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/frames/FrameTypes.h"
#include "core/mainloop/Libevent.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/LayerSplitGeometry.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/OutputGroupListView.h"
#include "model/state/BasicData.h"

namespace {

constexpr size_t kAreaRecords = 40;
constexpr size_t kRawHeader = 32;
// Bytes from the frame lead to the first picture byte; the raw Ethernet header in front is not
// counted.
constexpr size_t kChunkHeader = 54;
constexpr uint8_t kSourceTypeSubtitle = 4;

// LED output boards, without the kind the current fiber mode leaves out.
std::vector<COutputBoardSimulator*> ledBoards(const CDeviceSimulator& tree, const CBasicData& device) {
    const uint8_t fiberMode = device.getCurFiberMode();
    std::vector<COutputBoardSimulator*> out;
    for (CSubBoardSimulator* sub : tree.getNetportBoardList(true)) {
        auto* board = dynamic_cast<COutputBoardSimulator*>(sub);
        if (board == nullptr) continue;
        if (fiberMode == 0 && board->getBoardType() == 0x87) continue;
        if (fiberMode == 1 && board->getBoardType() == 0x84) continue;
        out.push_back(board);
    }
    return out;
}

// Takes 8 bytes in the order x, width, y, height, which differs from the member order of the
// rectangle: {0, 0, 1920, 1080} goes out as 0, 1920, 0, 1080.
void putWindow(wire::ByteWriter& w, size_t at, const SRect& r) {
    w.put16(at, static_cast<uint16_t>(r.x));
    w.put16(at + 2, static_cast<uint16_t>(r.width));
    w.put16(at + 4, static_cast<uint16_t>(r.y));
    w.put16(at + 6, static_cast<uint16_t>(r.height));
}

// Takes 8 bytes. The flag is passed in rather than read from the colour because font and
// background colours derive it differently.
void putColor(wire::ByteWriter& w, size_t at, const SOGOsdColor& c, uint8_t flag) {
    w.put8(at, c.bitWidth);
    w.put8(at + 1, flag);
    w.put16(at + 2, c.r);
    w.put16(at + 4, c.g);
    w.put16(at + 6, c.b);
}

}  // namespace

// The link code matters for type 0x82 alone, which gives 2 with link code 1 and 0 otherwise. Types
// not listed give 0.
uint8_t getPortAreaKind(uint8_t portType, uint8_t linkCode) {
    switch (portType) {
        case 0x81: return 1;
        case 0x82: return linkCode == 1 ? 2 : 0;
        case 0xA0: case 0xA1: return 3;
        case 0xB0: return 4;
        default: return 0;
    }
}

void sendOutputPortArea(IFrameOutput& output, const CDeviceSimulator& tree, const CBasicData& device,
                        const COutputGroupListView& groupList) {
    for (COutputBoardSimulator* board : ledBoards(tree, device)) {
        const COutputGroup* group = board->getOutputGroup();
        // A board without a group uses the one found under 0. If that is missing too, its frame
        // still goes out, with zeroed records and the builder's own group value.
        if (group == nullptr) group = groupList.find(0);
        SOGOutputPortInfo records[kAreaRecords] = {};
        uint8_t kind = 0;
        for (const CNetportSimulator* port : board->getNetportList()) {
            if (port == nullptr) continue;
            const uint64_t location = port->getPortLocation();
            logging::debug("{} slot:{} boardType:{}", "setOutputPortArea", static_cast<uint16_t>(location),
                          static_cast<uint8_t>(location >> 16));
            // Set before the group test, so the kind is sent even without a group. There is one
            // kind per frame, taken from the last port of the board.
            kind = getPortAreaKind(port->getPortType(), port->getLinkCode());
            if (group == nullptr) continue;
            SOGOutputPortInfo area;
            group->ports().getOutputPortInfo(location, area);
            logging::debug("{} outputPortArea {} {} {} {} ", "setOutputPortArea", int32_t{area.x}, int32_t{area.y},
                          int32_t{area.width}, int32_t{area.height});
            // The location packs the slot in bits 0-15, the board type in bits 16-23 and the port
            // index from bit 40: 0x030000840002 is slot 2, type 0x84, port 3. The range test keeps
            // the write inside the array.
            const uint8_t index = static_cast<uint8_t>(location >> 40);
            if (index < kAreaRecords) records[index] = area;
        }
        // The upper half repeats the lower one, so record 25 equals record 5. This must run after
        // the ports have been filled in.
        for (size_t i = 20; i < kAreaRecords; ++i) records[i] = records[i - 20];

        CFpgaFrameBuilder b(0x21);
        if (group != nullptr) b.group(group->identity().getGroupIdx());
        b.interval(2);
        b.w().put16(17, kAreaRecords);
        b.w().put8(20, kind);
        for (size_t k = 0; k < kAreaRecords; ++k) {
            // Records are 10 bytes apart but just 8 are written. The last one starts at 26 + 390 =
            // 416, which is why the frame ends at 424.
            const size_t at = 26 + 10 * k;
            b.w().put16(at, static_cast<uint16_t>(records[k].x));
            b.w().put16(at + 2, static_cast<uint16_t>(records[k].width));
            b.w().put16(at + 4, static_cast<uint16_t>(records[k].y));
            b.w().put16(at + 6, static_cast<uint16_t>(records[k].height));
        }
        b.sendTo(output, 424, "setOutputPortArea");
    }
}

void sendNetportBackup(IFrameOutput& output, const CDeviceSimulator& tree, const CBasicData& device) {
    // The bitmap lives across the boards of one call: bits are ORed in.
    uint8_t bitmap[kFpgaPayloadMax] = {};
    for (COutputBoardSimulator* board : ledBoards(tree, device)) {
        const auto ports = board->getNetportList();
        const size_t n = ports.size();
        // The bits are rounded up to whole bytes: 20 ports need 3, so the data is 17 bytes long.
        const size_t dataLength = 14 + (n + 7) / 8;
        // Tested before the bitmap is touched, which also keeps the bit loop inside the array.
        // Just this board is skipped; the others are still sent.
        if (kFpgaFrameHeaderSize + dataLength > kFpgaPayloadMax) {
            logging::error("{}: {} net ports do not fit one frame", "setNetportBackup", n);
            continue;
        }
        // The bit number is the place in the list: port 10 sets bit 2 of byte 1. A null entry sets
        // nothing but keeps its place.
        for (size_t i = 0; i < n; ++i)
            if (ports[i] != nullptr && ports[i]->getBackup() == 1) bitmap[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        CFpgaFrameBuilder b(0x36);
        b.group(0);
        const uint8_t magic[4] = {0x3C, 0x1E, 0x10, 0x04};
        b.w().putBytes(20, magic, sizeof(magic));
        b.w().put16(28, static_cast<uint16_t>(n));
        b.w().putBytes(30, bitmap, (n + 7) / 8);
        b.sendTo(output, kFpgaFrameHeaderSize + dataLength, "setNetportBackup");
    }
}

// The font size is a percentage of the side across the text line: the height, or the width when
// the text direction is set. That share is scaled by 0.75 and rounded: height 100 with size 80
// gives 60. The cap keeps the conversion to 32 bits in range.
uint32_t getFontPixelSize(const SOGOsdInfo& item) {
    const float side = item.textDirection != 0 ? item.displayWidth : item.displayHeight;
    const float px = side * static_cast<float>(item.textParam.fontSize) / 100.0f * 0.75f + 0.5f;
    return px > 0 ? static_cast<uint32_t>(std::min(px, 4.0e9f)) : 0;
}

// p is the base step, which grows with the font and shrinks as the frequency rises: 100 pixels at
// 60 Hz give 0.5, at 120 Hz 0.25.
SSubtitleScroll subtitleScroll(float frequency, int32_t speed, uint32_t fontPixels) {
    SSubtitleScroll out;
    // Written as a negated comparison so that a NaN frequency is caught as well. Speed 0 also
    // returns the default result.
    if (!(frequency > 0) || !std::isfinite(frequency) || speed == 0) return out;
    const float p = (static_cast<float>(fontPixels) / 200.0f) / (frequency / 60.0f);
    // No font size gives no step (and no division by zero).
    if (!(p > 0) || !std::isfinite(p)) return out;
    float value;
    // Above 4 the value grows with speed, up to 4 it falls. With p = 0.5, speed 7 gives mode 1 and
    // 2.5, cut to 2, while speed 2 gives mode 0 and 6.5, cut to 6.
    if (speed > 4) {
        out.mode = 1;
        value = p * static_cast<float>(speed - 3) + 0.5f;
    } else {
        out.mode = 0;
        value = static_cast<float>(5 - speed) / p + 0.5f;
    }
    // Whatever would come out as 1 or less, or is not finite, becomes mode 1 with value 1, so this
    // path never returns a zero value. The limit keeps the integer conversion in range.
    if (!std::isfinite(value) || value < 1.0f || static_cast<int64_t>(std::min(value, 1.0e9f)) == 1) {
        out.mode = 1;
        out.value = 1;
        return out;
    }
    out.value = static_cast<uint32_t>(std::min(value, 16777215.0f));  // 24 bits
    return out;
}

std::list<FrameWrapperPtr> buildSubtitleParam_ex(const std::vector<COutputGroup*>& groups, uint8_t first,
                                               uint8_t second) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* g : groups) {
        if (g == nullptr) continue;
        uint8_t id = g->osd().getCurSubtitleId();
        bool automatic = false;
        // The automatic choice needs both arguments at 0 and exactly one enabled, loaded item.
        // That item then replaces the current subtitle, and the windows come from the subtitle
        // layer instead of the item.
        if (first == 0 && second == 0) {
            const auto ids = g->osd().getEnabledLoadedOsdIds(0);
            if (ids.size() == 1) {
                id = *ids.begin();
                automatic = true;
            }
        }
        SOGOsdInfo item;
        g->osd().getOsdInfo(id, item);

        CFpgaFrameBuilder b(0x66);
        b.group(g->getActiveCanvasIdx());
        wire::ByteWriter& w = b.w();
        w.put8(17, 2);
        w.put8(18, first);
        // Bit 0 marks the automatic choice and the item id starts at bit 4: id 3 chosen
        // automatically gives 0x31. Ids above 15 do not fit the byte.
        w.put8(34, static_cast<uint8_t>((automatic ? 1 : 0) | (item.id << 4)));
        w.put16(39, item.pictureWidth);
        w.put16(41, item.pictureHeight);
        w.put8(43, 1);
        if (automatic) {
            SOGLayerInfo layer;
            // Without such a layer the window bytes 47-66 are left as the builder set them up.
            if (g->layers().getOGLayerInfo(0, layer, kSourceTypeSubtitle)) {
                const SOGCanvas canvas = g->ports().getCanvas();
                SRect source{}, shown{};
                const SRect window = layerWindow(layer);
                mapLayerArea(source, shown, {0, 0, window.width, window.height}, {0, 0, canvas.width, canvas.height},
                             window, false);
                putWindow(w, 47, source);
                putWindow(w, 55, shown);
                w.put16(63, static_cast<uint16_t>(source.x));
                w.put16(65, static_cast<uint16_t>(source.y));
            }
        } else {
            // The source window starts at 0,0 with the item's display size, and the second window
            // places the same size at the item's position.
            putWindow(w, 47, {0, 0, item.displayWidth, item.displayHeight});
            putWindow(w, 55, {item.displayX, item.displayY, item.displayWidth, item.displayHeight});
        }
        const SOGOsdTextParam& text = item.textParam;
        putColor(w, 67, text.fontColor, text.fontColor.flag & 1);
        // Keeps two flag bits and inverts the upper one: 0 becomes 2, 1 becomes 3, 2 becomes 0 and
        // 3 becomes 1.
        putColor(w, 75, text.backColor, static_cast<uint8_t>((text.backColor.flag & 3) ^ 2));
        w.put8(85, item.scrollEnable);
        w.put8(86, static_cast<uint8_t>((item.textDirection != 0 ? 1 : 0) | (text.textPictureEffectFlag & 1) << 1));
        const SSubtitleScroll scroll =
            subtitleScroll(g->ports().getCurrentVsyncFrequency(), item.scrollSpeed, getFontPixelSize(item));
        w.put8(87, scroll.mode);
        // The 24-bit value goes low byte first: 300 is sent as 0x2C, 0x01, 0x00.
        w.put8(88, static_cast<uint8_t>(scroll.value));
        w.put8(89, static_cast<uint8_t>(scroll.value >> 8));
        w.put8(90, static_cast<uint8_t>(scroll.value >> 16));
        b.appendTo(frames, 99, "setSubtitleParam_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildSubtitleParamEnable_ex(const std::vector<COutputGroup*>& groups) {
    // A first argument of 1 rules out the automatic choice, so the group's current subtitle is
    // used.
    return buildSubtitleParam_ex(groups, 1, 0);
}

std::list<FrameWrapperPtr> buildSubtitleData_ex(const std::vector<COutputGroup*>& groups, const uint8_t* data,
                                              size_t length, uint32_t bitsPerPicture) {
    std::list<FrameWrapperPtr> frames;
    // Pictures lie back to back in the data, each starting on a whole byte: 1001 bits take 126
    // bytes.
    const size_t pictureBytes = (static_cast<size_t>(bitsPerPicture) + 7) / 8;
    // No picture size gives no chunks rather than an endless walk.
    if (data == nullptr || length == 0 || pictureBytes == 0) return frames;
    if (pictureBytes > kSubtitleChunkBytes * kSubtitleMaxChunks) {
        logging::error("{}: picture of {} bytes needs more than {} chunks", "setSubtitleData_ex", pictureBytes,
                      kSubtitleMaxChunks);
        return frames;
    }
    uint8_t raw[kRawHeader];
    CLibevent::getRawEthernetHeader(raw);
    for (const COutputGroup* g : groups) {
        if (g == nullptr) continue;
        size_t pos = 0;
        // Numbering restarts for each group, since every group gets the complete data.
        uint16_t picture = 0;
        while (pos < length) {
            // The last picture may be short: 2500 bytes with pictures of 1000 split into 1000,
            // 1000 and 500.
            const size_t inPicture = std::min(pictureBytes, length - pos);
            for (size_t off = 0, chunkNo = 0; off < inPicture; off += kSubtitleChunkBytes, ++chunkNo) {
                const size_t n = std::min(kSubtitleChunkBytes, inPicture - off);
                std::vector<uint8_t> buffer(kRawHeader + kChunkHeader + n, 0);
                std::memcpy(buffer.data(), raw, kRawHeader);
                // The writer starts behind the raw header, so the offsets below count from the
                // frame lead.
                wire::ByteWriter w(buffer.data() + kRawHeader, kChunkHeader + n);
                w.put8(0, kFpgaFrameLead);
                w.put16(1, 0x00F0);
                w.put8(4, 1);
                w.put8(5, g->identity().getGroupIdx());
                w.put8(6, 0xF0);
                // Counts the bytes from the command at 16 to the end: 54 + n - 16 = n + 38, so 100
                // picture bytes give 138.
                w.put16(14, static_cast<uint16_t>(n + 38));
                w.put8(16, 0x65);
                w.put8(17, 2);
                w.put8(18, g->osd().getCurSubtitleId());
                w.put16(42, static_cast<uint16_t>(n * 8));
                w.put16(44, 1);
                // Chunk size and start are given in bits, with the start counted inside the
                // current picture; the field at 50 holds the size in bytes.
                w.put16(46, static_cast<uint16_t>(chunkNo * kSubtitleChunkBytes * 8));
                w.put16(48, picture);
                w.put32(50, static_cast<uint32_t>(n));
                w.putBytes(kChunkHeader, data + pos + off, n);
                auto wrapper = std::make_shared<_stFrameWrapper>(false);
                wrapper->channelType = FrameChannelType_ATF_LAN;
                wrapper->controlType = FrameControlType_UNKNOWN;
                // Slot and board type repeat what bytes 1 and 6 of the frame hold, so change them
                // together.
                wrapper->slot = 0x00F0;
                wrapper->boardType = 0xF0;
                wrapper->debug = "setSubtitleData_ex";
                wrapper->setData(buffer.data(), static_cast<int64_t>(buffer.size()));
                frames.push_back(std::move(wrapper));
            }
            // At least 1 here, because the picture size is not zero and pos is below length; this
            // is what ends the loop.
            pos += inPicture;
            ++picture;
        }
    }
    return frames;
}
