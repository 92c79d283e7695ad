#pragma once
// Everything the device knows at run time beside the board tree: output
// groups, the parameter record, login record, hardware health, receiving-card
// and upgrade-file state, IP-camera state, busy flags of long device work,
// start-up flags and layer hot-backup state. Built by the composition root
// beside its board tree and linked to it (linkModel, model/DeviceModel.h).
//
// Threads: used from the loop thread, the UDP thread, pool workers and short
// progress threads. The start-up flags, the busy flags and the start-up
// progress are atomics; the monitoring text, the cascade reply target and the
// FPGA layer list have their own locks (never two at once). Other members,
// the layer-backup map among them, follow the rules of their types.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include "platform/Locks.h"
#include <set>
#include <string>
#include <vector>

#include "core/frames/FrameRoute.h"
#include "core/frames/PassThroughGate.h"
#include "core/frames/ReplyTarget.h"
#include "core/workers/WholeStateLane.h"
#include "model/ModelServices.h"
#include "model/state/PresetCycling.h"
#include "model/output_group/OutputGroupIds.h"
#include "model/output_group/OutputGroupListView.h"
#include "model/output_group/PresetScene.h"
#include "model/state/ResourceUsage.h"
#include "model/state/BasicData.h"
#include "model/state/CommandsModelView.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/DeviceReadings.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/FpgaModelView.h"
#include "model/state/FpgaWriteReactions.h"
#include "model/state/JobsModelView.h"
#include "model/state/LayerBackupMap.h"
#include "model/state/MediaModelView.h"
#include "model/state/ProtocolModelView.h"
#include "model/board/IpcLists.h"
#include "model/state/RcvFileInfo.h"
#include "model/state/SecurityInfo.h"
#include "model/state/UpgradeFileManager.h"
#include "model/state/UpgradeModelView.h"
#include "model/output_group/VideoId.h"
#include "core/loop/LoopAssert.h"

class CDeviceSimulator;
class CSubBoardSimulator;
struct SBoardPlugInfo;
class COutputGroup;
class CInputBoardSimulator;
class CInputPortSimulator;
struct SOGLayerInfo;
struct _stFrameWrapper;
struct SMainBoardSummary;
struct SBoardSlotEntry;
struct SCapacityInfo;
struct SReactionMemory;

#pragma pack(push, 1)
// One layer as the main board's FPGA reports it.
struct SFpgaLayerRecord {
    uint8_t flags = 0;  // bit 0 shown, bit 1 switched to its backup video
    uint16_t fpgaSlot = 0;
    uint8_t fpgaBoardType = 0;
    uint8_t unused = 0;
    uint8_t videoType = 0;
    uint8_t videoIndex = 0;
};
#pragma pack(pop)
static_assert(sizeof(SFpgaLayerRecord) == 7, "FPGA layer record is 7 bytes");

