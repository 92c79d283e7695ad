#include <gtest/gtest.h>

#include "support/Waits.h"

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/output/FpgaOutputThread.h"
#include "core/output/OutputParallelFrame.h"
#include "core/output/Recorder.h"
#include "support/LogCapture.h"

namespace {

struct FrameSpec {
    uint16_t slot;
    uint32_t intervalMs = 0;
    int32_t control = FrameControlType_UNKNOWN;
    uint8_t board = 0x84;
    uint8_t chip = 0;
    int32_t queueMode = 1;
};

int64_t g_sequence = 1000;

std::shared_ptr<COutputRawFrame> makeFrame(const FrameSpec& spec) {
    auto w = std::make_shared<_stFrameWrapper>(true);
    uint8_t bytes[64] = {};
    w->setData(bytes, sizeof(bytes));
    w->channelType = FrameChannelType_ATF_LAN;
    w->slot = spec.slot;
    w->interval = spec.intervalMs;
    w->controlType = spec.control;
    w->boardType = spec.board;
    w->chipIdx = spec.chip;
    w->queueMode = spec.queueMode;
    w->tm = g_sequence++;
    return std::make_shared<COutputRawFrame>(w);
}

// An output thread whose pacing and discard answers the test scripts; it
// records what is sent and never runs a loop of its own.
struct ScriptedThread : CBaseOutputThread {
    std::function<bool(const OutputFramePtr&)> due = [](const OutputFramePtr&) { return true; };
    std::function<bool(const OutputFramePtr&)> discard = [](const OutputFramePtr&) { return false; };
    std::vector<std::string> sent;
    bool isActive() override { return true; }
    bool isTimeToSend(const OutputFramePtr& f) override { return due(f); }
    bool isToDiscard(const OutputFramePtr& f) override { return discard(f); }
    void send(const FrameWrapperPtr& w) override { sent.push_back(w->info); }
    void updateLastSendTime(COutputBaseFrame*) override {}
};

PendingFrameTable tableOf(const std::vector<OutputFramePtr>& frames) {
    PendingFrameTable table;
    for (const auto& f : frames) table[{f->getBoardType(), f->getChipIdx()}][f->getSlot()].push_back(f);
    return table;
}

std::vector<std::string> infos(const OutputFrameList& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f->getInfo());
    return out;
}

// A LAN thread on a clock the test moves, sending to a recorder.
struct LanThreadFixture : ::testing::Test {
    std::atomic<int64_t> nowUs{0};
    std::atomic<int64_t> timerUs{0};
    linkstest::WrapperRecorder sent;
    std::unique_ptr<CFpgaLanOutputThread> lan;

    void SetUp() override {
        lan = std::make_unique<CFpgaLanOutputThread>([this] { return timerUs.load(); });
        lan->setClock([this] { return nowUs.load(); });
        lan->setSender([this](const FrameWrapperPtr& f) { sent.add(f); });
        lan->start();
    }
    void TearDown() override { lan.reset(); }

    std::shared_ptr<COutputRawFrame> queue(const FrameSpec& spec) {
        auto f = makeFrame(spec);
        lan->setOutputFrame(f);
        return f;
    }
    std::string sentInfo(size_t i) { return sent.frames().at(i)->info; }
    // Waits until count frames went out and their send times are recorded,
    // so that moving the clock afterwards cannot change those times.
    bool waitSent(size_t count) {
        if (!sent.waitFor(count)) return false;
        (void)testsupport::waitUntil([&] { return lan->recordedSends() >= count; });
        return lan->recordedSends() >= count;
    }
    // Makes the thread busy: a frame it takes but cannot send before the
    // clock reaches untilUs (board 0x86, so no test destination shares it).
    void occupyUntil(int64_t untilUs) {
        const size_t before = sent.size();
        queue({1, 0, -1, 0x86});
        ASSERT_TRUE(waitSent(before + 1));
        queue({1, static_cast<uint32_t>((untilUs - nowUs.load()) / 1000), -1, 0x86});
        (void)testsupport::waitUntil([&] { return lan->pendingFrameCount() == 0; });
        ASSERT_EQ(lan->pendingFrameCount(), 0u);
    }
};

}  // namespace

