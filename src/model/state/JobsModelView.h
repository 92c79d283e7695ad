#pragma once
// What the device jobs (src/jobs: the start-up, factory-reset, canvas-switch,
// EDID and file jobs, the preset-scene load and its progress, the
// preset-cycling step) read of the run-time state and what they change
// there, and nothing else. Reads: the frame builders' parts (the board tree,
// the device record, the output groups, the layer-backup map:
// model/state/FrameModelParts.h), the readiness and the busy flags
// (model/state/DeviceWorkState.h), the start-up progress and the upgrade's
// running and parse result. The groups a load finds in the list it changes
// through them (freeze, canvas switch state); every other change is one of
// the named ones below. The run-time state implements it; the composition
// root hands the jobs that state as this view (SJobLinks::model, the cycling
// thread), and a test hands its own. Each call reads the state as it is
// then, so the view never goes stale while the state lives.
//
// Threads: main loop thread (a job reaches the view through the loop's
// door), but the readiness, the busy flags and the start-up progress
// (atomics) and the upgrade's record (its own lock), which any thread may
// call.

#include <cstdint>
#include <vector>

#include "core/FpgaParamBlocks.h"
#include "model/ModelEffects.h"
#include "model/state/DeviceWorkState.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/FrameModelParts.h"
#include "model/state/PresetCycling.h"

class CInputBoardSimulator;
class COutputGroup;

class IJobsModelView : public IFrameModelParts, public IDeviceWorkState {
public:
    // ---- reads ----
    virtual uint16_t startupProgress() const = 0;
    // A chip upgrade runs (the stored package is in use).
    virtual bool upgradeRunning() const = 0;
    // The result of the last package parse (0 accepted).
    virtual uint8_t upgradeParseResult() const = 0;
    // The polling scene groups of every group (a cycling list refresh).
    virtual std::vector<SCyclingGroupInfo> cyclingGroups() const = 0;

    // ---- changes: records the hosts read ----
    virtual void recordStartupProgress(uint16_t progress) = 0;
    // The progress record of a work kind (model/state/DeviceWorkStatus.h).
    virtual void setWorkProgress(int32_t kind, const tagSDeviceWorkProcessInfo& info) = 0;
    // The file-operation record: cleared and begun as the type, its transfer
    // in `transferState` at 0; then the transfer's and the processing's own
    // state and progress.
    virtual void beginFileOperation(uint8_t type, uint8_t transferState) = 0;
    virtual void setFileTransfer(uint8_t state, uint16_t progress) = 0;
    virtual void setFileProcess(uint8_t state, uint16_t progress) = 0;
    // Clears the upgrade's copy and parse results and the chips' status table.
    virtual void clearUpgradeStatus() = 0;
    // The monitoring record's storage figures (the manual backups and the
    // image library), measured again.
    virtual void updateStorageUsage() = 0;

    // ---- changes: a preset-scene load ----
    // Loads the preset into the group (its pictures bound to the group's own
    // items); the parameter blocks to write, `loaded` the group's own result.
    virtual FpgaParamBlockSet applyPresetScene(uint8_t groupIdx, uint16_t presetId, bool& loaded) = 0;
    // Every input video runs again; the boards whose freeze was cleared.
    virtual std::vector<CInputBoardSimulator*> unfreezeInputVideos() = 0;
    // Switches the group's double canvas after its hidden canvas took a
    // preset: the shown canvas takes the hidden one's display settings.
    virtual void switchCanvasAfterPresetLoad(uint8_t groupIdx) = 0;
    // Every output port of the valid preview board records the preset id
    // loaded (its low byte), keeping the port's own load flag and group.
    virtual void setPreviewPortsPreset(uint16_t presetId) = 0;
    // Measures every group's layers and presets against the capacity of
    // their inputs; the writes and pushes of what changed.
    virtual SModelEffects remeasureResourceCapacity() = 0;


    // ---- changes: a preset-cycling step (model/state/PresetCycling.h) ----
    virtual SCyclingStepResult startCyclingStep(const SCyclingStepRequest& request) = 0;
    // The layer-backup map rebuilt from the groups (after a preset applied).
    virtual void updateLayerBackups() = 0;
    virtual SModelEffects finishCyclingStep(const SCyclingStepRequest& request, const SCyclingStepResult& result) = 0;

protected:
    ~IJobsModelView() = default;
};
