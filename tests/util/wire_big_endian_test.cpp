/*
 * Pins the byte order and bounds check of the writer's big-endian 16-bit put; the 0xAA filler
 * beside the target would show a stray write.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "util/Wire.h"

TEST(WireBigEndian, PutsMostSignificantByteFirstAndChecksBounds) {
    uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    wire::ByteWriter w(buffer, sizeof(buffer));
    w.put16be(1, 0xF000);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0xF0);
    EXPECT_EQ(buffer[2], 0x00);
    EXPECT_EQ(buffer[3], 0xAA);
    // One byte short: nothing written, overflow set.
    w.put16be(3, 0x1234);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(buffer[3], 0xAA);
}
