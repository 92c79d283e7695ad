/*
 * Turns device and output group settings into FPGA command frames by writing fields at fixed byte
 * offsets into a CFpgaFrameBuilder and closing each frame with its length. The functions that take
 * an IFrameOutput hand over a single frame at once, while the builders return a list in group
 * order that the caller has to send. The two frequency multiplication builders belong together:
 * one gives a group's multiple and flags, the other the net port positions for its frames, and in
 * both an enabled 3D setting wins over the rest. Nothing is kept between calls, so frames show the
 * model as it was when they were built.
 */
#include "fpga/ModeFrames.h"

#include "platform/Log.h"

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"

namespace {

uint32_t miscInfo(const CBasicData& device) { return device.getMiscInfo(); }

// The codes are not a plain copy of the chip number: 5 and 8 are left out of the result, so chip 5
// gives 6 and chip 7 gives 9. Chip 0 and anything above 7 give 0.
uint8_t flashChipCode(uint8_t chip) {
    switch (chip) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 4;
        case 5: return 6;
        case 6: return 7;
        case 7: return 9;
        default: return 0;
    }
}

// The LED boards whose netports drive the outputs in the reported fibre mode.
std::vector<COutputBoardSimulator*> activeLedBoards(const CDeviceSimulator& tree, const CBasicData& device) {
    const uint8_t fiberMode = device.getCurFiberMode();
    std::vector<COutputBoardSimulator*> out;
    for (CSubBoardSimulator* board : tree.getNetportBoardList(true)) {
        auto* led = dynamic_cast<COutputBoardSimulator*>(board);
        if (led == nullptr) continue;
        // Mode 0 leaves out type 0x87 and mode 1 leaves out type 0x84; with any other mode both
        // kinds stay in the list.
        if (led->getBoardType() == 0x87 && fiberMode == 0) continue;
        if (led->getBoardType() == 0x84 && fiberMode == 1) continue;
        out.push_back(led);
    }
    return out;
}

// One round of area frames for a group. The index goes into byte 20 and, when remapped is set,
// also picks the row of the content, colour and offset tables. threeD and remapped are not set
// together.
struct SAreaPass {
    uint8_t index = 0;
    bool threeD = false;
    bool remapped = false;
};

}  // namespace

void sendDeviceWorkingMode(IFrameOutput& output, const CBasicData& device) {
    CFpgaFrameBuilder b(0x55);
    b.w().put8(19, device.getDeviceMode());
    b.sendTo(output, 20, "setDeviceWorkingMode");
}

void sendFiberWorkingMode(IFrameOutput& output, const CBasicData& device) {
    // The configured mode is the top byte of the misc word: 0x02000000 gives 2, while 0x03000000
    // gives 3, which the next line turns into 0.
    const uint8_t configured = static_cast<uint8_t>(miscInfo(device) >> 24);
    const uint8_t mode = (configured == 1 || configured == 2) ? configured : 0;
    CFpgaFrameBuilder b(0x56);
    b.w().put8(21, mode);
    b.w().put8(22, mode);
    b.sendTo(output, 23, "setFiberWorkingMode");
}

std::list<FrameWrapperPtr> buildZeroOrLowDelay_ex(const CBasicData& device,
                                                const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> out;
    const bool bypass = device.inBypassMode();
    for (COutputGroup* group : groups) {
        if (group == nullptr) continue;
        CFpgaFrameBuilder b(0x40);
        b.group(group->identity().getGroupIdx());
        b.w().put8(21, group->ports().getZeroDelayStatus().on & 1);
        // Bypass is a device-wide state, so it overrides the setting of every group in the list.
        // Otherwise just the lowest bit of the group's value is sent.
        b.w().put8(22, bypass ? 1 : (group->colour().getLowDelayEnable() & 1));
        b.appendTo(out, 23, "setZeroOrLowDelay_ex");
    }
    return out;
}

std::list<FrameWrapperPtr> buildFreqMultParam_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        // The null test has to come first: a null entry is not skipped but goes on with default
        // settings, and its frame keeps the builder's own group value.
        if (group != nullptr && group->ports().getOutputPortCount() == 0) continue;
        CFpgaFrameBuilder b(0x35);
        const SOGFreqMultInfo fm = group != nullptr ? group->ports().getFreqMultInfo() : SOGFreqMultInfo{};
        const bool threeD = group != nullptr && group->colour().get3DInfo().enable != 0;
        uint8_t multiple = 0;
        uint8_t flags = 0;
        uint8_t alternation = 0;
        // 3D is tested first and uses fixed values, so the group's multiplication settings are
        // ignored while it is enabled.
        if (threeD) {
            multiple = 1;
            flags = 0x81;
            alternation = 1;
        } else if (fm.enable != 0) {
            multiple = fm.multiple;
            // Bit 7 carries the enable and bit 0 the mode: enable 1 with mode 0 gives 0x80, with
            // mode 1 it gives 0x81.
            flags = static_cast<uint8_t>(((fm.enable & 1) << 7) | (fm.mode & 1));
        } else {
            multiple = fm.frameRemappingMultiple;
            // Without multiplication bit 0 is fixed at 1 and bit 7 follows frame remapping, so the
            // result is 0x81 or 0x01.
            flags = static_cast<uint8_t>(((fm.frameRemappingEnable & 1) << 7) | 1);
            alternation = 1;
        }
        if (group != nullptr) b.group(group->identity().getGroupIdx());
        b.w().put8(24, multiple);
        b.w().put8(25, flags);
        b.w().put8(26, alternation);
        b.appendTo(out, 32, "setFreqMultParam_ex");
    }
    return out;
}