class CDeviceSimulatorHelper final : public IFpgaWriteReactions,
                                     public IFpgaModelView,
                                     public IUpgradeModelView,
                                     public IMediaModelView,
                                     public IProtocolModelView,
                                     public IJobsModelView,
                                     public ICommandsModelView {
public:
    CDeviceSimulatorHelper();
    ~CDeviceSimulatorHelper();
    CDeviceSimulatorHelper(const CDeviceSimulatorHelper&) = delete;
    CDeviceSimulatorHelper& operator=(const CDeviceSimulatorHelper&) = delete;

    // The board tree beside the state; the tree is linked back (its boards
    // reach this state through it) and a tree set before lets go of it. Null
    // unlinks; a blank tree is never linked (the state keeps its own).
    void setDeviceSimulator(CDeviceSimulator* simulator);
    // The board tree every lookup reads: the linked one, or while none is
    // (before linking, after the linked tree goes) the state's own blank
    // tree, which has no boards and keeps nothing a caller does through it,
    // so a lookup finds no board.
    CDeviceSimulator& boardTree() { return *m_tree; }
    const CDeviceSimulator& boardTree() const { return *m_tree; }
    // The linked tree, null while none is: for the unlinking when a tree
    // goes and the tests that assert a link; everything else reads boardTree.
    CDeviceSimulator* getDeviceSimulator() const;

    CBasicData& getDeviceParam() { return m_basicData; }
    SSecurityInfo& getSecurityInfo() { return m_securityInfo; }
    CDeviceMonitoringInfo& getDeviceMonitoringInfo() { return m_deviceMonitoringInfo; }
    CRcvFileInfo& getRcvFileInfo() { return m_rcvFileInfo; }
    CUpgradeFileManager& getUpgradeFileManager() { return m_upgradeFileManager; }
    CIpcRuntimeInfo& getIpcRuntimeInfo() { return m_ipcRuntimeInfo; }
    // Read views of the same parts, for builders handed a const model.
    const CBasicData& getDeviceParam() const { return m_basicData; }
    const SSecurityInfo& getSecurityInfo() const { return m_securityInfo; }
    const CDeviceMonitoringInfo& getDeviceMonitoringInfo() const { return m_deviceMonitoringInfo; }
    const CRcvFileInfo& getRcvFileInfo() const { return m_rcvFileInfo; }
    const CUpgradeFileManager& getUpgradeFileManager() const { return m_upgradeFileManager; }
    const CIpcRuntimeInfo& getIpcRuntimeInfo() const { return m_ipcRuntimeInfo; }

    void setDeviceParamReady(bool ready) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_paramReady.store(ready);
        std::function<void()> listener;
        {
            platform::LockGuard lock(m_readyListenerMutex);
            listener = m_readyListener;
        }
        if (ready && listener) listener();
    }
    // Told (on the setter's thread) each time the parameters are set ready.
    void setParamReadyListener(std::function<void()> listener) {
        TAMRIK_ASSERT_LOOP_THREAD();
        platform::LockGuard lock(m_readyListenerMutex);
        m_readyListener = std::move(listener);
    }
    bool isDeviceParamReady() const { return m_paramReady.load(); }
    void setParamLoaded(bool loaded) { TAMRIK_ASSERT_LOOP_THREAD(); m_paramLoaded.store(loaded); }
    bool isParamLoaded() const { return m_paramLoaded.load(); }

    // Busy flags of long device work. Every kind 0 to 31 exists from
    // construction; a kind outside that range is never busy and cannot be set.
    void setDeviceWorkStatus(int32_t kind, bool busy);
    bool getDeviceWorkStatus(int32_t kind) const;
    // Sets the kind busy unless it is already: false then (one test and set,
    // so that of two jobs started together only one runs).
    bool tryStartDeviceWork(int32_t kind);
    // Every kind with its flag, in ascending kind order.
    std::vector<std::pair<int32_t, bool>> getDeviceWorkStatusList() const;
    // The one lane of the work that changes the whole stored state
    // (core/workers/WholeStateLane.h); thread-safe.
    CWholeStateLane& wholeStateLane() override { return m_wholeStateLane; }

    void setMonitorParams(const std::string& params);
    std::string getMonitorParams() const;

    // The two pass-through routes: the receiving cards (their 0xEE reports)
    // and the cascaded devices (their answers on the cascade line). Each
    // carries one request at a time; its answers go to its sender.
    CPassThroughGate& rcvCardGate() override { return m_rcvCardGate; }
    CPassThroughGate& cascadeGate() { return m_cascadeGate; }
    // A frame passed on to the cascade claims both routes for its answers
    // (the cascaded devices' cards report through this device's FPGA too),
    // without waiting for a request in flight. The cascade route's owner
    // (not known() when none).
    void setCascadeReplyTarget(const SReplyTarget& target);
    // A frame passed on to the cascade that awaits its answer asks for the
    // cascade route's turn (CPassThroughGate::request); it claims the
    // receiving-card route as every frame passed on does.
    CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget& target, CPassThroughGate::SendFn later);
    SReplyTarget cascadeReplyTarget() const;

    // The colour space the last sender test mode was measured in, one for
    // every group (0 after start): a change rewrites the colour blocks.
    // Records the new one; true when it differs from the last.
    bool noteMeasuringColorSpace(uint8_t colorSpace) {
        TAMRIK_ASSERT_LOOP_THREAD();
        return m_measuringColorSpace.exchange(colorSpace) != colorSpace;
    }
    void resetMeasuringColorSpace() { TAMRIK_ASSERT_LOOP_THREAD(); m_measuringColorSpace = 0; }

    void setStartupProgress(uint16_t progress) { TAMRIK_ASSERT_LOOP_THREAD(); m_startupProgress.store(progress); }
    uint16_t getStartupProgress() const { return m_startupProgress.load(); }

    void setResourceRecheck(bool on) { TAMRIK_ASSERT_LOOP_THREAD(); m_resourceRecheck.store(on); }
    bool testAndClearResourceRecheck() { TAMRIK_ASSERT_LOOP_THREAD(); return m_resourceRecheck.exchange(false); }

    // The FPGA's layer records from the main-board report (thread-safe).
    void clearFpgaLayerList();
    void addFpgaLayerRecord(const SFpgaLayerRecord& record);
    std::vector<SFpgaLayerRecord> getFpgaLayerList() const;

    // The model's part of the netport brightness and audio choice writes
    // (model/state/FpgaWriteReactions.h): copies the netport groups'
    // brightness onto the netports of the tree; records the applied audio
    // source in the device record.
    void applyNetportGroupBright() override;
    void recordAppliedAudioSource(uint8_t type, uint64_t source) override;

    // Board plug reactions on the linked tree (forwarding to
    // model/board/BoardPlug.h).
    std::vector<CSubBoardSimulator*> getBoardsOfSet(uint8_t boardSet) const;
    SModelEffects hotPlugLoadParam(SBoardPlugInfo& plug);
    SModelEffects dealBoardPlugChanges(uint8_t inputPlugged, uint8_t inputInserted, uint8_t outputInserted,
                              uint8_t inputChanged, uint8_t previewChanged);

    // ---- output-group list and double canvas (state/OutputGroupList.cpp) ----
    // The list belongs to the main loop: its walks assert that thread in
    // debug builds (a job takes a copy made there).
    const std::vector<COutputGroup*>& getOutputGroups() const;
    // The same list as a view, for the frame builders that read the list and
    // nothing else of the state.
    COutputGroupListView outputGroupList() const { return COutputGroupListView(m_outputGroups); }
    // The indices of every group held, displayed or not, in list order.
    std::vector<uint8_t> getOutputGroupIndices() const;
    COutputGroup* getOutputGroup(uint8_t index) const;
    COutputGroup* newOutputGroup(uint8_t screenType, uint8_t canvasType);
    COutputGroup* addOutputGroup(uint8_t index, uint8_t screenType, uint8_t canvasType);
    // The output port and split line ids of every group of the device: a
    // group the model builds, or one built for it, is handed these.
    COutputGroupIds& outputGroupIds() { return m_outputGroupIds; }
    SModelEffects deleteOutputGroup(uint8_t index);
    void moveOutputGroup(uint8_t sourceIndex, uint8_t destinationIndex);
    SModelEffects clearOutputGroups();
    bool getOutputGroupPosition(uint8_t index, uint8_t& position) const;
    std::vector<COutputGroup*> getDisplayOutputGroups() const;
    void initDoubleCanvasGroups();
    std::vector<COutputGroup*> switchOGCanvas(uint8_t index, bool fromPresetLoad);
    bool syncDoubleCanvas(uint8_t index);
    COutputGroup* copyToMapCanvas(uint8_t index);
    std::vector<CInputBoardSimulator*> clearInputVideoFreeze();
    std::vector<SOGLayerInfo> getOGLayerList(uint8_t index, bool withBackground) const;
    std::vector<COutputGroup*> getOGLayersOfInputBoard(const CInputPortSimulator* port) const;
    std::vector<COutputGroup*> getOGLayersOfInputClip(const CInputPortSimulator* port, uint8_t clipId) const;
    // Layer hot backup and low-delay layer states; the list operations above
    // call them after a canvas switch or copy. updateLayerBackupMap rebuilds
    // the layer-backup map from the group list.
    CLayerBackupMap& layerBackupMap() { return m_layerBackups; }
    const CLayerBackupMap& layerBackupMap() const { return m_layerBackups; }
    void updateLayerBackupMap();
    SModelEffects dealLayerLowVsyncDelayStatus(bool upload);
    // Measures every group's layers and preset scenes against the capacity of
    // their inputs; writes and pushes what changed as asked.
    SModelEffects judgeResourceCapacity(bool upload, bool writeFpga);

    // Reactions of the device model to a processed FPGA status report, called
    // in this order before the hot-plug loading (main loop thread;
    // state/LayerHotBackupReactions.cpp, DisplayReactions.cpp and
    // BoardReactions.cpp).
    SModelEffects dealHdrStatusChange();
    SModelEffects autoSetSubBoardLayerInfo();
    SModelEffects dealInputClipChanges();
    SModelEffects dealBypassHotBackup();
    SModelEffects dealInputSignalChange();
    SModelEffects dealDeviceAutoBrightChange();
    SModelEffects dealDeviceTemperatureChange();
    // What the reactions remember between reports starts afresh (tests).
    void resetReactionMemory();
    // The monotonic clock (nanoseconds) of the repeated brightness report;
    // null restores the steady clock (tests).
    void setReactionClock(std::function<int64_t()> nowNs);

    // Device-wide resets (state/DeviceReset.cpp): factory reset (the command
    // and a backup load) and the preparation for entering and leaving bypass
    // mode. Main loop thread.
    SModelEffects resetDeviceParam(bool bSaveIp, bool bSaveLayout, bool bSaveEdid, bool bSaveUserInfo, bool bSaveImageLib);
    void enterBypassModePretreated();
    void exitBypassModePretreated();

    // ---- preset scenes applied to groups (state/PresetApply.cpp,
    // state/PresetApplyCycling.cpp) and their resource usage
    // (state/ResourceUsage.cpp); loop thread ----
    // Loads the preset into the group, binds its background image, logo and
    // subtitle to the group's own items (made from the image library when
    // the group has none), and returns the parameter blocks to write; loaded
    // is the group's own load result.
    FpgaParamBlockSet loadOGPresetScene(uint8_t groupIdx, uint16_t presetId, bool& loaded);
    // Recomputes which background images, logos, subtitles and library
    // pictures the displayed groups' presets use and sets their in-use
    // marks; returns the pushes of the changed ones when bUpdate.
    SModelEffects updatePresetSceneResourceUsage(const SPresetResourceItems& items, bool bUpdate);
    // The cycling step's model work: the polling scene groups of every
    // group; the two halves of one step (the first applies the preset and
    // returns its picture blocks; the second keeps the polling state and asks
    // for the uploads).
    std::vector<SCyclingGroupInfo> getPresetCyclingGroups() const;
    SCyclingStepResult startPresetCyclingStep(const SCyclingStepRequest& request);
    SModelEffects finishPresetCyclingStep(const SCyclingStepRequest& request, const SCyclingStepResult& result);

    // ---- values for host data blocks (state/HostBlockValues.cpp) ----
    SMainBoardSummary getMainBoardSummaryInfo() const;
    uint8_t getMainBoardModeByte() const;
    uint8_t getMainBoardCountByte() const;
    // (temperature in hundredths of a degree, failed: 1 without a valid main board)
    std::pair<int32_t, int32_t> getSocTemperature() const;
    // The device readings the basic-information block takes, each at most a
    // second old: the model's own, shared by every host's blocks (a cache of
    // the device, not a record hosts set; main loop thread as the blocks).
    CDeviceReadings& deviceReadings() const { return m_deviceReadings; }
    uint32_t getDeviceWorkStatusBits() const;
    SCapacityInfo getCapacityInfo() const;
    std::vector<uint8_t> getInputBoardTypes() const;
    std::vector<uint8_t> getOutputBoardTypes() const;
    std::vector<uint8_t> getLedOutputBoardTypes() const;
    uint32_t getFirstFiberBoardPortCount() const;
    uint32_t getFirstFiberBoardNetportCount() const;
    uint8_t getNetportBoardMark() const;
    std::vector<SBoardSlotEntry> getBoardSlotList() const;