TEST(LinksParallelFrame, PassesTakeTheOldestOfEachSlotAndWholeBoardFramesGoAlone) {
    {
        auto a = makeFrame({3}), b = makeFrame({5}), c = makeFrame({3});
        COutputParallelFrame frame(tableOf({a, c, b}));
        EXPECT_EQ(frame.getInfo(), a->getInfo());  // head: first frame of the first pass
        EXPECT_EQ(infos(frame.buildPass()), (std::vector<std::string>{a->getInfo(), b->getInfo()}));
        ScriptedThread thread;
        frame.send(&thread);
        EXPECT_EQ(thread.sent, (std::vector<std::string>{a->getInfo(), b->getInfo(), c->getInfo()}));
        EXPECT_EQ(frame.pendingFrames(), 0u);
    }
    {
        // Queued after a slot-3 frame, the whole-board frame waits for a later pass.
        auto slot3 = makeFrame({3}), board = makeFrame({0xFFFF});
        COutputParallelFrame frame(tableOf({slot3, board}));
        EXPECT_EQ(infos(frame.buildPass()), (std::vector<std::string>{slot3->getInfo()}));
        ScriptedThread thread;
        frame.send(&thread);
        EXPECT_EQ(thread.sent, (std::vector<std::string>{slot3->getInfo(), board->getInfo()}));
    }
    {
        // The oldest head is whole-board: it goes alone, other boards still share the pass.
        auto board = makeFrame({0xFFFF}), slot4 = makeFrame({4}), other = makeFrame({4, 0, -1, 0x85});
        COutputParallelFrame frame(tableOf({board, slot4, other}));
        EXPECT_EQ(infos(frame.buildPass()), (std::vector<std::string>{board->getInfo(), other->getInfo()}));
    }
}

TEST(LinksParallelFrame, DiscardedFramesLeaveAndUndueFramesAreAskedAgain) {
    auto a = makeFrame({3}), b = makeFrame({3}), c = makeFrame({6});
    COutputParallelFrame frame(tableOf({a, b, c}));
    ScriptedThread thread;
    int asks = 0;
    thread.discard = [&](const OutputFramePtr& f) { return f->getInfo() == a->getInfo(); };
    // Slot 6 is not due for its first three asks.
    thread.due = [&](const OutputFramePtr& f) { return f->getSlot() != 6 || ++asks > 3; };
    frame.send(&thread);
    EXPECT_EQ(thread.sent, (std::vector<std::string>{b->getInfo(), c->getInfo()}));
    EXPECT_GT(asks, 3);
    const std::string text = COutputParallelFrame(tableOf({makeFrame({3}), makeFrame({3})})).getFramesInfo();
    EXPECT_NE(text.find("--------- boardType: "), std::string::npos);
    EXPECT_NE(text.find("chipIdx:0 \nslot :3 frames: 2\n"), std::string::npos) << text;
}

TEST_F(LanThreadFixture, EachDestinationIsPacedOnItsOwn) {
    queue({3});
    ASSERT_TRUE(waitSent(1));
    // Queued together 5 ms after the slot-3 send (while the thread is busy,
    // so that they share one parallel frame).
    occupyUntil(5000);
    auto slow = queue({3, 20});
    auto other = queue({4, 20});
    auto otherBoard = queue({3, 20, -1, 0x85});
    nowUs = 5000;
    ASSERT_TRUE(waitSent(5));
    EXPECT_FALSE(sent.waitFor(6, 30));  // slot 3 waits for its own interval
    std::set<std::string> early = {sentInfo(3), sentInfo(4)};
    EXPECT_EQ(early, (std::set<std::string>{other->getInfo(), otherBoard->getInfo()}));
    // Due 20 ms after the previous slot-3 send, 15 ms after it was queued.
    nowUs = 19999;
    EXPECT_FALSE(sent.waitFor(6, 30));
    nowUs = 20000;
    ASSERT_TRUE(waitSent(6));
    EXPECT_EQ(sentInfo(5), slow->getInfo());

    // A whole-board frame waits for the board's latest send to any slot; a
    // slot frame queued after it waits for the whole-board send.
    nowUs = 25000;
    auto board = queue({0xFFFF, 10});
    auto slot6 = queue({6, 10});
    EXPECT_FALSE(sent.waitFor(7, 30));
    nowUs = 30000;
    ASSERT_TRUE(waitSent(7));
    EXPECT_EQ(sentInfo(6), board->getInfo());
    EXPECT_FALSE(sent.waitFor(8, 30));
    nowUs = 40000;
    ASSERT_TRUE(waitSent(8));
    EXPECT_EQ(sentInfo(7), slot6->getInfo());
}

TEST_F(LanThreadFixture, DetectionFramesWaitWhileTransparentFramesAreQueued) {
    testsupport::LogCapture log;
    queue({1});
    ASSERT_TRUE(waitSent(1));
    auto transparent = queue({1, 100, FrameControlType_TRANSPARENT_RCV});
    EXPECT_EQ(lan->waitingTransparentFrames(), 1u);
    queue({2, 0, FrameControlType_DETECTRCV_AUTOMATIC});  // refused at queueing
    EXPECT_TRUE(log.contains("CFpgaLanOutputThread/setOutputFrame discard cd frame  incompatibleWithAutoDetectRcvFrames exists: 1"));
    EXPECT_EQ(lan->discardedDetectionFrames(), 1u);
    nowUs = 100000;
    ASSERT_TRUE(waitSent(2));
    EXPECT_EQ(sentInfo(1), transparent->getInfo());
    EXPECT_EQ(lan->waitingTransparentFrames(), 0u);
    auto detection = queue({2, 0, FrameControlType_DETECTRCV_AUTOMATIC});  // queued normally now
    ASSERT_TRUE(waitSent(3));
    EXPECT_EQ(sentInfo(2), detection->getInfo());

    // Queued before a transparent frame arrived, a detection frame is
    // discarded when its turn comes.
    auto late = queue({1, 100, FrameControlType_DETECTRCV_AUTOMATIC});
    auto transparent2 = queue({1, 100, FrameControlType_TRANSPARENT_RCV});
    nowUs = 200000;
    ASSERT_TRUE(waitSent(4));
    EXPECT_EQ(sentInfo(3), transparent2->getInfo());
    EXPECT_FALSE(sent.waitFor(5, 30));
    EXPECT_TRUE(log.contains("CFpgaLanOutputThread isToDiscard discard: COutputRawFrame: "));
    (void)late;
}

