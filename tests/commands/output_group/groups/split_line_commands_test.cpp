// Screen state (on/off with its black fade, freeze, test patterns,
// trimming, crosshair, camera correction) and split lines (show, positions,
// custom entries).

#include "commands/screen_TestSupport.h"

using namespace screentest;

namespace {

// The positions are padded with zeros, or cut, to 64 bytes, so the payload is 67 bytes long
// whatever the caller lists.
std::vector<uint8_t> splitLinePayload(uint8_t group, uint8_t count, uint8_t type, std::vector<uint8_t> positions) {
    std::vector<uint8_t> p = {group, count, type};
    positions.resize(64, 0);
    p.insert(p.end(), positions.begin(), positions.end());
    return p;
}

}  // namespace

// The payload is group, on/off and a fade time with its low byte first: F4 01 is 0x01F4, or 500.
// The screen state and the fade time are handled apart, which is why the repeated command below
// still has effects.
TEST_F(ScreenCommandTest, ScreenOnWritesWithTheNewFadeTimeAndAlwaysSavesTheFadeTime) {
    doubleCanvas();
    // The fade time block 29 is built from as it goes out.
    uint16_t fadeAtWrite = 0;
    // Runs while the write is going out and reads the fade time stored at that moment. If the
    // command stored the time only after writing, the final value would still be right, but the
    // block would be built from the old time; only this hook shows the difference.
    context.onFpgaWrite = [&] { fadeAtWrite = group(0).colour().getBlackFadeTime(); };
    EXPECT_TRUE(send(0x101000, {0x00, 0x01, 0xF4, 0x01}).empty()) << "never answers";
    EXPECT_EQ(lines(), (EffectLines{"fpga ids 29 groups 0", "upload group 0 75", "save output boards", "save group 0",
                              "upload group 0 87"}));
    EXPECT_EQ(fadeAtWrite, 500);
    EXPECT_EQ(groupEntry(DB_OGScreenStatus, 0, 18).at(1), 1);
    const std::vector<uint8_t> misc = groupEntry(DB_OG3DMisc, 0, 68);
    ASSERT_EQ(misc.size(), 68u);
    // 500 again, low byte first, at offsets 60 and 61 of the entry.
    EXPECT_EQ(misc[60], 0xF4);
    EXPECT_EQ(misc[61], 0x01);
    EXPECT_EQ(group(1).colour().getScreenStatus().screenEnable, 0) << "no mirror";

    send(0x101000, {0x00, 0x01, 0xF4, 0x01});
    // The screen is already on, so the write of block 29 and upload 75 drop out, while the fade
    // time is saved and uploaded although it hasn't changed.
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0", "upload group 0 87"}));
    send(0x101000, {0x07, 0x01, 0xF4, 0x01});
    EXPECT_TRUE(lines().empty()) << "no group 7";
}

// 0x101700 with 1 opens the batch of group 0 and with 0 closes it. In between, 0x101100 and
// 0x101000 mark blocks 30 and 29, which go out together in one write at the close.
TEST_F(ScreenCommandTest, ABatchHoldsTheScreenBlocksButNotTheirUploads) {
    doubleCanvas();
    send(0x101700, {0x00, 0x01});
    send(0x101100, {0x00, 0x01});
    // The upload leaves at once, while the write of block 30 waits for the batch to close.
    EXPECT_EQ(lines(), EffectLines{"upload group 0 75"});
    send(0x101100, {0x00, 0x01});
    EXPECT_TRUE(lines().empty()) << "the stored value changes nothing";
    send(0x101000, {0x00, 0x01, 0x2C, 0x01});
    send(0x101700, {0x00, 0x00});
    // The close carries the fade time stored meanwhile; the linked canvas's
    // batch closes with it, empty.
    EXPECT_EQ(lines(), (EffectLines{"fpga ids 29,30 groups 0", "fpga ids - groups 1"}));
    // 2C 01 is 0x012C, or 300.
    EXPECT_EQ(group(0).colour().getBlackFadeTime(), 300);
}

