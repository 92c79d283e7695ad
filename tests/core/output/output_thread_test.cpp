// Output frames and the output thread base: order, pacing, discards,
// stopping, and the composite record.

#include <gtest/gtest.h>

#include "support/Waits.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>

#include "core/output/OutputFrame.h"
#include "core/output/OutputThread.h"
#include "support/FakeCoreServices.h"

namespace {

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
    void attach(CBaseOutputThread& thread) {
        thread.setSender([this, &thread](const FrameWrapperPtr& w) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tags.push_back(w->data[0]);
            m_times.push_back(thread.nowUs());
            m_cv.notify_all();
        });
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_tags.size() >= n; });
    }
    std::vector<int> tags() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tags;
    }
    std::vector<int64_t> times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_tags;
    std::vector<int64_t> m_times;
};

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
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1, 0), wrapper(2, 50), wrapper(3, 0)}));
    ASSERT_TRUE(rec.waitFor(3));
    EXPECT_EQ(rec.tags(), (std::vector<int>{1, 2, 3}));
    const auto t = rec.times();
    EXPECT_GE(t[1] - t[0], 50000);
    EXPECT_GE(t[2] - t[1], 200);
}

TEST(OutputThreadTest, FramesQueuedWhileTheThreadSendsGoOutTogetherInTheNextBatch) {
    // The send of element 1 holds the thread until frames 3 and 4 are queued
    // behind its batch.
    CBaseOutputThread thread;
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        std::vector<int> tags;
        std::vector<int64_t> times;  // steady clock, which the gaps are kept on
        bool waitFor(size_t n) {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), [&] { return tags.size() >= n; });
        }
        void release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
    } held;
    thread.setSender([&held](const FrameWrapperPtr& w) {
        std::unique_lock<std::mutex> lock(held.mutex);
        held.tags.push_back(w->data[0]);
        held.times.push_back(CBaseOutputThread::pacingNowUs());
        held.changed.notify_all();
        held.changed.wait(lock, [&held] { return held.released; });
    });
    thread.start();
    ThreadGuard guard{thread};
    struct Release {
        Held& held;
        ~Release() { held.release(); }  // before the guard stops the thread
    } releaseOnExit{held};

    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1), wrapper(2)}));
    ASSERT_TRUE(held.waitFor(1));
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(3)));
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(4)));
    EXPECT_EQ(thread.queuedFrames(), 2u);
    held.release();
    ASSERT_TRUE(held.waitFor(4));
    // One batch for the serial frame, one for both frames queued meanwhile;
    // none went out on this thread.
    EXPECT_EQ(thread.batchesTaken(), 2u);
    EXPECT_EQ(thread.framesBatched(), 3u);
    EXPECT_EQ(thread.callerSends(), 0u);
    std::lock_guard<std::mutex> lock(held.mutex);
    EXPECT_EQ(held.tags, (std::vector<int>{1, 2, 3, 4}));
    // The batch gap stands between the batches, the element gap inside one.
    EXPECT_GE(held.times[2] - held.times[1], 2 * CBaseOutputThread::kPacingGapUs);
    EXPECT_GE(held.times[3] - held.times[2], CBaseOutputThread::kPacingGapUs);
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
    EXPECT_EQ(fast->toString().rfind("COutputSerialFrame", 0), 0u);
    thread.setOutputFrame(fast);
    ASSERT_TRUE(rec.waitFor(40));
    std::vector<int> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(i);
    EXPECT_EQ(rec.tags(), expected);
}

TEST(OutputThreadTest, DiscardedElementIsSkipped) {
    struct DiscardTwo : CBaseOutputThread {
        bool isToDiscard(const OutputFramePtr& frame) override { return frame->getFrameWrapper()->data[0] == 2; }
    } thread;
    Recorder rec;
    rec.attach(thread);
    thread.start();
    ThreadGuard guard{thread};
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1), wrapper(2), wrapper(3)}));
    ASSERT_TRUE(rec.waitFor(2));
    thread.stop();
    EXPECT_EQ(rec.tags(), (std::vector<int>{1, 3}));
}

