#include "monitor/MonitorManager.h"

#include <chrono>

#include "core/threads/ThreadName.h"
#include "monitor/MonitorDataAnlyzeManager.h"
#include "monitor/MonitorDataCapture.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorNetworkInterface.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

MonitorManager::MonitorManager() {
    m_captureManager = new MonitorDataCaptureManager(this);
    m_handingManager = new MonitorDataHandingManager(this);
    m_storageManager = new MonitorDataStorageManager(this);
    m_networkInterface = new MonitorNetworkInterface(this);
    m_analyzeManager = new MonitorDataAnlyzeManager(this);
    MessageSubscriber<MonitorMessage::tagMonitorSwitch> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorSwitch& message) { monitorSwitchFun(message.toWord()); };
    SelfMessager::subscribe(monitorTopicName(kTopicMonitorSwitch), subscriber);
}

MonitorManager::~MonitorManager() {
    {
        platform::ScopedClaim control(m_controlClaim);
        stopDelayedRestart();
    }
    // Unsubscribed first, so that no switch from the bus reaches the
    // sub-managers while they go.
    MessageSubscriber<MonitorMessage::tagMonitorSwitch> subscriber;
    subscriber.owner = this;
    SelfMessager::unsubscribe(monitorTopicName(kTopicMonitorSwitch), subscriber);
    // The analysis passes read the storage manager: they end first.
    delete m_analyzeManager;
    m_analyzeManager = nullptr;
    delete m_captureManager;
    m_captureManager = nullptr;
    delete m_handingManager;
    m_handingManager = nullptr;
    delete m_storageManager;
    m_storageManager = nullptr;
    delete m_networkInterface;
    m_networkInterface = nullptr;
}

void MonitorManager::getHttpGetInterfaces(HttpRouteMap& out) {
    if (m_networkInterface != nullptr) out = m_networkInterface->getHttpGetInterfaces();
}

void MonitorManager::getHttpPostInterfaces(HttpRouteMap& out) {
    if (m_networkInterface != nullptr) out = m_networkInterface->getHttpPostInterfaces();
}

uint32_t MonitorManager::getMonitorSwitch() const { return m_switch.load(); }

void MonitorManager::monitorSwitchFun(uint32_t flags) {
    const MonitorMessage::tagMonitorSwitch s = MonitorMessage::tagMonitorSwitch::fromWord(flags);
    monitorlog::write(logging::Level::info, "%s switch flag: %d enableCaptureRecv: %d enableCaptureDevice: %d enableCaputreBoard: %d",
                      "monitorSwitchFun", s.switchFlag, s.enableCaptureRecv, s.enableCaptureDevice, s.enableCaputreBoard);
    platform::ScopedClaim control(m_controlClaim);
    if (s.switchFlag == 0) {
        stopDelayedRestart();
        if (m_captureManager != nullptr) m_captureManager->resetDetectBoardAgainFlag();
    }
    if (m_captureManager != nullptr) {
        m_captureManager->setRecvCapture(s.enableCaptureRecv != 0);
        m_captureManager->setDeviceCapture(s.enableCaptureDevice != 0);
        m_captureManager->setBoardCapture(s.enableCaputreBoard != 0);
        m_captureManager->enable(s.switchFlag != 0);
    }
    if (m_analyzeManager != nullptr) m_analyzeManager->enable(s.switchFlag != 0);
    m_switch.store(s.toWord());
}

void MonitorManager::pauseRecvCapture(int32_t ms) {
    platform::ScopedClaim control(m_controlClaim);
    const MonitorMessage::tagMonitorSwitch s = MonitorMessage::tagMonitorSwitch::fromWord(m_switch.load());
    if (m_captureManager == nullptr || s.switchFlag == 0 || s.enableCaptureRecv == 0) return;
    stopDelayedRestart();
    m_captureManager->setRecvCapture(false);
    startDelayedRestart(ms);
}

void MonitorManager::startDelayedRestart(int32_t ms) {
    {
        platform::LockGuard lock(m_mutex);
        m_restartStop = false;
    }
    m_restartPending.store(true);
    m_restartThread = std::make_unique<platform::Thread>([this, ms] { delayedRestartThread(ms); });
}

void MonitorManager::stopDelayedRestart() {
    if (!m_restartThread) return;
    {
        platform::LockGuard lock(m_mutex);
        m_restartStop = true;
    }
    m_cond.notify_all();
    if (m_restartThread->joinable()) m_restartThread->awaitEnd();
    m_restartThread.reset();
}

void MonitorManager::delayedRestartThread(int32_t ms) {
    setThreadName("monitorRestart");
    platform::UniqueLock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(ms) * 1000000);
    while (!m_restartStop) {
        if (m_cond.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    const bool restart = !m_restartStop;
    // The restart starts a thread and takes the captures' claim: without the
    // lock (a stop meanwhile waits for this thread's end all the same).
    lock.unlock();
    if (restart && m_captureManager != nullptr) {
        m_captureManager->setRecvCapture(true);
        m_captureManager->enable(true);
    }
    m_restartPending.store(false);
}

MonitorManager* createMonitorManager() { return new MonitorManager(); }

void destroyMonitorManager(MonitorManager* manager) { delete manager; }
