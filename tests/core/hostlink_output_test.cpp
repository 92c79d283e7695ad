// Output frames and the output thread base: order, pacing, discards,
// stopping, and the composite record.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/OutputFrame.h"
#include "core/OutputThread.h"
#include "support/FakeCoreServices.h"

namespace {

// The tag becomes the frame's only data byte, by which the tests tell sent frames apart; it is cut
// to 8 bits, so tags must stay within 0 to 255.
FrameWrapperPtr wrapper(int tag, uint32_t intervalMs = 0, int32_t channel = FrameChannelType_ATH_LAN) {
    auto w = std::make_shared<_stFrameWrapper>(true);
    const uint8_t byte = static_cast<uint8_t>(tag);
    w->setData(&byte, 1);
    w->interval = intervalMs;
    w->channelType = channel;
    return w;
}

// Records what the thread sends, with the thread clock's time.
class Recorder {
public:
    // The sender keeps references to this recorder and to the thread, so both must outlive the
    // sending. The tests attach before start, so that the first frame already finds its receiver.
    void attach(CBaseOutputThread& thread) {
        thread.setSender([this, &thread](const FrameWrapperPtr& w) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tags.push_back(w->data[0]);
            // Tag and time are added under one lock, so the same index in both lists means the
            // same frame.
            m_times.push_back(thread.nowUs());
            m_cv.notify_all();
        });
    }
    // Gives up after 10 seconds and returns false. The predicate also counts frames sent before
    // the wait began, so an early notification is not lost; more than n frames satisfy it as well.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_tags.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can compare it while the thread may still
    // be sending.
    std::vector<int> tags() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tags;
    }
    std::vector<int64_t> times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

private:
    // Guards both lists, which the sender fills while the test reads them.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_tags;
    std::vector<int64_t> m_times;
};

// Stops the thread on every way out of a test, including the early return of a failed ASSERT. It
// is declared after the recorder and so destroyed before it, while the sender's target still
// exists.
struct ThreadGuard {
    CBaseOutputThread& thread;
    ~ThreadGuard() { thread.stop(); }
};

}  // namespace

TEST(OutputThreadTest, SerialFrameKeepsOrderAndPacesEachElement) {
    CBaseOutputThread thread;
    Recorder rec;
    rec.attach(thread);
    thread.start();
    ThreadGuard guard{thread};
    // An element's interval is waited out before that element goes: the 50 on the second frame
    // puts at least 50000 us between the first and the second. The third has interval 0 and still
    // follows no sooner than 200 us. Only lower bounds are checked, since a busy machine may add
    // delay.
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1, 0), wrapper(2, 50), wrapper(3, 0)}));
    ASSERT_TRUE(rec.waitFor(3));
    EXPECT_EQ(rec.tags(), (std::vector<int>{1, 2, 3}));
    const auto t = rec.times();
    EXPECT_GE(t[1] - t[0], 50000);
    EXPECT_GE(t[2] - t[1], 200);
}

TEST(OutputThreadTest, FastFrameSendsEveryWrapperBackToBack) {
    CBaseOutputThread thread;
    Recorder rec;
    rec.attach(thread);
    thread.start();
    ThreadGuard guard{thread};
    FrameWrapperList list;
    for (int i = 0; i < 40; ++i) list.push_back(wrapper(i, 30));
    auto fast = std::make_shared<COutputFastFrame>(list);
    // rfind from position 0 is a prefix test: a fast frame describes itself under the serial
    // frame's name.
    EXPECT_EQ(fast->toString().rfind("COutputSerialFrame", 0), 0u);
    thread.setOutputFrame(fast);
    ASSERT_TRUE(rec.waitFor(40));
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(i);
    EXPECT_EQ(rec.tags(), expected);
}

TEST(OutputThreadTest, DiscardedElementIsSkipped) {
    struct DiscardTwo : CBaseOutputThread {
        // The decision is made for each element by its own data byte, so 2 drops out of the middle
        // of the list while 1 and 3 still go.
        bool isToDiscard(const OutputFramePtr& frame) override { return frame->getFrameWrapper()->data[0] == 2; }
    } thread;
    Recorder rec;
    rec.attach(thread);
    thread.start();
    ThreadGuard guard{thread};
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1), wrapper(2), wrapper(3)}));
    ASSERT_TRUE(rec.waitFor(2));
    // The guard stops the thread again at the end of the scope, so stop must bear a second call.
    thread.stop();
    EXPECT_EQ(rec.tags(), (std::vector<int>{1, 3}));
}

