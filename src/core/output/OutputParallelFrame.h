#pragma once
// How the FPGA LAN output thread sends: a copy of its pending table (one
// queue per board type, chip index and slot) sent in passes. Each pass takes
// the oldest frame of every slot of every board, sends those the thread's
// pacing allows and removes them, until the table is empty; frames to one
// destination keep their order, different destinations go out interleaved,
// each paced on its own. A whole-board frame (slot 0xFFFF) never shares a
// pass with other frames for its board. Built and sent on the LAN thread.

#include <cstdint>
#include <string>

#include "core/output/OutputFrame.h"

class COutputParallelFrame : public COutputBaseFrame {
public:
    static constexpr uint16_t kWholeBoardSlot = 0xFFFF;

    // The table should hold at least one frame (the head is the first frame
    // of the first pass).
    explicit COutputParallelFrame(const PendingFrameTable& pending);

    void send(CBaseOutputThread* thread) override;
    FrameWrapperList getFrameWrappers() override;
    FrameWrapperPtr getFrameWrapper() override { return m_headFrame ? m_headFrame->getFrameWrapper() : nullptr; }
    std::string getFramesInfo() override;
    std::string toString() override { return m_name + ": " + getFramesInfo(); }
    int32_t getChannelType() override { return m_headFrame ? m_headFrame->getChannelType() : FrameChannelType_UNKNOW; }
    int32_t getIntervalUs() override { return m_headFrame ? m_headFrame->getIntervalUs() : 0; }
    int32_t getControlType() override { return m_headFrame ? m_headFrame->getControlType() : FrameControlType_UNKNOWN; }
    int32_t getQueueMode() override { return m_headFrame ? m_headFrame->getQueueMode() : 0; }
    uint16_t getSlot() override { return m_headFrame ? m_headFrame->getSlot() : 0; }
    uint8_t getChipIdx() override { return m_headFrame ? m_headFrame->getChipIdx() : 0; }
    int32_t getSequence() override { return m_headFrame ? m_headFrame->getSequence() : 0; }
    uint8_t getBoardType() override { return m_headFrame ? m_headFrame->getBoardType() : 0; }
    std::string getInfo() override { return m_headFrame ? m_headFrame->getInfo() : std::string(); }
    bool isSentAlone() override { return m_headFrame ? m_headFrame->isSentAlone() : false; }
    void setProgress(float ratio) override {
        if (m_headFrame) m_headFrame->setProgress(ratio);
    }
    uint16_t getProgress() override { return m_headFrame ? m_headFrame->getProgress() : 0; }
    std::shared_ptr<CCompostieBaseFrame> getComposite() override {
        return m_headFrame ? m_headFrame->getComposite() : m_composite;
    }

    // The steps of send.
    OutputFrameList buildPass();
    OutputFrameList filterDue(CBaseOutputThread* thread, const OutputFrameList& pass);
    void removeSent(const OutputFrameList& sent);
    // Frames still in the table.
    size_t pendingFrames() const;
    // Nothing of the pass was due: waits for the earliest of its frames.
    void waitForNextDue(CBaseOutputThread* thread, const OutputFrameList& pass);

private:
    PendingFrameTable m_pendingFrames;
    OutputFramePtr m_headFrame;
};
