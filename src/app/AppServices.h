#pragma once
// The one list of what flows upward: every service a lower module declares
// (core, model, protocol, network, params, the start-up initialisation and
// the post-change requests) is implemented here, on top of the application
// context and the modules above the one that asks. It derives from the pure
// interfaces, so the compiler says when an operation is missing; an
// operation whose owner is not built yet forwards to that interface's
// unwired default (logged once, counted). The application context owns the
// one object the service runs on (CAppContext::services()) and hands it to
// what it builds, from the loop down; no slot holds it. Thread-safe where
// the operations say.

#include <array>
#include <memory>
#include <optional>

#include "core/CoreServices.h"
#include "jobs/ProcessJobServices.h"
#include "model/ModelServices.h"
#include "params/ParamInitServices.h"
#include "params/ParamsServices.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "protocol/ProtocolServices.h"
#include "util/NetworkServices.h"
#include "util/ShellArchiveTools.h"

class CAppContext;
class CFpgaParamLink;
class ILoopDoor;
class ICommandContext;
class CActiveUploadDataThread;
class CSaveProcessorParamThread;
class CDeviceSimulatorHelper;
class CJobLane;

// What the running service's command context forwards to, handed when it
// is built: the application context (upgrade files and manager, the
// receiving-card files), the model, the FPGA driver, the loop door and app's
// services.
struct SCommandContextParts {
    CAppContext& app;
    CDeviceSimulatorHelper& model;
    CFpgaParamLink& driver;
    ILoopDoor& loop;
    ICoreServices& core;
    IModelServices& modelServices;
    IParamsServices& params;
    ISaveRequests& saves;
    IUploadRequests& uploads;
    IProtocolServices& protocol;
};

class CAppServices : public ICoreServices,
                     public IModelServices,
                     public IProtocolServices,
                     public INetworkServices,
                     public IParamsServices,
                     public IParamInitServices,
                     public ISaveRequests,
                     public IUploadRequests,
                     public IProcessJobServices {
public:
    // The FPGA driver and the loop door are the context's in the service
    // (the door: the main loop it builds); a test hands its own.
    CAppServices(CAppContext& context, CFpgaParamLink& driver, ILoopDoor& loop);
    // On the context's own loop door.
    CAppServices(CAppContext& context, CFpgaParamLink& driver);

    // The command context's parts: these services, the context, its model,
    // this driver and this door.
    SCommandContextParts commandContextParts(CAppContext& app);

    // ---- core ----
    void startBackgroundThreads() override;
    void loopEnding() override;
    void runStartupJob() override;
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override;
    void boardDetectTick() override;
    bool serialIOLocked() override;
    std::optional<SReplyTarget> cascadeAnswerTarget() override;
    void expirePassThroughs() override;
    void runHealthProbes(const SHealthReadings& readings) override;

    // ---- uploads (core, model and the post-change requests) ----
    void requestUpload(const SUploadRequest& request) override;

    // ---- model ----
    void writeFpgaParams(const SFpgaParamWrite& write) override;  // also the start-up's
    std::string saveParamTmpDir() override;
    void loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) override;
    void loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) override;
    void loadPreviewBoardParam(const std::string& dir) override;
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) override;
    void pausePresetCycling() override;
    void resumePresetCycling() override;
    void releaseQuickFile(uint8_t groupIdx) override;
    void sendAutoBright() override;
    void setFanPwm() override;
    void sendPreviewList(EPreviewList list) override;

    // ---- protocol ----
    SFrameRoute routeOfCommunicationObject(int object) override;
    SFrameRoute uploadObjectClient() override;
    bool isCommunicationObject(const SFrameRoute& route, int object) override;
    CDeviceSimulatorHelper& fpgaReportModel() override;
    void reportBoardInfoPartCount(int32_t count) override;
    void dropHeldFpgaParams(std::optional<uint8_t> groupIdx) override;
    bool quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) override;
    bool readImageLibThumbnail(const std::array<uint8_t, 12>& request, const SReplyTarget& reply) override;
    bool hasCascadeLink() override;
    void recordCascadeReplyTarget(const SReplyTarget& target) override;
    CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget& target, std::function<void()> later) override;

    // ---- network ----
    bool deviceNetworkInfo(SNetworkInfo& out) override;

    // ---- params ----
    void planNextAutoBackup() override;
    CParamBackUp* paramBackUp() override;
    CSaveProcessorParamThread* saveThread() override;
    void initDone() override;
    void publishMonitorLoadParams(const std::string& text) override;
    void switchMonitoring(uint32_t value) override;
    bool quickFilePath(uint8_t groupIdx, std::string& path) override;
    void registerQuickFile(uint8_t groupIdx, const std::string& path) override;
    void exportImageLib(uint32_t backupId, bool isLocalBackup, const std::string& localBackupPath) override;
    void deleteImageLibBackUsage(uint32_t backupId) override;
    void importImageLib() override;
    void pauseRecvCapture(int milliseconds) override;

    // ---- start-up initialisation (app/AppStartupServices.cpp) ----
    void initNetwork() override;
    void sendAllParamToFpga(const std::vector<COutputGroup*>& groups) override;
    void sendEnableScreen(const std::vector<COutputGroup*>& groups) override;
    bool postOsdRedraw(CJobCreator creator) override;
    void sendBackgroundImages(const std::vector<COutputGroup*>& groups) override;
    void loadRcvFileInDevice() override;
    void startTimer1s() override;
    void startUDiskWatcher() override;
    void answerSTM32(int port, uint8_t value) override;
    void saveAllParam() override;
    void updateStorageUsage() override;
    void addHttpApiInterface() override;
    void onInitDone() override;
    void pause(int ms) override;

    // ---- saves (app/AppStartupServices.cpp): to the save thread ----
    bool requestSave(const SSaveRequest& request) override;

    // ---- process-information jobs (app/AppStartupServices.cpp) ----
    bool isSameFile(const std::string& first, const std::string& second) override;
    void parseUpgradeFile(const std::string& path) override;
    void waitUDiskAtStartup() override;
    bool shuttingDown() override;

    // The development-mode shell's archive readers; the context hands them to
    // the upgrade manager, for its upgraders' unpacking lines.
    platform::IShellArchiveTools& archiveTools() { return m_archiveTools; }

private:
    CActiveUploadDataThread* uploadThread();
    // The save thread, or null before the loop threads exist.
    CSaveProcessorParamThread* saveThreadOrNull();

    CAppContext& m_context;
    CFpgaParamLink& m_driver;
    // Every way these services take onto the main loop.
    ILoopDoor& m_loop;
    // The start-up write keeps the groups it wrote for the enable pass.
    std::vector<int> m_startupGroups;
    CShellArchiveTools m_archiveTools;
    // The monitoring's switches and capture pauses asked on the loop, run in
    // order on these services' pool.
    std::shared_ptr<CJobLane> m_monitoringLane;
};

// Registers the frame classes, gives the context's router its frame set-up,
// which hands each frame object the context's services and command context,
// the loop its report of the saves a stop leaves unwritten and the
// development shell its archive readers. Main thread, before the loop runs;
// a second call changes nothing. The context's services, which main hands
// the loop.
CAppServices& wireAppServices(CAppContext& context);
// The command context of the running service on the parts it is handed
// (the application context builds its own on its services; a test on a
// driver of its own).
std::unique_ptr<ICommandContext> makeAppCommandContext(const SCommandContextParts& parts);
