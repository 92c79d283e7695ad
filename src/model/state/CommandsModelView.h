#pragma once
// What the host commands (src/commands) read of the run-time state and what
// they change there, and nothing else. The parts a command changes through
// their own types: the device record, the security record and the
// output-group list (the groups a command finds it changes through them).
// The readiness and the busy flags (model/state/DeviceWorkState.h), the
// whole-state lane, the receiving-card route and whether an upgrade runs.
// Every other change is one of the named ones below, and the views a
// command hands on: the media jobs' (the jobs it builds) and the host
// protocol's (the data-block read). The run-time state implements it; the
// composition root's command context hands it out (ICommandContext::
// modelView()), a test's context hands its own. Each call reads the state
// as it is then, so the view never goes stale while the state lives.
//
// Threads: main loop thread, like the commands.

#include <cstdint>
#include <vector>

#include "model/ModelEffects.h"
#include "model/output_group/OutputGroupListView.h"
#include "model/state/DeviceWorkState.h"

class CBasicData;
class CInputBoardSimulator;
class CInputPortSimulator;
class COutputGroup;
class CPassThroughGate;
class CWholeStateLane;
class IMediaModelView;
class IProtocolModelView;
class SSecurityInfo;
struct SPresetResourceItems;

class ICommandsModelView : public IDeviceWorkState {
public:
    // ---- the parts ----
    virtual CBasicData& deviceRecord() = 0;
    virtual SSecurityInfo& securityRecord() = 0;
    // Every group held, displayed or not, in list order, and the lookups on
    // it (a group by index: null when the list holds none).
    virtual COutputGroupListView groupList() const = 0;
    // The groups with a layer that shows the port's video, or one clip of it.
    virtual std::vector<COutputGroup*> groupsShowingInput(const CInputPortSimulator* port) const = 0;
    virtual std::vector<COutputGroup*> groupsShowingClip(const CInputPortSimulator* port, uint8_t clipId) const = 0;
    // The one lane of the work that changes the whole stored state
    // (core/workers/WholeStateLane.h).
    virtual CWholeStateLane& wholeStateLane() = 0;
    // The route of the frames passed on to the receiving cards: one request
    // at a time, its answers to its sender (core/frames/PassThroughGate.h).
    virtual CPassThroughGate& rcvCardGate() = 0;
    // A chip upgrade runs (the stored package is in use).
    virtual bool upgradeRunning() const = 0;

    // ---- changes: the group list ----
    // A new group at the lowest free index; with every index taken, a group
    // that was there already (the caller tells them apart).
    virtual COutputGroup* newGroup(uint8_t screenType, uint8_t canvasType) = 0;
    virtual SModelEffects deleteGroup(uint8_t index) = 0;
    virtual void moveGroup(uint8_t sourceIndex, uint8_t destinationIndex) = 0;

    // ---- changes: double canvas and what follows the groups ----
    // The layout copied between the group and its linked canvas, from the
    // canvas of type 1 to the other: the group written, or null when none was
    // (bypass mode, a preview port showing, no linked canvas, or a canvas
    // mode other than 0).
    virtual COutputGroup* mirrorToLinkedCanvas(uint8_t index) = 0;
    // The display settings copied the same way; false without a linked canvas.
    virtual bool syncLinkedCanvases(uint8_t index) = 0;
    // The host's canvas switch: with a switch mode the two canvases trade
    // their display settings, else they are copied as above.
    virtual void switchCanvas(uint8_t index) = 0;
    // Every input video runs again; the boards whose freeze was cleared.
    virtual std::vector<CInputBoardSimulator*> unfreezeInputVideos() = 0;
    // The layer-backup map rebuilt from the groups.
    virtual void updateLayerBackups() = 0;
    // Recomputes which pictures, logos and subtitles the displayed groups'
    // presets use and marks them in use (model/state/ResourceUsage.h); the
    // pushes of what changed when `push`.
    virtual SModelEffects updatePresetResourceUsage(const SPresetResourceItems& items, bool push) = 0;

    // ---- changes: the device ----
    // Records the colour space a sender test mode is measured in (one for
    // every group); true when it differs from the last one.
    virtual bool setMeasuringColorSpace(uint8_t colorSpace) = 0;
    // The model shaped for entering or for leaving bypass mode, before the
    // mode's blocks are built from it.
    virtual void prepareBypassEntry() = 0;
    virtual void prepareBypassExit() = 0;
    // The factory reset of the model, keeping what the flags name.
    virtual SModelEffects resetDeviceParams(bool keepIp, bool keepLayout, bool keepEdid, bool keepUserInfo,
                                            bool keepImageLib) = 0;

    // ---- the views a command hands on ----
    // The media jobs' (a picture or OSD job it builds copies from it).
    virtual IMediaModelView& mediaView() = 0;
    // The host protocol's (the data-block read builds its blocks from it).
    virtual IProtocolModelView& protocolView() = 0;

protected:
    ~ICommandsModelView() = default;
};
