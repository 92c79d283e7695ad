#pragma once
// The output thread base and, unchanged, the thread that serves the host and
// serial-line channels: it takes its whole queue at each wake-up into one
// serial frame, sends it element by element (each element paced by its
// interval, at least 0.2 ms apart) and sleeps 0.2 ms. Producers call
// setOutputFrame from any thread (a short lock); everything else runs on the
// thread's own loop. start and stop come from the owner's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/OutputFrame.h"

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
    virtual bool isOutputFrameThrough(const OutputFramePtr& frame);
    virtual bool isTimeToSend(const OutputFramePtr& frame);
    virtual bool isToDiscard(const OutputFramePtr& frame) { (void)frame; return false; }
    virtual void send(const FrameWrapperPtr& frame);
    virtual void updateLastSendTime(COutputBaseFrame* frame);
    virtual int64_t getNowMs();

    // Set before start; tests put a recorder and a controllable clock here.
    void setSender(Sender sender) { m_sender = std::move(sender); }
    void setClock(ClockUs clock) { m_clock = std::move(clock); }
    int64_t nowUs() const { return m_clock(); }
    size_t queuedFrames();
protected:
    // Waits for frames and takes the whole queue; null once stopped.
    OutputFramePtr takeBatch();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_running{false};
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_active{false};
    std::shared_ptr<_tagSLastFrameSendTime> m_lastSendTime;
    OutputFrameList m_frames;
    std::string m_name = "CBaseOutputThread";
    Sender m_sender;
    ClockUs m_clock;
};
