#include "app/AppServices.h"
#include "platform/LoopThreadMark.h"
#include "core/workers/JobLane.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "app/AppContext.h"
#include "app/BackgroundThreads.h"
#include "app/FrameRegistration.h"
#include "app/SiblingLinks.h"
#include "commands/base/CommandContext.h"
#include "core/FrameOutput.h"
#include "core/links/LogManager.h"
#include "core/mainloop/Libevent.h"
#include "core/loop/LoopDoor.h"
#include "core/router/FrameRouter.h"
#include "jobs/LoadPresetSceneCyclicallyThread.h"
#include "core/workers/WorkerManager.h"
#include "fpga/BoardDetection.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/PreviewFanFrames.h"
#include "media/ImageLibOpHandle.h"
#include "media/QuickFileOpHandle.h"
#include "media/QuickFileState.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "core/system/HealthReadings.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "params/load/LoadParam.h"
#include "params/backup/ParamBackUp.h"
#include "params/save/SaveProcessorParamThread.h"
#include "protocol/ActiveUploadDataThread.h"
#include "protocol/ArmToImageLibFrame.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/PreviewLists.h"
#include "jobs/ProcessInfoHandle.h"
#include "upgrade/UpgradeManager.h"
#include "util/Configure.h"

CAppServices::CAppServices(CAppContext& context, CFpgaParamLink& driver, ILoopDoor& loop)
    : m_context(context),
      m_driver(driver),
      m_loop(loop),
      m_monitoringLane(CJobLane::create("monitoring switch", [this](const std::shared_ptr<CBaseEvent>& job) {
          return runJob(job);
      })) {}

CAppServices::CAppServices(CAppContext& context, CFpgaParamLink& driver)
    : CAppServices(context, driver, context.loopDoor()) {}

// ---- core ----

void CAppServices::startBackgroundThreads() { m_context.getBackgroundThreads()->start(); }

void CAppServices::loopEnding() {
    // The stop has come: the log endpoint's search for a free port (a try
    // per port) ends at its next try, not once the stop reaches it after the
    // threads are joined.
    if (CLogManager* endpoint = m_context.getLogManager()) endpoint->giveUpPortSearch();
    if (CSaveProcessorParamThread* thread = saveThreadOrNull()) thread->takeFinalSnapshot();
}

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
    m_driver.boardDetection().detectAllBoardInfo(m_driver.frameSender());
    detectOneBoardInfo(m_driver.frameSender(), 0);
}

bool CAppServices::serialIOLocked() {
    CUpgradeManager* upgrade = m_context.getUpgradeManager();
    return upgrade != nullptr && upgrade->isSerialIOLocked();
}

std::optional<SReplyTarget> CAppServices::cascadeAnswerTarget() {
    return m_context.model().cascadeGate().answer();
}

void CAppServices::expirePassThroughs() {
    m_context.model().rcvCardGate().expire();
    m_context.model().cascadeGate().expire();
}

void CAppServices::runHealthProbes(const SHealthReadings& readings) {
    // The probes write the monitoring record, which the loop reads for the
    // health blocks: they run on the loop, the one thread that owns the
    // model, on a copy of the last readings (the files are read elsewhere).
    if (!m_loop.post([this, model = &m_context.model(), readings] {
            carryOutModelEffects(*this, runDeviceHealthProbes(*model, readings));
        })) {
        logging::debug("health probes skipped: the main loop is not running");
    }
}

// ---- model ----

void CAppServices::requestUpload(const SUploadRequest& request) {
    if (CActiveUploadDataThread* uploads = uploadThread()) {
        uploads->requestUpload(request);
    } else {
        // Before the loop threads exist (or after they are gone) nobody sends.
        unwiredCoreServiceDefaults().requestUpload(request);
    }
}

void CAppServices::writeFpgaParams(const SFpgaParamWrite& write) { m_driver.write(write); }

SCommandContextParts CAppServices::commandContextParts(CAppContext& app) {
    return {.app = app,
            .model = m_context.model(),
            .driver = m_driver,
            .loop = m_loop,
            .core = *this,
            .modelServices = *this,
            .params = *this,
            .saves = *this,
            .uploads = *this,
            .protocol = *this};
}

CDeviceSimulatorHelper& CAppServices::fpgaReportModel() { return m_context.model(); }

void CAppServices::reportBoardInfoPartCount(int32_t count) {
    m_driver.boardDetection().setReportedBoardInfoPartCount(count);
}

