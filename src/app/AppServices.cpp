#include "app/AppServices.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "app/AppContext.h"
#include "app/BackgroundThreads.h"
#include "app/FrameRegistration.h"
#include "app/PostChangeWiring.h"
#include "core/FrameRouter.h"
#include "core/Libevent.h"
#include "core/LoadPresetSceneCyclicallyThread.h"
#include "core/WorkerManager.h"
#include "fpga/BoardDetection.h"
#include "fpga/FpgaParamIds.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/PictureFrames.h"
#include "fpga/PreviewFanFrames.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "monitor/MonitorManager.h"
#include "params/LoadParam.h"
#include "params/ParamBackUp.h"
#include "params/SaveProcessorParamThread.h"
#include "protocol/ActiveUploadDataThread.h"
#include "protocol/CascadeRoute.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/PreviewLists.h"
#include "upgrade/ProcessInfoHandle.h"
#include "upgrade/UpgradeManager.h"
#include "util/Configure.h"

// ---- core ----

void CAppServices::routeFrame(const FrameWrapperPtr& frame) { m_context.getFrameRouter()->routeFrame(frame); }

void CAppServices::sendRawFrame(const FrameWrapperPtr& frame) { m_context.getFrameRouter()->sendRawFrame(frame); }

void CAppServices::sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) {
    m_context.getFrameRouter()->sendOutputFrame(frame);
}

void CAppServices::forgetRoute(const _stFrameWrapper& route) { m_context.getFrameRouter()->forgetRoute(route); }

void CAppServices::startBackgroundThreads() { m_context.getBackgroundThreads()->start(); }

void CAppServices::runStartupJob() {
    auto handle = std::make_shared<CProcessInfoHandle>();
    // The callback holds the handle weakly: the job owns the callback.
    std::weak_ptr<CProcessInfoHandle> weak = handle;
    handle->setCallback(
        [weak] {
            if (auto self = weak.lock()) self->devicesStartingInfo();
        },
        SProcessInfoParam{});
    m_context.getWorkerManager()->run(handle);
}

bool CAppServices::runJob(const std::shared_ptr<CBaseEvent>& job) {
    CWorkerManager* workers = m_context.getWorkerManager();
    return workers != nullptr && workers->run(job);
}

void CAppServices::boardDetectTick() {
    detectAllBoardInfo();
    detectOneBoardInfo(0);
}

bool CAppServices::serialIOLocked() {
    CUpgradeManager* upgrade = m_context.getUpgradeManager();
    return upgrade != nullptr && upgrade->isSerialIOLocked();
}

bool CAppServices::cascadeReplyTarget(_stFrameWrapper& wrapper) {
    const SCascadeReplyTarget target = cascade::replyTarget();
    if (!target.valid) return false;
    wrapper.channelType = target.channelType;
    std::memcpy(&wrapper.fd, target.routeHead.data(), sizeof(wrapper.fd));
    std::memcpy(wrapper.peer, target.routeHead.data() + sizeof(wrapper.fd), sizeof(wrapper.peer));
    return true;
}

void CAppServices::runHealthProbes() {
    // The probes write the monitoring record, which the loop reads for the
    // health blocks: they run on the loop, the one thread that owns the
    // model (each reads a few small kernel files).
    if (!getLibevent()->post([] { runDeviceHealthProbes(); })) {
        logging::debug("health probes skipped: the main loop is not running");
    }
}

void CAppServices::uploadBlocks(const std::vector<uint16_t>& blockCodes) { requestUpload(blockCodes); }

std::vector<SCyclingGroupInfo> CAppServices::presetCyclingGroups() {
    std::vector<SCyclingGroupInfo> groups;
    // Not run (the loop has stopped): nothing cycles.
    getLibevent()->postAndWait([&groups] { groups = getDeviceSimulatorHelper()->getPresetCyclingGroups(); });
    return groups;
}

SCyclingStepResult CAppServices::presetCyclingLoad(const SCyclingStepRequest& request) {
    SCyclingStepResult result;
    getLibevent()->postAndWait([&] { result = getDeviceSimulatorHelper()->startPresetCyclingStep(request); });
    return result;
}

void CAppServices::presetCyclingFinish(const SCyclingStepRequest& request, const SCyclingStepResult& result) {
    getLibevent()->postAndWait([&] { getDeviceSimulatorHelper()->finishPresetCyclingStep(request, result); });
}

// ---- model ----

void CAppServices::requestUpload(const std::vector<uint16_t>& blockCodes) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->uploadProtocolBlocks(blockCodes);
}

void CAppServices::requestSave() {
    CSaveProcessorParamThread* thread = m_context.getBackgroundThreads()->getSaveProcessorParamThread();
    if (thread != nullptr) thread->saveAllParam();
}

