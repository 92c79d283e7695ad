/*
 * Applies one FPGA record to a board and reports what changed as a set of bits. updateBoardInfo is
 * the entry point: it runs the shared steps for chip, temperature and version, then hands the
 * record to the virtual dealFpgaBoardInfo for the part that depends on the board kind. The two
 * static converters turn raw record fields into the structures that the base class compares and
 * stores. The tree pointer gives access to shared state and may be null.
 */
#include "model/board/SubBoardSimulator.h"

#include <cmath>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"

CDeviceSimulatorHelper* CSubBoardSimulator::runTimeState() const {
    return m_tree != nullptr ? m_tree->runTimeState() : nullptr;
}

const CMainBoardSimulator* CSubBoardSimulator::treeMainBoard() const {
    return m_tree != nullptr ? m_tree->getMainBoard(true) : nullptr;
}

// Fallback for boards without their own handling. It changes nothing; an error is logged if the
// record's type belongs to a set from BackBoard to PreviewOutBoard.
bool CSubBoardSimulator::dealFpgaBoardInfo(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const uint8_t set = getBoardSetByType(info.boardType());
    if (set >= EBoardSet_BackBoard && set <= EBoardSet_PreviewOutBoard) {
        logging::error("{} :Should not be here", boardSetToString(set));
    }
    return false;
}

uint32_t CSubBoardSimulator::updateBoardInfo(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    setBoardSet(getBoardSetByType(info.boardType()));
    addChipEntry(info);
    uint32_t bits = 0;
    // Each step runs whatever the others return, so one record can set several bits.
    if (updateTemperature(info)) bits |= EBoardChange_Temperature;
    if (updateBoardVersion(info)) bits |= EBoardChange_Version;
    if (dealFpgaBoardInfo(info)) bits |= EBoardChange_Board;
    // Read last, so that notices raised by dealFpgaBoardInfo for this very record are included.
    return bits | takeNoticeBits();
}

SModelEffects boardChangeEffects(uint32_t bits) {
    SModelEffects effects;
    if (bits & EBoardChange_FiberMode) effects.publishBoardChange(1, 0, 0);
    return effects;
}

// The list holds each index once, however often the record arrives, because equal entries are
// skipped. Records with extended flag 1 add nothing.
void CSubBoardSimulator::addChipEntry(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (info.extendedFlag() == 1) return;
    const SChipEntry entry{info.chipIdx(), info.chipIdx(), 1};
    for (const auto& e : m_chipList) {
        if (e == entry) return;
    }
    m_chipList.push_back(entry);
}

// Returns false and leaves out untouched if the record carries no usable temperature. The result
// is in hundredths of a degree, as a magnitude with a separate sign flag.
bool CSubBoardSimulator::temperatureFromRecord(const SFpgaBoardInfo& info, SBoardTemperatureInfo* out) {
    if (info.boardType() == 0 || !info.valid() || info.temperaturePresent() == 0) return false;
    uint16_t w = info.u16(SFpgaBoardInfo::kTemperature);
    float t = 0.0f;
    // Bits 13 and 14 select the conversion. For example, 0x0200 gives 693 * 512 / 1024 - 265 =
    // 81.5, stored as 8150 with flags 1.
    if ((w & 0x6000) == 0) {
        t = (693.0f * static_cast<float>(w & 0x3FF) / 1024.0f - 265.0f) * 100.0f;
        w |= 0x8000;
    } else if ((w & 0x6000) == 0x2000) {
        // The 12-bit form: 0x2800 gives 503.975 * 0.5 - 273.15 = -21.1625, which ends as 2115 with
        // flags 3.
        t = (503.975f * static_cast<float>(w & 0xFFF) / 4096.0f - 273.15f) * 100.0f;
        w |= 0x8000;
    }
    const int value = static_cast<int>(t + 0.5f);  // truncation toward zero
    SBoardTemperatureInfo r;
    r.sensorKind = 1;
    r.chipIdx = info.chipIdx();
    // Bit 0 marks a converted reading, or one whose top bit was already set. Bit 1 means below 1,
    // so it is also set for zero.
    r.flags = static_cast<uint16_t>(((w & 0x8000) ? 1 : 0) | (value < 1 ? 2 : 0));
    r.temperature = static_cast<uint16_t>(std::abs(value));
    *out = r;
    return true;
}

bool CSubBoardSimulator::updateTemperature(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SBoardTemperatureInfo r;
    if (!temperatureFromRecord(info, &r)) return false;
    return CBaseBoard::updateTemperature(r);
}

SChipVersionInfo CSubBoardSimulator::versionFromRecord(const SFpgaBoardInfo& info) {
    const uint8_t status = info.u8(SFpgaBoardInfo::kFlashStatus);
    SChipVersionInfo v;
    v.bytes[0] = 1;
    v.bytes[1] = info.chipIdx();
    // Bits 0 to 2 stay, bit 4 moves to bit 3, and the old bit 3 goes to the next byte: status 0x1D
    // gives 0x0D and 1.
    v.bytes[2] = static_cast<uint8_t>((status & 0x07) | ((status & 0x10) ? 0x08 : 0));
    v.bytes[3] = static_cast<uint8_t>((status >> 3) & 1);
    // A zero here is replaced by 1, and the result fills both byte 4 and byte 6.
    const uint8_t b20 = info.u8(20) != 0 ? info.u8(20) : 1;
    v.bytes[4] = b20;
    v.bytes[5] = 0;
    v.bytes[6] = b20;
    v.bytes[7] = info.u8(11);
    v.bytes[8] = info.u8(10);
    const uint16_t w12 = info.u16(12);
    v.bytes[13] = static_cast<uint8_t>(w12);
    v.bytes[14] = static_cast<uint8_t>(w12 >> 8);
    v.bytes[15] = info.u8(14);
    const uint16_t w15 = info.u16(15);
    v.bytes[18] = static_cast<uint8_t>(w15);
    v.bytes[19] = static_cast<uint8_t>(w15 >> 8);
    // Keeps the low ten bits of the word, moved up by six: 0x0403 becomes 0x00C0.
    const uint16_t shifted = static_cast<uint16_t>(w12 << 6);
    v.bytes[20] = static_cast<uint8_t>(shifted);
    v.bytes[21] = static_cast<uint8_t>(shifted >> 8);
    return v;
}

// Returns true only if the base class reports a change. The log line takes its flags from the raw
// status, because versionFromRecord rearranges them.
bool CSubBoardSimulator::updateBoardVersion(const SFpgaBoardInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (info.boardType() == 0 || !info.valid() || info.versionPresent() == 0) return false;
    const SChipVersionInfo v = versionFromRecord(info);
    if (isAnalogInputBoardType(info.boardType())) {
        const uint8_t status = info.u8(SFpgaBoardInfo::kFlashStatus);
        logging::debug("{}: slot={}, boardType={}, chipType={}, chipIdx={}, eraseDone={}, checkDone={}, checkSuccess={}",
                      "updateBoardVersion", info.slot(), info.boardType(), v.bytes[0], v.bytes[1],
                      (status >> 4) & 1, (status >> 2) & 1, status & 1);
    }
    return updateChipVersionInfo(v);
}
