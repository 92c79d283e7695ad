#pragma once
// The ports family of an output group: its output ports joined into one
// canvas, EDID, vsync and frequency multiplication, split lines, the double
// canvas, input signal backup, layout and zero-delay status. It needs no
// other family; the boards family lays the ports out and sets the current
// vsync through the members below. Loop thread, like the group.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "model/output_group/CompareAndSet.h"
#include "model/output_group/OutputGroupIds.h"
#include "model/output_group/OutputGroupTypes.h"
#include "core/loop/LoopAssert.h"

class COutputGroupPorts {
public:
    static constexpr int32_t kFirstOutputPortId = COutputGroupIds::kFirstOutputPortId;

    bool setOutputPortJoint(const SOGOutputPortJoint& joint);
    SOGOutputPortJoint getOutputPortJoint() const { return m_portJoint; }
    // Stores the joint of a fresh port layout and keeps the entries.
    void setOutputPortLayout(const SOGOutputPortJoint& joint) { TAMRIK_ASSERT_LOOP_THREAD(); m_portJoint = joint; }
    bool addOutputPortInfo(SOGOutputPortInfo entry, bool keepId);
    bool setOutputPortInfo(int32_t id, const SOGOutputPortInfo& entry);
    bool removeOutputPortInfo(int32_t id);
    bool getOutputPortInfoById(int32_t id, SOGOutputPortInfo& out) const;
    bool getOutputPortInfo(uint64_t portLocation, SOGOutputPortInfo& out) const;
    std::vector<SOGOutputPortInfo> getOutputPorts() const { return m_outputPorts; }
    size_t getOutputPortCount() const { return m_outputPorts.size(); }
    bool clearOutputPorts();
    // The ids the group's device hands out (the model's, or the group's own).
    COutputGroupIds& groupIds() const { return *m_ids; }

    bool setCanvasSize(int32_t width, int32_t height);
    bool setCanvasCalcFlag(uint8_t flag);
    bool setBoxDistribution(uint16_t rows, uint16_t columns, int32_t boxWidth, int32_t boxHeight);
    SOGCanvas getCanvas() const { return m_canvas; }
    bool setEdidInfo(const SOGEdidInfo& edid);
    SOGEdidInfo getEdidInfo() const { return m_edid; }

    void setVsyncFlag() { TAMRIK_ASSERT_LOOP_THREAD(); m_vsync.flag = 1; }
    bool setVsyncMode(uint8_t mode);
    bool setVsyncSource(uint16_t slot, uint8_t boardType, uint8_t boardIdx, uint8_t videoType, uint8_t videoIdx);
    bool setFrameInterval(int unit, double value);
    int64_t getFrameInterval(int unit) const;
    bool setCurrentVsync(const SOGCurrentVsyncSource& current, float freq);
    bool setCurrentVsyncFreq(int unit, double value);
    bool setOutputVsyncFreq(int unit, double value);
    bool setVsyncPhase(int32_t phase);
    SOGVsyncInfo getVsyncInfo() const { return m_vsync; }
    float getCurrentVsyncFreq() const { return m_vsync.currentFreq; }
    float getCurrentVsyncFrequency() const { return m_vsync.currentFreq; }

