#pragma once
// Fields common to every board: where it sits, whether it is online and in
// range, its temperature readings and chip versions. Written on the main
// event-loop thread (FPGA records); the temperature and chip-version lists
// each have their own mutex because hosts read them from other threads, and
// their readers get copies.

#include <cstdint>
#include <memory>
#include "platform/Locks.h"
#include <optional>
#include <string>
#include <vector>

#include "model/board/AbstractSimulator.h"
#include "core/loop/LoopAssert.h"

class CMainBoardSimulator;

#pragma pack(push, 1)
struct SBoardTemperatureInfo {
    uint8_t sensorKind = 0;   // 1 FPGA chip, 3 SoC
    uint8_t chipIdx = 0;
    uint16_t flags = 0;       // bit 0 valid, bit 1 zero or below
    uint16_t temperature = 0; // absolute value, hundredths of a degree
    uint8_t reserved[10] = {};
};

struct SChipVersionInfo {
    uint8_t bytes[32] = {};   // 0 chip type, 1 chip index, 2 flash state, 3.. version
    uint8_t chipType() const { return bytes[0]; }
    uint8_t chipIdx() const { return bytes[1]; }
    uint8_t flashState() const { return bytes[2]; }
};
#pragma pack(pop)
static_assert(sizeof(SBoardTemperatureInfo) == 16, "temperature record is 16 bytes");
static_assert(sizeof(SChipVersionInfo) == 32, "chip-version record is 32 bytes");

class CBaseBoard : public CAbstractSimulator {
public:
    // A list never holds more records than an 8-bit index can address.
    static constexpr size_t kMaxListRecords = 255;

    CBaseBoard() = default;
    ~CBaseBoard() override = default;
    CBaseBoard(const CBaseBoard&) = delete;
    CBaseBoard& operator=(const CBaseBoard&) = delete;

    std::string getName() const override { return "BASE_BOARD_SIMULATOR"; }
    JsonValuePtr toJson() const override { return nullptr; }

    uint16_t getSlot() const { return m_slot; }
    uint16_t getFpgaSlot() const { return m_fpgaSlot; }
    uint8_t getBoardType() const { return m_boardType; }
    uint8_t getFpgaBoardType() const { return m_fpgaBoardType; }
    uint8_t getBoardSet() const { return m_boardSet; }
    bool isOnline() const { return m_online != 0; }
    bool isSlotOutOfRange() const { return m_slotOutOfRange != 0; }
    bool isValid() const { return isOnline() && !isSlotOutOfRange(); }
    bool isExtended() const { return m_extendedFlag != 0; }
    uint16_t getExtendedIndex() const { return m_extendedIndex; }

    // Slot minus the main board's first input slot (low 8 bits), 0 without a
    // valid main board.
    uint8_t getBoardIdx() const;
    uint8_t getFpgaBoardIdx() const;

    void update(uint16_t slot, uint8_t boardType, uint8_t boardSet, int32_t online);
    void setIdentity(uint16_t slot, uint16_t fpgaSlot, uint8_t boardType, uint8_t fpgaBoardType,
                     uint8_t boardSet, int32_t online, uint8_t extendedFlag, uint16_t extendedIndex);
    void setBoardSet(uint8_t boardSet) { TAMRIK_ASSERT_LOOP_THREAD(); m_boardSet = boardSet; }

    // Temperatures: one record per (sensor kind, chip index); drifts below
    // 3.01 degrees with equal flags are not recorded.
    bool updateTemperature(const SBoardTemperatureInfo& record);
    size_t getTemperatureCount() const;
    std::optional<SBoardTemperatureInfo> getTemperature(uint8_t index) const;
    std::vector<SBoardTemperatureInfo> getTemperatureInfos() const;

    // Chip versions: one record per (chip type, chip index).
    bool updateChipVersionInfo(const SChipVersionInfo& record);
    std::optional<SChipVersionInfo> findChipVersionInfo(uint8_t chipType, uint8_t chipIdx) const;
    std::vector<SChipVersionInfo> getChipVersionInfos() const;
    void clearChipFlashState(uint8_t chipType, uint8_t chipIdx);

protected:
    void setSlotOutOfRange(bool outOfRange) { TAMRIK_ASSERT_LOOP_THREAD(); m_slotOutOfRange = outOfRange ? 1 : 0; }
    // The out-of-range rule of plugged boards: outside [start, end] is out of
    // range unless the board came inside the main board's answer (slot 0xF0,
    // extended flag 1). Without a valid main board every slot is in range.
    void applySlotRange(bool inputRange);
    // The valid main board of the tree the board belongs to, which decides
    // the slot ranges and indices; null on its own or while it is not valid.
    virtual const CMainBoardSimulator* treeMainBoard() const { return nullptr; }

private:
    uint16_t m_slot = 0;
    uint16_t m_fpgaSlot = 0;
    uint8_t m_boardType = 0;
    uint8_t m_fpgaBoardType = 0;
    uint8_t m_boardSet = 0;
    int32_t m_online = 0;
    int32_t m_slotOutOfRange = 0;
    uint8_t m_extendedFlag = 0;
    uint16_t m_extendedIndex = 0;
    mutable platform::Mutex m_temperatureMutex;
    std::vector<SBoardTemperatureInfo> m_temperatures;
    mutable platform::Mutex m_boardMutex;  // guards the chip-version list
    std::vector<SChipVersionInfo> m_chipVersions;
};
