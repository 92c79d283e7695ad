/*
 * Checks the frames that describe net port areas and backup, and those that carry a subtitle's
 * scrolling, picture data and parameters. The area and backup frames are sent through the suite's
 * router and its output threads, so a recorder stands in as the sender and the test waits for
 * them. The subtitle frames are built directly and read from the returned list. Multi-byte fields
 * are compared low byte first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "output_TestSupport.h"
#include "color_TestSupport.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/output/Recorder.h"
#include "fpga/OutputPortFrames.h"
#include "model/group_TestSupport.h"
#include "model/DeviceModel.h"

using colortest::Bytes;
using colortest::fpgaFrame;
using colortest::header;

namespace {

namespace {

class OutputPortFrames : public grouptest::OwnModelTest {};

}  // namespace

TEST_F(OutputPortFrames, PortAreaRecords) {
    grouptest::Chassis chassis{own.tree};
    // The model must be empty, as the group created next is expected to get index 0.
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    ASSERT_NE(chassis.addNetportBoard(17, 4), nullptr);
    COutputGroup* g = model().newOutputGroup(1, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->identity().getGroupIdx(), 0);
    SOGOutputPortInfo port;
    port.videoIdx = 3;
    port.x = 100;
    port.y = 50;
    port.width = 200;
    port.height = 80;
    ASSERT_TRUE(g->ports().addOutputPortInfo(port, false));

    linkstest::WrapperRecorder sent;
    sent.only({"setOutputPortArea", "setNetportBackup"});
    // The sender refers to a local recorder, so it must be replaced before this test returns.
    fpgatest::outputManager().setSender([&](const FrameWrapperPtr& f) { sent.add(f); });
    sendOutputPortArea(fpgatest::router(), model().boardTree(), model().getDeviceParam(), model().outputGroupList());
    sendNetportBackup(fpgatest::router(), model().boardTree(), model().getDeviceParam());
    // The result is kept and asserted after the link sender is back. An ASSERT here would return
    // early and leave the threads with a reference to a destroyed recorder.
    const bool arrived = sent.waitFor(2);
    fpgatest::restoreLinkSender();
    ASSERT_TRUE(arrived);

    const Bytes area = fpgaFrame(sent.frames()[0]);
    ASSERT_EQ(area.size(), 424u);
    EXPECT_EQ(area[4], 1);
    EXPECT_EQ(area[17], 40);
    EXPECT_EQ(area[20], 1);  // port type 0x81
    // Fields go out as x, width, y, height, followed by two zero bytes. Records are 10 bytes
    // apart, so video index 3 lies 30 bytes on.
    const Bytes record3{100, 0, 200, 0, 50, 0, 80, 0, 0, 0};
    EXPECT_EQ(Bytes(area.begin() + 26 + 30, area.begin() + 26 + 40), record3);
    // The same record appears again 200 bytes later, twenty records on.
    EXPECT_EQ(Bytes(area.begin() + 26 + 230, area.begin() + 26 + 240), record3);
    // Index 0 has no port, so its place stays zero.
    EXPECT_EQ(Bytes(area.begin() + 26, area.begin() + 36), Bytes(10, 0));

    const Bytes backup = fpgaFrame(sent.frames()[1]);
    EXPECT_EQ(backup, colortest::hexBytes(header(1, 0, 15) + "36 000000 3c1e1004 00000000 0400 00"));
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
}

TEST_F(OutputPortFrames, SubtitleScrollAndChunks) {
    // In the 60 Hz rows p is the font size over 200. Speeds 5 and 8 multiply p by 2 and 5, speeds
    // 2 and 4 divide 3 and 1 by it. The fraction is then dropped, so 10.5 gives 10, but the first
    // row's 0.9 gives 1 and not 0.
    struct Case {
        float f;
        int32_t speed;
        uint32_t font;
        uint8_t mode;
        uint32_t value;
    } cases[] = {
        {60.0f, 5, 40, 1, 1},     // p = 0.2, value 0.9
        {60.0f, 8, 400, 1, 10},   // p = 2, 2 * 5 + 0.5
        {60.0f, 2, 40, 0, 15},    // 3 / 0.2 + 0.5
        {60.0f, 4, 200, 1, 1},    // 1 / 1 + 0.5: integer part 1
        {0.0f, 5, 40, 0, 0},      // no frequency
        {60.0f, 0, 40, 0, 0},     // no speed
        {60.0f, 2, 0, 0, 0},      // font size 0: no step, no division by zero
        {std::nanf(""), 2, 40, 0, 0},
    };
    for (const auto& c : cases) {
        const SSubtitleScroll s = subtitleScroll(c.f, c.speed, c.font);
        EXPECT_EQ(s.mode, c.mode) << c.f << "/" << c.speed << "/" << c.font;
        EXPECT_EQ(s.value, c.value) << c.f << "/" << c.speed << "/" << c.font;
    }

    COutputGroup g{6, 1, 1};
    std::vector<uint8_t> data(6000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // Two pictures of 3000 bytes: 1344, 1344, 312 each, offsets restarting.
    const auto chunks = buildSubtitleData_ex({&g, nullptr}, data.data(), data.size(), 3000 * 8);
    ASSERT_EQ(chunks.size(), 6u);
    const size_t sizes[3] = {1344, 1344, 312};
    // Offsets count bits as well: 1344 * 8 is 10752, and twice that is 21504.
    const uint16_t offsets[3] = {0, 10752, 21504};
    size_t i = 0, pos = 0;
    for (const auto& w : chunks) {
        // The 86 bytes are 32 in front of the frame and 54 of the frame before the data. The
        // length field leaves out the 16-byte header, which gives the 38 below.
        ASSERT_EQ(static_cast<size_t>(w->bufferSize), 86 + sizes[i % 3]);
        const uint8_t* f = w->data + 32;
        EXPECT_EQ(f[5], 6);
        EXPECT_EQ(f[16], 0x65);
        EXPECT_EQ(f[14] | f[15] << 8, static_cast<int>(sizes[i % 3] + 38));
        EXPECT_EQ(f[42] | f[43] << 8, static_cast<int>(sizes[i % 3] * 8));
        EXPECT_EQ(f[46] | f[47] << 8, offsets[i % 3]);
        EXPECT_EQ(f[48], i / 3);
        EXPECT_EQ(f[50] | f[51] << 8, static_cast<int>(sizes[i % 3]));
        EXPECT_EQ(0, std::memcmp(f + 54, data.data() + pos, sizes[i % 3]));
        // The position in the data runs on through both pictures, although the offsets in the
        // frames restart with the second.
        pos += sizes[i % 3];
        ++i;
    }
    EXPECT_TRUE(buildSubtitleData_ex({&g}, data.data(), data.size(), 0).empty());
    // Eight chunks would put the offset past 16 bits.
    std::vector<uint8_t> large(1344 * 7 + 1);
    EXPECT_TRUE(buildSubtitleData_ex({&g}, large.data(), large.size(), large.size() * 8).empty());
    EXPECT_EQ(buildSubtitleData_ex({&g}, large.data(), large.size() - 1, (large.size() - 1) * 8).size(), 7u);
}

TEST_F(OutputPortFrames, SubtitleParameters) {
    COutputGroup g{2, 1, 1};
    SOGOsdInfo item;
    item.type = 0;
    item.displayX = 10;
    item.displayY = 20;
    item.displayWidth = 300;
    item.displayHeight = 40;
    item.pictureWidth = 300;
    item.pictureHeight = 40;
    item.scrollEnable = 1;
    item.textParam.fontColor = {8, 1, 255, 0, 0};
    item.textParam.backColor = {8, 0, 0, 0, 255};
    ASSERT_TRUE(g.osd().setOsdInfo(g.osd().getCurSubtitleId(), item));
    const auto frames = buildSubtitleParam_ex({&g, nullptr}, 1, 0);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes f = fpgaFrame(frames.front());
    ASSERT_EQ(f.size(), 99u);
    EXPECT_EQ(f[17], 2);
    EXPECT_EQ(f[18], 1);
    EXPECT_EQ(f[43], 1);
    EXPECT_EQ(f[67], 8);
    EXPECT_EQ(f[68], 1);
    EXPECT_EQ(f[69], 255);
    EXPECT_EQ(f[76], 2);  // background flag 0 XOR 2
    EXPECT_EQ(f[85], 1);
    // The subtitle id sits in the high four bits. The low four are 0 for an item that was not
    // chosen automatically.
    EXPECT_EQ(f[34], g.osd().getCurSubtitleId() << 4);
    // Shown window x, width, y, height; source window from the origin.
    EXPECT_EQ(Bytes(f.begin() + 47, f.begin() + 63),
              (Bytes{0, 0, 44, 1, 0, 0, 40, 0, 10, 0, 44, 1, 20, 0, 40, 0}));
    EXPECT_EQ(Bytes(f.begin() + 63, f.begin() + 67), Bytes(4, 0));

    // Both flags 0 and exactly one enabled subtitle with its resource: that
    // item, marked automatic, its windows from the group's subtitle layer
    // (half of it off the left of a 1000 x 500 canvas).
    COutputGroup a{7, 1, 1};
    a.ports().setCanvasSize(1000, 500);
    // Any subtitle still enabled would make the choice ambiguous, so the group's existing ones are
    // switched off first.
    for (const auto& existing : a.osd().getOsdInfos(false)) a.osd().setOsdEnable(existing.id, 0);
    SOGOsdInfo only = item;
    only.enable = 1;
    only.flag = 0;
    only.id = 5;
    // Updates item 5 if the group has it and adds it otherwise. The second call runs just when the
    // first fails.
    ASSERT_TRUE(a.osd().setOsdInfo(5, only) || a.osd().addOsdInfo(only, 5));
    SOGLayerInfo layer;
    layer.sourceType = 4;
    layer.flag = kLayerFlagSourcePresent;
    // Columns -200 to 199 leave 200 visible ones, so the source starts at x 200. The item's own
    // display position of 10, 20 is not used.
    layer.x = -200;
    layer.y = 0;
    layer.width = 400;
    layer.height = 100;
    a.layers().setOGLayers({layer});
    const auto autoFrames = buildSubtitleParam_ex({&a}, 0, 0);
    ASSERT_EQ(autoFrames.size(), 1u);
    const Bytes af = fpgaFrame(autoFrames.front());
    // Id 5 in the high four bits and the automatic mark 1 in the low ones.
    EXPECT_EQ(af[34], 0x51);
    // Source {200, 0, 200, 100}, shown {0, 0, 200, 100}; source x, y again.
    EXPECT_EQ(Bytes(af.begin() + 47, af.begin() + 67),
              (Bytes{200, 0, 200, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0, 100, 0, 200, 0, 0, 0}));
}

}  // namespace
