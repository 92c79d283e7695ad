#pragma once
// The output thread base and, unchanged, the thread that serves the host and
// serial-line channels: it takes its whole queue, once the gap after the
// previous batch has passed, into one serial frame, sends it element by element (each element paced by its
// interval, at least 0.2 ms apart) and leaves a further 0.2 ms after each
// batch. The gaps are deadlines on one pacing record for the whole thread:
// the thread waits until the next element may go (asleep, then a short spin
// so that it leaves on time: CDeadlineWait), or not at all when that time
// has passed.
//
// Threads: producers call setOutputFrame from any thread (a short lock).
// The pacing state (last-send record, next-send deadline) belongs to
// whoever holds the send turn: the thread's own loop, or a producer whose
// one-element host answer found the thread idle and its gap elapsed and
// which therefore sends it at once on its own thread. The turn passes under
// m_mutex. start and stop come from the owner's thread.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include "platform/Thread.h"

#include "core/threads/DeadlineWait.h"
#include "core/output/OutputFrame.h"

struct _tagSLastFrameSendTime {
    uint16_t m_slot = 0;
    uint8_t m_boardType = 0;
    uint8_t m_chipIdx = 0;
    int64_t m_timeUs = 0;
};

class CBaseOutputThread {
public:
    // Where a paced wrapper goes (CLibevent::sendData in the service).
    using Sender = std::function<void(const FrameWrapperPtr&)>;
    // The clock the pacing reads, in microseconds (the router's clock).
    using ClockUs = std::function<int64_t()>;

    CBaseOutputThread();
    // Does not stop the thread: the owner stops it first.
    virtual ~CBaseOutputThread() = default;
    CBaseOutputThread(const CBaseOutputThread&) = delete;
    CBaseOutputThread& operator=(const CBaseOutputThread&) = delete;

    virtual void run();
    virtual bool isChannel(int32_t channelType);
    virtual void start();
    virtual void stop();
    virtual bool isActive() { return m_active.load(); }
    virtual void setOutputFrame(const OutputFramePtr& frame);
    // Whether the frame may go while a firmware upgrade holds (or not) the
    // front-panel and power-board serial lines: only that upgrade's own frames
    // pass on them then.
    static bool isOutputFrameThrough(const OutputFramePtr& frame, bool serialIOLocked);
    virtual bool isTimeToSend(const OutputFramePtr& frame);
    virtual bool isToDiscard(const OutputFramePtr& frame) { (void)frame; return false; }
    virtual void send(const FrameWrapperPtr& frame);
    virtual void updateLastSendTime(COutputBaseFrame* frame);
    // When isTimeToSend(frame) becomes true, on the thread's clock; a time
    // not after now means due.
    virtual int64_t dueTimeUs(const OutputFramePtr& frame);
    // Whether the thread takes the frame (the manager asks before counting
    // it anywhere); the base takes every frame.
    virtual bool admit(const OutputFramePtr& frame) { (void)frame; return true; }
    // Drops what is queued for a host route that has gone; returns how many
    // elements (the base keeps no routes).
    virtual size_t dropRoute(const SFrameRoute& route) { (void)route; return 0; }
    // Whether a one-element frame that finds the thread idle may be sent at
    // once on the producer's thread: host answers over the network, whose
    // transports never block.
    virtual bool canSendOnCaller(const OutputFramePtr& frame);

    // Pacing, for the frames' send operations (holder of the send turn).
    // The fixed gaps are kept on the steady clock (pacingNowUs); the frames'
    // own intervals on the thread's clock (nowUs), which tests may move by
    // hand.
    static constexpr int64_t kPacingGapUs = 200;
    static int64_t pacingNowUs();
    // Waits until the thread's clock reaches deadlineUs; false when the
    // thread stops first (no wait at all when the deadline has passed).
    bool waitUntilUs(int64_t deadlineUs);
    // Waits until the next element may leave (the previous one's departure
    // plus the gap, or the end of the previous batch plus the gap).
    bool waitForPacingGap();
    // Waits until the element is due by its interval; a frame that tells no
    // due time is asked again after one gap.
    bool waitUntilDue(const OutputFramePtr& frame);
    // Waits one gap (for a frame that tells no due time).
    bool waitOneGap();
    // An element left (or was discarded) just now, its send returned: the
    // next one leaves a gap later, counted from the moment rounded up.
    void noteDeparture();
    // A batch ended: the next one waits a further gap.
    void noteBatchEnd();
    // Answers sent at once on a producer's thread, and whether the loop waits
    // for frames (for tests).
    uint64_t callerSends() const { return m_callerSends.load(); }
    // Batches the loop took and the queued frames they held (for tests and
    // the bench: the batch gap is paid once per batch).
    uint64_t batchesTaken() const { return m_batchesTaken.load(); }
    uint64_t framesBatched() const { return m_framesBatched.load(); }
    bool isIdle();

    // Set before start; tests put a recorder and a controllable clock here.
    // Any thread: swapped under its own mutex and called outside it, so a
    // send in progress finishes with the sender it started with.
    void setSender(Sender sender) {
        platform::LockGuard lock(m_senderMutex);
        m_sender = std::move(sender);
    }
    void setClock(ClockUs clock) {
        m_clock = std::move(clock);
        m_realClock = false;
    }
    int64_t nowUs() const { return m_clock(); }
    size_t queuedFrames();
protected:
    // Waits for frames and for the gap after the previous batch, then takes
    // the whole queue; null once stopped.
    OutputFramePtr takeBatch();

    platform::Mutex m_mutex;
    platform::Condition m_condition;
    std::atomic<bool> m_running{false};
    std::unique_ptr<platform::Thread> m_thread;
    std::atomic<bool> m_active{false};
    std::shared_ptr<_tagSLastFrameSendTime> m_lastSendTime;
    OutputFrameList m_frames;
    std::string m_name = "CBaseOutputThread";
    platform::Mutex m_senderMutex;
    Sender m_sender;
    ClockUs m_clock;
    // A clock moved by hand gives no deadline to sleep until: waits look at
    // it again every gap instead.
    bool m_realClock = true;
    // Earliest departure of the next element, on the steady clock (holder
    // of the send turn).
    int64_t m_nextSendUs = 0;
    // Under m_mutex: the loop waits for frames; a producer holds the turn.
    bool m_idle = false;
    bool m_callerSending = false;
    std::atomic<uint64_t> m_callerSends{0};
    std::atomic<uint64_t> m_batchesTaken{0};
    std::atomic<uint64_t> m_framesBatched{0};
    // Every wait for a deadline (gap or interval); stop wakes it.
    CDeadlineWait m_pacingWait;

    // With m_mutex held by `lock`: sends a one-element host answer at once on
    // the producer's thread when the thread is idle, nothing is queued and
    // its gap has passed (true; the lock is released then).
    bool sentAtOnce(platform::UniqueLock& lock, const OutputFramePtr& frame, bool nothingQueued);
    // Sends a one-element frame at once on the producer's thread (which
    // holds the send turn), paced as a batch of one.
    void sendOnCaller(const OutputFramePtr& frame);
};
