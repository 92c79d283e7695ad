#pragma once
// Writes one package program into the same chip of one or more boards:
// erase, 256-byte pages, CRC check, with a state per board slot (0 done,
// 1 erase not confirmed, 2 check failed, 3 no program address or package
// unreadable). The microcontrollers of the main board, the power board and
// the front panel take flash frames directly; every other chip is written
// through the FPGA. Several boards of one type are addressed at once (slot
// 0xFFFF). The chips never answer an operation: their erase and check flags
// arrive in the device model from the board-status reports and are polled.
//
// Runs on a pool thread, holding its recursive mutex for the whole run; the
// two lock flags are read from the output threads and never block. The
// service's stop (platform/WorkStop.h) is asked before every page and every
// poll: a stop ends the run with the chips failed (state 2).

#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include "platform/Locks.h"
#include <optional>
#include <string>
#include <vector>

#include "upgrade/FwUpgradeBase.h"

class CFlashBoardFwUpgrade : public CFwUpgradeBase {
public:
    CFlashBoardFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator);

    void upgrade() override;
    bool isFrontPanelLocked() override { return m_frontPanelLocked.load(); }
    bool isPowerBoardLocked() override { return m_powerBoardLocked.load(); }
    // Every selected chip with the state of its slot.
    void reportUpgradeStatus() override;
    void lockIO(bool lock) override;
    virtual void setSlotState(uint8_t state, uint16_t slot);

    // Where the chip's program lies in its flash, from its version record in
    // the model's tree, read through the loop that owns it.
    static std::optional<uint32_t> findVersionAddress(ILoopDoor& loop, const IUpgradeModelView& model,
                                                      uint16_t slot, uint8_t boardType, uint8_t chipType,
                                                      uint8_t chipIdx);
    // The flash-operation payload for the selected chips (broadcast slot
    // 0xFFFF and selection 0xFF when they lie on several boards).
    std::vector<uint8_t> flashOpPayload(uint8_t operation, uint32_t address, uint32_t length, const uint8_t* data,
                                        uint32_t crc) const;

private:
    // Clears the flash flags of every chip of the run; reads one flag of a chip.
    void clearChipFlags() const;
    bool chipFlag(const UpgradeChipKey& key, uint8_t flag) const;
    void flashBoardClean(uint32_t address);
    // False when the service's stop ended it between pages.
    bool flashBoardWrite(std::istream& package, uint32_t address, uint32_t length, uint32_t crc, bool framed);
    void flashBoardCrcCheck(uint32_t address, uint32_t length, uint32_t crc);
    void sendFlashOperation(uint8_t operation, uint32_t address, uint32_t length, const uint8_t* data, uint32_t crc,
                            uint32_t pace);
    void sendFpgaFlashOperation(const std::vector<uint8_t>& payload, uint32_t pace);
    // Takes the flags of the key's board (step before the first operation)
    // and gives them back.
    void takeLines(bool take);

    // One run at a time, held across the run's device waits: a claim, not a lock.
    platform::BusyClaim m_runClaim;
    mutable platform::Mutex m_stateMutex;
    std::map<uint8_t, uint8_t> m_slotStates GUARDED_BY(m_stateMutex);
    std::atomic<bool> m_frontPanelLocked{false};
    std::atomic<bool> m_powerBoardLocked{false};
};