void CAppServices::dropHeldFpgaParams(std::optional<uint8_t> groupIdx) {
    if (groupIdx.has_value()) {
        m_driver.dropBatch(*groupIdx);
    } else {
        m_driver.dropAllBatches();
    }
}

std::string CAppServices::saveParamTmpDir() {
    CSaveProcessorParamThread* thread = m_context.getBackgroundThreads()->getSaveProcessorParamThread();
    return thread != nullptr ? thread->workDir() : CConfigure().getSaveParamTmpDir();
}

// The stored file of a plugged board, from the working directory; a file
// that is missing or does not load leaves the board as it is.
// Read under the save thread's directory lock; a board whose save is
// pending keeps the values the hosts were shown.
void CAppServices::loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) {
    loadPluggedBoardParam(m_context.model().boardTree(), &m_loop, saveThreadOrNull(),
                          {.kind = ESaveKind::InputBoard, .slot = slot, .boardType = boardType}, dir);
}

void CAppServices::loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t boardType) {
    loadPluggedBoardParam(m_context.model().boardTree(), &m_loop, saveThreadOrNull(),
                          {.kind = ESaveKind::OutputBoard, .slot = slot, .boardType = boardType}, dir);
}

void CAppServices::loadPreviewBoardParam(const std::string& dir) {
    loadPluggedBoardParam(m_context.model().boardTree(), &m_loop, saveThreadOrNull(),
                          {.kind = ESaveKind::PreviewBoard}, dir);
}

void CAppServices::publishBoardChange(uint8_t a, uint8_t b, uint8_t c) {
    // On the monitoring's bus; before it is built or after it is gone nobody hears.
    if (MonitorManager* monitor = m_context.getMonitorManager()) {
        monitor->bus().publish(monitorTopicName(kTopicMonitorBoardChange), MonitorMessage::tagMonitorBoardChange{a, b, c});
    }
}

// The model's own pause and lists go where the siblings' do.
void CAppServices::pausePresetCycling() { m_context.siblingLinks().pausePresetCycling(); }

void CAppServices::resumePresetCycling() { m_context.siblingLinks().resumePresetCycling(); }

void CAppServices::releaseQuickFile(uint8_t groupIdx) {
    // The group is gone: its file goes too, without the host's group check or a save.
    std::vector<uint8_t> request(24, 0);
    request[1] = groupIdx;
    auto job = std::make_shared<CQuickFileOpHandle>(CQuickFileOpHandle::kOpRelease, std::move(request), true, 0,
                                                    SFrameRoute{});
    CQuickFileOpHandle::post(m_context.siblingLinks().quickFileJobs(), job,
                             [this](const std::shared_ptr<CBaseEvent>& posted) { return runJob(posted); });
}

void CAppServices::sendAutoBright() {
    CArmToHostAnswer::sendAutoBright(handedFrameOutput(m_context.getFrameRouter()), m_context.model().boardTree());
}

void CAppServices::setFanPwm() { ::setFanPwm(m_context.model().getDeviceParam()); }

void CAppServices::sendPreviewList(EPreviewList list) { m_context.siblingLinks().sendPreviewList(list); }

// ---- protocol ----

SFrameRoute CAppServices::routeOfCommunicationObject(int object) {
    return m_context.loop().routeOfCommunicationObject(object);
}

SFrameRoute CAppServices::uploadObjectClient() { return m_context.loop().uploadObjectRoute(); }

bool CAppServices::isCommunicationObject(const SFrameRoute& route, int object) {
    return m_context.loop().isCommunicationObject(route, object);
}

bool CAppServices::quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) {
    QuickFileStatePtr state = m_context.siblingLinks().quickFileJobs()->states.find(groupIdx);
    if (!state) return false;
    out.fileInfo = state->getFileInfo();
    out.crcResult = state->getCrcResult();
    out.currentOp = state->getCurrentOp();
    const int64_t size = state->currentFileSize();
    out.fileSize = size > 0 ? static_cast<uint32_t>(size) : 0;
    return true;
}

bool CAppServices::readImageLibThumbnail(const std::array<uint8_t, 12>& request, const SReplyTarget& reply) {
    return runJob(std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kReadFile, request, reply));
}

// Bit 6 of the device status flags: a downstream cascade link is present.
bool CAppServices::hasCascadeLink() {
    return (m_context.model().getDeviceParam().getStatusFlags() & (1u << 6)) != 0;
}