TEST_F(LanThreadFixture, NewestOfACompositeGroupAndFrontQueuedFramesWhileBusy) {
    occupyUntil(50000);
    auto older = makeFrame({9});
    auto newer = makeFrame({9});
    older->setCompositeId(7);
    newer->setCompositeId(7);
    lan->setOutputFrame(older);
    lan->setOutputFrame(newer);
    auto back = queue({10});
    auto front = queue({10, 0, -1, 0x84, 0, 4});
    EXPECT_EQ(lan->pendingFrameCount(), 4u);
    nowUs = 50000;
    ASSERT_TRUE(waitSent(5));
    EXPECT_FALSE(sent.waitFor(6, 30));  // the older composite frame never goes
    std::vector<std::string> order;
    for (size_t i = 2; i < 5; ++i) order.push_back(sentInfo(i));
    // One pass: slot 9's newest composite frame, then slot 10's front-queued frame; the back one follows.
    EXPECT_EQ(order, (std::vector<std::string>{newer->getInfo(), front->getInfo(), back->getInfo()}));
}

TEST_F(LanThreadFixture, AutoDetectTimerExpiresSixSecondsAfterTheLastTransparentFrame) {
    testsupport::LogCapture log;
    queue({1, 0, FrameControlType_TRANSPARENT_RCV});
    ASSERT_TRUE(waitSent(1));
    timerUs = 3000000;
    queue({1, 0, FrameControlType_TRANSPARENT_RCV});  // restarts the timer
    ASSERT_TRUE(waitSent(2));
    EXPECT_TRUE(log.contains("CFpgaLanOutputThread/setDelayToAutoDetectTimer startTimer"));
    EXPECT_TRUE(log.contains("CFpgaLanOutputThread/setDelayToAutoDetectTimer restartTimer"));
    // 5 s after the restart: let the timer look at least once before
    // checking that it did not expire.
    const uint64_t checks = lan->checkCount();
    timerUs = 8000000;
    (void)testsupport::waitUntil([&] { return lan->checkCount() >= checks + 2; });
    ASSERT_GE(lan->checkCount(), checks + 2);
    EXPECT_FALSE(log.contains("CC TIME OUT"));
    timerUs = 9000000;
    bool expired = false;
    for (int i = 0; i < 400 && !expired; ++i) {
        expired = log.contains("CFpgaLanOutputThread/timerEvent CC TIME OUT: enter auto detect mode");
        if (!expired) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(expired);
    (void)testsupport::waitUntil([&] { return log.contains("setOthToRcvMode"); });
    EXPECT_TRUE(log.contains("CFpgaLanOutputThread setOthToRcvMode: from OTH_AUTODETECT_RCV to OTH_AUTODETECT_RCV"));
    EXPECT_EQ(fpgaLanOutputToRcvEnumToString(1), "OTH_INCOMPATIBLE_AUTODETECT_RCV");
    EXPECT_EQ(fpgaLanOutputToRcvEnumToString(5), "");
    EXPECT_TRUE(log.contains("CFpgaLanOutputThread/fpgaLanOutputToRcvEnumToString: Param not valid"));
}

TEST(LinksFpgaThreads, ThreadsServeTheirChannelAndCarryTheirNames) {
    CFpgaSpiOutputThread spi;
    CFpgaLanOutputThread lan;
    EXPECT_TRUE(spi.isChannel(FrameChannelType_ATF_SPI));
    EXPECT_FALSE(spi.isChannel(FrameChannelType_ATF_LAN));
    EXPECT_TRUE(lan.isChannel(FrameChannelType_ATF_LAN));
    EXPECT_FALSE(lan.isChannel(FrameChannelType_ATH_LAN));
    spi.start();
    lan.start();
    std::set<std::string> names;
    for (int attempt = 0; attempt < 200 && (!names.count("CFpgaSpiOutputT") || !names.count("CFpgaLanOutputT")); ++attempt) {
        names.clear();
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (dirent* entry = ::readdir(dir)) {
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name)) names.insert(name);
            }
            ::closedir(dir);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(names.count("CFpgaSpiOutputT"));
    EXPECT_TRUE(names.count("CFpgaLanOutputT"));
    spi.stop();
    lan.stop();  // nothing pending: the loop ends without sending
}
