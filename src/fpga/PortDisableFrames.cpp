/*
 * Builds the port-disable bitmap frames and the zero-filled invalid frames, and returns them
 * without sending. Both disable builders walk a board tree, set bits through setPortBit and copy
 * the finished bitmap into a 0x38 frame. disableNetport_ex gathers all its boards in one bitmap,
 * while buildDisableOutputPort_ex starts a new one for each board. No state is kept between calls.
 */
#include "fpga/PortDisableFrames.h"

#include <set>

#include "platform/Log.h"

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"

namespace {

constexpr uint8_t kPortDisableCommand = 0x38;
constexpr size_t kBitmapOffset = 21;
constexpr size_t kBitmapBytes = 10;  // ordinals 0 to 79
constexpr size_t kFrameLength = kBitmapOffset + kBitmapBytes;

constexpr size_t kInvalidFrameLength = 1418;

// ORs `bit` at the port's ordinal; a port beyond the bitmap is skipped.
void setPortBit(uint8_t (&bitmap)[kBitmapBytes], uint16_t ordinal, uint8_t bit, const char* name) {
    // The bitmap has no room beyond ordinal 79; such a port cannot be
    // disabled here and must not spill into other bytes.
    if (ordinal / 8 >= kBitmapBytes) {
        logging::warn("{}: port ordinal {} beyond the bitmap", name, ordinal);
        return;
    }
    // Bits count from the lowest: ordinal 13 sets 0x20 in byte 1. Any nonzero `bit` counts as 1,
    // and a zero leaves the byte as it was, so of two ports sharing an ordinal one disabled port
    // is enough.
    bitmap[ordinal / 8] = static_cast<uint8_t>(bitmap[ordinal / 8] | ((bit != 0 ? 1u : 0u) << (ordinal % 8)));
}

FrameWrapperPtr bitmapFrame(const uint8_t (&bitmap)[kBitmapBytes], uint8_t groupFlag, const char* name) {
    CFpgaFrameBuilder b(kPortDisableCommand);
    b.interval(2);
    b.w().put8(4, groupFlag);
    b.w().putBytes(kBitmapOffset, bitmap, sizeof(bitmap));
    if (!b.finish(kFrameLength)) return nullptr;
    return wrapFpgaFrame(b.frame(), name);
}

}  // namespace

std::list<FrameWrapperPtr> disableNetport_ex(const CDeviceSimulator& tree, uint8_t value) {
    uint8_t bitmap[kBitmapBytes] = {};
    std::set<uint8_t> types;
    for (CSubBoardSimulator* board : tree.getNetportBoardList(true)) {
        // The type is noted before the cast below, so a board that fails the cast adds no bits but
        // still adds its type to the frame count.
        types.insert(board->getBoardType());
        auto* netBoard = dynamic_cast<COutputBoardSimulator*>(board);
        if (netBoard == nullptr) continue;
        for (CNetportSimulator* port : netBoard->getNetportList()) {
            if (port != nullptr) setPortBit(bitmap, port->getPortOrdinal(), value, "disableNetport_ex");
        }
    }
    std::list<FrameWrapperPtr> frames;
    for (size_t i = 0; i < types.size(); ++i) {
        // Only the number of types matters here: three boards of two types give two frames, each
        // with the ports of all three.
        if (FrameWrapperPtr w = bitmapFrame(bitmap, 0, "disableNetport_ex")) frames.push_back(w);
    }
    return frames;
}

std::list<FrameWrapperPtr> buildInvalidFrame() {
    std::list<FrameWrapperPtr> frames;
    for (size_t i = 0; i < kInvalidFrameCount; ++i) {
        CFpgaFrameBuilder b(0x00);
        if (!b.finish(kInvalidFrameLength)) break;
        frames.push_back(wrapFpgaFrame(b.frame(), "setInvalidFrame"));
    }
    return frames;
}

std::list<FrameWrapperPtr> buildDisableOutputPort_ex(const CDeviceSimulator& tree) {
    std::list<FrameWrapperPtr> frames;
    for (COutputBoardSimulator* board : tree.getOutputBoardList(true)) {
        uint8_t bitmap[kBitmapBytes] = {};
        for (CNetportSimulator* port : board->getNetportList()) {
            if (port != nullptr) setPortBit(bitmap, port->getPortOrdinal(), port->getDisable(), "setDisableOutputPort_ex");
        }
        CFpgaFrameBuilder b(kPortDisableCommand);
        b.interval(2).group(0);
        b.w().putBytes(kBitmapOffset, bitmap, sizeof(bitmap));
        // A refused frame drops this board only; the boards after it still get theirs.
        if (!b.finish(kFrameLength)) continue;
        frames.push_back(wrapFpgaFrame(b.frame(), "setDisableOutputPort_ex"));
    }
    return frames;
}