void CAppServices::recordCascadeReplyTarget(const SReplyTarget& target) {
    m_context.model().setCascadeReplyTarget(target);
}

CPassThroughGate::ESubmit CAppServices::requestCascadeTurn(const SReplyTarget& target, std::function<void()> later) {
    return m_context.model().requestCascadeTurn(target, std::move(later));
}

// ---- network ----

bool CAppServices::deviceNetworkInfo(SNetworkInfo& out) {
    out = m_context.model().getDeviceParam().getNetworkInfo();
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

CSaveProcessorParamThread* CAppServices::saveThread() { return saveThreadOrNull(); }

CSaveProcessorParamThread* CAppServices::saveThreadOrNull() {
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

void CAppServices::publishMonitorLoadParams(const std::string& text) {
    MonitorMessage::tagMonitorParams message;
    message.isLoad = 1;
    message.isSave = 0;
    message.params = text;
    if (MonitorManager* monitor = m_context.getMonitorManager()) {
        monitor->bus().publish(monitorTopicName(kTopicMonitorInfoLoadParams), message);
    }
}

void CAppServices::switchMonitoring(uint32_t value) {
    MonitorManager* monitor = m_context.getMonitorManager();
    if (monitor == nullptr) return;
    // The switch starts and joins the captures' threads: asked on the loop,
    // it runs on the monitoring's lane, in the order asked.
    if (platform::onMarkedLoopThread()) {
        m_monitoringLane->post([&context = m_context, value] {
            if (MonitorManager* m = context.getMonitorManager()) m->monitorSwitchFun(value);
        });
        return;
    }
    monitor->monitorSwitchFun(value);
}

bool CAppServices::quickFilePath(uint8_t groupIdx, std::string& path) {
    QuickFileStatePtr state = m_context.siblingLinks().quickFileJobs()->states.find(groupIdx);
    if (!state) return false;
    path = state->getFilePath();
    return true;
}

void CAppServices::registerQuickFile(uint8_t groupIdx, const std::string& path) {
    SQuickFileState::Info info{};
    info[1] = groupIdx;
    m_context.siblingLinks().quickFileJobs()->states.add(path, info);
}

namespace {
// The requests to the image-library peer go through the context's router.
CArmToImageLibFrame imageLibRequests(CAppServices& services, CAppContext& context) {
    return CArmToImageLibFrame(services, handedFrameOutput(context.getFrameRouter()));
}
}  // namespace

void CAppServices::exportImageLib(uint32_t backupId, bool isLocalBackup, const std::string& localBackupPath) {
    imageLibRequests(*this, m_context)
        .exportImageLib(backupId, isLocalBackup ? "true" : "false", localBackupPath);
}

void CAppServices::deleteImageLibBackUsage(uint32_t backupId) {
    imageLibRequests(*this, m_context).deleteImageLibBackUsage(backupId);
}

void CAppServices::importImageLib() { imageLibRequests(*this, m_context).importImageLib(); }

void CAppServices::pauseRecvCapture(int milliseconds) {
    MonitorManager* monitor = m_context.getMonitorManager();
    if (monitor == nullptr) return;
    // Stops the capture (a join) and starts its delayed restart (a thread):
    // asked on the loop, on the monitoring's lane, after the switches asked
    // before it.
    if (platform::onMarkedLoopThread()) {
        m_monitoringLane->post([&context = m_context, milliseconds] {
            if (MonitorManager* m = context.getMonitorManager()) m->pauseRecvCapture(milliseconds);
        });
        return;
    }
    monitor->pauseRecvCapture(milliseconds);
}

CAppServices& wireAppServices(CAppContext& context) {
    CAppServices* services = &context.services();
    ICommandContext* commands = &context.commandContext();
    ILoopDoor* loop = &context.loopDoor();
    installFrameClasses();
    // The parsers make frame objects by name; each is handed its services here.
    if (CFrameRouter* router = context.getFrameRouter()) {
        router->setFrameSetup([services, commands, loop, router](CBaseFrame& frame) {
            handFrameServices(frame, {.params = *services,
                                      .model = *services,
                                      .protocol = *services,
                                      .commands = *commands,
                                      .loop = *loop,
                                      .output = *router});
        });
    }
    // A stop the loop cannot take names the saves it leaves unwritten.
    context.loop().setPendingSavesReport([services] {
        CSaveProcessorParamThread* thread = services->saveThread();
        return thread != nullptr ? thread->describePending() : std::string();
    });
    return *services;
}
