// Builds the background loop threads, which belong to several modules.

#include "app/BackgroundThreads.h"

#include "app/AppContext.h"
#include "app/SiblingLinks.h"
#include "jobs/LoadPresetSceneCyclicallyThread.h"
#include "params/ParamsServices.h"
#include "params/backup/ParamBackUp.h"
#include "params/save/SaveProcessorParamThread.h"
#include "core/mainloop/Libevent.h"
#include "core/router/FrameRouter.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "monitor/SelfMessager.h"
#include "protocol/ActiveUploadDataThread.h"

namespace {

// The upload thread's reach: readiness, the TCP clients and the loop (blocks
// are built there); it writes to the hosts through the router's send side.
SUploadEnv uploadEnv(CDeviceSimulatorHelper& model, CLibevent& loop) {
    SUploadEnv env;
    env.isReady = [&model] { return model.isDeviceParamReady(); };
    env.clients = [&loop] { return loop.getActiveUploadClients(); };
    env.findClient = [&loop](const SFrameRoute& route) { return loop.clientOfRoute(route); };
    env.model = &model;
    env.loop = &loop;
    env.output = getAppContext()->getFrameRouter();
    return env;
}

// The save thread takes the monitoring settings to save from the bus.
void subscribeMonitorSaves(SelfMessager& bus, CSaveProcessorParamThread* thread) {
    MessageSubscriber<MonitorMessage::tagMonitorParams> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = thread;
    subscriber.handler = [thread](MonitorMessage::tagMonitorParams& message) { thread->onMonitorSaveParams(message.params); };
    bus.subscribe(monitorTopicName(kTopicMonitorInfoSaveParams), subscriber);
}

// Returns once no delivery to the thread is left.
void unsubscribeMonitorSaves(SelfMessager& bus, CSaveProcessorParamThread* thread) {
    MessageSubscriber<MonitorMessage::tagMonitorParams> subscriber;
    subscriber.owner = thread;
    bus.unsubscribe(monitorTopicName(kTopicMonitorInfoSaveParams), subscriber);
}

}  // namespace

void CBackgroundThreads::start() {
    if (m_saveProcessorParam == nullptr) {
        SSaveThreadEnv env;
        env.model = &m_model;
        env.packages = &m_packageMemory;
        env.params = m_links != nullptr ? &m_links->params() : nullptr;
        env.loop = &m_loop;
        m_saveProcessorParam = new CSaveProcessorParamThread(std::move(env));
        m_saveProcessorParam->start();
        if (m_monitorBus != nullptr) {
            subscribeMonitorSaves(*m_monitorBus, m_saveProcessorParam);
            m_monitorSavesSubscribed = true;
        }
    }
    if (m_loadPresetScene == nullptr) {
        // Without links (tests) its parameter blocks and the model's effects
        // reach the unwired defaults and its batches take numbers of their own.
        IFpgaParamWrites& fpga = m_links != nullptr ? m_links->fpgaWrites() : unwiredFpgaParamWrites();
        IModelServices& effects = m_links != nullptr ? m_links->modelEffects() : unwiredModelServiceDefaults();
        CFpgaBatchNumbers& batches = m_links != nullptr ? m_links->batchNumbers() : m_ownBatchNumbers;
        m_loadPresetScene = new CLoadPresetSceneCyclicallyThread(m_model, m_loop, effects, fpga, batches,
                                                                 handedFrameOutput(getAppContext()->getFrameRouter()));
        m_loadPresetScene->start();
    }
    if (m_activeUploadData == nullptr) {
        m_activeUploadData = new CActiveUploadDataThread(uploadEnv(m_model, m_loop));
        m_activeUploadData->start();
        CActiveUploadDataThread* uploads = m_activeUploadData;
        m_model.setParamReadyListener([uploads] { uploads->notifyReadinessChanged(); });
    }
    if (m_paramBackUp == nullptr) {
        SBackUpEnv env;
        env.model = &m_model;
        env.lane = &env.model->wholeStateLane();
        env.loop = &m_loop;
        env.uploads = m_links;
        env.cycling = m_links;
        env.params = m_links != nullptr ? &m_links->params() : nullptr;
        env.saves = m_links;
        env.init = m_links != nullptr ? m_links->initServices() : nullptr;
        env.effects = m_links != nullptr ? &m_links->modelEffects() : nullptr;
        m_paramBackUp = new CParamBackUp(std::move(env));
        m_paramBackUp->start();
    }
}

void CBackgroundThreads::interruptWaits() {
    if (m_paramBackUp != nullptr) m_paramBackUp->interruptWaits();
}

void CBackgroundThreads::writeSaves() {
    if (m_saveProcessorParam != nullptr) m_saveProcessorParam->stop();
}

void CBackgroundThreads::stopSaveThread() {
    if (m_saveProcessorParam == nullptr) return;
    // The bus reaches the thread no more once it stops.
    if (m_monitorSavesSubscribed) unsubscribeMonitorSaves(*m_monitorBus, m_saveProcessorParam);
    m_monitorSavesSubscribed = false;
    m_saveProcessorParam->stop();
}

void CBackgroundThreads::stop() {
    if (m_loadPresetScene != nullptr) m_loadPresetScene->stop();
    stopSaveThread();
    if (m_activeUploadData != nullptr) {
        // Nobody may reach the thread once it stops.
        m_model.setParamReadyListener(nullptr);
        m_activeUploadData->stop();
    }
    if (m_paramBackUp != nullptr) m_paramBackUp->stop();
}

std::vector<const char*> CBackgroundThreads::stopWithin(const std::function<std::chrono::nanoseconds()>& left) {
    std::vector<const char*> leftBehind;
    if (m_loadPresetScene != nullptr && !m_loadPresetScene->stopWithin(left())) {
        leftBehind.push_back("the preset cycling thread");
    }
    // The saves are the stop's own work: written on this thread, never left.
    stopSaveThread();
    if (m_activeUploadData != nullptr) {
        m_model.setParamReadyListener(nullptr);
        if (!m_activeUploadData->stopWithin(left())) leftBehind.push_back("the upload thread");
    }
    // Its job's progress thread is joined inside the job, on this thread.
    if (m_paramBackUp != nullptr && !m_paramBackUp->stopWithin(left())) leftBehind.push_back("the backup thread");
    return leftBehind;
}

CBackgroundThreads::~CBackgroundThreads() {
    delete m_loadPresetScene;
    m_loadPresetScene = nullptr;
    if (m_saveProcessorParam != nullptr && m_monitorSavesSubscribed) unsubscribeMonitorSaves(*m_monitorBus, m_saveProcessorParam);
    delete m_saveProcessorParam;
    m_saveProcessorParam = nullptr;
    if (m_activeUploadData != nullptr) m_model.setParamReadyListener(nullptr);
    delete m_activeUploadData;
    m_activeUploadData = nullptr;
    delete m_paramBackUp;
    m_paramBackUp = nullptr;
}
