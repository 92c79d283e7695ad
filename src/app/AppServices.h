#pragma once
// The one list of what flows upward: every service a lower module declares
// (core, model, protocol, network, params) is implemented here, on top of the
// application context and the modules above the one that asks.
// installAppServices() installs each once, before the loop runs (main);
// the object lives until process exit. Thread-safe where the operations say.

#include "core/CoreServices.h"
#include "model/ModelServices.h"
#include "params/ParamsServices.h"
#include "protocol/ProtocolServices.h"
#include "util/NetworkServices.h"

class CAppContext;
class CActiveUploadDataThread;

class CAppServices : public ICoreServices, public IModelServices, public IProtocolServices, public INetworkServices,
                    public IParamsServices {
public:
    explicit CAppServices(CAppContext& context) : m_context(context) {}

    // ---- core ----
    void routeFrame(const FrameWrapperPtr& frame) override;
    void sendRawFrame(const FrameWrapperPtr& frame) override;
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) override;
    void forgetRoute(const _stFrameWrapper& route) override;
    void startBackgroundThreads() override;
    void runStartupJob() override;
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override;
    void boardDetectTick() override;
    bool serialIOLocked() override;
    bool cascadeReplyTarget(_stFrameWrapper& wrapper) override;
    void runHealthProbes() override;
    void uploadBlocks(const std::vector<uint16_t>& blockCodes) override;
    std::vector<SCyclingGroupInfo> presetCyclingGroups() override;
    SCyclingStepResult presetCyclingLoad(const SCyclingStepRequest& request) override;
    void presetCyclingFinish(const SCyclingStepRequest& request, const SCyclingStepResult& result) override;

    // ---- model ----
    void requestUpload(const std::vector<uint16_t>& blockCodes) override;
    void requestSave() override;
    void setParamToFpga(const std::set<uint8_t>& blockIds) override;
    std::string saveParamTmpDir() override;
    void loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) override;
    void loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) override;
    void loadPreviewBoardParam(const std::string& dir) override;
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) override;
    void pausePresetCycling() override;
    void resumePresetCycling() override;
    void releaseQuickFile(uint8_t groupIdx) override;
    void uploadBoardData(uint16_t slot, uint8_t boardType) override;
    void uploadBoardProtocolBlocks(uint16_t slot, uint8_t boardType, uint16_t blockCode) override;
    void setBoardVideoInfo(uint16_t slot, uint8_t boardType) override;
    void sendPresetPictures(const std::set<uint8_t>& blockIds, uint8_t groupIdx) override;
    void writePresetLoadParams(uint8_t groupIdx, bool loadFlag) override;
    void uploadOutputGroupItemIds(uint8_t groupIdx, uint8_t itemKind, const std::vector<uint32_t>& ids,
                                  uint16_t blockCode) override;
    void uploadBlockWithIds(uint16_t blockCode, const std::vector<uint32_t>& ids) override;
    void setParamToFpgaForGroups(const std::set<uint8_t>& blockIds, const std::vector<uint8_t>& groupIdx) override;
    void uploadOutputGroupContent(uint8_t groupIdx) override;
    void uploadOutputGroupBlocks(uint8_t groupIdx, const std::vector<uint16_t>& blockCodes) override;
    void uploadOutputGroupScenes(uint8_t groupIdx) override;
    void uploadPresetSceneBlock(uint8_t groupIdx, uint16_t blockCode, uint16_t presetId) override;
    void sendAutoBright() override;
    void setFanPwm() override;
    void sendPreviewList(EPreviewList list) override;

    // ---- protocol ----
    void sendAnswer(const FrameWrapperPtr& answer) override;
    void* bevOfCommunicationObject(int object) override;
    void* uploadObjectClient() override;
    bool isCommunicationObject(const _stFrameWrapper& route, int object) override;
    bool quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) override;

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
    void pauseRecvCapture(int milliseconds) override;

private:
    CActiveUploadDataThread* uploadThread();

    CAppContext& m_context;
};

// Builds the services on the application context and installs them in
// every layer; also registers the frame classes. Main thread, before the
// loop runs; a second call changes nothing.
void installAppServices();
