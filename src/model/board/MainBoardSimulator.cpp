/*
 * Keeps the main board's own state and passes FPGA-reported device values on to the run-time
 * state. A record for board type 0xF0 and chip 0 goes through dealFpgaBoardInfo, which stores the
 * slot summary and local values, then sends sync, fiber mode, layer records and group timing
 * through boardlinks. Its result covers only the sync, fiber and timing values, not the summary or
 * the layer list. The chip temperature comes by a separate path: a health reading is converted,
 * stored, and read back by position.
 */
#include "model/board/MainBoardSimulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/ModelServices.h"
#include "model/board/BoardEnvironment.h"
#include "model/board/JsonValue.h"
#include "model/board/MainProgramVersion.h"
#include "platform/Platform.h"
#include "core/system/HealthReadings.h"
#include "util/JsonObject.h"

namespace {

constexpr size_t kLayerRecordSize = 7;
constexpr size_t kWorkTimeText = 279;

// A zero period gives 0 instead of dividing by zero; 2500000 gives 50.
float periodToFreq(uint32_t period) {
    return period == 0 ? 0.0f : 125000000.0f / static_cast<float>(period);
}

}  // namespace

// Divides the number in the text by ten, so "45230" gives 4523. A reading that was not taken,
// failed or is empty gives 0, which callers cannot tell from a real 0.
int getRkChipTemperature(const SHealthReading& thermal) {
    if (!thermal.taken) return 0;
    if (thermal.status == platform::EKernelRead::openFailed) {
        logging::warn("getRkChipTemperature open file fail");
        return 0;
    }
    long value = 0;
    if (thermal.status != platform::EKernelRead::ok || thermal.text.empty()) {
        logging::warn("getRkChipTemperature read file fail");
    } else {
        value = std::strtol(thermal.text.c_str(), nullptr, 10);
    }
    return static_cast<int>(value / 10);
}

CMainBoardSimulator::CMainBoardSimulator(uint16_t slot, uint8_t boardType, uint8_t boardSet) {
    logging::info("CMainBoardSimulator constructed");
    update(slot, boardType, boardSet, 1);
    setSlotOutOfRange(slot != 0xF0);
    addChip(0, 0, 3);
    addChip(0, 0, 2);
    addChip(0, 1, 3);
    addChip(0, 2, 3);
    addChip(0, 3, 3);
    addChip(0, 0, 1);
    // No reading yet: the first status frame brings the figure.
    readSocTemperature(0);
    // The svn goes in low byte first: 0x1234 would put 0x34 in byte 9 and 0x12 in byte 10.
    SChipVersionInfo v;
    // Bytes 7-10: this program's version and svn.
    const uint8_t head[11] = {0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, kMainProgramVersionMajor, kMainProgramVersionMinor,
                              static_cast<uint8_t>(kMainProgramSvn & 0xFF), static_cast<uint8_t>(kMainProgramSvn >> 8)};
    for (size_t i = 0; i < sizeof(head); ++i) v.bytes[i] = head[i];
    v.bytes[17] = 0x14;
    updateChipVersionInfo(v);
}

JsonValuePtr CMainBoardSimulator::toJson() const { return makeJson(jsonteardown::object("name", "main board")); }

// Stores size and sign apart, since the temperature field is unsigned: -500 becomes 500 with flags
// 3, and 4523 keeps its value with flags 1. Zero, which is also the failure value, gets flags 3.
void CMainBoardSimulator::readSocTemperature(int t) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SBoardTemperatureInfo r;
    r.sensorKind = 3;
    r.chipIdx = 0;
    r.flags = t <= 0 ? 3 : 1;
    r.temperature = static_cast<uint16_t>(std::abs(t));
    updateTemperature(r);
}

// Stores the new figure before the lookup, so the returned record already reflects it.
std::optional<SBoardTemperatureInfo> CMainBoardSimulator::refreshSocTemperature(uint8_t position, int temperature) {
    TAMRIK_ASSERT_LOOP_THREAD();
    readSocTemperature(temperature);
    return getTemperature(position);
}

