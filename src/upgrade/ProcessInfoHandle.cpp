/*
 * Carries a callback and its parameters in an event that CProcessInfoWork runs, ignoring events of
 * another class; setCallback has to come before the run, or nothing is called.
 */
#include "upgrade/ProcessInfoHandle.h"

#include <spdlog/spdlog.h>

CProcessInfoHandle::CProcessInfoHandle() : CBaseEvent(kJobType, nullptr) {}

void CProcessInfoHandle::setCallback(std::function<void()> callback, const SProcessInfoParam& param) {
    m_callback = std::move(callback);
    m_processParam = param;
}

void CProcessInfoHandle::run() {
    // Calling an empty std::function would throw.
    if (!m_callback) {
        spdlog::info("CProcessInfoHandle::{} : callback function is nullptr", "run");
        return;
    }
    m_callback();
}

void CProcessInfoHandle::devicesStartingInfo() {
    // The start-up housekeeping is attached here by the maintenance jobs.
    spdlog::info("{}: start-up task", "devicesStartingInfo");
}

void CProcessInfoWork::process(std::shared_ptr<CBaseEvent> event) {
    if (auto handle = std::dynamic_pointer_cast<CProcessInfoHandle>(event)) handle->run();
}
