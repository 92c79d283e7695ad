/*
 * Builds two lists of frames for the caller: repeated copies of one empty frame, and a bitmap of
 * net ports gathered over all output boards. Frames that do not fit are left out of the lists.
 */
#include "fpga/InvalidFrames.h"

#include <spdlog/spdlog.h>

#include <set>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"

namespace {

constexpr uint8_t kInvalidCommand = 0x00;
constexpr size_t kInvalidFrameLength = 1418;
constexpr uint8_t kPortDisableCommand = 0x38;
constexpr size_t kBitmapOffset = 21;
constexpr size_t kBitmapBytes = 10;  // ordinals 0 to 79

}  // namespace

std::list<FrameWrapperPtr> setInvalidFrame() {
    CFpgaFrameBuilder b(kInvalidCommand);
    if (!b.finish(kInvalidFrameLength)) {
        spdlog::error("setInvalidFrame: frame does not fit");
        return {};
    }
    std::list<FrameWrapperPtr> frames;
    // The frame is finished once, and the same content is wrapped for each entry.
    for (size_t i = 0; i < kInvalidFrameCount; ++i) frames.push_back(sendSFrameWrapper_ex(b.frame(), "setInvalidFrame"));
    return frames;
}

std::list<FrameWrapperPtr> disableNetport_ex(uint8_t value) {
    uint8_t bitmap[kBitmapBytes] = {};
    // Only the number of distinct types matters: three boards of which two share a type give two
    // frames with the same bitmap.
    std::set<uint8_t> types;
    for (CSubBoardSimulator* sub : getDeviceSimulator()->getNetportBoardList(true)) {
        auto* board = dynamic_cast<COutputBoardSimulator*>(sub);
        if (board == nullptr) continue;
        types.insert(board->getBoardType());
        for (CNetportSimulator* port : board->getNetportList()) {
            if (port == nullptr) continue;
            const uint16_t ordinal = port->getPortOrdinal();
            // Ordinals past the bitmap cannot be addressed; never spill.
            if (ordinal / 8 >= kBitmapBytes) {
                spdlog::warn("disableNetport_ex: port ordinal {} beyond the bitmap", ordinal);
                continue;
            }
            // Only the lowest bit of value counts, and ports of all boards are merged into one
            // bitmap. Ordinal 13 with value 1 sets bit 5 of byte 1, that is 0x20.
            bitmap[ordinal / 8] = static_cast<uint8_t>(bitmap[ordinal / 8] | ((value & 1u) << (ordinal % 8)));
        }
    }
    std::list<FrameWrapperPtr> frames;
    for (size_t i = 0; i < types.size(); ++i) {
        CFpgaFrameBuilder b(kPortDisableCommand);
        b.interval(2);
        b.w().putBytes(kBitmapOffset, bitmap, sizeof(bitmap));
        // The frame ends right after the bitmap, at 31 bytes.
        if (!b.finish(kBitmapOffset + kBitmapBytes)) continue;
        frames.push_back(sendSFrameWrapper_ex(b.frame(), "disableNetport_ex"));
    }
    return frames;
}