    bool setFreqMultEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.enable, v); }
    bool setFreqMultMode(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.mode, v); }
    bool setFreqMultMultiple(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.multiple, v); }
    bool setFrameRemappingEnable(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.frameRemappingEnable, v); }
    bool setFrameRemappingMultiple(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.frameRemappingMultiple, v); }
    bool setCurMultiple(uint8_t v) { return OG_COMPARE_AND_SET(m_freqMult.currentMultiple, v); }
    bool setFreqMultContent(uint8_t frame, uint8_t content);
    bool setFreqMultRGB(uint8_t frame, uint16_t r, uint16_t g, uint16_t b);
    bool setFreqMultCoordinate(uint8_t frame, int32_t x, int32_t y);
    SOGFreqMultInfo getFreqMultInfo() const { return m_freqMult; }

    bool setSplitLineEnable(uint8_t show) { return OG_COMPARE_AND_SET(m_splitLine.show, show); }
    bool setSplitLinePos(uint8_t count, uint8_t direction, const uint8_t* positions, size_t length);
    void clearSplitLine() { TAMRIK_ASSERT_LOOP_THREAD(); m_splitLine = SOGSplitLine{}; }
    // Replaces the layers' split line (a custom one loaded).
    void setSplitLine(const SOGSplitLine& line) { TAMRIK_ASSERT_LOOP_THREAD(); m_splitLine = line; }
    bool setOutputPortSplitLineEnable(uint8_t show) { return OG_COMPARE_AND_SET(m_outputPortSplitLine.show, show); }
    bool setOutputPortSplitLinePos(uint8_t count, uint8_t direction, const uint8_t* positions, size_t length);
    SOGSplitLine getSplitLine() const { return m_splitLine; }
    SOGSplitLine getOutputPortSplitLine() const { return m_outputPortSplitLine; }
    // The positions of one direction of a split line; shared with the
    // custom layer split lines.
    static bool setSplitLinePosIn(SOGSplitLine& line, uint8_t count, uint8_t direction, const uint8_t* positions,
                                  size_t length);

    bool setDoubleCanvasValid(uint8_t valid);
    bool setDoubleCanvasMapCanvas(uint8_t groupIdx);
    bool setDoubleCanvasMode(uint8_t mode);
    bool setDoubleCanvasSwitchMode(uint8_t mode);
    bool switchCanvas(uint8_t canvas);
    void setCanvasSwitchState(uint8_t flag) { TAMRIK_ASSERT_LOOP_THREAD(); m_canvasSwitched = flag; }
    uint8_t getCanvasSwitchState() const { return m_canvasSwitched; }
    SOGDoubleCanvasInfo getDoubleCanvasInfo() const { return m_doubleCanvas; }
    bool getDoubleCanvasMapCanvas(uint8_t& groupIdx) const;

    bool setInputSignalBackup(uint8_t way, const std::vector<SOGInputSignal>& signals);
    bool setInputSignalBackupState(uint8_t flag);
    uint16_t getInputSignalBackup(std::set<SOGInputSignal>* signals = nullptr) const;

    bool setEnableLayout(uint8_t flag) { return OG_COMPARE_AND_SET(m_enableLayout, flag); }
    uint8_t getEnableLayout() const { return m_enableLayout; }
    bool setZeroDelayStatus(uint8_t frameCount, uint8_t condition, uint8_t effectLayer);
    SOGZeroDelayStatus getZeroDelayStatus() const { return m_zeroDelay; }

    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    // Only as a part of COutputGroup, which resets, copies and assigns the
    // records below as a whole.
    COutputGroupPorts() = default;
    ~COutputGroupPorts() = default;
    COutputGroupPorts(const COutputGroupPorts&) = delete;
    COutputGroupPorts& operator=(const COutputGroupPorts&) = delete;

    COutputGroupIds* m_ids = nullptr;  // set by the group as it is built
    SOGOutputPortJoint m_portJoint;
    SOGCanvas m_canvas;
    SOGEdidInfo m_edid;
    SOGVsyncInfo m_vsync;
    SOGFreqMultInfo m_freqMult;
    uint8_t m_enableLayout = 0;
    SOGSplitLine m_splitLine;
    SOGSplitLine m_outputPortSplitLine;
    SOGZeroDelayStatus m_zeroDelay;
    SOGDoubleCanvasInfo m_doubleCanvas;
    uint8_t m_inputBackupWay = 0;
    uint8_t m_inputBackupActive = 0;
    std::set<SOGInputSignal> m_inputBackupSignals;
    std::vector<SOGOutputPortInfo> m_outputPorts;
    uint8_t m_canvasSwitched = 0;
};
