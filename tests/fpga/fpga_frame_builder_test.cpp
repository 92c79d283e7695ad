/*
 * Builds frames with CFpgaFrameBuilder and checks the payload bytes together with the SFrame
 * fields that travel beside them. A builder is set up, optionally given options and writes, then
 * closed by finish(length), whose result says whether the frame may be used. The length counts the
 * 16 header bytes, so the header's data length is always 16 less.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fpga/FpgaFrameBuilder.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A copy of a packed field (references to them may be misaligned).
template <typename T>
T val(T v) {
    return v;
}

// Cuts at payloadLen, so a wrong frame length shows up as a byte mismatch too.
Bytes frameBytes(const CFpgaFrameBuilder& b) {
    return Bytes(b.frame().payload, b.frame().payload + b.frame().payloadLen);
}

}  // namespace

TEST(FpgaFrameBuilder, MainBoardFrameHasItsHeaderCommandAndDefaults) {
    CFpgaFrameBuilder b(0x2A);
    b.w().put16(17, 0xBEEF);
    ASSERT_TRUE(b.finish(20));
    // Length 20 less the 16 header bytes gives data length 4, low byte first: the command, 0xBEEF
    // as EF BE, and one unwritten byte that stays 0.
    EXPECT_EQ(frameBytes(b), (Bytes{0x01, 0xF0, 0x00, 0, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 4, 0,  // header
                                    0x2A, 0xEF, 0xBE, 0}));
    const SFrame& f = b.frame();
    EXPECT_EQ(val(f.slot), 0x00F0);
    EXPECT_EQ(val(f.boardType), 0xF0);
    EXPECT_EQ(val(f.queueWord), 1);
    EXPECT_EQ(val(f.controlType), -1);
    EXPECT_EQ(val(f.sendFlag), 1u);
    EXPECT_NE(val(f.channel), kSFrameChannelSpi);
    EXPECT_EQ(val(f.interval), 0);
    // Past the frame length the payload area stays zeroed.
    for (size_t i = 20; i < 64; ++i) ASSERT_EQ(f.payload[i], 0) << i;
}

TEST(FpgaFrameBuilder, OptionsReachHeaderAndDescriptor) {
    CFpgaFrameBuilder b(0x0123, 0x84, 0x31);
    b.group(5).chip(2).interval(7, true).spi().videoMcu();
    // 17 is the shortest length accepted: the header plus the command byte, hence data length 1
    // below.
    ASSERT_TRUE(b.finish(17));
    SFpgaFrameHeader head{};
    std::memcpy(&head, b.frame().payload, sizeof(head));
    EXPECT_EQ(val(head.lead), kFpgaFrameLead);
    EXPECT_EQ(val(head.slot), 0x0123);
    EXPECT_EQ(val(head.interval), 7);
    EXPECT_EQ(val(head.groupFlag), 1);
    EXPECT_EQ(val(head.group), 5);
    EXPECT_EQ(val(head.boardType), 0x84);
    EXPECT_EQ(val(head.chipIdx), 2);
    EXPECT_EQ(val(head.dataLength), 1);
    EXPECT_EQ(b.frame().payload[kFpgaCommandOffset], 0x31);
    EXPECT_EQ(val(b.frame().chipIdx), 2);
    EXPECT_EQ(val(b.frame().interval), 7);
    EXPECT_EQ(val(b.frame().channel), kSFrameChannelSpi);
    EXPECT_EQ(val(b.frame().controlType), kSFrameControlVideoMcu);

    // The pacing stays out of the header unless asked for.
    CFpgaFrameBuilder quiet(0x31);
    // Without the second argument the interval reaches only the descriptor, and header byte 3
    // stays 0.
    quiet.interval(9);
    ASSERT_TRUE(quiet.finish(17));
    EXPECT_EQ(quiet.frame().payload[3], 0);
    EXPECT_EQ(val(quiet.frame().interval), 9);
}

TEST(FpgaFrameBuilder, RefusesLengthsAndWritesOutsideTheFrame) {
    struct Case {
        const char* what;
        size_t length;
        size_t writeAt;
    };
    const Case cases[] = {
        {"shorter than header and command", 16, 17},
        {"longer than the payload area", sizeof(SFrame::payload) + 1, 17},
        {"a write past the payload area", 20, sizeof(SFrame::payload) - 1},
    };
    for (const Case& c : cases) {
        CFpgaFrameBuilder b(0x10);
        // In the last row put16 needs one byte more than is left. The length 20 is valid there, so
        // finish must refuse because of the earlier write.
        b.w().put16(c.writeAt, 0x1234);
        EXPECT_FALSE(b.finish(c.length)) << c.what;
        EXPECT_EQ(val(b.frame().payloadLen), 0) << c.what;
    }
    // The upper bound is inclusive: a frame filling the whole payload area is accepted.
    CFpgaFrameBuilder full(0x10);
    EXPECT_TRUE(full.finish(sizeof(SFrame::payload)));
    SFpgaFrameHeader head{};
    std::memcpy(&head, full.frame().payload, sizeof(head));
    EXPECT_EQ(val(head.dataLength), sizeof(SFrame::payload) - kFpgaFrameHeaderSize);
}
