#pragma once
// What the host protocol (src/protocol: the data-block builders, the active
// uploads) reads of the run-time state and the few changes its blocks make
// as they report, and nothing else: the board tree, the device record, the
// security record, the output-group list, the upgrade files, the IP-camera
// run-time lists, the receiving-card files, the busy flags and start-up
// progress, and the host-block values the state computes from the tree
// (main-board bytes, board types, the slot inventory, the SoC temperature).
// The changes are the ones a report makes: the date blocks keep the time
// they report, the monitoring block marks what it reported, the
// receiving-card counts tell a finished save once, and the thumbnail read
// holds its image in use. The run-time state implements it; the composition
// root hands the upload thread that state as this view (SUploadEnv::model),
// the host read hands its command context's model; a test hands its own.
// Each call reads the state as it is then, so the view never goes stale
// while the state lives.
//
// Threads: main loop thread, as the blocks are built there.

#include <cstdint>
#include <vector>

#include "model/output_group/OutputGroupListView.h"
#include "model/state/HostBlockValues.h"

class CBasicData;
class CDeviceMonitoringInfo;
class CDeviceSimulator;
class CIpcRuntimeInfo;
class CRcvFileInfo;
class CUpgradeFileManager;
class SSecurityInfo;
struct SSecurityLeadingBlock;

class IProtocolModelView {
public:
    // ---- reads ----
    virtual const CDeviceSimulator& tree() const = 0;
    virtual const CBasicData& device() const = 0;
    virtual const SSecurityInfo& security() const = 0;
    virtual COutputGroupListView groupList() const = 0;
    virtual const CUpgradeFileManager& upgradeFiles() const = 0;
    virtual const CIpcRuntimeInfo& ipcRuntime() const = 0;
    virtual const CRcvFileInfo& rcvFiles() const = 0;
    // Whether device work of the kind (model/state/DeviceWorkStatus.h) runs;
    // the busy kinds as the blocks carry them, one bit per kind.
    virtual bool deviceWorkBusy(int32_t kind) const = 0;
    virtual uint32_t deviceWorkBits() const = 0;
    virtual uint16_t startupProgress() const = 0;
    // The host-block values of the tree (model/state/HostBlockValues.h).
    virtual SCapacityInfo capacity() const = 0;
    virtual uint8_t mainBoardModeByte() const = 0;
    virtual uint8_t mainBoardCountByte() const = 0;
    virtual std::vector<uint8_t> inputBoardTypes() const = 0;
    virtual std::vector<uint8_t> outputBoardTypes() const = 0;
    virtual std::vector<SBoardSlotEntry> boardSlots() const = 0;
    // The SoC temperature read now (0 without a valid main board).
    virtual int32_t socTemperature() const = 0;
    // The basic-information block's readings, each at most a second old
    // (model/state/DeviceReadings.h): a host may read that block thousands
    // of times a second.
    virtual bool bridgeRunningReading() const = 0;
    virtual int32_t socTemperatureReading() const = 0;

    // ---- changes the blocks make as they report ----
    // The security record's leading block with the current time read from
    // the clock now and kept there (the date blocks report the time so).
    virtual SSecurityLeadingBlock refreshDateTime() = 0;
    // Marks the monitoring state as reported (the next change is told
    // against it); the record to report.
    virtual const CDeviceMonitoringInfo& markMonitoringReported() = 0;
    // The receiving-card save progress to report; once the sending is over
    // it goes back to 0, so a finished save is told once.
    virtual uint32_t takeRcvSaveProgress() = 0;
    // Whether an image-library import holds the library; one whose pieces
    // stopped coming past its time is dropped here and holds it no longer.
    virtual bool imageImportRunning() = 0;
    // Marks the image in use (a thumbnail read holds it) or releases it.
    virtual void setImageInUse(bool inUse, int32_t imageId) = 0;

protected:
    ~IProtocolModelView() = default;
};
