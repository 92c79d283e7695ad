#include "fpga/BoardDetection.h"

#include <atomic>
#include <cstring>

#include "fpga/FrameSender.h"

namespace {

std::atomic<int32_t> g_reportedPartCount{0};
uint16_t g_partCounter = 0;

// The fields both requests share: main board, 9 data bytes.
void fillDetectionFrame(SFrame& frame, uint8_t command) {
    std::memset(&frame, 0, sizeof(frame));
    frame.slot = 0x00F0;
    frame.boardType = 0xF0;
    frame.queueWord = 1;
    frame.sendFlag = 1;
    frame.channel = kSFrameChannelSpi;
    frame.payloadLen = static_cast<uint16_t>(kFpgaFrameHeader + 9);
    uint8_t* p = frame.payload;
    p[0] = 0x01;
    p[1] = 0xF0;
    p[2] = 0x00;
    p[6] = 0xF0;
    p[14] = 9;
    p[15] = 0;
    p[16] = command;
}

}  // namespace

void setReportedBoardInfoPartCount(int32_t count) { g_reportedPartCount.store(count); }

uint16_t nextBoardInfoPart() { return g_partCounter; }

void detectOneBoardInfo(int slot) {
    SFrame frame;
    fillDetectionFrame(frame, 0x07);
    frame.controlType = kSFrameControlVideoMcu;
    frame.payload[18] = static_cast<uint8_t>(slot);
    sendSFrameWrapper(frame, "detectOneBoardInfo");
}

void detectAllBoardInfo() {
    const int32_t count = g_reportedPartCount.load();
    const uint16_t part = g_partCounter;
    SFrame frame;
    fillDetectionFrame(frame, 0x09);
    frame.controlType = -1;
    frame.payload[18] = static_cast<uint8_t>(part);
    frame.payload[19] = 1;
    frame.payload[20] = static_cast<uint8_t>(1000 & 0xFF);
    frame.payload[21] = static_cast<uint8_t>(1000 >> 8);
    g_partCounter = static_cast<int32_t>(part) + 1 < count ? static_cast<uint16_t>(part + 1) : 0;
    sendSFrameWrapper(frame, "detectAllBoardInfo");
}