TEST(OutputThreadTest, StopEndsAWaitingSerialFrameAndDropsTheRest) {
    CBaseOutputThread thread;
    Recorder rec;
    rec.attach(thread);
    thread.start();
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(1), wrapper(2, 600000)}));
    ASSERT_TRUE(rec.waitFor(1));
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(3)));
    thread.stop();
    EXPECT_EQ(rec.tags(), (std::vector<int>{1}));
    EXPECT_EQ(thread.queuedFrames(), 0u);
    EXPECT_FALSE(thread.isActive());
}

TEST(OutputThreadTest, TwoElementsNeverLeaveLessThanTheGapApartUnderLoad) {
    // Real clock, several producers at once, single answers (some of which go
    // out on the producer's thread), serial and fast frames mixed. A
    // departure is noted once its send has returned, so a sender that is
    // held up only pushes the next one later: the gaps recorded here hold
    // however loaded the machine (or slow the sanitizer) is.
    CBaseOutputThread thread;
    std::mutex mutex;
    std::condition_variable departed;
    std::vector<std::chrono::steady_clock::time_point> departures;
    thread.setSender([&](const FrameWrapperPtr&) {
        std::lock_guard<std::mutex> lock(mutex);
        departures.push_back(std::chrono::steady_clock::now());
        departed.notify_all();
    });
    thread.start();
    ThreadGuard guard{thread};
    constexpr int kProducers = 4;
    constexpr int kRounds = 60;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&thread, p] {
            for (int i = 0; i < kRounds; ++i) {
                if (i % 10 == 3) {
                    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(p), wrapper(p)}));
                } else {
                    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(p)));
                }
                // Now and then the thread runs dry, so that answers find it idle.
                if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500 + 300 * p));
            }
        });
    }
    for (auto& producer : producers) producer.join();
    const size_t expected = kProducers * (kRounds + kRounds / 10);
    std::unique_lock<std::mutex> lock(mutex);
    departed.wait_for(lock, std::chrono::seconds(60), [&] { return departures.size() >= expected; });
    ASSERT_EQ(departures.size(), expected);
    for (size_t i = 1; i < departures.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(departures[i] - departures[i - 1]);
        EXPECT_GE(gap.count(), CBaseOutputThread::kPacingGapUs) << "between element " << i - 1 << " and " << i;
    }
}

TEST(OutputThreadTest, TheGapCountsFromTheMomentASendReturnedNotFromItsWholeMicrosecond) {
    // The test holds the send turn (the thread idles with nothing queued):
    // a send returns, the departure or batch end is noted at once, and the
    // next element may leave only a whole gap after, measured in
    // nanoseconds. Noted at its truncated microsecond, the gap comes up to
    // 1 us short whenever the dropped fraction outweighs the few calls
    // between the return and the note: some rounds of a thousand even in a
    // sanitizer build.
    struct Case {
        const char* name;
        void (CBaseOutputThread::*note)();
    };
    const Case cases[] = {{"element", &CBaseOutputThread::noteDeparture}, {"batch", &CBaseOutputThread::noteBatchEnd}};
    CBaseOutputThread thread;
    thread.start();
    ThreadGuard guard{thread};
    for (const Case& c : cases) {
        for (int round = 0; round < 1000; ++round) {
            const auto returned = std::chrono::steady_clock::now();
            (thread.*c.note)();
            ASSERT_TRUE(thread.waitForPacingGap());
            const auto gap = std::chrono::steady_clock::now() - returned;
            ASSERT_GE(gap, std::chrono::microseconds(CBaseOutputThread::kPacingGapUs)) << c.name << " round " << round;
        }
    }
}

