#pragma once
// The last stop of every outbound frame before its output thread. It owns
// the three output threads (host, FPGA LAN, FPGA SPI) and the map from
// outbound channel type to the thread that serves it. Frames for the serial
// lines never enter the host thread: each goes straight to its line's own
// writer, so that host answers never wait behind a line. Reached
// only through the frame router; setOutputBaseFrame and dropHostRoute are
// thread-safe (the sequence counter is atomic, each thread's queue has its
// lock), so senders hand off side by side. Built and destroyed by the
// application context's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FrameTransport.h"
#include "core/frames/FrameWrapper.h"
#include "core/output/OutputThread.h"

class COutputManager {
public:
    // Whether a firmware upgrade holds the front-panel and power-board
    // serial lines now (any thread).
    using SerialIOLock = std::function<bool()>;

    // Builds and starts the threads; each sends through the transport,
    // which outlives the manager. While `serialIOLocked` answers true only
    // the upgrade's frames go on those lines (none handed: never held).
    COutputManager(IFrameTransport& transport, SerialIOLock serialIOLocked);
    virtual ~COutputManager();
    COutputManager(const COutputManager&) = delete;
    COutputManager& operator=(const COutputManager&) = delete;

    // Numbers and time-stamps the frame's wrappers and queues it on the
    // thread of its channel type; a frame with no thread, or refused while a
    // serial-line upgrade holds the lines, is dropped.
    void setOutputBaseFrame(const OutputFramePtr& frame);
    // Drops the answers still queued for a host route that has gone.
    void dropHostRoute(const SFrameRoute& route);
    // One wrapper as a raw output frame.
    void setOutputFrameWrapper(std::shared_ptr<_stFrameWrapper> frame);
    // The thread serving a channel type, or null (logged).
    CBaseOutputThread* getOutputThread(int32_t channelType);
    void updateOutputFrameFd(const FrameWrapperPtr& frame);
    void updateOutputFrameControlType(const FrameWrapperPtr& frame);
    // Stops the threads in creation order; queued frames are dropped.
    // Idempotent; frames handed over afterwards are dropped.
    virtual void stop();

    // Tests route every thread's sends to a recorder (before frames flow).
    void setSender(const CBaseOutputThread::Sender& sender);

private:
    IFrameTransport& m_transport;
    const SerialIOLock m_serialIOLocked;
    std::vector<std::unique_ptr<CBaseOutputThread>> m_threads;
    // Where serial-line wrappers go (their line's writer, through the transport).
    CBaseOutputThread::Sender m_lineSender;
    std::map<int32_t, CBaseOutputThread*> m_channelThreads;
    std::atomic<bool> m_stopped{false};
    // Unique and increasing across all channels; senders on several threads
    // take numbers side by side.
    std::atomic<uint64_t> m_frameSequence{0};
    std::string m_name = "COutputManager";
};
