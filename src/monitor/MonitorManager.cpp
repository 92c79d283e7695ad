#include "monitor/MonitorManager.h"

#include "platform/Log.h"

void MonitorManager::monitorSwitchFun(uint32_t value) {
    m_switch.store(value);
    logging::info("{}: switch={}, enableCaptureRecv={}, enableCaptureDevice={}, enableCaputreBoard={} ({})",
                 "monitorSwitchFun", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF, (value >> 24) & 0xFF,
                 value);
}

void MonitorManager::pauseRecvCapture(int milliseconds) {
    ++m_recvCapturePauses;
    // Nothing captures yet, so there is nothing to stop or restart.
    logging::debug("pauseRecvCapture: {} ms, receiver capture {}", milliseconds,
                  m_recvCaptureRunning.load() ? "running" : "off");
}

MonitorManager* createMonitorManager() { return new MonitorManager(); }

void destroyMonitorManager(MonitorManager* manager) { delete manager; }
