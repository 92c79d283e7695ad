#pragma once
// What the upgrade code (src/upgrade) reads of the run-time state and the
// few changes it makes there, and nothing else: the board tree (boards by
// slot, their chip lists and chip version records, which hold the flash
// flags and where a program lies), the device record (the working mode) and
// the busy flags of long device work; it changes those flags, the chips'
// flash flags, the scene groups' polling, and its own record that the hosts
// read (the upgrade files). The run-time state implements it; the
// composition root hands the upgrade files, the upgrade manager and, through
// it, each upgrader that state as this view, and a test hands its own. Each
// call reads the state as it is then, so the view never goes stale while the
// state lives.
//
// Threads: the upgrade code runs off the loop and reaches the view through
// the loop's door (ILoopDoor::runModelWork): every call on the loop thread,
// but deviceWorkBusy (atomic) and upgradeFiles (its own lock), which any
// thread may call.

#include <cstdint>
#include <vector>

#include "model/state/DeviceWorkState.h"

class CBasicData;
class CDeviceSimulator;
class CUpgradeFileManager;

// The busy flags (and the readiness beside them) are
// model/state/DeviceWorkState.h's.
class IUpgradeModelView : public IDeviceWorkState {
public:
    // ---- reads ----
    virtual const CDeviceSimulator& tree() const = 0;
    virtual const CBasicData& device() const = 0;

    // ---- changes ----
    // The upgrade's own record: the USB disk's files, the copy and parse
    // results, the chips' status table and the upgrading flag.
    virtual CUpgradeFileManager& upgradeFiles() = 0;
    // Clears the flash flags of a chip that the valid board in the slot
    // lists (nothing when there is no such board or chip).
    virtual void clearChipFlashFlags(uint16_t slot, uint8_t boardType, uint8_t chipType, uint8_t chipIdx) = 0;
    // Clears the flash flags of the chip's version record on the board in
    // the slot, valid or not, whether or not its chip list names the chip
    // (the front panel's font and logo flash, which its list does not).
    virtual void clearRecordFlashFlags(uint16_t slot, uint8_t boardType, uint8_t chipType, uint8_t chipIdx) = 0;
    // Stops every polling scene group of every output group; the index of
    // the group of each one stopped, in list order (a group once per scene
    // group it stopped).
    virtual std::vector<uint8_t> stopScenePolling() = 0;

protected:
    ~IUpgradeModelView() = default;
};
