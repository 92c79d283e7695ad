#include "fpga/PortDisableFrames.h"

#include <spdlog/spdlog.h>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"

namespace {

constexpr uint8_t kPortDisableCommand = 0x38;
constexpr size_t kBitmapOffset = 21;
constexpr size_t kBitmapBytes = 10;  // ordinals 0 to 79
constexpr size_t kFrameLength = kBitmapOffset + kBitmapBytes;

}  // namespace

std::list<FrameWrapperPtr> setDisableOutputPort_ex() {
    std::list<FrameWrapperPtr> frames;
    for (COutputBoardSimulator* board : getDeviceSimulator()->getOutputBoardList(true)) {
        uint8_t bitmap[kBitmapBytes] = {};
        for (CNetportSimulator* port : board->getNetportList()) {
            if (port == nullptr || port->getDisable() == 0) continue;
            const uint16_t ordinal = port->getPortOrdinal();
            // The bitmap has no room beyond ordinal 79; such a port cannot be
            // disabled here and must not spill into other bytes.
            if (ordinal / 8 >= kBitmapBytes) {
                spdlog::warn("setDisableOutputPort_ex: port ordinal {} beyond the bitmap", ordinal);
                continue;
            }
            bitmap[ordinal / 8] = static_cast<uint8_t>(bitmap[ordinal / 8] | (1u << (ordinal % 8)));
        }
        CFpgaFrameBuilder b(kPortDisableCommand);
        b.interval(2).group(0);
        b.w().putBytes(kBitmapOffset, bitmap, sizeof(bitmap));
        if (!b.finish(kFrameLength)) continue;
        frames.push_back(sendSFrameWrapper_ex(b.frame(), "setDisableOutputPort_ex"));
    }
    return frames;
}