TEST_F(ScreenCommandTest, TheColourBlocksGoOutOncePerMeasuringColourSpaceForTheWholeService) {
    doubleCanvas();
    struct Step {
        uint8_t group, mode, colorSpace;
        const char* write;
    };
    // The steps share state and must run in this order. Step two changes the colour space to 1, so
    // blocks 27, 28, 45 and 57 join block 31. Step three changes only the mode and writes 31
    // alone. Step four is group 1's first change to space 1, yet it also writes 31 alone, because
    // the space written last is remembered across groups.
    const Step steps[] = {
        {0, 1, 0, "fpga ids 31 groups 0"},
        {0, 2, 1, "fpga ids 27,28,31,45,57 groups 0"},
        {0, 3, 1, "fpga ids 31 groups 0"},
        {1, 3, 1, "fpga ids 31 groups 1"},  // another group, the space already written
        {1, 3, 1, nullptr},                 // unchanged
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.group) + " mode " + std::to_string(s.mode));
        send(0x101200, {s.group, s.mode, s.colorSpace});
        // A null write stands for no effects at all; it must be caught here, since a string can't
        // be built from a null pointer.
        if (s.write == nullptr) {
            EXPECT_TRUE(lines().empty());
        } else {
            EXPECT_EQ(lines(), (EffectLines{s.write, "upload group " + std::to_string(s.group) + " 75"}));
        }
    }
    EXPECT_EQ(group(0).colour().getScreenStatus().measuringColorSpace, 1);
}

TEST_F(ScreenCommandTest, TrimmingCrosshairAndCameraCorrectionWriteTheirBlockOnlyAndStoreFieldsByName) {
    doubleCanvas();
    // After the group and the enable byte come 1920 and 1080 as low-byte-first pairs, then three
    // back colour bytes at 6 to 8 and three front ones at 9 to 11.
    const std::vector<uint8_t> trimming = {0, 1, 0x80, 0x07, 0x38, 0x04, 1, 2, 3, 4, 5, 6};
    send(0x101400, trimming);
    EXPECT_EQ(lines(), EffectLines{"fpga ids 41 groups 0"});
    std::vector<uint8_t> frontBlue = trimming;
    frontBlue[11] = 7;
    send(0x101400, frontBlue);
    EXPECT_EQ(lines(), EffectLines{"fpga ids 41 groups 0"}) << "one colour byte changed: no upload, no save";
    const SOGTrimming t = group(0).colour().getScreenStatus().trimming;
    EXPECT_EQ((std::vector<uint8_t>{t.back[0], t.back[1], t.back[2], t.front[0], t.front[1], t.front[2]}),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 7}));

    // The y fields come before the x fields, and x starts at the odd offset 5. Each field gets a
    // different number, so one stored under another's name fails the comparison.
    std::vector<uint8_t> crosshair(15, 0);
    crosshair[1] = 1;
    put16(crosshair, 2, 200);  // y
    put16(crosshair, 5, 100);  // x
    put16(crosshair, 7, 10);   // y start
    put16(crosshair, 11, 30);  // x start
    send(0x101500, crosshair);
    EXPECT_EQ(lines(), EffectLines{"fpga ids 41 groups 0"});
    const SOGCrosshair x = group(0).colour().getScreenStatus().crosshair;
    EXPECT_EQ((std::vector<int>{x.yValid, x.y, x.x, x.yStart, x.xStart}), (std::vector<int>{1, 200, 100, 10, 30}));

    // The 29 bytes are the group, one single byte, six uint16 at 2 to 13 and fifteen bytes at 14
    // to 28. The stored record is spaced differently: byte 1 goes to 0, but byte 2 goes to 3 and
    // byte 28 to 29. A straight copy of the payload would therefore misplace the fields.
    std::vector<uint8_t> camera(29, 0);
    camera[1] = 9;
    put16(camera, 2, 0x1234);  // the first of the six uint16
    camera[28] = 0x55;         // the last of the fifteen bytes
    send(0x101600, camera);
    EXPECT_EQ(lines(), EffectLines{"fpga ids 42 groups 0"});
    const SOGCameraCorrect cc = group(0).colour().getScreenStatus().cameraCorrect;
    EXPECT_EQ((std::vector<int>{cc.bytes[0], cc.bytes[3], cc.bytes[4], cc.bytes[29]}),
              (std::vector<int>{9, 0x34, 0x12, 0x55}));
    send(0x101600, camera);
    EXPECT_TRUE(lines().empty());
}

