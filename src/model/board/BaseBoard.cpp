/*
 * Keeps a board's identity fields and its two record lists, one for temperatures and one for chip
 * versions. The identity is written on the loop thread without a lock; each list has its own
 * mutex, and the two are not held together. An update searches for the record with the same key,
 * overwrites it in place or appends it, and returns true only when something was stored, so a
 * caller can tell news from repetition.
 */
#include "model/board/BaseBoard.h"

#include <cstdlib>
#include <cstring>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/board/MainBoardSimulator.h"
#include "platform/Locks.h"

// With a first input slot of 1, slot 5 gives 4, and slot 0 wraps round to 255. A result of 0 can
// mean the first input slot or the lack of a main board.
uint8_t CBaseBoard::getBoardIdx() const {
    const CMainBoardSimulator* main = treeMainBoard();
    if (main == nullptr) return 0;
    return static_cast<uint8_t>(m_slot - static_cast<uint8_t>(main->getSummaryInfo().inputSlotStart));
}

uint8_t CBaseBoard::getFpgaBoardIdx() const {
    const CMainBoardSimulator* main = treeMainBoard();
    if (main == nullptr) return 0;
    return static_cast<uint8_t>(m_fpgaSlot - static_cast<uint8_t>(main->getSummaryInfo().inputSlotStart));
}

// Gives both slot fields the same number; setIdentity is the way to set them apart. Neither method
// touches the out-of-range flag, so after a change of slot isValid goes by the old range result
// until the flag is set again.
void CBaseBoard::update(uint16_t slot, uint8_t boardType, uint8_t boardSet, int32_t online) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_slot = slot;
    m_fpgaSlot = slot;
    m_boardType = boardType;
    m_boardSet = boardSet;
    m_online = static_cast<uint8_t>(online);
}

void CBaseBoard::setIdentity(uint16_t slot, uint16_t fpgaSlot, uint8_t boardType, uint8_t fpgaBoardType,
                             uint8_t boardSet, int32_t online, uint8_t extendedFlag, uint16_t extendedIndex) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_slot = slot;
    m_fpgaSlot = fpgaSlot;
    m_boardType = boardType;
    m_fpgaBoardType = fpgaBoardType;
    m_boardSet = boardSet;
    m_online = online;
    m_extendedFlag = extendedFlag;
    m_extendedIndex = extendedIndex;
}

void CBaseBoard::applySlotRange(bool inputRange) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const CMainBoardSimulator* main = treeMainBoard();
    if (main == nullptr) {
        // Clears an earlier out-of-range result too, since there are no bounds to judge the slot
        // by.
        m_slotOutOfRange = 0;
        return;
    }
    const SMainBoardSummary s = main->getSummaryInfo();
    const uint16_t start = inputRange ? s.inputSlotStart : s.outputSlotStart;
    const uint16_t end = inputRange ? s.inputSlotEnd : s.outputSlotEnd;
    const bool out = m_slot < start || m_slot > end;
    m_slotOutOfRange = out ? 1 : 0;
    if (out && m_extendedFlag == 1 && m_slot == 0xF0) m_slotOutOfRange = 0;
}

bool CBaseBoard::updateTemperature(const SBoardTemperatureInfo& r) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_temperatureMutex);
    for (auto& t : m_temperatures) {
        if (t.sensorKind != r.sensorKind || t.chipIdx != r.chipIdx) continue;
        const int diff = std::abs(static_cast<int>(t.temperature) - static_cast<int>(r.temperature));
        // The comparison is with the stored reading, not the last one received, so a slow drift
        // adds up: with 4000 stored, 4200 is dropped and 4301 is stored. The temperature is an
        // absolute value whose sign is in the flags, so a change of sign is stored through the
        // flags however small the difference.
        if (t.flags == r.flags && diff < 301) return false;
        t = r;
        return true;
    }
    // Tested after the search, so a full list still takes new values for the sensors it already
    // holds.
    if (m_temperatures.size() >= kMaxListRecords) {
        logging::warn("updateTemperature: list full, slot={}", m_slot);
        return false;
    }
    m_temperatures.push_back(r);
    return true;
}

size_t CBaseBoard::getTemperatureCount() const {
    platform::LockGuard lock(m_temperatureMutex);
    return m_temperatures.size();
}

// Records are overwritten or appended but never removed, so an index below an earlier count stays
// valid, though its values may have changed.
std::optional<SBoardTemperatureInfo> CBaseBoard::getTemperature(uint8_t index) const {
    platform::LockGuard lock(m_temperatureMutex);
    if (index >= m_temperatures.size()) return std::nullopt;
    return m_temperatures[index];
}

std::vector<SBoardTemperatureInfo> CBaseBoard::getTemperatureInfos() const {
    platform::LockGuard lock(m_temperatureMutex);
    return m_temperatures;
}

bool CBaseBoard::updateChipVersionInfo(const SChipVersionInfo& r) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_boardMutex);
    for (auto& v : m_chipVersions) {
        if (v.chipType() != r.chipType() || v.chipIdx() != r.chipIdx()) continue;
        // Compares all 32 bytes, so a change in the flash state alone also counts as a new record.
        if (std::memcmp(v.bytes, r.bytes, sizeof(v.bytes)) == 0) return false;
        v = r;
        return true;
    }
    if (m_chipVersions.size() >= kMaxListRecords) {
        logging::warn("updateChipVersionInfo: list full, slot={}", m_slot);
        return false;
    }
    m_chipVersions.push_back(r);
    return true;
}

std::optional<SChipVersionInfo> CBaseBoard::findChipVersionInfo(uint8_t chipType, uint8_t chipIdx) const {
    platform::LockGuard lock(m_boardMutex);
    for (const auto& v : m_chipVersions) {
        if (v.chipType() == chipType && v.chipIdx() == chipIdx) return v;
    }
    return std::nullopt;
}

std::vector<SChipVersionInfo> CBaseBoard::getChipVersionInfos() const {
    platform::LockGuard lock(m_boardMutex);
    if (m_boardType >= 0x20 && m_boardType <= 0x22) {
        logging::debug("{}: slot={}, boardType={}, chipCnt={}", "getChipVersionInfos", m_slot, m_boardType,
                      m_chipVersions.size());
    }
    return m_chipVersions;
}

// Zeroes the whole flash state byte and leaves the version bytes alone. The next record that
// arrives with a nonzero state differs from the stored one and is taken as a change.
void CBaseBoard::clearChipFlashState(uint8_t chipType, uint8_t chipIdx) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_boardMutex);
    for (auto& v : m_chipVersions) {
        if (v.chipType() == chipType && v.chipIdx() == chipIdx) {
            v.bytes[2] = 0;
            return;
        }
    }
}
