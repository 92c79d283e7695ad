// Output ports, canvas, EDID, vsync, frequency multiplication, split lines,
// double canvas, input signal backup and batch fields of an output group.

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <climits>

#include "core/loop/LoopThread.h"
#include "model/output_group/OutputGroupPorts.h"

namespace {

// Unit 1 counts hundredths of a hertz and unit 2 thousandths, so 5994 in unit 1 and 59940 in unit
// 2 both give 59.94. Any other unit is taken as plain hertz.
double toHertz(int unit, double value) {
    if (unit == 1) return value / 100.0;
    if (unit == 2) return value / 1000.0;
    return value;
}

}  // namespace

// Moves the counter past an id that came with its port, so that a later fresh id does not repeat
// it. With the counter at 5, keeping 9 moves it to 10, and keeping 3 leaves it at 5. INT32_MAX is
// excluded because id + 1 would overflow.
void COutputGroupIds::keepOutputPortId(int32_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (id >= m_nextOutputPortId && id < INT32_MAX) m_nextOutputPortId = id + 1;
}

// Searches onward from the last id handed out, so a freed id is not reused at once. The candidates
// run from 1 to 255 and wrap back to 1, never trying 0; after 254 the order is 255, 1, 2 and so
// on. The 255 rounds try each of them once. If all are used the result is whenAllUsed, which also
// becomes the next starting point.
uint8_t COutputGroupIds::takeSplitLineId(const std::function<bool(uint8_t)>& used, uint8_t whenAllUsed) {
    TAMRIK_ASSERT_LOOP_THREAD();
    uint8_t id = whenAllUsed;
    uint8_t candidate = m_lastSplitLineId;
    for (int i = 0; i < 255; ++i) {
        candidate = candidate >= 255 ? 1 : candidate + 1;
        if (!used(candidate)) {
            id = candidate;
            break;
        }
    }
    m_lastSplitLineId = id;
    return id;
}

// Ids handed out earlier can come up again after this, so ports and split lines that still carry
// them should be gone by then.
void COutputGroupIds::reset() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_nextOutputPortId = kFirstOutputPortId;
    m_lastSplitLineId = 0;
}

bool COutputGroupPorts::setOutputPortJoint(const SOGOutputPortJoint& joint) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The ports are dropped before the comparison, so the list is empty afterwards even when the
    // joint is unchanged and the result is false.
    m_outputPorts.clear();
    if (std::memcmp(&m_portJoint, &joint, sizeof(joint)) == 0) return false;
    m_portJoint = joint;
    return true;
}

// Without keepId the id in entry is overwritten with a fresh one. With it the id stays, and the
// shared counter is told so that it skips past it.
bool COutputGroupPorts::addOutputPortInfo(SOGOutputPortInfo entry, bool keepId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!keepId) {
        entry.id = m_ids->takeOutputPortId();
    } else {
        m_ids->keepOutputPortId(entry.id);
    }
    m_outputPorts.push_back(entry);
    return true;
}

bool COutputGroupPorts::setOutputPortInfo(int32_t id, const SOGOutputPortInfo& entry) {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (auto& e : m_outputPorts) {
        // An entry equal to the stored one counts as no change and gives false, just like an
        // unknown id. The whole record is replaced, so entry.id should equal id.
        if (e.id == id && !(e == entry)) {
            e = entry;
            return true;
        }
    }
    return false;
}

bool COutputGroupPorts::removeOutputPortInfo(int32_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = std::find_if(m_outputPorts.begin(), m_outputPorts.end(), [&](auto& e) { return e.id == id; });
    if (it == m_outputPorts.end()) return false;
    m_outputPorts.erase(it);
    return true;
}

bool COutputGroupPorts::getOutputPortInfoById(int32_t id, SOGOutputPortInfo& out) const {
    for (const auto& e : m_outputPorts) {
        if (e.id == id) {
            out = e;
            return true;
        }
    }
    return false;
}

// Only bits 40 to 47 of the location are used, and they are matched against videoIdx: a location
// of 3 << 40 finds the port with videoIdx 3. Locations that differ only in other bits find the
// same port.
bool COutputGroupPorts::getOutputPortInfo(uint64_t portLocation, SOGOutputPortInfo& out) const {
    const uint8_t portIdx = static_cast<uint8_t>(portLocation >> 40);
    for (const auto& e : m_outputPorts) {
        if (e.videoIdx == portIdx) {
            out = e;
            return true;
        }
    }
    return false;
}

bool COutputGroupPorts::clearOutputPorts() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_outputPorts.clear();
    return true;
}

bool COutputGroupPorts::setCanvasSize(int32_t width, int32_t height) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_canvas.width == width && m_canvas.height == height) return false;
    m_canvas.width = width;
    m_canvas.height = height;
    return true;
}

bool COutputGroupPorts::setCanvasCalcFlag(uint8_t flag) {
    return OG_COMPARE_AND_SET(m_canvas.autoCalc, flag);
}

