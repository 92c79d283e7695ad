/*
 * Forwards each frame straight to the main loop, with no queue between, until stop() sets a flag
 * that nothing clears.
 */
#include "core/OutputManager.h"

#include "core/Libevent.h"

COutputManager::COutputManager() : m_name("COutputManager") {}

COutputManager::~COutputManager() { stop(); }

void COutputManager::setOutputFrameWrapper(std::shared_ptr<_stFrameWrapper> frame) {
    if (m_stopped || !frame) return;
    getLibevent()->sendData(frame);
}

void COutputManager::stop() { m_stopped = true; }
