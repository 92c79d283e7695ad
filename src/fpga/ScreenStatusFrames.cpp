/*
 * Turns the state of output groups into FPGA command frames. A builder walks its groups, opens a
 * CFpgaFrameBuilder with a command number, writes values at fixed byte offsets and appends the
 * frame to the list it returns, so frames keep the order of the groups. Simple settings come from
 * named status fields, while trimming and camera correction read the raw status record by offset
 * through StatusBytes. Bit width and alpha frames carry the active canvas index, the other group
 * frames built here the group index. Nothing is kept between calls, so the builders can run in any
 * order.
 */
#include "fpga/ScreenStatusFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/PortDisableFrames.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "util/Wire.h"

namespace {

constexpr uint8_t kNoFpgaVideo = 254;

// The status record as the bytes the host settings wrote.
struct StatusBytes {
    // Offsets up to 73 are read from this array, so the record must keep at least 74 bytes and its
    // field order. Moving a field in SOGScreenStatus would shift what trimming and camera
    // correction send, with no compile error.
    uint8_t s[sizeof(SOGScreenStatus)];
    explicit StatusBytes(const COutputGroupColour& group) {
        const SOGScreenStatus status = group.getScreenStatus();
        std::memcpy(s, &status, sizeof(s));
    }
    // Takes odd offsets such as 31 or 51, where a direct uint16_t read could be misaligned. Both
    // at and at + 1 must lie inside the record.
    uint16_t u16(size_t at) const { return wire::load16(s + at); }
};

// Header bytes 4 and 5 for a group; a null entry leaves both 0.
void forGroup(CFpgaFrameBuilder& b, const COutputGroup* group) {
    if (group != nullptr) b.group(group->identity().getGroupIdx());
}

// The opacity of the group's first layer of a source type when it shows an
// OSD item of the given type; otherwise the previous entry's opacity.
uint8_t layerOpacity(const COutputGroup& group, uint8_t sourceType, uint8_t itemType, uint8_t previous) {
    SOGLayerInfo layer;
    if (!group.layers().getOGLayerInfo(0, layer, sourceType)) return previous;
    SOGOsdInfo item;
    // The layer's resource ID is the key to the OSD item. An item of another type counts as
    // missing, so the previous opacity is kept.
    if (!group.osd().getOsdInfo(static_cast<uint8_t>(layer.resoureID), item) || item.type != itemType) return previous;
    return item.opacity;
}

// Turns a percentage into a transparency on a scale of 256, where a larger opacity gives a smaller
// result: 0 gives 256, 10 gives 256 - floor(25.6) = 231, and 255 gives 256 - 652 = -396, raised to
// 0. The result needs 16 bits because 256 does not fit in a byte.
uint16_t alphaOf(uint8_t opacity) {
    // Opacities above 100 would wrap below zero; they are fully opaque.
    const int alpha = 256 - static_cast<int>(std::floor(static_cast<float>(opacity) * 2.56f));
    return static_cast<uint16_t>(std::max(alpha, 0));
}

}  // namespace

