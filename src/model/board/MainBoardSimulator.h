#pragma once
// The fixed main board in slot 0xF0: the slot ranges of the chassis and the
// device-wide values of its FPGA record. Main event-loop thread; the
// summary is read by board constructors on the same thread.

#include <cstdint>
#include <optional>
#include <utility>

#include "model/board/SubBoardSimulator.h"
#include "core/loop/LoopAssert.h"

struct SMainBoardSummary {
    uint16_t inputBoardCount = 0;
    uint16_t outputBoardCount = 0;
    uint16_t inputSlotStart = 0;
    uint16_t inputSlotEnd = 0;
    uint16_t outputSlotStart = 0;
    uint16_t outputSlotEnd = 0;
    bool operator==(const SMainBoardSummary&) const = default;
};

class CMainBoardSimulator : public CSubBoardSimulator {
public:
    CMainBoardSimulator(uint16_t slot, uint8_t boardType, uint8_t boardSet);

    std::string getName() const override { return "MAIN_BOARD_SIMULATOR"; }
    JsonValuePtr toJson() const override;
    bool dealFpgaBoardInfo(const SFpgaBoardInfo& info) override;
    uint32_t takeNoticeBits() override { TAMRIK_ASSERT_LOOP_THREAD(); return std::exchange(m_noticeBits, 0u); }

    SMainBoardSummary getSummaryInfo() const { return m_summary; }
    uint8_t getCountByte() const { return m_countByte; }
    uint8_t getModeByte() const { return m_modeByte; }
    uint16_t getAutoBrightInfo() const { return m_autoBright; }
    uint32_t getValuePair() const { return (static_cast<uint32_t>(m_valueByte) << 16) | m_valueWord; }
    uint32_t getFlagWord() const { return m_flagWord; }

    // Takes the SoC temperature (getRkChipTemperature's figure, read off the
    // loop by the health readings), then returns the temperature record at
    // that position.
    std::optional<SBoardTemperatureInfo> refreshSocTemperature(uint8_t position, int temperature);

private:
    void readSocTemperature(int temperature);
    void applySummary(const SFpgaBoardInfo& info);
    bool applyDeviceValues(const SFpgaBoardInfo& info);
    bool applyGroupTiming(const SFpgaBoardInfo& info);

    uint8_t m_countByte = 6;
    uint8_t m_modeByte = 1;
    uint16_t m_autoBright = 0;
    SMainBoardSummary m_summary;
    uint32_t m_noticeBits = 0;  // EBoardChange_FiberMode until taken
    uint16_t m_valueWord = 6;
    uint8_t m_valueByte = 1;
    uint32_t m_flagWord = 0;
};

struct SHealthReading;
// The SoC temperature in hundredths of a degree Celsius from the thermal
// zone's last reading (0 when unreadable, with a warning; 0 before the
// first reading).
int getRkChipTemperature(const SHealthReading& thermal);