void CAppServices::setParamToFpga(const std::set<uint8_t>& blockIds) {
    // Every group of the model, as the board-plug reactions ask.
    CFpgaParamLink::write(blockIds, CFpgaParamLink::currentGroups(), 0);
}

std::string CAppServices::saveParamTmpDir() {
    CSaveProcessorParamThread* thread = m_context.getBackgroundThreads()->getSaveProcessorParamThread();
    return thread != nullptr ? thread->workDir() : CConfigure().getSaveParamTmpDir();
}

// The stored file of a plugged board, from the working directory; a file
// that is missing or does not load leaves the board as it is.
void CAppServices::loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) {
    CLoadInputBoardParam(dir, slot, boardType).loadParam();
}

void CAppServices::loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) {
    CLoadOutputBoardParam(dir, slot, boardType).loadParam();
}

void CAppServices::loadPreviewBoardParam(const std::string& dir) { CLoadPreviewBoardParam(dir).loadParam(); }

void CAppServices::publishBoardChange(uint8_t a, uint8_t b, uint8_t c) {
    // The monitoring peer has no board-change channel yet.
    logging::debug("board change {} {} {} not published: no monitoring channel", a, b, c);
}

void CAppServices::pausePresetCycling() {
    CLoadPresetSceneCyclicallyThread* thread = m_context.getBackgroundThreads()->getLoadPresetSceneCyclicallyThread();
    if (thread != nullptr) thread->pending();
}

void CAppServices::resumePresetCycling() {
    CLoadPresetSceneCyclicallyThread* thread = m_context.getBackgroundThreads()->getLoadPresetSceneCyclicallyThread();
    if (thread != nullptr) thread->resume();
}

void CAppServices::releaseQuickFile(uint8_t) {
    // No picture job holds quick files yet: nothing to release.
}

void CAppServices::uploadBoardData(uint16_t slot, uint8_t boardType) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->uploadBoardData({slot, boardType});
}

void CAppServices::uploadBoardProtocolBlocks(uint16_t slot, uint8_t boardType, uint16_t blockCode) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->uploadBoardProtocolBlocks({slot, boardType}, {blockCode});
}

void CAppServices::setBoardVideoInfo(uint16_t slot, uint8_t boardType) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->setBoardVideoInfo({slot, boardType});
}

void CAppServices::sendPresetPictures(const std::set<uint8_t>& blockIds, uint8_t groupIdx) {
    COutputGroup* group = getDeviceSimulatorHelper()->getOutputGroup(groupIdx);
    if (group == nullptr) return;
    const std::vector<COutputGroup*> groups{group};
    if (blockIds.count(70) != 0) sendBackgroundImageParam(groups, 0, 1);
    if (blockIds.count(37) != 0) sendOsdLogo(groups, 0, 1);
    if (blockIds.count(71) != 0) sendBackgroundImage(groups, 0);
    if (blockIds.count(38) != 0) sendOsdLogo(groups, 1, 0);
}

void CAppServices::writePresetLoadParams(uint8_t groupIdx, bool loadFlag) {
    COutputGroup* group = getDeviceSimulatorHelper()->getOutputGroup(groupIdx);
    if (group == nullptr) return;
    SetParamToFpga(getPresetLoadParamIds(loadFlag ? 1 : 0, 0), {group}, 0, 0);
}

void CAppServices::uploadOutputGroupItemIds(uint8_t groupIdx, uint8_t itemKind, const std::vector<uint32_t>& ids,
                                            uint16_t blockCode) {
    if (CActiveUploadDataThread* uploads = uploadThread())
        uploads->uploadOutputGroupItemIdsProtocolBlocks(groupIdx, itemKind, ids, {blockCode});
}

void CAppServices::uploadBlockWithIds(uint16_t blockCode, const std::vector<uint32_t>& ids) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->uploadProtocolBlocksWithIds({blockCode}, ids);
}
void CAppServices::setParamToFpgaForGroups(const std::set<uint8_t>& blockIds, const std::vector<uint8_t>& groupIdx) {
    CFpgaParamLink::write(blockIds, CFpgaParamLink::GroupRefs(groupIdx.begin(), groupIdx.end()), 0);
}

void CAppServices::uploadOutputGroupContent(uint8_t groupIdx) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->uploadOutputGroupContentData(groupIdx);
}

void CAppServices::uploadOutputGroupBlocks(uint8_t groupIdx, const std::vector<uint16_t>& blockCodes) {
    if (CActiveUploadDataThread* uploads = uploadThread()) uploads->uploadOutputGroupProtocolBlocks(groupIdx, blockCodes);
}