// The input count and input end slot are raised by one, while output values are taken as they
// come. Raw input count 3, start 1, end 3 become count 4 and end 4, and the span 4 - 1 + 1 = 4
// agrees.
void CMainBoardSimulator::applySummary(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SMainBoardSummary s;
    s.inputBoardCount = static_cast<uint16_t>(info.u16(34) + 1);
    s.inputSlotStart = info.u16(36);
    s.inputSlotEnd = static_cast<uint16_t>(info.u16(38) + 1);
    s.outputBoardCount = info.u16(40);
    s.outputSlotStart = info.u16(42);
    s.outputSlotEnd = info.u16(44);
    // Compared in a wider type so that an end below its start is inconsistent,
    // not a wrapped count.
    const int inSpan = static_cast<int>(s.inputSlotEnd) - s.inputSlotStart + 1;
    const int outSpan = static_cast<int>(s.outputSlotEnd) - s.outputSlotStart + 1;
    if (inSpan != s.inputBoardCount || outSpan != s.outputBoardCount) {
        logging::debug(
            "inputBoardCntFpga = {},inputBoardSlotStartFpga = {},inputBoardSlotEndFpga = {},outputBoardCntFpga = "
            "{},outputBoardSlotStartFpga \t\t\t\t\t\t\t\t= {},outputBoardSlotEndFpga = {}",
            s.inputBoardCount, s.inputSlotStart, s.inputSlotEnd, s.outputBoardCount, s.outputSlotStart,
            s.outputSlotEnd);
        logging::error("fpga answer main board info error!");
        // A mismatch on either side clears both halves, and the cleared summary then replaces an
        // earlier good one.
        s = SMainBoardSummary{};
    }
    if (!(s == m_summary)) {
        m_summary = s;
        logging::info("MainBoard Summary info changed");
    }
}

bool CMainBoardSimulator::applyDeviceValues(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint8_t multiple = info.u8(55);
    const uint32_t period = info.u32(56);
    // A multiple of 0 forces the frequency to 0 even when a period is present.
    const float freq = multiple == 0 ? 0.0f : periodToFreq(period);
    const uint8_t fiberMode = info.u8(49) & 1;
    bool changed = false;
    if (boardlinks::setCurVsyncInfo(runTimeState(), multiple, freq)) changed = true;
    if (boardlinks::setCurFiberMode(runTimeState(), fiberMode)) {
        changed = true;
        // The notice bit is set only on a real change of mode, so repeated records do not raise it
        // again.
        m_noticeBits |= EBoardChange_FiberMode;
    }
    return changed;
}

bool CMainBoardSimulator::applyGroupTiming(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SMainBoardGroupTiming t;
    t.curMultiple = info.u8(50);
    const uint32_t period = info.u32(51);
    // Scaled by 100 here, unlike in applyDeviceValues: a period of 2500000 gives 5000 rather than
    // 50.
    t.outputFreq = period == 0 ? 0.0f : periodToFreq(period) * 100.0f;
    t.frameCnt = info.u8(60);
    t.effectLayer = info.u8(62);
    t.condition = info.u8(63);
    t.inputSignalBackup = info.u8(81) & 1;
    logging::debug("curMultiple={}", t.curMultiple);
    logging::debug("frameCnt={} effectLayer={} condition={}", t.frameCnt, t.effectLayer, t.condition);
    return boardlinks::applyGroupTiming(runTimeState(), t);
}

bool CMainBoardSimulator::dealFpgaBoardInfo(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (info.boardType() != 0xF0 || info.chipIdx() != 0) return false;
    applySummary(info);
    // Capped at 6 before the cast, so a large 16-bit count cannot wrap in the byte: 256 becomes 6,
    // not 0.
    m_countByte = static_cast<uint8_t>(std::min<uint16_t>(info.u16(32), 6));
    m_autoBright = info.u16(47);
    // A zero in byte 64 leaves both values from the earlier record in place.
    if (info.u8(64) != 0) {
        m_valueWord = info.u8(64);
        m_valueByte = info.u8(65);
    }
    const uint8_t mode = info.u8(46);
    // Bit 1 wins over the rest, so 0x03 gives 2. Otherwise only an exact 1 gives 1, and 0x05 gives
    // 0.
    m_modeByte = (mode & 0x02) ? 2 : (mode == 1 ? 1 : 0);

    bool changed = applyDeviceValues(info);

    CDeviceSimulatorHelper* state = runTimeState();
    // The list is rebuilt from each accepted record, so it must be emptied first or old layers
    // would pile up. Two blocks of six 7-byte records follow, at 98 to 139 and 182 to 223.
    boardlinks::clearFpgaLayerList(state);
    for (size_t base : {size_t{98}, size_t{182}}) {
        for (size_t i = 0; i < 6; ++i) boardlinks::addFpgaLayerRecord(state, info.bytes + base + kLayerRecordSize * i);
    }
    // Called in its own statement, so the timing is applied even when the device values have
    // already changed.
    if (applyGroupTiming(info)) changed = true;

    // The work-time text is read within the record, whether or not the FPGA
    // terminated it.
    std::string workTime;
    for (size_t i = kWorkTimeText; i < SFpgaBoardInfo::kExtendedFlag && info.bytes[i] != 0; ++i) {
        workTime.push_back(static_cast<char>(info.bytes[i]));
    }
    logging::debug("fpga work time {}, for debug", workTime);
    return changed;
}
