#pragma once
// The output threads of the two FPGA links, both built, started and
// stopped by COutputManager.
//
// CFpgaSpiOutputThread serves channel type 10: the base thread under its
// own name (one batch per wake-up, one last-send record for the link).
//
// CFpgaLanOutputThread serves channel type 11, the raw-Ethernet link to
// every board behind the FPGA: one queue per destination (board type, chip
// index, slot), each destination paced on its own, sent in interleaved
// passes (COutputParallelFrame). A newer frame of a composite group
// replaces the older ones still waiting, and automatic receiving-card
// detection frames are held back while transparent receiving-card frames
// wait; a 6000 ms timer after the last transparent frame returns the
// receiver mode to auto-detect.
//
// Threads: producers call setOutputFrame under the router's mutex, taking
// m_mutex, m_rcvFramesMutex, m_compositeMutex in that order; the LAN loop
// never holds m_mutex while it sends; the timer part's own thread runs
// timerEvent, which takes only m_timerMutex. m_lastSendTimes and the
// current frame belong to the LAN loop.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include <utility>

#include "core/output/OutputThread.h"
#include "core/threads/TimerThread.h"

class CFpgaSpiOutputThread : public CBaseOutputThread {
public:
    CFpgaSpiOutputThread() { m_name = "CFpgaSpiOutputThread"; }
    ~CFpgaSpiOutputThread() override { CBaseOutputThread::stop(); }
    bool isChannel(int32_t channelType) override { return channelType == FrameChannelType_ATF_SPI; }
    void run() override { CBaseOutputThread::run(); }
};

enum FpgaLanOutputToRcvEnum : int32_t {
    OTH_AUTODETECT_RCV = 0,
    OTH_INCOMPATIBLE_AUTODETECT_RCV = 1,
};

class CFpgaLanOutputThread : public CBaseOutputThread, private CTimerThread {
public:
    static constexpr int32_t kAutoDetectDelayMs = 6000;
    static constexpr uint16_t kWholeBoardSlot = 0xFFFF;

    // The timer part's clock may be replaced by tests.
    explicit CFpgaLanOutputThread(CTimerThread::Clock timerClock = nullptr);
    ~CFpgaLanOutputThread() override;

    // Starts the timer part's thread too, before the loop runs: its first
    // timer, asked on the loop, then starts no thread.
    void start() override;
    void run() override;
    bool isChannel(int32_t channelType) override { return channelType == FrameChannelType_ATF_LAN; }
    void setOutputFrame(const OutputFramePtr& frame) override;
    bool isTimeToSend(const OutputFramePtr& frame) override;
    int64_t dueTimeUs(const OutputFramePtr& frame) override;
    bool isToDiscard(const OutputFramePtr& frame) override;
    void updateLastSendTime(COutputBaseFrame* frame) override;

    void timerEvent(int32_t timerId) override;
    virtual void mergeCompositeFrames();
    virtual OutputFramePtr takePendingFrames();
    virtual void updateProgress(COutputBaseFrame* frame);
    virtual void updateLastSendTimes(COutputBaseFrame* frame);

    OutputFramePtr getCpFrame();
    void setOthToRcvMode(int32_t mode);
    void setDelayToAutoDetectTimer();
    int32_t getIncompatibleCompositeCount();

    // For tests: frames waiting in the pending table, and transparent
    // receiving-card frames not yet sent.
    size_t pendingFrameCount();
    size_t waitingTransparentFrames();
    uint64_t discardedDetectionFrames() const { return m_discardedDetection.load(); }
    // Wrappers whose send time has been recorded (after their send).
    uint64_t recordedSends() const { return m_recordedSends.load(); }
    // Finished checks of the auto-detect timer: lets tests wait for ticks.
    using CTimerThread::checkCount;

private:
    using BoardKey = std::pair<uint8_t, uint8_t>;
    using LastSendList = std::list<std::shared_ptr<_tagSLastFrameSendTime>>;

    bool detectionHeldBack();

    std::map<BoardKey, LastSendList> m_lastSendTimes;
    PendingFrameTable m_pendingFrames;
    OutputFrameList m_incompatibleWithAutoDetectRcvFrames;
    std::map<int32_t, OutputFrameList> m_compositeFrames;
    std::atomic<int32_t> m_othToRcvMode{OTH_AUTODETECT_RCV};
    int32_t m_autoDetectTimerId = 0;
    platform::Mutex m_timerMutex;
    uint32_t m_sentCount = 0;
    uint32_t m_totalCount = 0;
    OutputFramePtr m_currentFrame;
    platform::Mutex m_rcvFramesMutex;
    platform::Mutex m_compositeMutex;
    std::atomic<uint64_t> m_discardedDetection{0};
    std::atomic<uint64_t> m_recordedSends{0};
};

// The log text of a receiver mode; empty (logged) for another value.
std::string fpgaLanOutputToRcvEnumToString(int32_t value);