// 0x100a00 and 0x100900 work on the block uploaded as 73, while 0x100d02 and 0x100d01 work on a
// separate one uploaded as 77. Type 1 selects the vertical lines.
TEST_F(ScreenCommandTest, SplitLinePositionsChangeOneDirectionOfTheirOwnBlock) {
    doubleCanvas();
    const std::vector<uint8_t> vertical = splitLinePayload(0, 3, 1, {0x80, 0x07});
    send(0x100a00, vertical);
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0", "upload group 0 73"}));
    EXPECT_EQ(groupEntry(DB_OGSplitLine, 0, 136).at(3), 3) << "vertical count";
    const SOGSplitLine line = group(0).ports().getSplitLine();
    // Setting the vertical lines must leave the horizontal count alone.
    EXPECT_EQ(line.horizontalCount, 0);
    EXPECT_EQ(line.vertical[0], 0x80);
    send(0x100a00, vertical);
    EXPECT_TRUE(lines().empty()) << "the same positions again";
    send(0x100a00, splitLinePayload(0, 3, 2, {1}));
    EXPECT_TRUE(lines().empty()) << "type 2 names no direction";

    // The output ports' twins change the other block.
    send(0x100d01, {0, 1});
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0", "upload group 0 77"}));
    send(0x100d02, vertical);
    EXPECT_EQ(lines().back(), "upload group 0 77");
    // The twin's show was switched on above; this one still being 0 proves that the two blocks
    // don't share the field.
    EXPECT_EQ(group(0).ports().getSplitLine().show, 0);
    send(0x100900, {0, 1});
    EXPECT_EQ(lines().back(), "upload group 0 73");
}

TEST_F(ScreenCommandTest, CustomSplitLineIdsAreSharedByTheGroupsAndTheOldestGivesWayToTheNew) {
    doubleCanvas();
    const EffectLines saved = {"save output boards", "save group 0", "upload group 0 68"};
    send(0x100b01, {0});
    EXPECT_EQ(lines(), saved);
    send(0x100b01, {1});
    ASSERT_EQ(group(1).layers().getCustomLayerSplitLines().size(), 1u);
    // The ids run on across groups: group 0 gets 1, and group 1 gets 2 although its own list was
    // empty.
    EXPECT_EQ(group(0).layers().getCustomLayerSplitLines().at(0).id, 1);
    EXPECT_EQ(group(1).layers().getCustomLayerSplitLines().at(0).id, 2);

    // Loading an entry replaces the layers' lines, saved, but only the list is reported.
    send(0x100a00, splitLinePayload(0, 2, 0, {5}));
    // Entry 1 was stored before the two horizontal lines were set, so loading it brings the count
    // back to 0.
    send(0x100b03, {0, 1});
    EXPECT_EQ(lines(), saved);
    EXPECT_EQ(group(0).ports().getSplitLine().horizontalCount, 0);
    send(0x100b03, {0, 9});
    EXPECT_TRUE(lines().empty()) << "no entry 9";
    send(0x100b02, {0, 1});
    EXPECT_EQ(lines(), saved);
    EXPECT_TRUE(group(0).layers().getCustomLayerSplitLines().empty());

    // A full list: the oldest entry goes and the new one takes its id, last.
    for (int i = 0; i < 255; ++i) group(0).layers().saveSplitLineAsCustom();
    // Has to be read before the next command, which removes this entry and gives its id to the new
    // one.
    const uint8_t oldest = group(0).layers().getCustomLayerSplitLines().front().id;
    send(0x100b01, {0});
    EXPECT_EQ(lines(), saved);
    const auto entries = group(0).layers().getCustomLayerSplitLines();
    ASSERT_EQ(entries.size(), 255u);
    EXPECT_EQ(entries.back().id, oldest);
    // The former second entry has moved up to the front, so the new entry was appended, not
    // written over the oldest in place.
    EXPECT_NE(entries.front().id, oldest);
}