bool COutputGroupPorts::setBoxDistribution(uint16_t rows, uint16_t columns, int32_t boxWidth, int32_t boxHeight) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGCanvas& c = m_canvas;
    if (c.boxRows == rows && c.boxColumns == columns && c.boxWidth == boxWidth && c.boxHeight == boxHeight)
        return false;
    c.boxRows = rows;
    c.boxColumns = columns;
    c.boxWidth = boxWidth;
    c.boxHeight = boxHeight;
    return true;
}

bool COutputGroupPorts::setEdidInfo(const SOGEdidInfo& edid) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(&m_edid, &edid, sizeof(edid)) == 0) return false;
    m_edid = edid;
    return true;
}

bool COutputGroupPorts::setVsyncMode(uint8_t mode) {
    return OG_COMPARE_AND_SET(m_vsync.mode, mode);
}

bool COutputGroupPorts::setVsyncSource(uint16_t slot, uint8_t boardType, uint8_t boardIdx, uint8_t videoType,
                                  uint8_t videoIdx) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SOGVsyncSourceVideo source{slot, boardType, boardIdx, videoType, videoIdx};
    return OG_COMPARE_AND_SET(m_vsync.source, source);
}

// The value is a frequency in the given unit, stored in hertz. It is compared bit by bit as a
// float, so even the smallest difference counts, unlike the measured frequencies below with their
// tolerance of 0.01 Hz.
bool COutputGroupPorts::setFrameInterval(int unit, double value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const float hz = static_cast<float>(toHertz(unit, value));
    if (std::memcmp(&hz, &m_vsync.customFreq, sizeof(float)) == 0) return false;
    m_vsync.customFreq = hz;
    return true;
}

// Converts the stored hertz back to the unit. Adding 0.5 before floor rounds to the nearest
// integer, which matters because a float holds 59.94 as slightly less: times 100 it would be cut
// to 5993 instead of 5994. An unknown unit gives whole hertz, cut off without rounding.
int64_t COutputGroupPorts::getFrameInterval(int unit) const {
    const double hz = m_vsync.customFreq;
    switch (unit) {
        case 0: return static_cast<int64_t>(std::floor(hz + 0.5));
        case 1: return static_cast<int64_t>(std::floor(hz * 100.0 + 0.5));
        case 2: return static_cast<int64_t>(std::floor(hz * 1000.0 + 0.5));
        default: return static_cast<int64_t>(hz);
    }
}

// Source and frequency count as one state. A difference under 0.01 Hz is ignored and the old
// frequency is kept, so the tolerance is measured from the last accepted value: from 60, a reading
// of 60.005 is no change, but 59.94 is.
bool COutputGroupPorts::setCurrentVsync(const SOGCurrentVsyncSource& current, float freq) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SOGCurrentVsyncSource& s = m_vsync.current;
    const bool same = s.mode == current.mode && s.slot == current.slot && s.boardType == current.boardType &&
                      s.videoType == current.videoType && s.videoIdx == current.videoIdx &&
                      std::fabs(double(m_vsync.currentFreq) - double(freq)) < 0.01;
    if (same) return false;
    m_vsync.current = current;
    m_vsync.currentFreq = freq;
    return true;
}

bool COutputGroupPorts::setCurrentVsyncFreq(int unit, double value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Converted before comparing, so the tolerance is 0.01 Hz in any unit: in unit 2, going from
    // 59940 to 59945 is only 0.005 Hz and is not stored.
    const float hz = static_cast<float>(toHertz(unit, value));
    if (std::fabs(double(hz) - double(m_vsync.currentFreq)) < 0.01) return false;
    m_vsync.currentFreq = hz;
    return true;
}

bool COutputGroupPorts::setOutputVsyncFreq(int unit, double value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const float hz = static_cast<float>(toHertz(unit, value));
    if (std::fabs(double(hz) - double(m_vsync.outputFreq)) < 0.01) return false;
    m_vsync.outputFreq = hz;
    return true;
}

bool COutputGroupPorts::setVsyncPhase(int32_t phase) {
    return OG_COMPARE_AND_SET(m_vsync.phase, phase);
}

bool COutputGroupPorts::setFreqMultContent(uint8_t frame, uint8_t content) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The frame indexes a fixed array, so this test must come before the element is touched.
    if (frame >= kFreqMultFrames) return false;
    return OG_COMPARE_AND_SET(m_freqMult.content[frame], content);
}

bool COutputGroupPorts::setFreqMultRGB(uint8_t frame, uint16_t r, uint16_t g, uint16_t b) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (frame >= kFreqMultFrames) return false;
    // The block is packed: its arrays are compared and written as bytes.
    const uint16_t rgb[3] = {r, g, b};
    if (std::memcmp(m_freqMult.rgb[frame], rgb, sizeof(rgb)) == 0) return false;
    std::memcpy(m_freqMult.rgb[frame], rgb, sizeof(rgb));
    return true;
}

bool COutputGroupPorts::setFreqMultCoordinate(uint8_t frame, int32_t x, int32_t y) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (frame >= kFreqMultFrames) return false;
    const int32_t xy[2] = {x, y};
    if (std::memcmp(m_freqMult.xy[frame], xy, sizeof(xy)) == 0) return false;
    std::memcpy(m_freqMult.xy[frame], xy, sizeof(xy));
    return true;
}

