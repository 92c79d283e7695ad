// The run-time state's part of the netport brightness and audio choice
// writes: the netports keep the brightness they were last written with
// whatever changes their netport groups, until the state applies the groups
// (the write's moment); the applied audio source is what the last choice
// that found one applied.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "model/group_TestSupport.h"
#include "model/state/BasicData.h"

namespace {

// Netport group 0 at 2000 naming netport index 1; group 1 at 4000 naming
// index 2 (a netport the board gets later in one case).
void nameNetports(CBasicData& record) {
    SNetportGroup first;
    first.netportGroupInfo_bright = 2000;
    first.netportGroupInfo_content[0] = 0x02;
    SNetportGroup second;
    second.netportGroupInfo_bright = 4000;
    second.netportGroupInfo_content[0] = 0x04;
    record.setNetportGroup(0, first);
    record.setNetportGroup(1, second);
}

std::vector<uint16_t> brightOf(const CNetportBoardSimulator& board) {
    std::vector<uint16_t> out;
    for (const CNetportSimulator* port : board.getNetportList()) out.push_back(port->getBright());
    return out;
}

}  // namespace

TEST(FpgaWriteReactions, NetportsTakeTheirGroupsOnlyWhenTheStateAppliesThem) {
    struct Case {
        const char* name;
        // Done on a model whose board in slot 17 has netports 0 and 1 (both
        // at 5000, as last written) and whose record names them (groups off).
        std::function<void(testsupport::OwnModel&, CNetportBoardSimulator&)> change;
        std::vector<uint16_t> applied;
    };
    const Case cases[] = {
        {"groups on", [](auto& own, auto&) { own.state.getDeviceParam().setNetportGroupEnable(1); }, {5000, 2000}},
        {"a group's brightness",
         [](auto& own, auto&) {
             CBasicData& record = own.state.getDeviceParam();
             record.setNetportGroupEnable(1);
             const SNetportGroupBrightEntry dimmer{0, 1000};
             record.setNetportGroupBrights(1, &dimmer);
         },
         {5000, 1000}},
        {"a group's members",
         [](auto& own, auto&) {
             CBasicData& record = own.state.getDeviceParam();
             record.setNetportGroupEnable(1);
             SNetportGroupContentEntry both{};
             both.groupIndex = 0;
             both.content[0] = 0x03;
             record.setNetportGroupContents(1, &both);
         },
         {2000, 2000}},
        {"groups off: every netport at full", [](auto&, auto&) {}, {10000, 10000}},
        {"a netport added",
         [](auto& own, auto& board) {
             own.state.getDeviceParam().setNetportGroupEnable(1);
             board.addNetport(0x81, 2, 0, 17 * 64 + 2);
             board.getNetportList()[2]->setBright(5000);
         },
         {5000, 2000, 4000}},
        {"a record assigned (a load)",
         [](auto& own, auto&) {
             CBasicData loaded;
             nameNetports(loaded);
             loaded.setNetportGroupEnable(1);
             own.state.getDeviceParam() = loaded;
         },
         {5000, 2000}},
        {"the defaults (a factory reset)",
         [](auto& own, auto&) {
             own.state.getDeviceParam().setNetportGroupEnable(1);
             own.state.getDeviceParam().setDefaults(true, true, true);
         },
         {10000, 10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::OwnModel own;
        grouptest::Chassis chassis{own.tree};
        CNetportBoardSimulator* board = chassis.addNetportBoard(17, 2);
        ASSERT_NE(board, nullptr);
        nameNetports(own.state.getDeviceParam());
        for (CNetportSimulator* port : board->getNetportList()) port->setBright(5000);

        c.change(own, *board);
        // What a host reads until the write: the values last written.
        EXPECT_EQ(brightOf(*board), std::vector<uint16_t>(c.applied.size(), 5000));
        own.state.applyNetportGroupBright();
        EXPECT_EQ(brightOf(*board), c.applied);
    }
}

// A choice that found a source records it; one that found none (type 0)
// leaves the source applied before.
TEST(FpgaWriteReactions, TheAppliedAudioSourceIsTheLastOneAChoiceFound) {
    testsupport::OwnModel own;
    SVideoId first;
    first.boardSlot = 5;
    first.boardType = 0x11;
    first.videoType = 0x11;
    SVideoId second = first;
    second.videoIdx = 1;

    own.state.recordAppliedAudioSource(1, first.toU64());
    own.state.recordAppliedAudioSource(0, second.toU64());
    SAudioInfo audio = own.state.getDeviceParam().getAudioInfo();
    EXPECT_EQ(int(audio.appliedType), 1);
    EXPECT_EQ(audio.appliedSource, first);

    own.state.recordAppliedAudioSource(1, second.toU64());
    audio = own.state.getDeviceParam().getAudioInfo();
    EXPECT_EQ(audio.appliedSource, second);
}
