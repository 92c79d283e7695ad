/*
 * Fills in a short request frame for board information and passes it to the frame output; the
 * all-boards request also steps a part index that persists between calls.
 */
#include "fpga/BoardDetection.h"

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"

namespace {

// Both requests go to the main board over SPI with 9 data bytes.
constexpr size_t kDetectionFrameLen = kFpgaFrameHeaderSize + 9;

}  // namespace

void detectOneBoardInfo(IFrameOutput& output, int slot) {
    CFpgaFrameBuilder b(0x07);
    b.spi().videoMcu();
    b.w().put8(18, static_cast<uint8_t>(slot));
    b.finish(kDetectionFrameLen);
    sendSFrameWrapper(output, b.frame(), "detectOneBoardInfo");
}

void CBoardDetection::detectAllBoardInfo(IFrameOutput& output) {
    const int32_t count = m_reportedPartCount.load();
    const uint16_t part = m_nextPart;
    CFpgaFrameBuilder b(0x09);
    b.spi();
    b.w().put8(18, static_cast<uint8_t>(part));
    b.w().put8(19, 1);
    b.w().put16(20, 1000);
    b.finish(kDetectionFrameLen);
    // With 3 parts reported the calls ask for 0, 1, 2, 0; a count of 0 or 1 keeps asking for part
    // 0.
    m_nextPart = static_cast<int32_t>(part) + 1 < count ? static_cast<uint16_t>(part + 1) : 0;
    sendSFrameWrapper(output, b.frame(), "detectAllBoardInfo");
}
