/*
 * Runs a thread whose body is a single idleWait(), while pending() and resume() switch its pause
 * flag under one mutex.
 */
#include "core/LoadPresetSceneCyclicallyThread.h"

#include <chrono>

#include <spdlog/spdlog.h>

CLoadPresetSceneCyclicallyThread::CLoadPresetSceneCyclicallyThread()
    : CBaseThread(&CLoadPresetSceneCyclicallyThread::threadLoop, this) {}

// Stopped here because the thread's body works on this object, whose members are destroyed next.
CLoadPresetSceneCyclicallyThread::~CLoadPresetSceneCyclicallyThread() { stop(); }

void CLoadPresetSceneCyclicallyThread::pending() {
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    setPause(true);
}

void CLoadPresetSceneCyclicallyThread::resume() {
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    m_resumed = true;
    setPause(false);
    wake();
}

void CLoadPresetSceneCyclicallyThread::preRun() {
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        // A resume() that came first has set m_resumed, and pausing regardless would undo it.
        // Nothing clears the flag, so a later preRun() does not pause either.
        if (!m_resumed) setPause(true);
    }
    spdlog::info("CLoadPresetSceneCyclicallyThread preRun running: {} pause: {}", isRunning(), isPaused());
}

void CLoadPresetSceneCyclicallyThread::threadLoop(void* self) {
    static_cast<CLoadPresetSceneCyclicallyThread*>(self)->idleWait();
}