// Frames are ordered by group, then pass, then board. With two active boards, index 3 gives two
// frames for a group without 3D and index 255 gives twenty; a 3D group gives four in both cases.
std::list<FrameWrapperPtr> buildFreqMultArea_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                                const std::vector<COutputGroup*>& groups, uint8_t frameIndex) {
    static constexpr const char* kName = "setFreqMultArea_ex";
    std::list<FrameWrapperPtr> out;
    // The block holds ten frames (0-9); index 10 has no entry to read.
    if (frameIndex >= kFreqMultFrames && frameIndex != kAllFreqMultFrames) return out;
    uint8_t carried[7] = {};  // bytes 21-27 carried from the previous frame of this call
    for (COutputGroup* group : groups) {
        if (group == nullptr || group->ports().getOutputPortCount() == 0) continue;
        const SOGFreqMultInfo fm = group->ports().getFreqMultInfo();
        const SOG3DInfo threeD = group->colour().get3DInfo();
        std::vector<SAreaPass> passes;
        if (threeD.enable != 0) {
            // A 3D group gets two passes whatever valid index was asked for; the second one is
            // shifted by the 3D line and row starts.
            passes = {{0, true, false}, {1, true, false}};
        } else {
            const uint8_t first = frameIndex == kAllFreqMultFrames ? 0 : frameIndex;
            const uint8_t last = frameIndex == kAllFreqMultFrames ? kFreqMultFrames - 1 : frameIndex;
            for (int f = first; f <= last; ++f) passes.push_back({static_cast<uint8_t>(f), false, fm.frameRemappingEnable != 0});
        }
        for (const SAreaPass& pass : passes) {
            if (pass.remapped) {
                carried[0] = fm.content[pass.index];
                for (int c = 0; c < 3; ++c) {
                    // Colours go low byte first into bytes 22-27: a second component (c = 1) of
                    // 0x0123 puts 0x23 in byte 24 and 0x01 in byte 25.
                    carried[1 + 2 * c] = static_cast<uint8_t>(fm.rgb[pass.index][c]);
                    carried[2 + 2 * c] = static_cast<uint8_t>(fm.rgb[pass.index][c] >> 8);
                }
            } else if (!pass.threeD) {
                // Just the content byte is cleared. The six colour bytes keep what the last
                // remapped pass of this call left there, and a 3D pass changes none of the seven.
                carried[0] = 0;
            }
            for (COutputBoardSimulator* board : activeLedBoards(tree, device)) {
                CFpgaFrameBuilder b(0x37);
                b.group(group->identity().getGroupIdx()).interval(2);
                wire::ByteWriter& w = b.w();
                w.put8(20, pass.index);
                w.putBytes(21, carried, sizeof(carried));
                size_t n = 0;
                for (CNetportSimulator* port : board->getNetportList()) {
                    int32_t x = 0;
                    int32_t y = 0;
                    if (pass.threeD) {
                        const SOutputPortArea area = port->getArea();
                        x = static_cast<int32_t>(area.x) + (pass.index == 1 ? threeD.lineStart : 0);
                        y = static_cast<int32_t>(area.y) + (pass.index == 1 ? threeD.rowStart : 0);
                    } else {
                        SOGOutputPortInfo entry;
                        // A port the group does not know stays at 0,0 but still takes its entry,
                        // so the ports after it keep their places.
                        if (group->ports().getOutputPortInfo(port->getPortLocation(), entry)) {
                            x = entry.x;
                            y = entry.y;
                        }
                        if (pass.remapped) {
                            x += fm.xy[pass.index][0];
                            y += fm.xy[pass.index][1];
                        }
                    }
                    // Four bytes per port, x then y: the third port (n = 2) lands at 39 and 41.
                    // Negative positions go out as 16-bit two's complement, -16 as 0xFFF0.
                    w.put16(31 + 4 * n, static_cast<uint16_t>(x));
                    w.put16(33 + 4 * n, static_cast<uint16_t>(y));
                    ++n;
                }
                // The length follows the number of ports: 20 ports give 31 + 80 = 111 bytes.
                b.appendTo(out, 31 + 4 * n, kName);
            }
        }
    }
    return out;
}

void A2FOpFlashAllSpeed(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType,
                        uint8_t chip, uint8_t operation, uint32_t word1, uint32_t word2, uint32_t word3,
                        uint16_t dataLength, const uint8_t* data) {
    // A null data pointer is accepted as long as the length is 0, for operations that carry no
    // data.
    if (dataLength > kMaxFlashAllSpeedData || (dataLength > 0 && data == nullptr)) return;
    uint16_t fpgaSlot = CDeviceSimulator::kAnySlot;
    if (slot != CDeviceSimulator::kAnySlot) {
        CSubBoardSimulator* board = tree.findSubBoard(slot, boardType, true);
        if (board == nullptr) {
            logging::warn("can't find SubBoard:slot {} type {}", slot, boardType);
            return;
        }
        // The frame carries the board's FPGA slot, not the slot the caller passed in. The any-slot
        // value skips the lookup and goes out unchanged.
        fpgaSlot = board->getFpgaSlot();
    }
    CFpgaFrameBuilder b(0, 0, 0x9E);
    wire::ByteWriter& w = b.w();
    w.put16(1, fpgaSlot);
    w.put8(6, boardType);
    w.put8(17, flashChipCode(chip));
    w.put8(18, operation);
    w.put32(22, word1);
    w.put32(30, word2);
    w.put32(38, word3);
    // The length at 58 must match the bytes copied from 60 on, because the frame ends right after
    // them: 256 data bytes make a frame of 316.
    w.put16(58, dataLength);
    if (dataLength > 0) w.putBytes(60, data, dataLength);
    b.sendTo(output, 60 + static_cast<size_t>(dataLength), "A2FOpFlashAllSpeed");
}
