// Flash-operation payloads and the microcontroller frames around them.

#include <gtest/gtest.h>

#include "support/FakeCoreServices.h"
#include "upgrade/FlashFrames.h"

namespace flashframestest {

// Checks the bytes of flash-operation payloads, the frames put around them and the line each
// sender uses. A payload is built first and then wrapped, so a frame is 8 head bytes, 23 bytes of
// payload head and whatever the operation carries. The sender test captures frames in a fake core
// instead of sending them.
std::vector<uint8_t> sentBytes(const FrameWrapperPtr& f) { return std::vector<uint8_t>(f->data, f->data + f->bufferSize); }

// Byte 7 holds the sum of all other bytes, cut to 8 bits and with the top bit forced on: a sum of
// 0x123 is stored as 0xA3. The frame must have at least 8 bytes.
bool checksumOk(const std::vector<uint8_t>& frame) {
    unsigned sum = 0;
    for (size_t i = 0; i < frame.size(); ++i) sum += i == 7 ? 0 : frame[i];
    return frame[7] == static_cast<uint8_t>((sum & 0xFF) | 0x80);
}

TEST(FlashFrames, LengthsHeadsAndChecksums) {
    const std::vector<uint8_t> data(256, 0xAB);
    struct Case {
        SFlashOp op;
        size_t frameLength;
    };
    // A write carries its 256 data bytes (8 + 23 + 256 = 287), a check the 4-byte CRC (35), and an
    // erase nothing more (31).
    const Case cases[] = {
        {{.slot = 0xFFFF, .boardType = 0x21, .selection = 0xFF, .operation = SFlashOp::kWrite256, .length = 256}, 287},
        {{.operation = SFlashOp::kCheck, .length = 100000}, 35},
        {{.operation = SFlashOp::kErase, .address = 0, .length = 0x30000}, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op.operation);
        // Data and CRC are passed for all three operations, so the lengths also show that the
        // builder drops what an operation does not carry.
        const std::vector<uint8_t> payload = buildFlashOpPayload(c.op, data.data(), data.size(), 0x11223344);
        const std::vector<uint8_t> frame = buildFlashOpFrame(payload.data(), static_cast<uint16_t>(payload.size()));
        ASSERT_EQ(frame.size(), c.frameLength);
        EXPECT_EQ(frame[0], 6);
        EXPECT_EQ(frame[3] | (frame[4] << 8), static_cast<int>(c.frameLength));
        EXPECT_TRUE(checksumOk(frame));
        EXPECT_EQ(frame[8 + 14], c.op.operation);
    }
    const SFlashOp write{.slot = 0xFFFF, .boardType = 0x21, .selection = 0xFF, .operation = SFlashOp::kWrite256, .length = 256};
    const std::vector<uint8_t> payload = buildFlashOpPayload(write, data.data(), data.size());
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x21, 0xFF}));
    EXPECT_EQ(payload[23], 0xAB);
    const std::vector<uint8_t> frame = buildFlashOpFrame(payload.data(), static_cast<uint16_t>(payload.size()));
    // The length 287 is 0x011F and stands low byte first in bytes 3 and 4, as 1F 01.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7),
              (std::vector<uint8_t>{0x06, 0x00, 0x00, 0x1F, 0x01, 0x00, 0x00}));
    EXPECT_NE(frame[7] & 0x80, 0);
    const std::vector<uint8_t> check = buildFlashOpPayload({.operation = SFlashOp::kCheck}, nullptr, 0, 0x11223344);
    // The CRC also goes low byte first, directly behind the 23-byte payload head.
    EXPECT_EQ(std::vector<uint8_t>(check.begin() + 23, check.end()), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

TEST(FlashFrames, SendersPickTheirLines) {
    testsupport::FakeCoreServices core;
    const std::vector<uint8_t> payload = buildFlashOpPayload({.operation = SFlashOp::kErase, .length = 0x10000});
    const uint16_t n = static_cast<uint16_t>(payload.size());
    OpFrontPanelFlash(core, n, payload.data());
    OpPowerBoardFlash(core, n, payload.data());
    OpMainArmBoardFlash(core, n, payload.data());
    OpFrontPanelFlash(core, n, nullptr);
    const auto sent = core.sentRaw();
    // Four calls leave three frames, because the one with a null payload sends nothing.
    ASSERT_EQ(sent.size(), 3u);
    // Pairs of channel and control type in the order of the calls: front panel, power board, main
    // board. The power board's control type differs from the others.
    const std::pair<int, int> expected[] = {{19, 0}, {15, 1}, {17, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i]->channelType, expected[i].first);
        EXPECT_EQ(sent[i]->controlType, expected[i].second);
        EXPECT_EQ(sentBytes(sent[i]).size(), 31u);
    }
}

}  // namespace flashframestest