void CAppServices::uploadPresetSceneBlock(uint8_t groupIdx, uint16_t blockCode, uint16_t presetId) {
    if (CActiveUploadDataThread* uploads = uploadThread())
        uploads->uploadPresetSceneProtocolBlocks(groupIdx, {blockCode}, presetId);
}

void CAppServices::sendAutoBright() { CArmToHostAnswer::sendAutoBright(); }

void CAppServices::setFanPwm() { ::setFanPwm(); }

void CAppServices::sendPreviewList(EPreviewList list) {
    switch (list) {
        case EPreviewList::Layers: sendPreviewLayerInfo(); break;
        case EPreviewList::Inputs: sendPreviewInputList(); break;
        case EPreviewList::Outputs: sendPreviewOutputInfo(); break;
        case EPreviewList::Sources: sendPreviewSourceInfo(); break;
    }
}

// ---- protocol ----

void CAppServices::sendAnswer(const FrameWrapperPtr& answer) { m_context.getFrameRouter()->sendRawFrame(answer); }

void* CAppServices::bevOfCommunicationObject(int object) {
    return getLibevent()->findBevByCommunicationObject(object);
}

void* CAppServices::uploadObjectClient() {
    auto context = getLibevent()->findUploadObjectContext();
    return context ? context->bev : nullptr;
}

bool CAppServices::isCommunicationObject(const _stFrameWrapper& route, int object) {
    // Only a TCP route names a client; its peer bytes start with the buffer event.
    if (route.channelType != FrameChannelType_HTA_LAN) return false;
    bufferevent* bev = nullptr;
    std::memcpy(&bev, route.peer, sizeof(bev));
    return bev != nullptr && getLibevent()->isCommunicationObject(bev, object);
}

bool CAppServices::quickFileState(uint8_t, SQuickFileSnapshot&) {
    // No picture job holds quick files yet: no group has one.
    return false;
}

// ---- network ----

bool CAppServices::deviceNetworkInfo(SNetworkInfo& out) {
    out = getDeviceSimulatorHelper()->getDeviceParam().getNetworkInfo();
    return true;
}

// ---- params ----

CParamBackUp* CAppServices::paramBackUp() {
    CBackgroundThreads* threads = m_context.getBackgroundThreads();
    return threads != nullptr ? threads->getParamBackUp() : nullptr;
}

void CAppServices::planNextAutoBackup() {
    CBackgroundThreads* threads = m_context.getBackgroundThreads();
    CParamBackUp* backup = threads != nullptr ? threads->getParamBackUp() : nullptr;
    if (backup != nullptr) backup->initNextAutoBackUpTime();
}

CSaveProcessorParamThread* CAppServices::saveThread() {
    CBackgroundThreads* threads = m_context.getBackgroundThreads();
    return threads != nullptr ? threads->getSaveProcessorParamThread() : nullptr;
}

void CAppServices::initDone() {
    CBackgroundThreads* threads = m_context.getBackgroundThreads();
    if (threads != nullptr) threads->onInitDone();
}

CActiveUploadDataThread* CAppServices::uploadThread() {
    CBackgroundThreads* threads = m_context.getBackgroundThreads();
    return threads != nullptr ? threads->getActiveUploadDataThread() : nullptr;
}

void CAppServices::publishMonitorLoadParams(const std::string&) {
    // The monitoring pipeline does not exist yet.
    logging::info("{}: monitoring service not attached, {} not published", "loadMonitorParam", "MonitorInfoLoadParams");
}

void CAppServices::switchMonitoring(uint32_t value) {
    MonitorManager* monitor = m_context.getMonitorManager();
    if (monitor != nullptr) monitor->monitorSwitchFun(value);
}

bool CAppServices::quickFilePath(uint8_t, std::string&) {
    // No picture job holds quick files yet: no group has one.
    return false;
}

void CAppServices::registerQuickFile(uint8_t groupIdx, const std::string& path) {
    // The quick-file registry does not exist yet; the restored file stays in place.
    logging::info("{}: quick file {} of group {} not registered: no registry", "LoadOGQuickFile", path, groupIdx);
}

void CAppServices::pauseRecvCapture(int milliseconds) {
    if (MonitorManager* monitor = m_context.getMonitorManager()) monitor->pauseRecvCapture(milliseconds);
}

void installAppServices() {
    static CAppServices* services = [] {
        auto* built = new CAppServices(*getAppContext());
        installCoreServices(built);
        installModelServices(built);
        installProtocolServices(built);
        installNetworkServices(built);
        installParamsServices(built);
        return built;
    }();
    (void)services;
    installPostChangeWiring();
    installFrameClasses();
}