TEST(OutputThreadTest, AnAnswerThatFindsTheThreadIdleAndTheGapElapsedGoesOutAtOnce) {
    CBaseOutputThread thread;
    struct Sent {
        int tag;
        std::thread::id by;
        int64_t atUs;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
    thread.setSender([&](const FrameWrapperPtr& w) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({w->data[0], std::this_thread::get_id(), CBaseOutputThread::pacingNowUs()});
    });
    auto sentCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    };
    auto waitSent = [&](size_t n) {
        (void)testsupport::waitUntil([&] { return sentCount() >= n; });
        return sentCount() >= n;
    };
    auto waitIdle = [&] {
        (void)testsupport::waitUntil([&] { return thread.isIdle(); });
        return thread.isIdle();
    };
    thread.start();
    ThreadGuard guard{thread};
    ASSERT_TRUE(waitIdle());

    // Idle and no gap pending: sent before setOutputFrame returns, on this thread.
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(1)));
    ASSERT_EQ(sentCount(), 1u);
    EXPECT_EQ(thread.callerSends(), 1u);
    // The next one waits for the element gap and the batch gap after it.
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(2)));
    ASSERT_TRUE(waitSent(2));

    // A busy thread (its element 4 waits 100 ms) queues what comes meanwhile.
    ASSERT_TRUE(waitIdle());
    thread.setOutputFrame(std::make_shared<COutputSerialFrame>(FrameWrapperList{wrapper(3), wrapper(4, 100)}));
    ASSERT_TRUE(waitSent(3));
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(5)));
    ASSERT_TRUE(waitSent(5));

    // Serial-line frames always go through the thread.
    ASSERT_TRUE(waitIdle());
    thread.setOutputFrame(std::make_shared<COutputRawFrame>(wrapper(6, 0, FrameChannelType_ATMMC_UART)));
    ASSERT_TRUE(waitSent(6));

    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> tags;
    for (const Sent& s : sent) tags.push_back(s.tag);
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(sent[0].by, std::this_thread::get_id());
    EXPECT_GE(sent[1].atUs - sent[0].atUs, 2 * CBaseOutputThread::kPacingGapUs);
    for (size_t i = 2; i < sent.size(); ++i) EXPECT_NE(sent[i].by, std::this_thread::get_id()) << sent[i].tag;
}

TEST(OutputThreadTest, ChannelsAndSerialLock) {
    CBaseOutputThread thread;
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
    EXPECT_TRUE(CBaseOutputThread::isOutputFrameThrough(frameTo(16, -1), false));
    EXPECT_TRUE(CBaseOutputThread::isOutputFrameThrough(frameTo(19, -1), false));
    // The front panel's line: its RS-232 channel and the UART channel its frames take.
    for (int32_t panel : {16, 19}) {
        EXPECT_TRUE(CBaseOutputThread::isOutputFrameThrough(frameTo(panel, 0), true)) << panel;
        EXPECT_FALSE(CBaseOutputThread::isOutputFrameThrough(frameTo(panel, -1), true)) << panel;
    }
    EXPECT_TRUE(CBaseOutputThread::isOutputFrameThrough(frameTo(15, 1), true));
    EXPECT_FALSE(CBaseOutputThread::isOutputFrameThrough(frameTo(15, 0), true));
    EXPECT_TRUE(CBaseOutputThread::isOutputFrameThrough(frameTo(12, -1), true));
}

TEST(OutputFrameTest, AccessorsForwardToTheHead) {
    auto head = wrapper(1, 7, FrameChannelType_ATF_SPI);
    head->slot = 3;
    head->boardType = 0x81;
    head->chipIdx = 2;
    head->tm = 0x100000005;
    COutputSerialFrame serial(FrameWrapperList{head, wrapper(2)});
    EXPECT_EQ(serial.getChannelType(), FrameChannelType_ATF_SPI);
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
    OutputFrameList& queue = pending[{0x81, 0}][2];
    queue.assign(frames.begin(), frames.end());
    OutputFrameList group(frames.begin(), frames.end());
    frames[0]->mergeFrames(group, pending);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front(), frames[2]);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group.front(), frames[2]);
}
