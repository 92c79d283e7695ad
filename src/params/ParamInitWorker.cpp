#include "params/ParamInitWorker.h"

#include <spdlog/spdlog.h>

void CParamInitWorker::process(std::shared_ptr<CBaseEvent>) {
    spdlog::info("CParamInitWorker/process start-up initialisation");
}

void CParamInitWorker::onEventFinished(std::shared_ptr<CBaseEvent> event) {
    if (!event || event->m_type != 10) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_osdDone = true;
    }
    m_condition.notify_all();
}