std::list<FrameWrapperPtr> buildTestMode_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        const uint8_t mode = group != nullptr ? group->colour().getScreenStatus().senderTestMode : 0;
        CFpgaFrameBuilder b(0x64);
        forGroup(b, group);
        // Byte 26 only says whether a test mode is on, and byte 30 carries the mode itself: mode 5
        // goes out as 1 and 5. Byte 27 is 60 even for a null entry.
        b.w().put8(26, mode != 0 ? 1 : 0);
        b.w().put8(27, 60);
        b.w().put8(30, mode);
        b.appendTo(frames, 31, "setTestMode_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildTestModeRgb_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        uint16_t r = 0, g = 0, bl = 0;
        if (group != nullptr) {
            const SOGScreenStatus status = group->colour().getScreenStatus();
            r = status.testRed;
            g = status.testGreen;
            bl = status.testBlue;
        }
        logging::info("setTestModeRgb r = {},g = {},b = {}", r, g, bl);
        CFpgaFrameBuilder b(0x62);
        forGroup(b, group);
        // The components are sent as unscaled 16-bit values back to back, so the last one fills
        // bytes 31 and 32.
        b.w().put16(27, r);
        b.w().put16(29, g);
        b.w().put16(31, bl);
        b.appendTo(frames, 33, "setTestModeRgb_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildOGOutputBitWidth_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        if (group == nullptr) continue;
        CFpgaFrameBuilder b(0x2C);
        // Addressed by the canvas the group has active, so the frame must be rebuilt when that
        // canvas changes.
        b.group(group->getActiveCanvasIdx());
        b.w().put8(20, group->colour().getBitWidth());
        b.appendTo(frames, 21, "setOGOutputBitWidth_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildTrimming_ex(const std::vector<COutputGroup*>& displayed) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : displayed) {
        if (group == nullptr) continue;
        const StatusBytes st(group->colour());
        const SOGCanvas canvas = group->ports().getCanvas();
        const uint16_t width = static_cast<uint16_t>(canvas.width);
        const uint16_t height = static_cast<uint16_t>(canvas.height);
        CFpgaFrameBuilder b(0x61);
        forGroup(b, group);
        wire::ByteWriter& w = b.w();
        w.put8(17, st.s[17]);
        w.put16(20, width);
        w.put16(22, height);
        // The record has the front colour at 24 and the back colour at 27, the frame has them the
        // other way round, so the two copies cross over.
        w.putBytes(24, st.s + 27, 3);  // back colour
        w.putBytes(27, st.s + 24, 3);  // front colour
        // The positions are sent even when a line is off; only its flag becomes 0. Positions count
        // from 0, so with a height of 1080 a line at 1079 is drawn and one at 1080 is not.
        const uint16_t y = st.u16(31);
        const uint16_t x = st.u16(34);
        // A crosshair line outside the canvas is not drawn.
        w.put8(30, (st.s[30] != 0 && y < height) ? 1 : 0);
        w.put16(31, y);
        w.put8(33, (st.s[33] != 0 && x < width) ? 1 : 0);
        w.put16(34, x);
        // The record stores the x range before the y range and the frame wants y first, which is
        // why the source offsets are out of order.
        w.put16(36, st.u16(40));  // yStart
        w.put16(38, st.u16(42));  // yEnd
        w.put16(40, st.u16(36));  // xStart
        w.put16(42, st.u16(38));  // xEnd
        b.appendTo(frames, 44, "setTrimming_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildCameraCorrect_ex(const std::vector<COutputGroup*>& displayed) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : displayed) {
        if (group == nullptr) continue;
        const StatusBytes st(group->colour());
        const uint8_t* s = st.s;
        const SOGCanvas canvas = group->ports().getCanvas();
        // Cut to the 16 bits the frame can carry, then held in 32 bits so that x + wd and y + ht
        // below cannot wrap.
        const uint32_t width = static_cast<uint16_t>(canvas.width);
        const uint32_t height = static_cast<uint16_t>(canvas.height);
        const uint32_t x = st.u16(51);
        const uint32_t y = st.u16(53);
        const uint32_t wd = st.u16(55);
        const uint32_t ht = st.u16(57);
        // Also guards the subtractions below: with x beyond width, min(width, x + wd) - x would
        // wrap to a huge unsigned value.
        const bool visible = x < width && y < height;
        CFpgaFrameBuilder b(0x63);
        forGroup(b, group);
        wire::ByteWriter& w = b.w();
        w.put8(17, s[44]);
        w.put16(20, static_cast<uint16_t>(std::min(width, static_cast<uint32_t>(st.u16(47)))));
        w.put16(22, static_cast<uint16_t>(std::min(height, static_cast<uint32_t>(st.u16(49)))));
        w.put8(32, s[59]);
        w.put8(33, s[60]);
        w.put8(36, s[63]);
        w.put8(39, s[66]);
        w.put8(42, s[69]);
        w.put8(44, s[71]);
        w.put8(45, s[72]);
        w.put8(46, s[73]);
        if (visible) {
            w.put16(24, static_cast<uint16_t>(x));
            // The window is cut at the canvas border: with width 1920, x 1800 and wd 300 this
            // sends 1920 - 1800 = 120.
            w.put16(26, static_cast<uint16_t>(std::min(width, x + wd) - x));
            w.put16(28, static_cast<uint16_t>(y));
            w.put16(30, static_cast<uint16_t>(std::min(height, y + ht) - y));
            w.put8(34, s[61]);
            w.put8(35, s[62]);
            w.put8(37, s[64]);
            w.put8(38, s[65]);
            w.put8(40, s[67]);
            w.put8(41, s[68]);
            // Mask of the edges that may be drawn. Bits 0x01 and 0x04 stay allowed because the
            // window's origin is inside the canvas; 0x02 needs the bottom and 0x08 the right side
            // to fit, touching the border included. In the example of 1800 + 300 on 1920, 0x08 is
            // removed even if the record sets it.
            uint8_t edges = 0x05;
            if (y + ht <= height) edges |= 0x02;
            if (x + wd <= width) edges |= 0x08;
            w.put8(43, static_cast<uint8_t>(s[70] & edges));
        }
        b.appendTo(frames, 47, "setCameraCorrect_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> disableScreen_ex(const std::vector<COutputGroup*>& groups, uint8_t value) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        CFpgaFrameBuilder b(0x81);
        forGroup(b, group);
        // The value is the caller's alone; the group's stored status is neither read nor changed.
        b.w().put8(17, value);
        b.appendTo(frames, 20, "disableScreen_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildAlpha_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        if (group == nullptr) continue;
        uint8_t opacity[3];
        // Each kind falls back on the one before it. With a subtitle at 10 and no logo the
        // opacities are 0, 10, 10 and the alphas sent 256, 231, 231, so the order of these lines
        // matters.
        opacity[0] = 0;
        opacity[1] = layerOpacity(*group, EOGLayerSourceType_Subtitle, EOGOsdType_Subtitle, opacity[0]);
        opacity[2] = layerOpacity(*group, EOGLayerSourceType_Logo, EOGOsdType_Logo, opacity[1]);
        for (uint8_t kind = 0; kind < 3; ++kind) {
            CFpgaFrameBuilder b(0x85);
            b.group(group->getActiveCanvasIdx());
            b.w().put8(20, kind);
            b.w().put16(21, alphaOf(opacity[kind]));
            b.appendTo(frames, 23, "setAlpha_ex");
        }
    }
    return frames;
}

std::list<FrameWrapperPtr> buildFreezeScreen_ex(const std::vector<COutputGroup*>& groups, uint8_t value) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        const uint8_t freeze = group != nullptr ? group->colour().getScreenStatus().freeze : 0;
        CFpgaFrameBuilder b(0x26);
        forGroup(b, group);
        // Either source can freeze the screen: a value of 0 does not release a group whose stored
        // status is frozen.
        b.w().put8(17, static_cast<uint8_t>((freeze | value) & 0x01));
        b.w().put8(18, 0xFE);
        b.w().put8(19, 0xFE);
        b.appendTo(frames, 20, "setFreezeScreen_ex");
    }
    return frames;
}

// Maps a port to its FPGA video number by board type, and on board type 0x18 by video type too:
// there index 1 stays 1 for type 0x22 and becomes 3 for 0x20 or 0x25.
uint8_t getFpgaVideoIndex(const CInputBoardSimulator& board, const CInputPortSimulator& port) {
    const uint8_t idx = port.getVideoIdx();
    switch (board.getBoardType()) {
        case 0x18:
            if (port.getVideoType() == 0x22) return idx;
            if (port.getVideoType() == 0x20 || port.getVideoType() == 0x25) return static_cast<uint8_t>(idx + 2);
            return kNoFpgaVideo;
        case 0x11: return static_cast<uint8_t>(idx + 7);
        case 0x26: return board.getFpgaSlot() == 17 ? 2 : 3;
        default: return kNoFpgaVideo;
    }
}

std::list<FrameWrapperPtr> buildVideoFreeze_ex(const CDeviceSimulator& tree,
                                               const std::vector<COutputGroup*>& displayed) {
    std::list<FrameWrapperPtr> frames;
    const std::vector<CInputBoardSimulator*> boards = tree.getInputBoardList(true);
    for (const COutputGroup* group : displayed) {
        if (group == nullptr) continue;
        for (const CInputBoardSimulator* board : boards) {
            for (const CInputPortSimulator* port : board->getInputPorts()) {
                if (port == nullptr || port->getVideoSource() == nullptr) continue;
                const uint8_t freeze = port->getVideoSource()->getFreeze() & 0x01;
                const uint8_t index = getFpgaVideoIndex(*board, *port);
                CFpgaFrameBuilder b(0x26);
                forGroup(b, group);
                // Shares command 0x26 with the screen freeze, which fills byte 17 and puts 0xFE in
                // byte 19; here it is the reverse.
                b.w().put8(17, 0xFE);
                b.w().put8(18, 0xFE);
                // The freeze flag is the lowest bit and the video index sits above it: index 3
                // frozen gives 3 * 2 + 1 = 7.
                b.w().put8(19, static_cast<uint8_t>(index * 2 + freeze));
                b.appendTo(frames, 20, "setVideoFreeze_ex");
            }
        }
    }
    return frames;
}

void sendDisableOutputPort(IFrameOutput& output, const CDeviceSimulator& tree) {
    sendFrameList(output, buildDisableOutputPort_ex(tree));
}