private:
    // The FPGA driver's view (model/state/FpgaModelView.h): the same parts
    // as the accessors above, read when called. Only through the view.
    const CDeviceSimulator& tree() const override { return boardTree(); }
    const CBasicData& device() const override { return m_basicData; }
    const SSecurityInfo& security() const override { return m_securityInfo; }
    COutputGroupListView groupList() const override { return outputGroupList(); }
    const CLayerBackupMap& layerBackups() const override { return m_layerBackups; }
    // The upgrade code's view (model/state/UpgradeModelView.h): tree() and
    // device() above, the busy flags, the upgrade files and its changes.
    bool deviceWorkBusy(int32_t kind) const override { return getDeviceWorkStatus(kind); }
    CUpgradeFileManager& upgradeFiles() override { return m_upgradeFileManager; }
    bool startDeviceWork(int32_t kind) override { return tryStartDeviceWork(kind); }
    void setDeviceWorkBusy(int32_t kind, bool busy) override { setDeviceWorkStatus(kind, busy); }
    void clearChipFlashFlags(uint16_t slot, uint8_t boardType, uint8_t chipType, uint8_t chipIdx) override;
    void clearRecordFlashFlags(uint16_t slot, uint8_t boardType, uint8_t chipType, uint8_t chipIdx) override;
    std::vector<uint8_t> stopScenePolling() override;
    // The media jobs' view (model/state/MediaModelView.h): tree(),
    // groupList(), layerBackups() and setDeviceWorkBusy() above, and these.
    bool paramsReady() const override { return isDeviceParamReady(); }
    CBasicData& deviceRecord() override { return m_basicData; }
    SModelEffects updatePresetResourceUsage(const SPresetResourceItems& items, bool push) override {
        return updatePresetSceneResourceUsage(items, push);
    }
    void updateImageLibStorageUsage() override;
    // The host protocol's view (model/state/ProtocolModelView.h): tree(),
    // device(), security(), groupList() and deviceWorkBusy() above, the
    // host-block values, and the changes its blocks make as they report.
    const CUpgradeFileManager& upgradeFiles() const override { return m_upgradeFileManager; }
    const CIpcRuntimeInfo& ipcRuntime() const override { return m_ipcRuntimeInfo; }
    const CRcvFileInfo& rcvFiles() const override { return m_rcvFileInfo; }
    uint32_t deviceWorkBits() const override { return getDeviceWorkStatusBits(); }
    uint16_t startupProgress() const override { return getStartupProgress(); }
    SCapacityInfo capacity() const override { return getCapacityInfo(); }
    uint8_t mainBoardModeByte() const override { return getMainBoardModeByte(); }
    uint8_t mainBoardCountByte() const override { return getMainBoardCountByte(); }
    std::vector<uint8_t> inputBoardTypes() const override { return getInputBoardTypes(); }
    std::vector<uint8_t> outputBoardTypes() const override { return getOutputBoardTypes(); }
    std::vector<SBoardSlotEntry> boardSlots() const override { return getBoardSlotList(); }
    int32_t socTemperature() const override { return getSocTemperature().first; }
    bool bridgeRunningReading() const override;
    int32_t socTemperatureReading() const override;
    SSecurityLeadingBlock refreshDateTime() override;
    const CDeviceMonitoringInfo& markMonitoringReported() override;
    uint32_t takeRcvSaveProgress() override;
    bool imageImportRunning() override;
    void setImageInUse(bool inUse, int32_t imageId) override;
    // The device jobs' view (model/state/JobsModelView.h): the parts, the
    // readiness, the busy flags and startupProgress() above, and these.
    bool upgradeRunning() const override { return m_upgradeFileManager.isUpgrading(); }
    uint8_t upgradeParseResult() const override { return m_upgradeFileManager.getParseResult(); }
    std::vector<SCyclingGroupInfo> cyclingGroups() const override { return getPresetCyclingGroups(); }
    void recordStartupProgress(uint16_t progress) override { setStartupProgress(progress); }
    void setWorkProgress(int32_t kind, const tagSDeviceWorkProcessInfo& info) override;
    void beginFileOperation(uint8_t type, uint8_t transferState) override;
    void setFileTransfer(uint8_t state, uint16_t progress) override;
    void setFileProcess(uint8_t state, uint16_t progress) override;
    void clearUpgradeStatus() override;
    void updateStorageUsage() override;
    FpgaParamBlockSet applyPresetScene(uint8_t groupIdx, uint16_t presetId, bool& loaded) override {
        return loadOGPresetScene(groupIdx, presetId, loaded);
    }
    std::vector<CInputBoardSimulator*> unfreezeInputVideos() override { return clearInputVideoFreeze(); }
    void switchCanvasAfterPresetLoad(uint8_t groupIdx) override { (void)switchOGCanvas(groupIdx, true); }
    void setPreviewPortsPreset(uint16_t presetId) override;
    SModelEffects remeasureResourceCapacity() override { return judgeResourceCapacity(true, true); }
    SCyclingStepResult startCyclingStep(const SCyclingStepRequest& request) override {
        return startPresetCyclingStep(request);
    }
    void updateLayerBackups() override { updateLayerBackupMap(); }
    SModelEffects finishCyclingStep(const SCyclingStepRequest& request, const SCyclingStepResult& result) override {
        return finishPresetCyclingStep(request, result);
    }
    // The host commands' view (model/state/CommandsModelView.h): deviceRecord(),
    // groupList(), the readiness and busy flags, upgradeRunning(),
    // unfreezeInputVideos(), updateLayerBackups() and
    // updatePresetResourceUsage() above, the public wholeStateLane() and
    // rcvCardGate(), and these.
    SSecurityInfo& securityRecord() override { return m_securityInfo; }
    std::vector<COutputGroup*> groupsShowingInput(const CInputPortSimulator* port) const override {
        return getOGLayersOfInputBoard(port);
    }
    std::vector<COutputGroup*> groupsShowingClip(const CInputPortSimulator* port, uint8_t clipId) const override {
        return getOGLayersOfInputClip(port, clipId);
    }
    COutputGroup* newGroup(uint8_t screenType, uint8_t canvasType) override {
        return newOutputGroup(screenType, canvasType);
    }
    SModelEffects deleteGroup(uint8_t index) override { return deleteOutputGroup(index); }
    void moveGroup(uint8_t sourceIndex, uint8_t destinationIndex) override {
        moveOutputGroup(sourceIndex, destinationIndex);
    }
    COutputGroup* mirrorToLinkedCanvas(uint8_t index) override { return copyToMapCanvas(index); }
    bool syncLinkedCanvases(uint8_t index) override { return syncDoubleCanvas(index); }
    void switchCanvas(uint8_t index) override { (void)switchOGCanvas(index, false); }
    bool setMeasuringColorSpace(uint8_t colorSpace) override { return noteMeasuringColorSpace(colorSpace); }
    void prepareBypassEntry() override { enterBypassModePretreated(); }
    void prepareBypassExit() override { exitBypassModePretreated(); }
    SModelEffects resetDeviceParams(bool keepIp, bool keepLayout, bool keepEdid, bool keepUserInfo,
                                    bool keepImageLib) override {
        return resetDeviceParam(keepIp, keepLayout, keepEdid, keepUserInfo, keepImageLib);
    }
    IMediaModelView& mediaView() override { return *this; }
    IProtocolModelView& protocolView() override { return *this; }

    // The stand-in while no tree is linked (never linked back to this state).
    std::unique_ptr<CDeviceSimulator> m_blankTree;
    // The linked tree or the blank one; never null.
    CDeviceSimulator* m_tree = nullptr;
    std::vector<COutputGroup*> m_outputGroups;
    COutputGroupIds m_outputGroupIds;
    SSecurityInfo m_securityInfo;
    CDeviceMonitoringInfo m_deviceMonitoringInfo;
    mutable CDeviceReadings m_deviceReadings;
    CRcvFileInfo m_rcvFileInfo;
    CBasicData m_basicData;
    CUpgradeFileManager m_upgradeFileManager;
    CIpcRuntimeInfo m_ipcRuntimeInfo;
    CPassThroughGate m_rcvCardGate{"receiving-card"};
    CPassThroughGate m_cascadeGate{"cascade"};
    mutable platform::Mutex m_monitorParamsMutex;
    std::string m_monitorParams;
    std::atomic<bool> m_paramReady{false};
    platform::Mutex m_readyListenerMutex;
    std::function<void()> m_readyListener;
    std::atomic<bool> m_paramLoaded{false};
    std::array<std::atomic<bool>, kDeviceWorkStatusKindCount> m_workStatus{};
    CWholeStateLane m_wholeStateLane;
    std::atomic<uint16_t> m_startupProgress{0};
    CLayerBackupMap m_layerBackups;
    std::vector<SFpgaLayerRecord> m_fpgaLayerList;
    mutable platform::Mutex m_fpgaLayerListMutex;
    std::atomic<bool> m_resourceRecheck{false};
    std::atomic<uint8_t> m_measuringColorSpace{0};
    // Resource usage of every group's presets: group index -> preset id ->
    // usage (loop thread).
    std::map<uint8_t, std::map<uint16_t, SPresetResourceIds>> m_presetUsageCache;
    // What the status reactions remember between reports (loop thread).
    std::unique_ptr<SReactionMemory> m_reactions;
};
