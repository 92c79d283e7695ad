#include "params/ParamInitWorker.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "fpga/FpgaParamLink.h"

namespace {

// Between the start-up blocks and the screens coming on.
constexpr auto kEnableScreenPause = std::chrono::milliseconds(3000);

}  // namespace

void CParamInitWorker::process(std::shared_ptr<CBaseEvent>) {
    spdlog::info("CParamInitWorker/process start-up initialisation");
    initFpgaParam();
}

void CParamInitWorker::initFpgaParam() {
    // The group list is taken once; a group deleted during the pauses is
    // left out when the frames are built.
    const CFpgaParamLink::GroupRefs groups = CFpgaParamLink::currentGroups();
    CFpgaParamLink::writeStartUp(groups);
    CFpgaParamLink::pause(kEnableScreenPause);
    CFpgaParamLink::enableScreens(groups);
}

void CParamInitWorker::onEventFinished(std::shared_ptr<CBaseEvent> event) {
    if (!event || event->m_type != 10) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_osdDone = true;
    }
    m_condition.notify_all();
}
