#pragma once
// Output frames: the units the output threads queue and send. A raw frame
// carries one wrapper paced by its thread; a serial frame a list sent strictly
// in order with pacing per element; a fast frame a list sent back to back.
// A frame is built on its producer's thread, then sent on exactly one output
// thread; its composite record is thread-safe.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include <utility>

#include "core/frames/FrameWrapper.h"

class CBaseOutputThread;
class COutputBaseFrame;
using OutputFramePtr = std::shared_ptr<COutputBaseFrame>;
using OutputFrameList = std::list<OutputFramePtr>;
using FrameWrapperList = std::list<FrameWrapperPtr>;
// The FPGA LAN thread's waiting frames: (board type, chip) -> slot -> queue.
using PendingFrameTable = std::map<std::pair<uint8_t, uint8_t>, std::map<uint16_t, OutputFrameList>>;

// The grouping record every output frame carries; id 0 means no group.
// Thread-safe.
class CCompostieBaseFrame {
public:
    CCompostieBaseFrame() = default;
    virtual ~CCompostieBaseFrame() = default;

    virtual bool isComposite();
    virtual bool isIncompatibleWithAutoDetectRcv() { return false; }
    // Of a group still waiting, keeps only the newest frame: the older ones
    // are withdrawn from the queue of the oldest one's destination.
    virtual void mergeFrames(OutputFrameList& group, PendingFrameTable& pending);
    virtual bool isSentAlone() { return false; }
    virtual void setProgress(float ratio);
    virtual uint16_t getProgress();
    virtual void onComplete() {}

    void setId(int32_t id);
    int32_t getId();
    bool isDone() const { return m_done.load(); }
    void setDone(bool done) { m_done.store(done); }

private:
    int32_t m_id = 0;
    uint16_t m_progress = 0;
    std::atomic<bool> m_done{false};
    platform::Mutex m_mutex;
};

class COutputBaseFrame {
public:
    COutputBaseFrame();
    virtual ~COutputBaseFrame() = default;
    COutputBaseFrame(const COutputBaseFrame&) = delete;
    COutputBaseFrame& operator=(const COutputBaseFrame&) = delete;

    virtual void send(CBaseOutputThread* thread) = 0;
    virtual FrameWrapperList getFrameWrappers() = 0;
    virtual FrameWrapperPtr getFrameWrapper() = 0;
    virtual std::string getFramesInfo() { return {}; }
    virtual bool isValid() { return true; }
    virtual std::string toString() = 0;
    virtual int32_t getChannelType() = 0;
    virtual int32_t getIntervalUs() = 0;
    virtual int32_t getControlType() = 0;
    virtual int32_t getQueueMode() = 0;
    virtual uint16_t getSlot() = 0;
    virtual uint8_t getChipIdx() = 0;
    virtual int32_t getSequence() = 0;
    virtual uint8_t getBoardType() = 0;
    virtual std::string getInfo() = 0;
    virtual bool isSentAlone() { return m_composite->isSentAlone(); }
    virtual void setProgress(float ratio) { m_composite->setProgress(ratio); }
    virtual uint16_t getProgress() { return m_composite->getProgress(); }
    virtual std::shared_ptr<CCompostieBaseFrame> getComposite() { return m_composite; }

    void setCompositeId(int32_t id) { m_composite->setId(id); }
    int32_t getCompositeId() { return m_composite->getId(); }
    bool isComposite() { return m_composite->isComposite(); }
    bool isIncompatibleWithAutoDetectRcv() { return m_composite->isIncompatibleWithAutoDetectRcv(); }
    void mergeFrames(OutputFrameList& group, PendingFrameTable& pending) { m_composite->mergeFrames(group, pending); }
    bool isTransparentRcv() { return getControlType() == FrameControlType_TRANSPARENT_RCV; }
    const std::string& name() const { return m_name; }

protected:
    std::string m_name;
    std::shared_ptr<CCompostieBaseFrame> m_composite;
};

class COutputRawFrame : public COutputBaseFrame {
public:
    // The wrapper must not be null.
    explicit COutputRawFrame(FrameWrapperPtr frame);

    void send(CBaseOutputThread* thread) override;
    FrameWrapperList getFrameWrappers() override { return {m_frameWrapper}; }
    FrameWrapperPtr getFrameWrapper() override { return m_frameWrapper; }
    std::string toString() override;
    int32_t getChannelType() override { return m_frameWrapper->channelType; }
    int32_t getIntervalUs() override;
    int32_t getControlType() override { return m_frameWrapper->controlType; }
    int32_t getQueueMode() override { return m_frameWrapper->queueMode; }
    uint16_t getSlot() override { return m_frameWrapper->slot; }
    uint8_t getChipIdx() override { return m_frameWrapper->chipIdx; }
    int32_t getSequence() override { return static_cast<int32_t>(m_frameWrapper->tm); }
    uint8_t getBoardType() override { return m_frameWrapper->boardType; }
    std::string getInfo() override { return m_frameWrapper->info; }

private:
    FrameWrapperPtr m_frameWrapper;
};

class COutputSerialFrame : public COutputBaseFrame {
public:
    // Both lists must not be empty (the header accessors read the head).
    explicit COutputSerialFrame(const FrameWrapperList& frames);
    explicit COutputSerialFrame(const OutputFrameList& frames);

    void send(CBaseOutputThread* thread) override;
    FrameWrapperList getFrameWrappers() override;
    FrameWrapperPtr getFrameWrapper() override { return m_headFrame->getFrameWrapper(); }
    std::string getFramesInfo() override;
    std::string toString() override;
    int32_t getChannelType() override { return m_headFrame->getChannelType(); }
    int32_t getIntervalUs() override { return m_headFrame->getIntervalUs(); }
    int32_t getControlType() override { return m_headFrame->getControlType(); }
    int32_t getQueueMode() override { return m_headFrame->getQueueMode(); }
    uint16_t getSlot() override { return m_headFrame->getSlot(); }
    uint8_t getChipIdx() override { return m_headFrame->getChipIdx(); }
    int32_t getSequence() override { return m_headFrame->getSequence(); }
    uint8_t getBoardType() override { return m_headFrame->getBoardType(); }
    std::string getInfo() override { return m_headFrame->getInfo(); }

protected:
    OutputFrameList m_frames;
    OutputFramePtr m_headFrame;
};

class COutputFastFrame : public COutputSerialFrame {
public:
    explicit COutputFastFrame(const FrameWrapperList& frames) : COutputSerialFrame(frames) {}
    // Of elements made ahead (on another thread): only the list is copied.
    explicit COutputFastFrame(const OutputFrameList& frames) : COutputSerialFrame(frames) {}
    void send(CBaseOutputThread* thread) override;
};
