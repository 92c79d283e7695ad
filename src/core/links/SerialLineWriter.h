#pragma once
// The writer of one serial line: frames for the line wait in a bounded queue
// and a thread of the line's own writes them, each as soon as the line can
// take it, paced as the line's frames always were (at least 0.2 ms between
// two frames, a frame's own interval after the one before). The line is
// written without blocking: a microcontroller that stops reading holds only
// its own line's queue, never the host answers, the loop or the stop. What
// does not fit in the queue is dropped and counted, with one log line a
// second at most.
//
// Threads: enqueue from any thread (a short lock); the writing on the
// line's thread; start (lazily, by the first enqueue) and stop from any
// thread but the writer's own. Every frame that entered the queue is handed
// to the done callback once, written or not.

#include <atomic>
#include "platform/Locks.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include "platform/Thread.h"

#include <sys/types.h>

#include "core/frames/FrameWrapper.h"
#include "core/logging/LogBudget.h"
#include "core/threads/DeadlineWait.h"
#include "platform/SharedDescriptor.h"

class CSerialLineWriter {
public:
    // The line's descriptor pinned for a write when it is still `fd`.
    using PinFn = std::function<platform::CSharedDescriptor::Pin(int fd)>;
    // One write call (the system call, or a test's stand-in).
    using WriteFn = std::function<ssize_t(int fd, const uint8_t* data, size_t size)>;
    // A frame left the queue (written, dropped or stopped).
    using DoneFn = std::function<void(const FrameWrapperPtr&)>;

    // What one line may hold waiting: about 200 ms of the line at
    // 2,500,000 baud, and a bound on the frames for the small ones.
    static constexpr size_t kQueueBytesLimit = 64 * 1024;
    static constexpr size_t kQueueFramesLimit = 1024;
    static constexpr int64_t kGapUs = 200;

    CSerialLineWriter(int line, PinFn pin);
    ~CSerialLineWriter();
    CSerialLineWriter(const CSerialLineWriter&) = delete;
    CSerialLineWriter& operator=(const CSerialLineWriter&) = delete;

    // Queues a frame for the line; false (and counted) when it was dropped
    // because the queue is full, the writer stopped or no thread could be
    // made. The done callback is not called for a refused frame.
    bool enqueue(const FrameWrapperPtr& frame);
    // Starts the writing thread now (the lines' owner, before the loop runs),
    // so that the first frame, queued on the loop among others, starts none;
    // false when no thread could be made (the first frame tries again).
    bool start();
    // Ends the thread without waiting for the line: a write under way
    // returns at once (the line never blocks), the frames waiting are
    // dropped. Enqueues after it are refused.
    void stop();

    void setWrite(WriteFn write);
    void setDone(DoneFn done);

    // Counters for tests and diagnostics.
    uint64_t framesWritten() const { return m_written.load(); }
    uint64_t framesDropped() const { return m_dropped.load(); }
    size_t queuedBytes();
    size_t queuedFrames();
    // The most bytes the queue ever held.
    size_t peakQueuedBytes() const { return m_peakBytes.load(); }

private:
    void run();
    // Writes the whole frame, waiting for the line to take it; false when the
    // writer stops first.
    bool writeFrame(const FrameWrapperPtr& frame);
    void finish(const FrameWrapperPtr& frame);
    void noteDrop(const char* why);

    const int m_line;
    PinFn m_pin;
    platform::Mutex m_mutex;  // guards the queue, the thread and the two callbacks
    platform::Condition m_condition;
    std::deque<FrameWrapperPtr> m_queue;
    size_t m_queuedBytes = 0;
    platform::Thread m_thread;
    bool m_started = false;
    // Starts the thread unless started; m_mutex held. False: no thread.
    bool startLocked();
    std::atomic<bool> m_running{false};
    bool m_stopped = false;
    WriteFn m_write;
    DoneFn m_done;
    int m_wakeFd = -1;
    CDeadlineWait m_pacing;
    // Writer thread only: when the next frame may leave, and when the last one left.
    int64_t m_nextSendUs = 0;
    int64_t m_lastSendUs = -1;
    CLogBudget m_dropLog{1};
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<size_t> m_peakBytes{0};
};
