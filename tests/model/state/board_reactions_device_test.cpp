// Device-wide reactions: fan speed by temperature, automatic brightness on a
// controllable clock, the factory reset and the bypass-mode preparation.

#include <gtest/gtest.h>

#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/reactions_TestSupport.h"

using grouptest::LogCapture;
using reactiontest::ReactionTest;

namespace {

// Each test puts boards or groups into the fixture's model, triggers one reaction and compares the
// model and the recorded service calls with what is expected. The temperature, brightness and
// reset reactions return effects that reach the services only through carryOutModelEffects; the
// bypass calls change the model directly. Reactions remember what they last acted on, so the order
// of readings and the time between them are part of each case.
constexpr uint8_t kSlot = 3;

class DeviceReactions : public ReactionTest {
protected:
    CMainBoardSimulator* mainBoard() const { return chassis.tree()->getMainBoard(true); }

    // Mode goes into the low byte and value into the high byte of the 16-bit field: mode 1 with
    // value 100 is stored as 0x6401.
    void setAutoBright(uint8_t mode, uint8_t value) {
        SFpgaBoardInfo r = boardtest::mainRecord(grouptest::Chassis::kFirstInputSlot, 16,
                                                 grouptest::Chassis::kFirstOutputSlot, 8);
        r.set16(47, static_cast<uint16_t>(mode | (value << 8)));
        mainBoard()->dealFpgaBoardInfo(r);
    }

    void setChipTemperature(uint16_t flags, uint16_t hundredths) {
        SBoardTemperatureInfo r;
        r.sensorKind = 1;
        r.chipIdx = 0;
        r.flags = flags;
        r.temperature = hundredths;
        mainBoard()->updateTemperature(r);
    }
};

}  // namespace

TEST_F(DeviceReactions, FanSpeedFollowsTheMainBoardTemperature) {
    ASSERT_NE(mainBoard(), nullptr);
    struct Case {
        uint16_t flags;
        uint16_t hundredths;
        uint8_t fan;
    };
    // Temperatures are in hundredths of a degree. The expected speed is the temperature rounded
    // down to a multiple of 5, so 47.40 gives 45 and 89.99 gives 85; below 25 degrees it is 20 and
    // from 90 on 100. Flags other than 1 give 20 even at 90 degrees.
    const Case cases[] = {
        {1, 2499, 20}, {1, 2500, 25}, {1, 4740, 45}, {1, 8999, 85}, {1, 9000, 100}, {3, 9000, 20}, {0, 9000, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hundredths << " flags " << c.flags);
        // From a far-off reading with other flags, so that the record is taken.
        setChipTemperature(2, 0);
        carryOutModelEffects(services, h().dealDeviceTemperatureChange());
        EXPECT_EQ(record().getFanSpeed(), 20);
        // A fresh recorder, so that a write made while returning to the starting speed of 20 is
        // not counted for this case.
        testsupport::FakeModelServices fake;
        setChipTemperature(c.flags, c.hundredths);
        carryOutModelEffects(fake, h().dealDeviceTemperatureChange());
        EXPECT_EQ(record().getFanSpeed(), c.fan);
        EXPECT_EQ(fake.fanPwms.size(), c.fan != 20 ? 1u : 0u);
        carryOutModelEffects(fake, h().dealDeviceTemperatureChange());
        EXPECT_EQ(fake.fanPwms.size(), c.fan != 20 ? 1u : 0u) << "unchanged: no second write";
    }
}

