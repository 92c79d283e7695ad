/*
 * Builds the monitoring sub-managers and translates the switch word into calls on them. A switch
 * arrives over the bus or by a direct call to monitorSwitchFun, which first sets up the captures
 * and then the analysis. m_controlMutex keeps switches and pauses from interleaving on the capture
 * manager, and m_switch holds the last applied word, from which a pause learns what is enabled.
 * Teardown follows the data flow: those who use the stored data or produce it go before the
 * storage.
 */
#include "monitor/MonitorManager.h"

#include "monitor/MonitorDataAnlyzeManager.h"
#include "monitor/MonitorDataCapture.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorNetworkInterface.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"

MonitorManager::MonitorManager(StoredSettingsHold held) : m_storedSettingsHeld(std::move(held)) {
    m_captureManager = new MonitorDataCaptureManager(this);
    m_handingManager = new MonitorDataHandingManager(this);
    m_storageManager = new MonitorDataStorageManager(this);
    m_networkInterface = new MonitorNetworkInterface(this);
    m_analyzeManager = new MonitorDataAnlyzeManager(this);
    // Subscribed last, so a switch from the bus finds all the sub-managers built.
    MessageSubscriber<MonitorMessage::tagMonitorSwitch> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorSwitch& message) { monitorSwitchFun(message.toWord()); };
    m_bus.subscribe(monitorTopicName(kTopicMonitorSwitch), subscriber);
}

MonitorManager::~MonitorManager() {
    {
        // Taking the control mutex lets a switch or pause in progress finish its capture changes
        // first.
        platform::LockGuard control(m_controlMutex);
        if (m_captureManager != nullptr) m_captureManager->cancelRecvRestart();
    }
    // Unsubscribed first, so that no switch from the bus reaches the
    // sub-managers while they go.
    MessageSubscriber<MonitorMessage::tagMonitorSwitch> subscriber;
    subscriber.owner = this;
    m_bus.unsubscribe(monitorTopicName(kTopicMonitorSwitch), subscriber);
    // The analysis passes read the storage manager: they end first.
    delete m_analyzeManager;
    m_analyzeManager = nullptr;
    // Its destructor waits for the capture threads, which hand their results to the next two
    // managers, so those must still exist.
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
    {
        platform::LockGuard control(m_controlMutex);
        if (s.switchFlag == 0) {
            // Otherwise a pause still running would start the captures again after monitoring was
            // switched off.
            if (m_captureManager != nullptr) m_captureManager->cancelRecvRestart();
            if (m_captureManager != nullptr) m_captureManager->resetDetectBoardAgainFlag();
        }
        if (m_captureManager != nullptr) {
            // Creation and deletion come before enable, which starts only what is in the table.
            // With switchFlag 1, enableCaptureRecv 0 and enableCaptureDevice 1, only the device
            // capture is started; with switchFlag 0 an enabled capture exists but stays stopped.
            m_captureManager->setRecvCapture(s.enableCaptureRecv != 0);
            m_captureManager->setDeviceCapture(s.enableCaptureDevice != 0);
            m_captureManager->setBoardCapture(s.enableCaputreBoard != 0);
            m_captureManager->enable(s.switchFlag != 0);
        }
        // Stored under the control mutex, so pauseRecvCapture reads a word that matches the state
        // of the captures.
        m_switch.store(s.toWord());
    }
    // Its stop joins the analysis thread: never under the control lock.
    if (m_analyzeManager != nullptr) m_analyzeManager->enable(s.switchFlag != 0);
}

void MonitorManager::pauseRecvCapture(int32_t ms) {
    platform::LockGuard control(m_controlMutex);
    const MonitorMessage::tagMonitorSwitch s = MonitorMessage::tagMonitorSwitch::fromWord(m_switch.load());
    // A pause ends in a start, so it is refused when monitoring or the receiving-card capture is
    // off; it would otherwise switch on what was not asked for.
    if (m_captureManager == nullptr || s.switchFlag == 0 || s.enableCaptureRecv == 0) return;
    m_captureManager->cancelRecvRestart();
    m_captureManager->setRecvCapture(false);
    // A second pause replaces the first: 10000 ms asked at 0 s and again at 3 s restarts at 13 s.
    // m_switch stays unchanged meanwhile, and restartPending shows the pause.
    m_captureManager->scheduleRecvRestart(ms);
}

bool MonitorManager::restartPending() const {
    return m_captureManager != nullptr && m_captureManager->recvRestartPending();
}

// The caller owns the result and gives it back to destroyMonitorManager, which accepts null.
MonitorManager* createMonitorManager(MonitorManager::StoredSettingsHold held) {
    return new MonitorManager(std::move(held));
}

void destroyMonitorManager(MonitorManager* manager) { delete manager; }