// Shared by the canvas and the output port split lines. Direction 0 is horizontal and 1 vertical;
// anything else, or null positions, is refused. The count is stored as given, while length says
// how many bytes may be read from positions, of which at most 64 are used.
bool COutputGroupPorts::setSplitLinePosIn(SOGSplitLine& line, uint8_t count, uint8_t direction, const uint8_t* positions,
                                     size_t length) {
    if (positions == nullptr || direction > 1) return false;
    uint8_t& storedCount = direction == 0 ? line.horizontalCount : line.verticalCount;
    uint8_t* stored = direction == 0 ? line.horizontal : line.vertical;
    const size_t n = std::min<size_t>(length, 64);
    if (storedCount == count && std::memcmp(stored, positions, n) == 0) return false;
    // Cleared first so that a shorter list leaves nothing of the old one behind: 10 bytes written
    // over 40 leave bytes 10 to 39 at zero.
    std::memset(stored, 0, 64);
    storedCount = count;
    std::memcpy(stored, positions, n);
    return true;
}

bool COutputGroupPorts::setSplitLinePos(uint8_t count, uint8_t direction, const uint8_t* positions, size_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return setSplitLinePosIn(m_splitLine, count, direction, positions, length);
}

bool COutputGroupPorts::setOutputPortSplitLinePos(uint8_t count, uint8_t direction, const uint8_t* positions,
                                             size_t length) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return setSplitLinePosIn(m_outputPortSplitLine, count, direction, positions, length);
}

// Resets the other double canvas fields as well, whichever way valid is set, so the mapping and
// modes have to be set after this call. Their setters refuse to work while valid is 0.
bool COutputGroupPorts::setDoubleCanvasValid(uint8_t valid) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_doubleCanvas = {valid, 255, 0, 0, 0};
    return true;
}

bool COutputGroupPorts::setDoubleCanvasMapCanvas(uint8_t groupIdx) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!m_doubleCanvas.valid) return false;
    return OG_COMPARE_AND_SET(m_doubleCanvas.mapCanvas, groupIdx);
}

bool COutputGroupPorts::setDoubleCanvasMode(uint8_t mode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!m_doubleCanvas.valid) return false;
    return OG_COMPARE_AND_SET(m_doubleCanvas.canvasMode, mode);
}

bool COutputGroupPorts::setDoubleCanvasSwitchMode(uint8_t mode) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!m_doubleCanvas.valid) return false;
    return OG_COMPARE_AND_SET(m_doubleCanvas.switchMode, mode);
}

bool COutputGroupPorts::switchCanvas(uint8_t canvas) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!m_doubleCanvas.valid) return false;
    m_doubleCanvas.selectedCanvas = canvas;
    // The flag is 1 only for canvas 1 in switch mode 0; in other modes the selection is recorded
    // but the flag stays 0. The mode is read at this moment, so changing it later does not update
    // the flag until the next switch.
    m_canvasSwitched = (canvas == 1 && m_doubleCanvas.switchMode == 0) ? 1 : 0;
    return true;
}

bool COutputGroupPorts::getDoubleCanvasMapCanvas(uint8_t& groupIdx) const {
    if (!m_doubleCanvas.valid) return false;
    groupIdx = m_doubleCanvas.mapCanvas;
    return true;
}

bool COutputGroupPorts::setInputSignalBackup(uint8_t way, const std::vector<SOGInputSignal>& signals) {
    bool changed = OG_COMPARE_AND_SET(m_inputBackupWay, way);
    // The set drops duplicates and order, so the same signals listed differently are not reported
    // as a change.
    std::set<SOGInputSignal> next(signals.begin(), signals.end());
    if (next != m_inputBackupSignals) {
        m_inputBackupSignals = std::move(next);
        changed = true;
    }
    return changed;
}

bool COutputGroupPorts::setInputSignalBackupState(uint8_t flag) {
    // Any nonzero flag is stored as 1, so going from 1 to 5 is no change and the value fits the
    // single bit getInputSignalBackup gives it.
    return OG_COMPARE_AND_SET(m_inputBackupActive, flag != 0 ? 1 : 0);
}

// Packs two values: the way in the low byte and the active state in bit 8, so way 2 while active
// gives 0x0102. A null pointer skips copying the signals.
uint16_t COutputGroupPorts::getInputSignalBackup(std::set<SOGInputSignal>* signals) const {
    if (signals != nullptr) *signals = m_inputBackupSignals;
    return m_inputBackupWay | (uint16_t(m_inputBackupActive) << 8);
}

bool COutputGroupPorts::setZeroDelayStatus(uint8_t frameCount, uint8_t condition, uint8_t effectLayer) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SOGZeroDelayStatus& z = m_zeroDelay;
    if (z.frameCount == frameCount && z.condition == condition && z.effectLayer == effectLayer) return false;
    z.frameCount = frameCount;
    z.condition = condition;
    z.effectLayer = effectLayer;
    return true;
}
