#include "monitor/MonitorDataCapture.h"

#include "monitor/DeviceDataCaptureThread.h"
#include "monitor/MonitorLog.h"
#include "monitor/RecvDataCaptureThread.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"

namespace {

constexpr const char* kDeviceCaptureName = "deviceCaptureThread";
constexpr const char* kRecvCaptureName = "recvCaptureThread";

}  // namespace

MonitorDataCaptureManager::MonitorDataCaptureManager(MonitorManager* owner) : MonitorSubModelManagerBase(owner) {
    MessageSubscriber<MonitorMessage::tagMonitorBoardChange> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorBoardChange& message) { boardChangeMsg(message); };
    SelfMessager::subscribe(monitorTopicName(kTopicMonitorBoardChange), subscriber);
}

MonitorDataCaptureManager::~MonitorDataCaptureManager() {
    {
        platform::ScopedClaim claim(m_captureClaim);
        for (auto& [name, capture] : m_captureThreads) delete capture;
        m_captureThreads.clear();
    }
    MessageSubscriber<MonitorMessage::tagMonitorBoardChange> subscriber;
    subscriber.owner = this;
    SelfMessager::unsubscribe(monitorTopicName(kTopicMonitorBoardChange), subscriber);
}

void MonitorDataCaptureManager::enable(bool on) {
    platform::ScopedClaim claim(m_captureClaim);
    for (auto& [name, capture] : m_captureThreads) {
        if (on) {
            capture->start();
        } else {
            capture->stop();
        }
    }
}

void MonitorDataCaptureManager::setRecvCapture(bool on) {
    platform::ScopedClaim claim(m_captureClaim);
    auto it = m_captureThreads.find(kRecvCaptureName);
    if (on) {
        if (it == m_captureThreads.end()) m_captureThreads[kRecvCaptureName] = new RecvDataCaptureThread(this);
        return;
    }
    if (it == m_captureThreads.end()) return;
    delete it->second;
    m_captureThreads.erase(it);
}

void MonitorDataCaptureManager::setDeviceCapture(bool on) {
    platform::ScopedClaim claim(m_captureClaim);
    auto it = m_captureThreads.find(kDeviceCaptureName);
    if (on) {
        if (it == m_captureThreads.end()) m_captureThreads[kDeviceCaptureName] = new DeviceDataCaptureThread(this);
        return;
    }
    if (it == m_captureThreads.end()) return;
    delete it->second;
    m_captureThreads.erase(it);
}

// The flag is process-wide and outlives the capture objects: it is set even
// while the capture is absent (during a pause), so that the capture created
// after the pause searches the changed boards. Only the log line needs a
// capture.
void MonitorDataCaptureManager::resetDetectBoardAgainFlag() {
    platform::ScopedClaim claim(m_captureClaim);
    RecvDataCaptureThread::setDetectBoardAgainFlag(true);
    if (m_captureThreads.count(kRecvCaptureName) == 0) return;
    monitorlog::write(logging::Level::info, "MonitorDataCaptureManager::resetDetectBoardAgainFlag");
}

void MonitorDataCaptureManager::boardChangeMsg(MonitorMessage::tagMonitorBoardChange message) {
    if ((message.boardChanged & 0x01) == 0) return;
    platform::ScopedClaim claim(m_captureClaim);
    RecvDataCaptureThread::setDetectBoardAgainFlag(true);
    if (m_captureThreads.count(kRecvCaptureName) == 0) return;
    monitorlog::write(logging::Level::info, "MonitorDataCaptureManager::boardChangeMsg");
}

bool MonitorDataCaptureManager::hasCapture(const std::string& name) const {
    platform::ScopedClaim claim(m_captureClaim);
    return m_captureThreads.count(name) != 0;
}

bool MonitorDataCaptureManager::isCaptureRunning(const std::string& name) const {
    platform::ScopedClaim claim(m_captureClaim);
    auto it = m_captureThreads.find(name);
    return it != m_captureThreads.end() && it->second->isRunning();
}