TEST_F(DeviceReactions, AutoBrightnessIsPassedOnAndRepeatedEveryTenSeconds) {
    ASSERT_NE(mainBoard(), nullptr);
    int64_t now = 1'000'000'000;
    // The clock reads the local variable by reference, so advancing it moves the model's time
    // without waiting.
    h().setReactionClock([&] { return now; });
    LogCapture log;
    struct Step {
        const char* name;
        int64_t advanceNs;
        uint8_t mode, value;
        bool sent;
    };
    // Times add up. Counted from the send at "mode on", the third step is at 9,999,999,999 ns and
    // sends nothing, while the fourth reaches 10,000,000,000 ns and repeats the unchanged setting.
    // Switching the mode off is still passed on once; after that neither a new value nor elapsed
    // time sends anything.
    const Step steps[] = {
        {"off at first", 0, 0, 0, false},
        {"mode on", 1, 1, 100, true},
        {"unchanged 10 s later exactly", 9'999'999'999, 1, 100, false},
        {"just past 10 s", 1, 1, 100, true},
        {"new value", 1, 1, 80, true},
        {"mode off", 1, 0, 80, true},
        {"off, new value", 1, 0, 50, false},
        {"off, 20 s later", 20'000'000'000, 0, 50, false},
    };
    // A running total, because the services keep their recordings across the steps.
    size_t sent = 0;
    for (const Step& s : steps) {
        now += s.advanceNs;
        setAutoBright(s.mode, s.value);
        carryOutModelEffects(services, h().dealDeviceAutoBrightChange());
        sent += s.sent ? 1 : 0;
        EXPECT_EQ(services.autoBrights.size(), sent) << s.name;
    }
    EXPECT_EQ(log.count("dealDeviceAutoBrightChange change = TRUE "), sent);
}

TEST_F(DeviceReactions, ExitingBypassShowsThreeVideoLayersAndHidesTheRest) {
    std::vector<SVideoId> videos;
    for (uint8_t i = 0; i < 5; ++i) videos.push_back(video(kSlot, i));
    COutputGroup* g = groupShowing(0, videos);
    std::vector<SOGLayerInfo> layers = g->layers().getOGLayers();
    layers[0].flag = 0x40;  // hidden, no source
    layers[3].flag = 0x08;
    SOGLayerInfo background;
    background.layerId = 99;
    background.sourceType = EOGLayerSourceType_BackgroundImage;
    background.flag = 0x48;
    // Placed between the second and third video, so that counting every layer instead of just the
    // videos would hide the third video.
    layers.insert(layers.begin() + 2, background);
    g->layers().setOGLayers(layers);
    const uint32_t version = h().layerBackupMap().version();

    h().exitBypassModePretreated();

    std::vector<uint8_t> flags;
    for (const SOGLayerInfo& l : g->layers().getOGLayers()) flags.push_back(l.flag);
    // The first three videos become 0x08, including the first, which started at 0x40. The
    // background keeps its 0x48 and takes none of the three places; the last two videos are
    // hidden.
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x08, 0x08, 0x48, 0x08, 0x48, 0x48}));
    EXPECT_EQ(g->layers().getOGLayersBySourceType(EOGLayerSourceType_Video, true).size(), 3u);
    EXPECT_GT(h().layerBackupMap().version(), version);
}

TEST_F(DeviceReactions, EnteringBypassResetsLayersClipsAndFrequencyMultiplication) {
    CInputBoardSimulator* board = chassis.addInputBoard(kSlot, {0, 1});
    COutputGroup* g = groupShowing(0, {video(kSlot, 0), video(kSlot, 1)});
    g->ports().setFreqMultEnable(1);
    CVideoSource* source = board->getInputPort(1)->getVideoSource();
    source->setVideoClipEnable(1);
    // Supplies the expected layer ids by running resetOGLayers(1) on a separate group, so the test
    // does not fix the numbers itself.
    COutputGroup reference(0, 1, 0, &h());
    reference.layers().resetOGLayers(1);

    h().enterBypassModePretreated();

    EXPECT_EQ(g->ports().getFreqMultInfo().enable, 0);
    EXPECT_EQ(source->getClipInfo().enable, 0);
    EXPECT_EQ(grouptest::layerIds(*g), grouptest::layerIds(reference));
}

TEST_F(DeviceReactions, FactoryResetKeepsWhatTheFlagsAsk) {
    struct Case {
        const char* name;
        bool saveIp, saveLayout;
    };
    const Case cases[] = {{"everything", false, false}, {"keep network and layouts", true, true}};
    auto* netportBoard = chassis.addNetportBoard(20, 2);
    ASSERT_NE(netportBoard, nullptr);
    CInputBoardSimulator* board = chassis.addInputBoard(kSlot, {0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The boards live through both cases, so groups left by the first must go before the
        // second. Layout, brightness and network address are not covered by this call and are set
        // anew below.
        reactiontest::resetModelState(h(), services);
        groupShowing(0, {video(kSlot, 0)});
        groupShowing(1, {});
        CNetportSimulator* netport = netportBoard->getNetportList().at(0);
        const uint8_t cards[4] = {1, 2, 3, 4};
        netport->setComplexLayout(1, cards, sizeof(cards));
        netport->setBright(5000);
        SNetworkInfo network = record().getNetworkInfo();
        network.nw_ipAddr[3] = 77;
        record().setNetworkInfo(network);
        board->getInputPort(0)->getVideoSource()->setBright(3000);
        // Taken after the setup, so that a rise can only come from the reset itself.
        const uint32_t version = h().layerBackupMap().version();
        testsupport::FakeModelServices fake;

        carryOutModelEffects(fake, h().resetDeviceParam(c.saveIp, c.saveLayout, false, false, false));

        EXPECT_EQ(netport->getLayout().count, c.saveLayout ? 1 : 0);
        // Brightness goes back to 10000 in both cases, whether or not the layout is kept.
        EXPECT_EQ(netport->getBright(), 10000);
        EXPECT_EQ(record().getNetworkInfo().nw_ipAddr[3], c.saveIp ? 77 : 10);
        EXPECT_EQ(board->getInputPort(0)->getVideoSource()->getBright(), 10000);
        // Quick files are released for groups 0 and 1 when layouts are dropped, and for none when
        // they are kept.
        EXPECT_EQ(fake.quickFileReleases, c.saveLayout ? std::vector<uint8_t>{} : (std::vector<uint8_t>{0, 1}));
        EXPECT_GT(h().layerBackupMap().version(), version);
    }
}
