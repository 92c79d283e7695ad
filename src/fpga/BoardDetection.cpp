#include "fpga/BoardDetection.h"

#include <atomic>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"

namespace {

std::atomic<int32_t> g_reportedPartCount{0};
uint16_t g_partCounter = 0;

// Both requests go to the main board over SPI with 9 data bytes.
constexpr size_t kDetectionFrameLen = kFpgaFrameHeaderSize + 9;

}  // namespace

void setReportedBoardInfoPartCount(int32_t count) { g_reportedPartCount.store(count); }

uint16_t nextBoardInfoPart() { return g_partCounter; }

void detectOneBoardInfo(int slot) {
    CFpgaFrameBuilder b(0x07);
    b.spi().videoMcu();
    b.w().put8(18, static_cast<uint8_t>(slot));
    b.finish(kDetectionFrameLen);
    sendSFrameWrapper(b.frame(), "detectOneBoardInfo");
}

void detectAllBoardInfo() {
    const int32_t count = g_reportedPartCount.load();
    const uint16_t part = g_partCounter;
    CFpgaFrameBuilder b(0x09);
    b.spi();
    b.w().put8(18, static_cast<uint8_t>(part));
    b.w().put8(19, 1);
    b.w().put16(20, 1000);
    b.finish(kDetectionFrameLen);
    g_partCounter = static_cast<int32_t>(part) + 1 < count ? static_cast<uint16_t>(part + 1) : 0;
    sendSFrameWrapper(b.frame(), "detectAllBoardInfo");
}