TEST(OutputThreadTest, StopEndsAWaitingSerialFrameAndDropsTheRest) {
    CBaseOutputThread thread;
    Recorder rec;
    rec.attach(thread);
    thread.start();
    // The second element's wait is 600000 ms, ten minutes, so the thread is still waiting on it
    // when stop comes, and stop must break that wait.
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1), wrapper(2, 600000)}));
    ASSERT_TRUE(rec.waitFor(1));
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(3)));
    thread.stop();
    EXPECT_EQ(rec.tags(), (std::vector<int>{1}));
    // Neither the waiting element nor the raw frame queued behind it may be sent or left in the
    // queue.
    EXPECT_EQ(thread.queuedFrames(), 0u);
    EXPECT_FALSE(thread.isActive());
}

TEST(OutputThreadTest, ChannelsAndSerialLock) {
    CBaseOutputThread thread;
    // Within the loop's range of -1 to 21 this leaves -1, 0, 2, 6, 10, 11, 20 and 21 to be
    // refused.
    const std::vector<int> accepted = {1, 3, 4, 5, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19};
    for (int c = -1; c <= 21; ++c) {
        const bool expected = std::find(accepted.begin(), accepted.end(), c) != accepted.end();
        EXPECT_EQ(thread.isChannel(c), expected) << c;
    }
    EXPECT_FALSE(thread.isChannel(255));

    auto frameTo = [](int32_t channel, int32_t control) {
        auto w = wrapper(0, 0, channel);
        w->controlType = control;
        return std::make_shared<COutputRawFrame>(w);
    };
    EXPECT_TRUE(thread.isOutputFrameThrough(frameTo(16, -1)));
    // Handed to nobody: the fake takes effect by being constructed, so the check above it runs
    // without the lock.
    testsupport::FakeCoreServices services;
    services.serialLocked = true;
    // Under the lock a frame passes by its channel and control type together: control 0 passes on
    // channel 16 but not on 15, where 1 does. Channel 12 is not held back.
    EXPECT_TRUE(thread.isOutputFrameThrough(frameTo(16, 0)));
    EXPECT_FALSE(thread.isOutputFrameThrough(frameTo(16, -1)));
    EXPECT_TRUE(thread.isOutputFrameThrough(frameTo(15, 1)));
    EXPECT_FALSE(thread.isOutputFrameThrough(frameTo(15, 0)));
    EXPECT_TRUE(thread.isOutputFrameThrough(frameTo(12, -1)));
}

TEST(OutputFrameTest, AccessorsForwardToTheHead) {
    auto head = wrapper(1, 7, FrameChannelType_ATF_SPI);
    head->slot = 3;
    head->boardType = 0x81;
    head->chipIdx = 2;
    // One bit above the low 32, so the sequence read below must be the low part, 5.
    head->tm = 0x100000005;
    COutputSerialFrame serial(FrameWrapperList{head, wrapper(2)});
    EXPECT_EQ(serial.getChannelType(), FrameChannelType_ATF_SPI);
    // The interval is set in milliseconds and read in microseconds: 7 becomes 7000.
    EXPECT_EQ(serial.getIntervalUs(), 7000);
    EXPECT_EQ(serial.getSlot(), 3);
    EXPECT_EQ(serial.getBoardType(), 0x81);
    EXPECT_EQ(serial.getChipIdx(), 2);
    EXPECT_EQ(serial.getSequence(), 5);
    EXPECT_EQ(serial.getInfo(), head->info);
    EXPECT_EQ(serial.getFrameWrappers().size(), 2u);
    EXPECT_EQ(serial.toString(), "COutputSerialFrame: 2");
}

TEST(CompositeFrameTest, ProgressAndIds) {
    CCompostieBaseFrame record;
    record.setProgress(0.5f);
    EXPECT_EQ(record.getProgress(), 50);
    // 1.7 would be 170 percent; the result is capped at 100.
    record.setProgress(1.7f);
    EXPECT_EQ(record.getProgress(), 100);
    EXPECT_FALSE(record.isComposite());
    record.setId(4);
    EXPECT_TRUE(record.isComposite());
}

TEST(CompositeFrameTest, MergeKeepsOnlyTheNewestOfAGroup) {
    std::vector<OutputFramePtr> frames;
    for (int i = 0; i < 3; ++i) {
        auto w = wrapper(i);
        w->boardType = 0x81;
        w->slot = 2;
        frames.push_back(std::make_shared<COutputRawFrame>(w));
    }
    PendingFrameTable pending;
    // The table is keyed by board type and chip, then by slot, matching the wrappers' 0x81,
    // default chip 0 and slot 2. This is a reference into the table, so the merge must shorten the
    // list in place and keep its entry.
    OutputFrameList& queue = pending[{0x81, 0}][2];
    queue.assign(frames.begin(), frames.end());
    OutputFrameList group(frames.begin(), frames.end());
    // Called on the oldest frame, yet the last one survives, and both the group and the pending
    // queue are reduced to it.
    frames[0]->mergeFrames(group, pending);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front(), frames[2]);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group.front(), frames[2]);
}
