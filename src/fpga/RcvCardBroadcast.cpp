#include "fpga/RcvCardBroadcast.h"

#include <spdlog/spdlog.h>

#include "core/FrameTypes.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"

std::list<FrameWrapperPtr> makeRcvCardBroadcastFrame() {
    static const uint8_t kData[12] = {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x77, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
    constexpr uint8_t kTransferMode = 2;
    constexpr uint16_t kDataLength = 132;
    CFpgaFrameBuilder b(0xCC);
    b.w().put8(3, kTransferMode);
    b.w().put16(17, 0xFFFF);
    b.w().put16(21, kDataLength);
    b.w().putBytes(23, kData, sizeof(kData));
    if (!b.finish(23 + kDataLength)) {
        spdlog::error("{}: frame does not fit", "makeRcvCardBroadcastFrame");
        return {};
    }
    FrameWrapperPtr w = sendSFrameWrapper_ex(b.frame(), "makeRcvCardBroadcastFrame");
    w->controlType = FrameControlType_TRANSPARENT_RCV;
    return {w};
}
