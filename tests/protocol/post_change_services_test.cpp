#include <gtest/gtest.h>

#include "protocol/PostChangeServices.h"

// The pairings of a change live on the command call (see
// tests/commands/base/command_call_test.cpp); the board key is the upload's.
TEST(PostChangeKey, BoardKeyKeepsTheTypeOutOfTheTopByte) {
    EXPECT_EQ(makeBoardKey(3, 0xC0), 0x00C00003u);
    EXPECT_EQ(makeBoardKey(0xFFFF, 0xFF), 0x00FFFFFFu);
}
